// Input of the text edit: mouse selection and the context menu, keys and shortcuts, characters of
// the system code page and of the input method, the caret blink and the focus, plain-text
// clipboard transfer, the one-step undo that toggles, and the item's "option" command.
#include <algorithm>

#include "forms/text_edit_sprite.h"
#include "forms/window_sprite_interface.h"
#include "graphics/window.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "platform/input_method.h"
#include "platform/wave_out_clock.h"
#include "stdlib/description.h"

namespace {

// Saturates instead of wrapping, so a coordinate far outside the 32-bit range keeps its sign and
// stays at the nearest limit.
int32_t Clamp(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Bit 0x80 of the key state marks a key that is held down; the other bits, such as the toggle
// state, are ignored.
bool KeyDown(uint32_t key) { return (platform::GetWindowBackend().GetKeyState(key) & 0x80) != 0; }

// Expects a code point up to 0x10FFFF that is not itself a surrogate, which the WM_UNICHAR case
// checks. Above 0xFFFF it builds a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which splits
// into 0xD83D and 0xDE00.
std::u16string CodePointText(uint32_t code) {
    if (code < 0x10000) return std::u16string(1, char16_t(code));
    code -= 0x10000;
    return {char16_t(0xD800 + (code >> 10)), char16_t(0xDC00 + (code & 0x3FF))};
}

}  // namespace

// --- mouse ---

bool ETextEditSprite::InTextArea(ImagePoint p) const {
    // The right and bottom edges belong to the area, hence the <= in both comparisons.
    const ImageRect area = TextArea();
    return p.x >= area.left && p.x <= area.right && p.y >= area.top && p.y <= area.bottom;
}

// Any point in the text area counts as a hit, whatever the base test says, so that a click on an
// empty part of the text still reaches the edit.
int ETextEditSprite::HitTest(int32_t x, int32_t y) {
    return ESpriteInterface::HitTest(x, y) || InTextArea(LocalPoint(x, y));
}

void ETextEditSprite::OnMouseMove(uint32_t, int32_t x, int32_t y) {
    if (!dragging) return;
    const ImagePoint p = LocalPoint(x, y);
    const int32_t line = LineAtY(p.y);
    const int32_t i = CharIndexFromPoint(p.x, p.y);
    // selStart stays as the anchor and only selEnd follows the mouse, so selEnd may be the smaller
    // one. Where a line wraps, one index is both the end of that line and the start of the next;
    // the last argument says which of the two the caret belongs to.
    SelectTo(selStart, i, EndsWrappedLine(line, i));
}

// RequestCursor reports success as 0, which the comparison turns into 1.
int ETextEditSprite::OnSetCursor(int32_t, int32_t) { return RequestCursor(u"IDC_IBEAM") == 0; }

int ETextEditSprite::OnLButtonDown(uint32_t, int32_t x, int32_t y) {
    const ImagePoint p = LocalPoint(x, y);
    if (InTextArea(p)) {
        const int32_t line = LineAtY(p.y);
        const int32_t i = CharIndexFromPoint(p.x, p.y);
        SelectTo(i, i, EndsWrappedLine(line, i));
        // Taking the capture cancels any capture held before (this edit's own too): the drag
        // starts after it.
        SetCapture(nullptr);
        dragging = 1;
    }
    // A press outside the text area takes the focus too, but neither moves the caret nor starts a
    // drag.
    if (ESpriteInterface* parent = GetParentInterface()) parent->SetFocusChild(this);
    return 1;
}

int ETextEditSprite::OnLButtonUp(uint32_t, int32_t, int32_t) {
    // Only a press in the text area starts a drag and takes the capture, so a release without one
    // must not give up a capture.
    if (dragging) {
        dragging = 0;
        ReleaseCapture(nullptr);
    }
    return 1;
}

void ETextEditSprite::CancelCapture() {
    // The capture was taken away (the window was deactivated): the drag is over.
    dragging = 0;
    ESpriteInterface::CancelCapture();
}

int ETextEditSprite::OnLButtonDblClk(uint32_t, int32_t x, int32_t y) {
    const ImagePoint p = LocalPoint(x, y);
    if (InTextArea(p)) {
        // The line under the point, also past the end of a wrapped line.
        const int32_t line = LineAtY(p.y);
        // LineLength counts the line's break, so the selection takes in the "\n" where there is
        // one: in "ab\ncd" a double click on the first line selects 0 to 3.
        const int32_t end = LineStart(line) + LineLength(line);
        SelectTo(LineStart(line), end, EndsWrappedLine(line, end));
    }
    return 1;
}

int ETextEditSprite::OnRButtonDown(uint32_t, int32_t, int32_t) {
    // A press closes the menu of an earlier click; the new one opens when the button is released.
    DestroyContextMenu();
    if (ESpriteInterface* parent = GetParentInterface()) parent->SetFocusChild(this);
    return 1;
}

int ETextEditSprite::OnRButtonUp(uint32_t, int32_t x, int32_t y) {
    if (InTextArea(LocalPoint(x, y))) OpenContextMenu();
    if (ESpriteInterface* parent = GetParentInterface()) parent->SetFocusChild(this);
    return 1;
}

void ETextEditSprite::DestroyContextMenu() { contextMenu.reset(); }

// Null when the edit is on no form or the form has no window; callers have to check for it.
platform::WindowHandle ETextEditSprite::FormWindow() {
    EWindowSpriteInterface* root = GetWindowInterface();
    EWindow* window = root ? root->GetWindow() : nullptr;
    return window ? window->GetHandle() : nullptr;
}

void ETextEditSprite::OpenContextMenu() {
    DestroyContextMenu();
    const platform::WindowHandle window = FormWindow();
    if (!window) return;  // nobody to send the choice to
    // Kept in a member, so the menu outlives this call and lasts until DestroyContextMenu or the
    // next opening. The ids of its items are the ones the WM_COMMAND case of OnWindowMessage
    // handles.
    contextMenu = std::make_unique<platform::PopupMenu>();
    const bool empty = selStart == selEnd;
    auto flags = [](bool grayed) { return grayed ? platform::MF_GRAYED : platform::MF_STRING; };
    contextMenu->AppendItem(flags(empty), ID_EDIT_CUT, u"切り取り\tCtrl+X");
    contextMenu->AppendItem(flags(empty), ID_EDIT_COPY, u"コピー\tCtrl+C");
    contextMenu->AppendItem(flags(!ClipboardHasText()), ID_EDIT_PASTE, u"貼り付け\tCtrl+V");
    contextMenu->AppendItem(flags(empty), ID_EDIT_CLEAR, u"削除\tDel");
    platform::Point cursor;
    // The menu is placed in screen coordinates, so the cursor position is asked for instead of
    // using the form coordinates of the click.
    platform::GetWindowBackend().GetCursorPos(&cursor);
    platform::TrackPopupMenu(*contextMenu, platform::TPM_LEFTBUTTON, cursor, window);
}

// --- keys and characters ---

void ETextEditSprite::ShowCaret() {
    if (!hasFocus) return;
    caret.SetVisible(1);
    // Restarts the blink period, so the caret stays on for a whole interval after a key and does
    // not vanish while it moves.
    lastBlink = platform::GetTickCount();
}

// With Shift held the anchor selStart stays and the selection grows or shrinks; otherwise both
// ends move to the new index. From a caret at 5, Shift+Left to 4 gives selStart 5 and selEnd 4.
void ETextEditSprite::MoveCaret(int32_t caretIndex, bool show, bool atLineEnd) {
    SelectTo(KeyDown(platform::VK_SHIFT) ? selStart : caretIndex, caretIndex, atLineEnd);
    if (show) ShowCaret();
}

void ETextEditSprite::InsertCp932(const char* bytes, size_t count) {
    const std::u16string text = platform::Cp932ToUtf16(std::string_view(bytes, count));
    // Has to come before the insertion, since it stores the text and selection as they are at this
    // moment.
    SaveUndo();
    InsertText(text.data(), int32_t(text.size()));
}

// Returns 1 for a message that is used up here and 0 for one left to further handling.
int ETextEditSprite::OnWindowMessage(platform::WindowHandle, uint32_t message, platform::WPARAM wParam,
                                     platform::LPARAM) {
    using namespace platform;
    switch (message) {
        case WM_KEYDOWN: {
            const uint32_t key = uint32_t(wParam);
            // Control combinations other than these four fall through to the plain keys, so
            // Ctrl+Left moves like Left.
            if (KeyDown(VK_CONTROL)) {
                switch (key) {
                    case 'C':
                        SaveUndo();
                        Copy();
                        return 1;
                    case 'V':
                        SaveUndo();
                        Paste();
                        return 1;
                    case 'X':
                        SaveUndo();
                        Cut();
                        return 1;
                    case 'Z':
                        Undo();
                        return 1;
                    default:
                        break;
                }
            }
            const int32_t caretIndex = selEnd;
            switch (key) {
                case VK_BACK:
                    SaveUndo();
                    // With nothing selected, the character before the caret is selected and then
                    // deleted. SaveUndo runs first so that a snapshot taken here holds the bare
                    // caret and not this widened selection.
                    if (selStart == selEnd && caretIndex > 0) selEnd = caretIndex - UnitsBefore(caretIndex);
                    DeleteSelection();
                    return 1;
                case VK_DELETE:
                    SaveUndo();
                    if (selStart == selEnd) selEnd = caretIndex + UnitsAfter(caretIndex);
                    DeleteSelection();
                    return 1;
                case VK_LEFT:
                    if (caretIndex > 0) {
                        // Moving the caret ends the current undo step: the next edit takes a new
                        // snapshot instead of joining the earlier typing.
                        undoTaken = 0;
                        MoveCaret(caretIndex - UnitsBefore(caretIndex), true);
                    }
                    return 1;
                case VK_RIGHT:
                    if (caretIndex < TextLength()) {
                        undoTaken = 0;
                        MoveCaret(caretIndex + UnitsAfter(caretIndex), true);
                    }
                    return 1;
                case VK_UP:
                case VK_DOWN: {
                    const int32_t line = CaretLine();
                    const bool up = key == VK_UP;
                    if (multiLine && (up ? line > 0 : line < LineCount() - 1)) {
                        const int32_t target = up ? line - 1 : line + 1;
                        // Looks up the index at the caret's present x in the target line, so the
                        // caret moves straight up or down even where the lines hold different
                        // characters.
                        const int32_t index = IndexAtX(target, XInLine(line, caretIndex));
                        MoveCaret(index, true, EndsWrappedLine(target, index));
                        return 1;
                    }
                    // Up on the first line, Down on the last and both in a single-line edit act as
                    // Home and End.
                    return OnWindowMessage(nullptr, WM_KEYDOWN, up ? VK_HOME : VK_END, 0);
                }
                case VK_HOME:
                    if (multiLine) {
                        MoveCaret(LineStart(CaretLine()), false);
                    } else {
                        undoTaken = 0;
                        MoveCaret(0, true);
                    }
                    return 1;
                case VK_END:
                    if (multiLine) {
                        // The end of the caret's line: before its "\n", where it has one.
                        const int32_t line = CaretLine();
                        // A wrapped line ends where the next one starts; a line with a break ends
                        // one unit earlier. In "ab\ncd" the first line starts at 0 with length 3,
                        // so End goes to 2.
                        int32_t end = LineStart(line + 1);
                        if (line < LineCount() && lines[size_t(line)].EndsWithBreak())
                            end = LineStart(line) + LineLength(line) - 1;
                        MoveCaret(end, false, EndsWrappedLine(line, end));
                    } else {
                        undoTaken = 0;
                        MoveCaret(TextLength(), true);
                    }
                    return 1;
                default:
                    return 0;
            }
        }
        case WM_CHAR: {
            // Characters of the system code page come one byte per message, so a lead byte waits
            // in leadByte for the next message. For 0x82 0xA0 the first message only stores 0x82
            // and the second inserts the pair as one character.
            const uint8_t byte = uint8_t(wParam & 0xFF);
            if (leadByte) {
                const char pair[2] = {char(leadByte), char(byte)};
                // Cleared before the test: if the pair fails, the lead byte is dropped and this
                // byte goes through the ordinary cases below, where it may be a lead byte itself.
                leadByte = 0;
                // A lead byte pairs only with a byte that can follow it; any other byte stands alone.
                if (IsDBCSTrailByte(byte)) {
                    InsertCp932(pair, 2);
                    return 1;
                }
            }
            if (byte == 13 || byte == 10) {
                SaveUndo();
                InsertText(u"\n", 1);
            } else if (byte < 32) {
                // ignored
            } else if (IsDBCSLeadByte(byte)) {
                leadByte = byte;
            } else {
                const char single = char(byte);
                InsertCp932(&single, 1);
            }
            return 1;
        }
        case WM_UNICHAR: {
            // A character the system code page lacks, as its code point.
            const uint32_t code = uint32_t(wParam);
            // A whole character has arrived, so a waiting lead byte must not pair with some later
            // byte.
            leadByte = 0;
            // Control codes, surrogates and values above 0x10FFFF insert nothing, but the message
            // still counts as handled.
            if (code >= 32 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                const std::u16string text = CodePointText(code);
                SaveUndo();
                InsertText(text.data(), int32_t(text.size()));
            }
            return 1;
        }
        case WM_IME_CHAR: {
            const uint32_t value = uint32_t(wParam & 0xFFFF);
            leadByte = 0;
            if (value > 0xFF) {
                // Both bytes come in one value with the lead byte on top: 0x82A0 gives 0x82 and
                // 0xA0.
                const char pair[2] = {char(value >> 8), char(value & 0xFF)};
                InsertCp932(pair, 2);
            } else if (value >= 32) {
                const char single = char(value);
                InsertCp932(&single, 1);
            }
            return 1;
        }
        case WM_IME_STARTCOMPOSITION: {
            const WindowHandle window = FormWindow();
            if (!window) return 0;
            const ImageRect area = TextArea();
            const int32_t line = CaretLine();
            ImagePoint point = {Clamp(int64_t(area.left) + XInLine(line, selEnd) - scrollX),
                                Clamp(int64_t(area.top) + int64_t(pitch) * (line - firstLine))};
            ToWindowPoint(&point);
            // There may be no input context, in which case the position is left alone; one that
            // was obtained has to be released again.
            if (InputContext context = ImmGetContext(window)) {
                COMPOSITIONFORM form;
                form.dwStyle = CFS_POINT;
                form.ptCurrentPos = {point.x, point.y};
                ImmSetCompositionWindow(context, &form);
                ImmSetCompositionFontA(context, &fontDescription);
                ImmReleaseContext(window, context);
            }
            return 0;  // the default handling starts the composition
        }
        case WM_COMMAND:
            switch (LowWord(wParam)) {
                case ID_EDIT_CLEAR:
                    SaveUndo();
                    DeleteSelection();
                    return 1;
                case ID_EDIT_COPY:
                    SaveUndo();
                    Copy();
                    return 1;
                case ID_EDIT_CUT:
                    SaveUndo();
                    Cut();
                    return 1;
                case ID_EDIT_PASTE:
                    SaveUndo();
                    Paste();
                    return 1;
                case ID_EDIT_UNDO:
                    Undo();
                    return 1;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

// --- focus and caret ---

void ETextEditSprite::OnSetFocus() {
    // Only the flag is set here; the caret itself comes on through OnTimer or through a key that
    // calls ShowCaret.
    hasFocus = 1;
    ESpriteInterface::OnSetFocus();
}

void ETextEditSprite::OnKillFocus() {
    hasFocus = 0;
    leadByte = 0;  // half a character typed before the focus went is gone
    caret.SetVisible(0);
    ESpriteInterface::OnKillFocus();
    // Sent last, so the receiver finds the edit with its focus flag cleared and its caret hidden.
    Notify(this, NOTIFY_EDIT_KILLFOCUS, 0);
}

int ETextEditSprite::OnTimer(uint32_t) {
    if (!hasFocus) return 1;
    const uint32_t now = platform::GetTickCount();
    if (blinkInterval <= 0) {
        // No blink period: the caret stays on.
        caret.SetVisible(1);
        lastBlink = now;
        return 1;
    }
    const uint32_t interval = uint32_t(blinkInterval);
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 0x20,
    // or 32 ms.
    const uint32_t elapsed = now - lastBlink;
    if (elapsed >= interval) {
        caret.SetVisible(caret.IsVisible() ? 0 : 1);
        // Keeps the rhythm when ticks come late: with an interval of 500 and 620 elapsed,
        // lastBlink becomes now - 120 and the next change is due in 380 ms. After a gap of several
        // intervals the caret still changes only once.
        lastBlink = now - (elapsed - interval) % interval;
    }
    return 1;
}

// --- clipboard ---

bool ETextEditSprite::Copy() {
    // Nothing selected: the clipboard keeps what it holds.
    if (selStart == selEnd) return false;
    // The selection may run backwards, so its ends are put in order first.
    const int32_t lo = std::min(selStart, selEnd), hi = std::max(selStart, selEnd);
    return platform::GetClipboard().SetText(TextBetween(lo, hi));
}

bool ETextEditSprite::Cut() {
    // The text is deleted only after the clipboard has taken it; on an empty selection or a failed
    // copy it stays.
    if (!Copy()) return false;
    DeleteSelection();
    return true;
}

bool ETextEditSprite::Paste() {
    std::u16string text;
    if (!platform::GetClipboard().GetText(&text)) return false;
    InsertText(text.data(), int32_t(std::min<size_t>(text.size(), INT32_MAX)));
    return true;
}

bool ETextEditSprite::ClipboardHasText() const { return platform::GetClipboard().HasText(); }

// --- undo ---

void ETextEditSprite::SaveUndo() {
    // Must be called before a change. The first call of a run stores the text and selection, and
    // later calls return early until undoTaken is cleared, so a run of typing is undone in one go.
    // The modified flag tells Undo that there is a snapshot.
    modified = 1;
    if (undoTaken) return;
    undoTaken = 1;
    undoStart = selStart;
    undoEnd = selEnd;
    undoText = GetTextString();
}

// Swaps the present text and selection with the stored ones, so a second Undo brings back what the
// first one took away.
void ETextEditSprite::Undo() {
    if (!modified) return;
    const EWideString keptText = GetTextString();
    const int32_t keptStart = selStart, keptEnd = selEnd, keptScroll = scrollX, keptFirst = firstLine;
    const EWideString restore = undoText;
    SetText(restore.GetText());
    // Set again after SetText, because a cleared flag would make the next Undo return at once.
    // Clearing undoTaken lets the next edit take a fresh snapshot in place of the swapped one.
    modified = 1;
    undoTaken = 0;
    scrollX = keptScroll;
    // The restored text may have fewer lines: a kept first line of 12 with 5 lines becomes 4. The
    // inner max keeps the upper bound from falling below 0, which std::clamp requires.
    firstLine = std::clamp(keptFirst, 0, std::max(0, LineCount() - 1));
    RenderAll();
    SetSelection(undoStart, undoEnd);
    // Stored only now, since SetSelection above still needed the old undoStart and undoEnd.
    undoText = keptText;
    undoStart = keptStart;
    undoEnd = keptEnd;
}

// --- the item's command ---

int ETextEditSprite::ApplyCommand(EDescription* command, int32_t) {
    EDescription* option = command ? command->GetContentTag(0, u"option") : nullptr;
    if (!option) return 0;
    // The present limit is passed as the default, so a command without this attribute leaves it
    // unchanged.
    limit = option->GetAttrInteger(u"limit", limit);
    // The denial is applied first, so a command that both denies and accepts "return" ends up
    // accepting it.
    if (option->GetAttrString(u"deny").Compare(u"return") == 0) options &= ~TEXT_EDIT_ACCEPT_RETURN;
    if (option->GetAttrString(u"accept").Compare(u"return") == 0) options |= TEXT_EDIT_ACCEPT_RETURN;
    return 0;
}
