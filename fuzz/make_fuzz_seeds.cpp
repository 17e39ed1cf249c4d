// Writes the seed corpora of the harnesses with the project's own writers, and with the ffmpeg
// tool for the formats the project only reads (compressed WAVE, AVI, pictures): one folder per
// harness under the folder given on the command line, a few small files in each.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/archive_entry.h"
#include "codec/kirvo_archive.h"
#include "codec/tests/support/wuz_streams.h"
#include "codec/veq_animation_writer.h"
#include "editor/model/clipboard_codec.h"
#include "editor/model/settings.h"
#include "editor/model/tests/support/sample_skin.h"
#include "forms/tests/support/sample_skin.h"
#include "fuzz/fuzz_support.h"
#include "graphics/zun_animation.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "stdlib/byte_order.h"
#include "stdlib/description.h"
#include "stdlib/description_text.h"
#include "stdlib/stream_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Base folder of all seeds. main sets it from the command line before the first Put or Ffmpeg
// call, since both build their paths on it.
std::filesystem::path root;
// Set by whichever helper fails and not cleared again. Work goes on after a failure, so the other
// seeds are still tried, and main turns the flag into exit code 1 at the end.
bool failed = false;

// Writes one seed as root/harness/name, replacing a file of that name. Binary mode keeps the CR LF
// pairs and raw bytes of the seeds as given. The stream is tested after the write, which also
// catches a file that could not be opened.
void Put(const std::string& harness, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path folder = root / harness;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) failed = true;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs the ffmpeg tool quietly with the arguments, writing the seed file of the harness.
void Ffmpeg(const std::string& harness, const std::string& name, const std::string& arguments) {
    const std::filesystem::path folder = root / harness;
    std::filesystem::create_directories(folder);
    // The output path has to come last, because ffmpeg applies the options before a file name to
    // that file. -nostdin keeps the tool off the terminal, -y lets a second run overwrite the
    // seeds, and -map_metadata -1 leaves the source's metadata out.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments +
                                " -map_metadata -1 \"" + (folder / name).string() + "\"";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: -1 means that no child was started, and
    // WIFEXITED is false for a shell ended by a signal. A missing ffmpeg shows as a nonzero exit
    // code of the shell.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "make_fuzz_seeds: ffmpeg failed: %s\n", command.c_str());
        failed = true;
    }
}

// What an ffmpeg test source gives: a short tone, or a few small frames.
std::string Tone(uint32_t rate, uint32_t channels) {
    // The lavfi input is generated, so no source file is needed; at 8000 Hz the quarter second is
    // 2000 samples. -ac stands after the input and so sets the channel count of the output.
    return "-f lavfi -i \"sine=frequency=440:duration=0.25:sample_rate=" + std::to_string(rate) + "\" -ac " +
           std::to_string(channels);
}
std::string Frames(const char* size, uint32_t count) {
    // testsrc has no end of its own here, so -frames:v is what stops ffmpeg after count frames.
    return "-f lavfi -i \"testsrc=size=" + std::string(size) + ":rate=10\" -frames:v " + std::to_string(count);
}

// Copies the whole buffer, so the result outlives the memory file, which is a local of each
// caller.
Bytes FileBytes(EMemoryFile& file) { return Bytes(file.GetData(), file.GetData() + file.GetLength()); }

// Appends the low 16 bits with the low byte first, whatever the host's byte order: 0x4D42 becomes
// 42 4D. Higher bits are dropped.
void Add16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// The low half goes first, so 0x11223344 is stored as 44 33 22 11.
void Add32(Bytes& b, uint32_t v) {
    Add16(b, v & 0xFFFF);
    Add16(b, v >> 16);
}

// A small picture with a gradient and, with alpha, a soft disc.
ImageBuffer* Picture(ImageFormat format, uint32_t bits, int32_t width, int32_t height, int seed) {
    // The caller takes over the returned buffer: AnimationFile hands it to the animation's frame
    // list, LossyMovie releases it itself. The result is null when the buffer cannot be created.
    ImageBuffer* b = CreateImageBuffer(format, width, height, bits, 0);
    if (!b) return nullptr;
    // Counts bytes per pixel, so bits must be a multiple of 8; the callers use 8 and 32. Each byte
    // of a pixel, alpha included, follows the same formula modulo 256: x 2, y 1, c 1 and seed 3
    // give 18 + 5 + 60 + 51 = 134.
    const int bytes = int(bits / 8);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < bytes; ++c)
                ImageRow(*b, y)[x * bytes + c] = uint8_t(x * 9 + y * 5 + c * 60 + seed * 17);
    // Only palette formats have this table. Entry 2 becomes 0x00020406; from entry 86 on the
    // lowest byte passes 255 and carries into the next one, so the colours stop being a plain
    // ramp.
    if (b->palette)
        for (uint32_t i = 0; i < b->paletteCount; ++i) b->palette[i] = i * 0x00010203u;
    return b;
}

