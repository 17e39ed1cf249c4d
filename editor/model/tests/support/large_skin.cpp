/*
 * Generates the description and the archive of a large skin from a few counts. Sizes, style kinds,
 * item kinds and positions all follow from an index by modulo, so the same shape gives the same
 * description each time. LargeSkinDescription joins the style and item elements; LargeSkinArchive
 * stores that text first and then one entry for each image and sound. The entry names there must
 * keep matching the src attributes in the description.
 */
#include "editor/model/tests/support/large_skin.h"

#include <vector>

#include "codec/archive_entry.h"

namespace {

// The order matters: styles pick images whose index ends in 2 (128 x 128) and page backgrounds
// those ending in 8 (640 x 480). This holds while the image count is a multiple of ten, since the
// index wraps at that count.
constexpr int32_t kSizes[][2] = {{64, 64},   {96, 32},   {128, 128}, {200, 150}, {256, 192},
                                 {320, 240}, {48, 400},  {400, 300}, {640, 480}, {1024, 768}};

std::string Number(int n) { return std::to_string(n); }

// The style of index s: its type and its body, naming images of the skin.
std::string StyleElement(int s, const LargeSkinShape& shape) {
    std::string id = "ID_STYLE" + Number(s);
    // A 128 x 128 image, which holds every rectangle below.
    std::string image = "ID_IMG" + Number(shape.images > 0 ? (s * 10 + 2) % shape.images : 0);
    // ItemElement switches on the same s % 4, so both must change together, or an item's element
    // would no longer match the type of its style.
    switch (s % 4) {
        case 0:
            return "<style id=\"" + id + "\" type=\"static_text\"><arrange align=\"left\" line_height=\"16\"/>"
                   "<font size=\"14\" face=\"ＭＳ Ｐゴシック\"/><text color=\"00FFFFFFH\"/></style>";
        case 1:
            // The three button states are stacked in one 40-pixel column, each 16 high, ending at
            // y = 48.
            return "<style id=\"" + id + "\" type=\"button\"><arrange type=\"button\"/><normal image=\"" + image +
                   ":RECT(0,0,40,16)\"/><focus image=\"" + image + ":RECT(0,16,40,16)\"/><pushed image=\"" + image +
                   ":RECT(0,32,40,16)\"/></style>";
        case 2:
            // The nine parts are 8 x 8 tiles that together cover the top left 24 x 24 pixels.
            return "<style id=\"" + id + "\" type=\"static_frame\"><image upper_left=\"" + image +
                   ":RECT(0,0,8,8)\" upper=\"" + image + ":RECT(8,0,8,8)\" upper_right=\"" + image +
                   ":RECT(16,0,8,8)\" left=\"" + image + ":RECT(0,8,8,8)\" pane=\"" + image +
                   ":RECT(8,8,8,8)\" right=\"" + image + ":RECT(16,8,8,8)\" under_left=\"" + image +
                   ":RECT(0,16,8,8)\" under=\"" + image + ":RECT(8,16,8,8)\" under_right=\"" + image +
                   ":RECT(16,16,8,8)\"/></style>";
        default:
            return "<style id=\"" + id + "\" type=\"progress_bar\"><arrange type=\"horz\" bar_x=\"2\" bar_y=\"2\"/>"
                   "<frame left=\"" + image + ":RECT(0,0,4,12)\" right=\"" + image + ":RECT(12,0,4,12)\" way=\"" +
                   image + ":RECT(4,0,8,12)\"/><bar left=\"" + image + ":RECT(16,0,2,8)\" right=\"" + image +
                   ":RECT(26,0,2,8)\" way=\"" + image + ":RECT(18,0,8,8)\"/></style>";
    }
}

// Item k of page p: an image, or an item of one of the styles, laid out on a grid.
std::string ItemElement(int p, int k, const LargeSkinShape& shape) {
    // Twelve columns of 52 by 36 pixels: item 13 lands at (52, 36). The last of 150 items, 149,
    // lands at (260, 432), so even a 32-pixel-high item there stays within the 480-pixel page.
    std::string place = " x=\"" + Number((k % 12) * 52) + "\" y=\"" + Number((k / 12) * 36) + "\"";
    std::string id = " id=\"ID_P" + Number(p) + "_" + Number(k) + "\"";
    // Without styles every item becomes an image, which also keeps the modulo below from dividing
    // by zero.
    if (k % 5 == 0 || shape.styles <= 0) {
        int image = shape.images > 0 ? (p * 37 + k) % shape.images : 0;
        // 48 x 32 is the smallest width and the smallest height in kSizes, so the rectangle fits
        // whichever image is picked.
        return "<image" + id + place + " rsrc=\"ID_IMG" + Number(image) + ":RECT(0,0,48,32)\"/>";
    }
    // Item 3 of page 2 takes style 5, and 5 % 4 makes it a button.
    int s = (p + k) % shape.styles;
    std::string style = " style=\"ID_STYLE" + Number(s) + "\"";
    switch (s % 4) {
        case 0:
            return "<static_text" + id + style + place + " width=\"48\" height=\"16\">項目" + Number(k) +
                   "</static_text>";
        case 1:
            return "<button" + id + style + place + " width=\"40\" height=\"16\" text=\"押す\"/>";
        case 2:
            return "<static_frame" + id + style + place + " width=\"48\" height=\"32\"/>";
        default:
            return "<progress_bar" + id + style + place +
                   " width=\"48\"><command><bar range=\"100\" pos=\"" + Number(k % 100) + "\"/></command></progress_bar>";
    }
}

}  // namespace

