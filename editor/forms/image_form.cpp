/*
 * Shows an image resource's size, format and animation values, and writes the edited values back
 * to the resource object. A load fills the fields and ends by showing the selected rectangle,
 * which also remembers it for the image. A store parses the hot spot, the total time and the
 * sequence table into locals, in that order, and assigns them only when all three are valid. The
 * sel_ members are shared by the constructor, which restores a remembered rectangle, and by the
 * methods that show it or turn it into a reference.
 */
#include "editor/forms/image_form.h"

#include <string>
#include <vector>

#include "editor/forms/form_values.h"
#include "editor/model/resources.h"
#include "editor/model/text_convert.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "stdlib/text_stream.h"

namespace {

// No row has a bind, because these values live in the resource object and not in attributes; load
// and store address the controls by id.
const FormTable& ImageFormTable() {
    static const FormTable table = {
        {.id = 1003, .label = "識別子"},
        {.id = 1002, .kind = FormControl::Static, .caption = "画像サイズ"},
        {.id = 1004, .kind = FormControl::Static, .caption = "フレーム数"},
        {.id = 1011, .kind = FormControl::Static, .caption = "画像フォーマット"},
        {.id = 1006, .label = "ホットスポット"},
        {.id = 1007, .label = "全継続時間", .unit = "[ms]"},
        {.id = 1005, .label = "シーケンステーブル"},
        {.id = 1008, .kind = FormControl::Button, .caption = "適用"},
        {.id = 1009, .kind = FormControl::Static, .caption = "座標"},
        {.id = 1010, .kind = FormControl::Static, .caption = "範囲"},
        {.id = 1163, .kind = FormControl::Button, .caption = "選択範囲を記憶"},
    };
    return table;
}

constexpr const char* kHotSpotX = "ホットスポットにｘ座標を指定してください。";
constexpr const char* kHotSpotComma = "ホットスポットのｘ座標とｙ座標は「,」で区切ってください。";
constexpr const char* kHotSpotY = "ホットスポットにｙ座標を指定してください。";
constexpr const char* kTotalTime = "全継続時間を指定してください。";
constexpr const char* kTotalTimeNegative = "全継続時間には0以上の数値を指定してください。";
constexpr const char* kSequenceFormat = "シーケンステーブルにはフレーム番号を「,」で区切って指定してください。";

// A nonzero result of PassSpace is taken as the end of the text, so one call both skips the blanks
// and tells whether anything follows them.
bool SkipBlanksToEnd(EStreamWideString& stream) { return stream.PassSpace() != 0; }

// Consumes the comma by moving the read index past it; any other character is left for the caller
// to deal with.
bool TakeComma(EStreamWideString& stream) {
    if (stream.GetCurrent() != u',') return false;
    stream.SetReadIndex(stream.GetReadIndex() + 1);
    return true;
}

std::string Decimal(int64_t value) { return std::to_string(value); }

}  // namespace

// Reads number, comma, number, so "12 , 5" gives x 12 and y 5. *x is already written when the
// comma or the second number turns out to be missing, so the outputs count only when the result is
// true.
bool ParseHotSpot(const EWideString& text, int32_t* x, int32_t* y, std::string* message) {
    EStreamWideString stream(text);
    int radix = stream.GetNumberRadix();
    if (radix < 0) return *message = kHotSpotX, false;
    *x = stream.GetInteger(radix);
    stream.PassSpace();
    if (!TakeComma(stream)) return *message = kHotSpotComma, false;
    radix = stream.GetNumberRadix();
    if (radix < 0) return *message = kHotSpotY, false;
    *y = stream.GetInteger(radix);
    return true;
}