// Saves 12 by 9 frames with one sequence step for each. The frame number is the picture's seed,
// which shifts every byte by 17 from frame to frame, so later frames differ from the ones before
// them. The coder value goes to SaveFile unchanged.
Bytes AnimationFile(ImageFormat format, uint32_t bits, int frames, int32_t coder) {
    ZUNAnimation a;
    for (int i = 0; i < frames; ++i) a.frames.Add(Picture(format, bits, 12, 9, i));
    for (int i = 0; i < frames; ++i) a.AddSequenceStep(uint32_t(i));
    a.totalTime = 300;
    a.hotSpotX = 3;
    a.hotSpotY = 2;
    EMemoryFile file;
    file.Create(0);
    // The first frame is selected before saving, and a failure there skips the save. Either
    // failure only sets the flag; whatever the file holds by then is still returned.
    if (a.SelectFrame(0) != 0 || a.SaveFile(&file, coder, 0, nullptr) != 0) failed = true;
    return FileBytes(file);
}

// Drives the writer directly instead of going through ZUNAnimation, because the image header must
// carry the chosen transform and sampling. Three frames are written.
Bytes LossyMovie(uint32_t transform, uint32_t sampling) {
    ImageInfoHeader h;
    h.version = 0x00020200;
    h.TransformationCode = transform;
    h.ArchitectureCode = -1;
    h.format = IMAGE_FORMAT_RGB;
    h.width = 32;
    h.height = 16;
    h.bitsPerPixel = 32;
    h.sampling = sampling;
    h.blockingDegree = 3;
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    // The writer is taken through its stages in order: open, file header with the image info
    // inside it, then the stream. The && chain stops at the first call that does not return 0, so
    // no stage runs after a failed one.
    bool ok = writer.Open(&file, WRITER_FILE_MOVIE) == 0 && writer.BeginFileHeader(0, 0, 0) == 0 &&
              writer.WriteImageInfo(&h) == 0 && writer.EndFileHeader() == 0 && writer.BeginStream() == 0;
    for (int i = 0; ok && i < 3; ++i) {
        // The format, depth and size repeat those of the header filled in above; change them
        // together. The buffer is released in each round, also when writing it failed.
        ImageBuffer* p = Picture(IMAGE_FORMAT_RGB, 32, 32, 16, i);
        ok = p && writer.WriteImageFrame(p, 0) == 0;
        if (p) ReleaseImageBuffer(p);
    }
    // EndStream must follow the last frame and come before Close; both are skipped once something
    // has failed.
    ok = ok && writer.EndStream(300) == 0 && writer.Close() == 0;
    if (!ok) failed = true;
    return FileBytes(file);
}

// Encodes a generated signal with the given header. samples counts per channel and should agree
// with the count the header was made with, so main passes the same number twice.
Bytes SoundFile(const SoundInfoHeader& info, uint32_t samples) {
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    bool ok = writer.Open(&file, WRITER_FILE_SOUND) == 0 && writer.BeginFileHeader(0, 3, 1) == 0 &&
              writer.WriteSoundInfo(&info) == 0 && writer.EndFileHeader() == 0 && writer.BeginStream() == 0;
    // Holds interleaved 16-bit values, samples times channels of them: 1500 stereo samples need
    // 3000. The input is 16-bit even for the 8-bit header.
    std::vector<int16_t> signal(size_t(samples) * info.channels);
    // The sine runs over the interleaved index, so neighbouring channels get successive points of
    // one wave. A period is about 126 values, and the peak of 3000 stays well inside 16 bits.
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = int16_t(3000 * std::sin(double(i) * 0.05));
    ok = ok && writer.WriteSoundData(signal.data(), samples) == 0 && writer.EndStream(0) == 0 && writer.Close() == 0;
    if (!ok) failed = true;
    return FileBytes(file);
}