void LargeSkinImageSize(int n, int32_t& width, int32_t& height) {
    const auto& size = kSizes[n % (sizeof(kSizes) / sizeof(kSizes[0]))];
    width = size[0];
    height = size[1];
}

// The text is UTF-8 although its XML header names Shift_JIS; LargeSkinArchive converts it when it
// stores it.
std::string LargeSkinDescription(const LargeSkinShape& shape) {
    std::string text = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<skin>\r\n<resource>\r\n";
    for (int i = 0; i < shape.images; ++i) {
        text += "<image id=\"ID_IMG" + Number(i) + "\" src=\"img" + Number(i) + ".veq\"/>\r\n";
    }
    for (int i = 0; i < shape.sounds; ++i) {
        text += "<sound id=\"ID_SND" + Number(i) + "\" src=\"snd" + Number(i) + ".wuz\"/>\r\n";
    }
    text += "</resource>\r\n<declare_style>\r\n";
    for (int s = 0; s < shape.styles; ++s) text += StyleElement(s, shape) + "\r\n";
    text += "</declare_style>\r\n";
    // With 40 pages and 150 items at most, page 0 gets 10 items, page 20 gets 10 + 140 * 20 / 39 =
    // 81 and page 39 gets 150. A single page takes the maximum directly, as the division would be
    // by zero.
    for (int p = 0; p < shape.pages; ++p) {
        // The pages grow towards the last one, which holds maxItems.
        int items = shape.pages > 1 ? 10 + (shape.maxItems - 10) * p / (shape.pages - 1) : shape.maxItems;
        std::string bg = shape.images > 0 ? " bg=\"ID_IMG" + Number((p * 10 + 8) % shape.images) + "\"" : "";
        text += "<page id=\"ID_PAGE" + Number(p) + "\" width=\"640\" height=\"480\"" + bg + ">\r\n";
        for (int k = 0; k < items; ++k) text += ItemElement(p, k, shape) + "\r\n";
        text += "</page>\r\n";
    }
    text += "</skin>\r\n";
    return text;
}

Bytes LargeSkinArchive(const LargeSkinShape& shape) {
    std::vector<SampleEntry> entries;
    entries.push_back({"system.inf", ARCHIVE_ENCODE_COMPRESSED, ShiftJis(LargeSkinDescription(shape))});
    for (int i = 0; i < shape.images; ++i) {
        int32_t width = 0;
        int32_t height = 0;
        LargeSkinImageSize(i, width, height);
        // The index is the seed, so with the default 800 images no two of the same size have the
        // same pixels.
        entries.push_back({"img" + Number(i) + ".veq", ARCHIVE_ENCODE_RAW,
                           SampleImageFile(width, height, 1, static_cast<uint32_t>(i))});
    }
    // Encoded once, then copied into each sound entry, so all sounds have the same content under
    // different names.
    Bytes sound = SampleSoundFile(static_cast<uint32_t>(shape.soundSamples));
    for (int i = 0; i < shape.sounds; ++i) {
        entries.push_back({"snd" + Number(i) + ".wuz", ARCHIVE_ENCODE_RAW, sound});
    }
    return SampleArchive(entries);
}