// With 3 frames, "0, 2, 1" and "0, 2, 1," both give {0, 2, 1}, while "0, 3" fails because the
// highest frame number is 2. A failure leaves the numbers read before it in *frames, so the list
// counts only when the result is true.
bool ParseSequenceTable(const EWideString& text, uint32_t frameCount, std::vector<uint32_t>* frames,
                        std::string* message) {
    EStreamWideString stream(text);
    frames->clear();
    if (SkipBlanksToEnd(stream)) return true;
    for (;;) {
        int radix = stream.GetNumberRadix();
        if (radix < 0) return *message = kSequenceFormat, false;
        // Read as 64 bits so that a number too large for 32 bits is compared with the frame count
        // as it is, before the narrowing below.
        int64_t value = stream.GetInteger64(radix);
        // The length is tested before the push, so the list never grows beyond
        // ANIMATION_MAX_SEQUENCE_LENGTH.
        if (value < 0 || value >= int64_t(frameCount) || frames->size() >= ANIMATION_MAX_SEQUENCE_LENGTH) {
            *message = "シーケンステーブルのフレーム番号は、0～" + Decimal(int64_t(frameCount) - 1) +
                       " の範囲でなければなりません。";
            return false;
        }
        frames->push_back(uint32_t(value));
        if (SkipBlanksToEnd(stream)) return true;
        if (!TakeComma(stream)) return *message = kSequenceFormat, false;
        if (SkipBlanksToEnd(stream)) return true;  // a trailing comma ends the list
    }
}

CImageFormDlg::CImageFormDlg(CSkinEditorApp& app, QWidget* parent) : PropertyForm(app, parent, ImageFormTable()) {
    resource = AsImageResource(app.Selection().sel_node);
    // The state keeps position and size, the form keeps edges: x 10 with width 20 becomes left 10
    // and right 30. Without a remembered rectangle the edges stay at -1.
    if (const ImageSelection* rect = app.State().FindImageSelection(app.Selection().sel_id)) {
        sel_left = rect->x;
        sel_top = rect->y;
        sel_right = rect->x + rect->width;
        sel_bottom = rect->y + rect->height;
    }
    WatchControls();
}

void CImageFormDlg::OnUpdate() { ReloadQuietly(); }

void CImageFormDlg::LoadFromDescription() {
    if (!resource) return;
    // A resource without a frame is shown with size 0×0, 0 bits and no format name.
    const ImageBuffer* frame = resource->GetImage();
    int32_t width = frame ? frame->width : 0;
    int32_t height = frame ? frame->height : 0;
    uint32_t bits = frame ? frame->bitsPerPixel : 0;
    std::string kind;
    if (frame) {
        // The mask takes the flags off the format, so RGB with and without alpha share one kind
        // and the alpha flag is tested apart. Other kinds leave the name empty.
        ImageFormat colourKind = frame->format & IMAGE_FORMAT_MASK;
        if (colourKind == IMAGE_FORMAT_RGB) kind = (frame->format & IMAGE_FLAG_ALPHA) ? "RGBA" : "RGB";
        if (colourKind == IMAGE_FORMAT_GRAY) kind = "グレイスケール";
    }
    SetText(1002, WideFromUtf8("画像サイズ  : " + Decimal(width) + "×" + Decimal(height)));
    SetText(1004, WideFromUtf8("フレーム数  : " + Decimal(resource->GetFrameCount())));
    SetText(1011, WideFromUtf8("画像形式  : " + kind + "  (" + Decimal(bits) + "bit)"));
    SetText(1003, App().Selection().sel_id);
    SetText(1006, WideFromUtf8(Decimal(resource->hotSpotX) + ", " + Decimal(resource->hotSpotY)));
    SetText(1007, WideFromUtf8(Decimal(int32_t(resource->totalTime))));
    std::string sequence;
    for (uint32_t i = 0; i < resource->GetSequenceLength(); i++) {
        if (i) sequence += ", ";
        // The array element's own value is the frame number; it is converted, not followed as a
        // pointer.
        sequence += Decimal(uintptr_t(resource->sequence.GetAt(int(i))));
    }
    SetText(1005, WideFromUtf8(sequence));
    ShowSelection();
}