// One file to be stored by Archive. The name is used twice, to list the entry and to find it again
// for writing, and encodeType says how its data is stored.
struct Entry {
    std::string name;
    uint32_t encodeType;
    Bytes data;
};

// Goes over the entries twice: all of them are listed first, because Open takes the complete list,
// and then each one is entered by name, written and left again.
Bytes Archive(const std::vector<Entry>& entries) {
    ArchiveEntryList list;
    for (const Entry& e : entries) list.AddFileEntry(e.name.c_str(), 0, e.encodeType, nullptr);
    EMemoryFile file;
    file.Create(0);
    KIRVOArchive a;
    bool ok = a.Open(&file, &list) == 0;
    for (const Entry& e : entries) {
        // A write that returns less than the full size counts as a failure, and from then on the
        // remaining entries are passed over.
        ok = ok && a.DescendFile(e.name.c_str(), nullptr, 0) == 0 &&
             a.Write(e.data.data(), e.data.size()) == e.data.size() && a.AscendFile() == 0;
    }
    ok = ok && a.Close() == 0;
    if (!ok) failed = true;
    return FileBytes(file);
}

// Text in the source is UTF-8, while the skin formats made here use code page 932. A failed
// conversion sets the flag and returns whatever the conversion left in the string.
std::string Cp932(const char* utf8) {
    std::string out;
    if (!platform::Utf8ToCp932(utf8, out)) failed = true;
    return out;
}

// A skin with a style of every kind, an image, a sound and a page of items.
std::string SkinDescription() {
    // The conversion to code page 932 matches the Shift_JIS declaration in the first line. The src
    // names must equal the entry names main gives to Archive, and the order of styles and page
    // items matters too, since main later picks some of them by position for the clipboard seeds.
    return Cp932(
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
        "<skin>\r\n"
        " <resource>\r\n"
        "  <image id=\"画像\" src=\"pic.veq\"/>\r\n"
        "  <image id=\"anim\" src=\"anim.veq\"/>\r\n"
        "  <sound id=\"click\" src=\"click.veq\" way=\"auto\"/>\r\n"
        " </resource>\r\n"
        " <declare_style>\r\n"
        "  <style id=\"text\" type=\"static_text\"><arrange align=\"center\" line_height=\"14\"/>"
        "<font face=\"ＭＳ ゴシック\" size=\"12\" bold=\"true\"/><text color=\"00FFFFFFH\"/>"
        "<shadow color=\"00000000H\" x=\"1\" y=\"1\"/></style>\r\n"
        "  <style id=\"frame\" type=\"static_frame\" image=\"画像:RECT(0, 0, 4, 4)\" left=\"画像:RECT(0,4,2,2)\" "
        "center=\"anim\"/>\r\n"
        "  <style id=\"bar\" type=\"progress_bar\" base=\"画像\" bar=\"anim:RECT(1,1,8,4)\"><arrange type=\"vert\"/>"
        "</style>\r\n"
        "  <style id=\"button\" type=\"button\" button_type=\"check\" normal=\"画像\" focus=\"anim\" "
        "push=\"画像:RECT(2,2,6,6)\" sound=\"click\"><arrange align=\"left\"/></style>\r\n"
        "  <style id=\"scroll\" type=\"scroll_bar\" base=\"画像\" thumb=\"anim\"><arrange type=\"vert\"/>"
        "<up_button style=\"button\"/><down_button normal=\"画像\"/></style>\r\n"
        "  <style id=\"edit\" type=\"edit_text\" caret_color=\"0FF00FF00H\"><arrange multiline=\"true\"/>"
        "<font size=\"10\"/></style>\r\n"
        "  <style id=\"list\" type=\"list_view\"><arrange line_height=\"16\"/><state back_color=\"-16777216\"/>"
        "</style>\r\n"
        "  <style id=\"combo\" type=\"combo_list\"><edit_text style=\"edit\"/><drop_button style=\"button\"/>"
        "<list_view style=\"list\"/><list_frame style=\"frame\"/><list_scroll style=\"scroll\"/></style>\r\n"
        " </declare_style>\r\n"
        " <page id=\"main\" width=\"64\" height=\"48\" bg=\"画像\">\r\n"
        "  <item type=\"image\" id=\"i1\" x=\"2\" y=\"3\" image=\"anim\"/>\r\n"
        "  <item type=\"static_text\" id=\"t1\" style=\"text\" x=\"0\" y=\"0\" width=\"40\" height=\"12\" "
        "text=\"こんにちは\"/>\r\n"
        "  <item type=\"button\" id=\"b1\" style=\"button\" x=\"10\" y=\"10\" command=\"close\"/>\r\n"
        " </page>\r\n"
        " <window id=\"win\" width=\"32\" height=\"32\"/>\r\n"
        "</skin>\r\n");
}

// Builds an uncompressed bitmap: a 14-byte file header, a 40-byte info header, the palette and the
// rows. Bmp(1, 9, 3) has 2 palette entries, so its pixels start at 14 + 40 + 8 = 62, and 3 rows of
// 4 bytes make a file of 74 bytes.
Bytes Bmp(uint32_t bits, int32_t width, int32_t height) {
    // Depths up to 8 bits get a full palette, 16 entries for 4 bits; deeper pictures have none.
    const uint32_t paletteCount = bits <= 8 ? 1u << bits : 0;
    // Rows are padded to a multiple of 4 bytes: 6 pixels of 24 bits are 144 bits, (144 + 31) / 32
    // gives 5 words, so 20 bytes.
    const uint32_t rowBytes = ((uint32_t(width) * bits + 31) / 32) * 4;
    const uint32_t offset = 14 + 40 + paletteCount * 4;
    // A negative height marks rows stored from the top down. It counts by its absolute value here
    // but keeps its sign in the header.
    const uint32_t imageBytes = rowBytes * uint32_t(height < 0 ? -height : height);
    Bytes b;
    Add16(b, 0x4D42);
    Add32(b, offset + imageBytes);
    // The two reserved 16-bit fields of the file header, written as one zero.
    Add32(b, 0);
    Add32(b, offset);
    Add32(b, 40);
    Add32(b, uint32_t(width));
    Add32(b, uint32_t(height));
    Add16(b, 1);
    Add16(b, bits);
    Add32(b, 0);
    Add32(b, imageBytes);
    // Horizontal and vertical resolution in pixels per metre; 2835 is about 72 dots per inch.
    Add32(b, 2835);
    Add32(b, 2835);
    // Zero colours used means the full palette for the depth, which agrees with paletteCount; the
    // zero after it means that all colours are important.
    Add32(b, 0);
    Add32(b, 0);
    for (uint32_t i = 0; i < paletteCount; ++i) Add32(b, i * 0x00010101u);
    for (uint32_t i = 0; i < imageBytes; ++i) b.push_back(uint8_t(i * 7));
    return b;
}

// Builds a RIFF WAVE file whose sample bytes are a plain counting pattern, whatever the format tag
// says. The tags used by main are 1 for PCM, 3 for float, 6 for A-law and 7 for mu-law.
Bytes Wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t frames, bool extraChunk) {
    // Bytes of one frame over all channels: 2 channels of 8 bits give 2, so 100 frames make 200
    // data bytes. No pad byte is written after the data, so the product should stay even, as it
    // does for the calls in main.
    const uint16_t block = uint16_t(channels * bits / 8);
    Bytes data;
    for (uint32_t i = 0; i < frames * block; ++i) data.push_back(uint8_t(i * 13));
    Bytes b = Text("RIFF");
    // Holds the place of the RIFF size, which is filled in once the whole file is built.
    Add32(b, 0);
    for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
    // The short form of the format chunk: 16 bytes, ending with the bits per sample and without an
    // extension size.
    Add32(b, 16);
    Add16(b, tag);
    Add16(b, channels);
    Add32(b, rate);
    Add32(b, rate * block);
    Add16(b, block);
    Add16(b, bits);
    // An INFO list without entries between the format and the data, so that a reader has to step
    // over a chunk to reach the samples.
    if (extraChunk) {
        for (char c : std::string("LIST")) b.push_back(uint8_t(c));
        Add32(b, 4);
        for (char c : std::string("INFO")) b.push_back(uint8_t(c));
    }
    for (char c : std::string("data")) b.push_back(uint8_t(c));
    Add32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    // The RIFF size leaves out the tag and the size field itself: 200 frames of 16-bit mono make
    // 444 bytes, and 436 is stored.
    WriteLE32(&b[4], uint32_t(b.size() - 8));
    return b;
}