int CImageFormDlg::StoreToDescription() {
    // Without a resource the form shows nothing, and its empty id field names nothing.
    if (!resource) return 0;
    // Runs ahead of the checks below, so the rename does not depend on the other fields being
    // valid.
    RenameFromIdField();

    std::string message;
    int32_t x = 0, y = 0;
    bool valid = ParseHotSpot(Text(1006), &x, &y, &message);
    int32_t total = 0;
    // Each later check runs only while the earlier ones passed, so the message shown is that of
    // the first failure.
    if (valid) {
        if (!ReadNumber(Text(1007), &total)) {
            message = kTotalTime, valid = false;
        } else if (total < 0) {
            message = kTotalTimeNegative, valid = false;
        }
    }
    std::vector<uint32_t> frames;
    EWideString sequenceText = Text(1005);
    if (valid) valid = ParseSequenceTable(sequenceText, resource->GetFrameCount(), &frames, &message);
    if (!valid) {
        ShowError(message);
        return 1;
    }

    // Has to be worked out before the assignments below, which overwrite the values it compares
    // with.
    bool changed = x != resource->hotSpotX || y != resource->hotSpotY || uint32_t(total) != resource->totalTime;
    resource->hotSpotX = x;
    resource->hotSpotY = y;
    resource->totalTime = uint32_t(total);
    // An emptied field leaves the stored sequence as it is.
    if (!sequenceText.IsEmpty()) {
        // Comparing the lengths first keeps GetAt within the stored sequence. Only a differing
        // list is rebuilt, so applying an unedited form does not mark the image as modified.
        bool same = frames.size() == resource->GetSequenceLength();
        for (size_t i = 0; same && i < frames.size(); i++)
            same = uintptr_t(resource->sequence.GetAt(int(i))) == frames[i];
        if (!same) {
            resource->sequence.RemoveAll();
            for (uint32_t frame : frames) resource->AddSequenceStep(frame);
            changed = true;
        }
    }
    // Only a real change re-encodes the image at the next save: encoding again would lose
    // records of the file image that the decoded frames do not hold.
    if (changed) resource->SetModified(1);
    return 0;
}

// Only stores the edges; the texts and the remembered rectangle follow when ShowSelection is
// called.
void CImageFormDlg::SetSelectionRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    sel_left = left;
    sel_top = top;
    sel_right = right;
    sel_bottom = bottom;
}

void CImageFormDlg::ShowSelection() {
    if (!resource) return;
    std::string coordinates = "座標：";
    std::string range = "範囲：";
    const ImageBuffer* frame = resource->GetImage();
    int32_t width = frame ? frame->width : 0;
    int32_t height = frame ? frame->height : 0;
    // The -1 that stands for no selection fails this test, and so does every position when there
    // is no frame, since its size then counts as 0.
    if (sel_left >= 0 && sel_left < width && sel_top >= 0 && sel_top < height) {
        // A rectangle dragged leftwards or upwards has negative extents and is turned round: left
        // 30 and right 10 give w -20, which becomes x 10 and w 20. The differences are taken in 64
        // bits so that they cannot overflow.
        int64_t x = sel_left, y = sel_top, w = int64_t(sel_right) - sel_left, h = int64_t(sel_bottom) - sel_top;
        if (w < 0) x = sel_right, w = -w;
        if (h < 0) y = sel_bottom, h = -h;
        coordinates += " （" + Decimal(x) + ", " + Decimal(y) + "）";
        // A single point shows its coordinates but no range, and does not replace the rectangle
        // remembered earlier.
        if (w != 0 || h != 0) {
            range += " （" + Decimal(w) + "×" + Decimal(h) + "）";
            App().State().RememberImageSelection(App().Selection().sel_id,
                                                 ImageSelection{int32_t(x), int32_t(y), int32_t(w), int32_t(h)});
        }
    }
    SetText(1009, WideFromUtf8(coordinates));
    SetText(1010, WideFromUtf8(range));
}

void CImageFormDlg::OnRememberSelection() {
    int64_t x = sel_left, y = sel_top, w = int64_t(sel_right) - sel_left, h = int64_t(sel_bottom) - sel_top;
    if (w < 0) x = sel_right, w = -w;
    if (h < 0) y = sel_bottom, h = -h;
    // Also stops here when nothing is selected, as four edges of -1 give two zero extents.
    if (w == 0 && h == 0) return;
    // Left 30, top 5, right 10 and bottom 13 give ":RECT(10,5,20,8)", which is appended to the
    // image's id.
    std::string reference = ":RECT(" + Decimal(x) + "," + Decimal(y) + "," + Decimal(w) + "," + Decimal(h) + ")";
    App().AddRecentImageRef(App().Selection().sel_id + WideFromUtf8(reference));
}

void CImageFormDlg::OnButton(int id) {
    // The result can be dropped because the store has already shown its own error message.
    if (id == 1008) StoreToDescription();
    if (id == 1163) OnRememberSelection();
}

ZOK_REGISTER_PANE(CImageFormDlg);