// Writes UTF-16 with the low byte first; the optional mark therefore comes out as FF FE.
Bytes Utf16(const std::u16string& text, bool mark) {
    Bytes b;
    if (mark) Add16(b, 0xFEFF);
    for (char16_t c : text) Add16(b, c);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    // Must be set before the first seed is written.
    root = argv[1];
    FuzzStartLibraries();

    // The four pictures spread coder values 0 to 2 and one to three frames over the pixel forms.
    // The rgb and alpha files are used again below as the images of the skin archives.
    const Bytes rgb = AnimationFile(IMAGE_FORMAT_RGB, 32, 1, 0);
    const Bytes alpha = AnimationFile(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, 3, 1);
    const Bytes palette = AnimationFile(IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE | IMAGE_FLAG_KEY, 8, 2, 2);
    const Bytes gray = AnimationFile(IMAGE_FORMAT_GRAY, 8, 1, 1);
    const Bytes dct = LossyMovie(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411);
    const Bytes lapped = LossyMovie(KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_444);
    // Both harnesses take the same kind of file, so each gets a copy of the same bytes.
    for (const char* harness : {"image_fuzz", "veq_fuzz"}) {
        Put(harness, "rgb.veq", rgb);
        Put(harness, "alpha.veq", alpha);
        Put(harness, "palette.veq", palette);
        Put(harness, "gray.veq", gray);
        Put(harness, "dct.veq", dct);
        Put(harness, "lapped.veq", lapped);
    }
    const Bytes lossless = SoundFile(LosslessSoundHeader(1, 16, 8000, 2000), 2000);
    const Bytes stereo = SoundFile(LosslessSoundHeader(2, 8, 11025, 1500), 1500);
    SoundEncoderParameters parameters;
    const Bytes lossy = SoundFile(LossySoundHeader(4, -4, 2, 22050, 3000, &parameters), 3000);
    for (const char* harness : {"sound_fuzz", "veq_fuzz"}) {
        Put(harness, "mono16.veq", lossless);
        Put(harness, "stereo8.veq", stereo);
        Put(harness, "lossy.veq", lossy);
    }

    const std::string skin = SkinDescription();
    // Entry names follow the src attributes in SkinDescription: pic.veq, anim.veq and click.veq. A
    // renamed entry would leave its resource without a file.
    const Bytes skinArchive = Archive({{"system.inf", ARCHIVE_ENCODE_COMPRESSED, Text(skin)},
                                       {"pic.veq", ARCHIVE_ENCODE_RAW, rgb},
                                       {"anim.veq", ARCHIVE_ENCODE_RAW, alpha},
                                       {"click.veq", ARCHIVE_ENCODE_RAW, lossless}});
    Put("skin_fuzz", "skin.zok", skinArchive);
    // The same skins with the description stored as it is: mutations reach its text directly.
    const Bytes skinPlain = Archive({{"system.inf", ARCHIVE_ENCODE_RAW, Text(skin)},
                                     {"pic.veq", ARCHIVE_ENCODE_RAW, rgb},
                                     {"anim.veq", ARCHIVE_ENCODE_RAW, alpha},
                                     {"click.veq", ARCHIVE_ENCODE_RAW, lossless}});
    Put("skin_fuzz", "skin-plain.zok", skinPlain);
    Put("archive_fuzz", "skin.zok", skinArchive);
    // The form tests' sample skin: every style and item kind, drawn images of every kind.
    const Bytes sample = sample_skin::BuildZok(sample_skin::SampleSkin());
    // An empty result means the sample skin could not be built. The empty seed is still written,
    // but the run ends with exit code 1.
    if (sample.empty()) failed = true;
    Put("skin_fuzz", "sample.zok", sample);
    const Bytes samplePlain = sample_skin::BuildZok(sample_skin::SampleSkin(), ARCHIVE_ENCODE_RAW);
    if (samplePlain.empty()) failed = true;
    Put("skin_fuzz", "sample-plain.zok", samplePlain);
    Put("archive_fuzz", "sample.zok", sample);
    // One entry for each storage kind: raw, compressed, scrambled, and both together.
    Put("archive_fuzz", "kinds.zok",
        Archive({{"raw.txt", ARCHIVE_ENCODE_RAW, Text("raw bytes")},
                 {"code.txt", ARCHIVE_ENCODE_COMPRESSED, Text("compressed compressed compressed")},
                 {"crypt.txt", ARCHIVE_ENCODE_SCRAMBLED, Text("scrambled")},
                 {"both.txt", ARCHIVE_ENCODE_COMPRESSED_SCRAMBLED, Text("compressed and scrambled")}}));

    // Descriptions: the first byte chooses format (low nibble) and encoding (high nibble).
    const std::string xmlUtf8 =
        "<?xml version=\"1.0\"?>\n<skin a=\"1\" b='&lt;&amp;&#x41;'>\n <page id=\"ページ\"><!-- note -->text"
        "<item x=\"10H\" y=\"7\"/></page>\n</skin>\n";
    // The doubled backslashes put the escapes themselves into the seed: the file holds a backslash
    // and an n, not a line break.
    const std::string escaped = "<skin a=\"line\\nnext\\t\\\"q\\\"\" b=\"\\x41\"><item/></skin>";
    std::u16string wide;
    for (char16_t c : std::u16string(u"<skin id=\"日本語\"><page/></skin>")) wide += c;
    std::string iso;
    DescriptionEncodeText(wide.data(), wide.size(), DESC_ENCODING_ISO2022JP, iso);
    // Puts the selector byte before the text. The braces make a vector holding that one value;
    // parentheses would make a vector of that many zeros.
    auto description = [&](uint8_t selector, const std::string& body) {
        Bytes b{selector};
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    // 0x02 stands for format 2 with encoding 0, which goes with the code page 932 bytes of the
    // skin. The next seeds keep format 0 or 1 and move to encoding 1 for UTF-8 and 2 for
    // ISO-2022-JP.
    Put("description_fuzz", "document-sjis.xml", description(0x02, skin));
    Put("description_fuzz", "xml-utf8.xml", description(0x10, xmlUtf8));
    Put("description_fuzz", "escaped-utf8.xml", description(0x11, escaped));
    Put("description_fuzz", "xml-iso2022jp.xml", description(0x20, iso));

    Put("text_stream_fuzz", "tokens.txt",
        Text("(x|y)*\nword 12 0FFH 101B 17O 3.25 -8 \"quoted text\" a,b;c\r\nnext line\n\rlast"));
    Put("text_stream_fuzz", "wide.txt", Utf16(u"ひらがな 42 漢字\r\n0T 1e3", true));
    Put("text_stream_fuzz", "cp932.txt", Text(Cp932("全角 テキスト 123\n半角ｶﾅ")));
    // A pattern of groups nested past the depth the matcher enters.
    Put("text_stream_fuzz", "nested.txt",
        Text(std::string(80, '[') + "a" + std::string(80, ']') + std::string(80, '{') + "b" + std::string(80, '}') +
             "\na b"));
    // Repeated groups inside each other.
    std::string repeated = "x";
    // Each round wraps the pattern so far: x becomes [x ]*, then [[x ]* ]*. Four characters are
    // added per round, so 30 rounds give 121 characters with 30 open groups.
    for (int i = 0; i < 30; i++) repeated = "[" + repeated + " ]*";
    Put("text_stream_fuzz", "nested-repeats.txt", Text(repeated + "\nx x y"));
    // Many optional tokens that fail on one long word.
    std::string optional;
    // Even rounds add the group with alternatives and odd rounds the repeated one, twenty of each.
    for (int i = 0; i < 40; i++) optional += i % 2 ? "[w]*" : "[{x|ww}]";
    Put("text_stream_fuzz", "long-word.txt",
        Text(optional + " " + std::string(200, 'w') + "\n" + std::string(200, 'w')));

    // Written without a byte order mark, unlike the wide text stream seed.
    Put("tag_text_fuzz", "tags.txt",
        Utf16(u"#title\r\nMy Song\r\n#hot-spot\r\n32,24\r\n#resolution\r\n96\r\n##escaped\r\n#comment\r\nx", false));

    // The widths are chosen so that rows of several depths need padding: 9 pixels of 1 bit fill 2
    // bytes of a 4-byte row.
    Put("bmp_fuzz", "pal1.bmp", Bmp(1, 9, 3));
    Put("bmp_fuzz", "pal4.bmp", Bmp(4, 5, 4));
    Put("bmp_fuzz", "pal8.bmp", Bmp(8, 7, 5));
    Put("bmp_fuzz", "rgb16.bmp", Bmp(16, 4, 4));
    Put("bmp_fuzz", "rgb24-topdown.bmp", Bmp(24, 6, -3));
    Put("bmp_fuzz", "rgb32.bmp", Bmp(32, 3, 3));

    Put("wave_fuzz", "pcm16-mono.wav", Wave(1, 1, 8000, 16, 200, false));
    Put("wave_fuzz", "pcm8-stereo-list.wav", Wave(1, 2, 11025, 8, 100, true));
    Put("wave_fuzz", "float32.wav", Wave(3, 1, 22050, 32, 50, false));
    Put("wave_fuzz", "mulaw.wav", Wave(7, 1, 8000, 8, 80, false));

    // Compressed WAVE through the converter: our own records for the sample formats, the
    // others made by ffmpeg.
    Put("wave_convert_fuzz", "mulaw.wav", Wave(7, 1, 8000, 8, 400, false));
    Put("wave_convert_fuzz", "alaw-stereo.wav", Wave(6, 2, 8000, 8, 300, true));
    Put("wave_convert_fuzz", "float32.wav", Wave(3, 1, 22050, 32, 200, false));
    Put("wave_convert_fuzz", "pcm8.wav", Wave(1, 2, 11025, 8, 200, false));
    // These need an ffmpeg with the named encoders. Where libgsm or libmp3lame is not built in,
    // that seed fails and the run ends with exit code 1, though the other seeds are still made.
    Ffmpeg("wave_convert_fuzz", "ima-adpcm.wav", Tone(11025, 1) + " -c:a adpcm_ima_wav");
    Ffmpeg("wave_convert_fuzz", "ms-adpcm-stereo.wav", Tone(22050, 2) + " -c:a adpcm_ms");
    Ffmpeg("wave_convert_fuzz", "gsm.wav", Tone(8000, 1) + " -c:a libgsm_ms");
    Ffmpeg("wave_convert_fuzz", "mp3.wav", Tone(22050, 1) + " -c:a libmp3lame -b:a 32k -f wav");
    // With three channels of 24 bits, ffmpeg's WAVE writer uses the extensible format header.
    Ffmpeg("wave_convert_fuzz", "pcm24-extensible.wav", Tone(8000, 3) + " -c:a pcm_s24le");
    Ffmpeg("wave_convert_fuzz", "float64.wav", Tone(8000, 1) + " -c:a pcm_f64le");

    // Movies and pictures by extension: AVI files of a few codecs, our BMP and VEQ files.
    Ffmpeg("media_fuzz", "raw.avi", Frames("16x12", 3) + " -c:v rawvideo -pix_fmt bgr24");
    Ffmpeg("media_fuzz", "mjpeg.avi", Frames("16x16", 3) + " -c:v mjpeg -q:v 8");
    Ffmpeg("media_fuzz", "msvideo1.avi", Frames("16x12", 3) + " -c:v msvideo1");
    // A key frame interval of 2 over four frames gives both key frames and predicted ones.
    Ffmpeg("media_fuzz", "mpeg4.avi", Frames("16x16", 4) + " -c:v mpeg4 -g 2");
    Put("media_fuzz", "pal8.bmp", Bmp(8, 7, 5));
    Put("media_fuzz", "rgb24-topdown.bmp", Bmp(24, 6, -3));
    Put("media_fuzz", "alpha.veq", alpha);
    Put("media_fuzz", "palette.veq", palette);

    // Pictures the Qt decoder reads.
    Ffmpeg("picture_fuzz", "rgba.png", Frames("12x9", 1) + " -vf format=rgba -c:v png -f image2");
    Ffmpeg("picture_fuzz", "pal8.png", Frames("12x9", 1) + " -vf format=pal8 -c:v png -f image2");
    Ffmpeg("picture_fuzz", "gray.png", Frames("12x9", 1) + " -vf format=gray -c:v png -f image2");
    Ffmpeg("picture_fuzz", "anim.gif", Frames("12x9", 3) + " -c:v gif -f gif");
    Ffmpeg("picture_fuzz", "photo.jpg", Frames("16x16", 1) + " -c:v mjpeg -q:v 8 -f image2");
    Put("picture_fuzz", "pal4.bmp", Bmp(4, 5, 4));
    Put("picture_fuzz", "rgb32.bmp", Bmp(32, 3, 3));

    // The editor's open: the skins of the skin harness and the editor's own sample skin.
    Put("document_fuzz", "skin.zok", skinArchive);
    Put("document_fuzz", "skin-plain.zok", skinPlain);
    Put("document_fuzz", "sample.zok", sample);
    Put("document_fuzz", "sample-plain.zok", samplePlain);
    // This SampleSkin is the editor model's function and gives finished archive bytes;
    // sample_skin::SampleSkin above belongs to the form tests and has to go through BuildZok.
    Put("document_fuzz", "editor-sample.zok", SampleSkin());

    // Elements on the clipboard, put there by the editor's copy: the first byte chooses the
    // private format (1) or the text beside it (0).
    {
        platform::MemoryClipboard clipboard;
        // Only a pointer to the local clipboard is registered, so it has to be taken back before
        // this block ends.
        platform::SetClipboard(&clipboard);
        // Hides the output folder of the same name inside this block. Put is not affected, as it
        // refers to the one at file scope.
        EDescription root;
        EStreamBuffer queue;
        queue.Write(skin.data(), skin.size());
        if (root.ReadDescription(queue, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS) != 0) failed = true;
        EDescription* skinElement = root.GetContentTag(0, u"skin");
        // A missing element gives null here and in the table below, and the loop then reports it
        // as a failure instead of reading through it.
        EDescription* styles = skinElement ? skinElement->GetContentTag(0, u"declare_style") : nullptr;
        EDescription* page = skinElement ? skinElement->GetContentTag(0, u"page") : nullptr;
        // Positions count from 0 in the order of SkinDescription: style 1 is the frame and 7 the
        // combo, item 1 is the text and 2 the button. Adding a style or an item before these means
        // changing the numbers.
        const struct {
            const char* name;
            EDescription* element;
        } copies[] = {{"style-frame", styles ? styles->GetContentAt(1) : nullptr},
                      {"style-combo", styles ? styles->GetContentAt(7) : nullptr},
                      {"page", page},
                      {"item-text", page ? page->GetContentAt(1) : nullptr},
                      {"item-button", page ? page->GetContentAt(2) : nullptr}};
        for (const auto& c : copies) {
            if (!c.element || !WriteClipboardDescription(c.element)) {
                failed = true;
                continue;
            }
            // Read straight after each copy, before the next round writes the clipboard again.
            const platform::ClipboardContent& content = clipboard.Content();
            auto format = content.formats.find(SKIN_CLIPBOARD_FORMAT);
            if (format == content.formats.end()) {
                failed = true;
                continue;
            }
            // One byte of value 1, followed by the private data; the text form below starts with
            // one byte of value 0 in the same way.
            Bytes privateForm{1};
            privateForm.insert(privateForm.end(), format->second.begin(), format->second.end());
            Put("clipboard_fuzz", std::string(c.name) + ".private", privateForm);
            Bytes textForm{0};
            const Bytes text = Utf16(content.text, false);
            textForm.insert(textForm.end(), text.begin(), text.end());
            Put("clipboard_fuzz", std::string(c.name) + ".text", textForm);
        }
        platform::SetClipboard(nullptr);
    }

    // Settings files: every value the editor saves, as the profile's INI text, and one of
    // values out of their bounds and in other notations.
    {
        MemoryProfileStore store;
        EditorSettings().Save(store);
        std::string ini, section;
        // Keys have the form section/name. A heading is written whenever the section differs from
        // that of the previous key, so keys of one section have to follow each other or the
        // heading would be repeated.
        for (const auto& [key, value] : store.values) {
            const std::string name = key.substr(0, key.find('/'));
            // The assignment inside the expression remembers the section while writing it. Only
            // headings after the first get a blank line before them: window/left_pane_width gives
            // [window], then left_pane_width= and the value.
            if (name != section) ini += (ini.empty() ? "[" : "\n[") + (section = name) + "]\n";
            ini += key.substr(key.find('/') + 1) + "=" + value + "\n";
        }
        Put("settings_fuzz", "defaults.ini", Text(ini));
        // Mixes negative, very large, hexadecimal, zero-led and quoted values, and ends with a
        // section that has an unrelated key.
        Put("settings_fuzz", "bounds.ini",
            Text("[window]\nleft_pane_width=-5\ntop_pane_width=0x7FFFFFFF\n[config]\nmagnifying=99\ngrid_width=0\n"
                 "wave_dev_vol=0x1FFFF\nview_animation=256\ndef_font_face=\"a, b\"\nback_color1=#FF\n"
                 "def_page_width=010\n[other]\nkey=value\n"));
    }

    // Checked only after all seeds were tried. Exit code 1 means an incomplete set, while 2 is
    // kept for a wrong command line.
    if (failed) {
        std::fprintf(stderr, "make_fuzz_seeds: a seed could not be made\n");
        return 1;
    }
    return 0;
}
