#pragma once
// ETextEditSprite: the single- or multi-line text field of a form.
//
// The text is kept as lines; each line holds its characters and one glyph per UTF-16 unit,
// which points at the prototype glyph of its character in the edit's glyph cache (one rendered
// image per character ever shown). A surrogate pair is one character: its first unit carries the
// glyph and the advance, its second unit an empty glyph of advance 0, and no index the edit
// hands out (selection, caret, wrap points) ever falls between the two.
//
// A multi-line edit wraps each paragraph greedily at the width of its text area: a line ends
// after a "\n" (which it keeps as its last character) or before the first character that would
// pass the right edge, and always keeps at least one character. Where a line wraps, its end and
// the next line's start are one index: the caret placed at the end of the upper line (by End,
// Up, Down, a click or a drag) keeps to that line and stands after its last character. Lines are drawn into the text
// sprite's image: the band of the selection in the caret colour, the selected characters in the
// selection colour, the others in the text colour; a rectangle sprite in front is the caret.
//
// Input (mouse, keys, input method), the clipboard, the one-step undo and the item's "option"
// command are in text_edit_input.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/sprite_interface.h"
#include "forms/style_records.h"
#include "graphics/image_sprite.h"
#include "graphics/real_font_image.h"
#include "graphics/shape_sprite.h"
#include "platform/font_service.h"
#include "platform/popup_menu.h"
#include "stdlib/estring.h"
#include "stdlib/obj_array.h"

struct DrawContext;

// Notification codes of the edit (Notify (edit, code, 0)).
constexpr int32_t NOTIFY_EDIT_CHANGE = 0;     // after a change of the text
constexpr int32_t NOTIFY_EDIT_KILLFOCUS = 1;  // the edit lost the focus

// Edit commands of the context menu (and of WM_COMMAND).
constexpr uint32_t ID_EDIT_CLEAR = 57632;
constexpr uint32_t ID_EDIT_COPY = 57634;
constexpr uint32_t ID_EDIT_CUT = 57635;
constexpr uint32_t ID_EDIT_PASTE = 57637;
constexpr uint32_t ID_EDIT_UNDO = 57643;

// Options bit: line breaks are accepted (the item's "option" command sets it).
constexpr int32_t TEXT_EDIT_ACCEPT_RETURN = 1;
// The most characters an edit without a limit holds: every character is a glyph.
constexpr int32_t kTextEditMaxCharacters = 65536;
// A tab is drawn as wide as this many spaces.
constexpr int32_t kTextEditTabSpaces = 4;

// A prototype glyph of the cache: the rendered image of one character (none for a blank),
// placed at its offset from the character's cell, and the character's advance.
class ETextEditGlyph : public EImageSprite {
  public:
    ~ETextEditGlyph() override;
    // The glyph coloured in (premultiplied 32 bits), made on first use for each of the two
    // colours a line draws in; null when the glyph has no image.
    const ImageBuffer* Tinted(uint32_t color, DrawContext* draw);

    uint32_t code = 0;    // the character (a code point)
    int32_t advance = 0;  // pixels

  private:
    ImageBuffer* tinted[2] = {nullptr, nullptr};
    uint32_t tintColor[2] = {0, 0};
    uint8_t nextTint = 0;
};

// The renderer of the edit: one character (a code point) at a time.
class ETextEditRenderer : public ERealFontImage {
  public:
    // Empties the glyph list and lays the character out from pen (0, 0); the advance. A tab is
    // as wide as kTextEditTabSpaces spaces, other characters below 32 have none.
    int32_t DrawOneCharacter(uint32_t code);
};

class ETextEditSprite : public ESpriteInterface {
  public:
    ETextEditSprite();
    ~ETextEditSprite() override;

    const char* GetClassName() const override { return "ETextEditSprite"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "ETextEditSprite";

    // Builds the images from the style: 0, or 1 when an image cannot be made (beyond what an
    // image may hold, or refused by the thread's image allowance); std::bad_alloc when memory is
    // out for an image, the frame's drawing, or its parts' places in its list.
    int Create(const EditTextStyle& style);

    // Replaces the whole text (selection and scroll back to the start, undo forgotten): 0, or 1
    // when memory is out for its glyphs (never throws), the text, selection and undo as they were.
    int SetText(const char16_t* text) override;
    // The whole text; valid until the text changes next.
    const char16_t* GetText() override;
    EWideString GetTextString() const;
    // A new face (in the system code page, at most 31 bytes); the text is laid out again. When
    // memory is out for the text in the new face, face and text stay as they were.
    void SetFontFace(const char16_t* face) override;
    void SetStyle(SpriteStyleFlags flags) override { ESpriteInterface::SetStyle(flags | STYLE_TIMER); }

    // The selection from start to end (the caret); (0, negative) selects everything. Indices are
    // clamped to the text and never split a surrogate pair.
    void SetSelection(int32_t start, int32_t end);
    int32_t GetSelectionStart() const { return selStart; }
    int32_t GetSelectionEnd() const { return selEnd; }
    // Replaces the selection by the text; characters beyond the limit and control characters
    // other than tab (and "\n" where line breaks are accepted) are dropped. std::bad_alloc, text
    // and selection as they were, when memory is out for a glyph.
    void InsertText(const char16_t* text, int32_t length = -1);
    // Takes the selection out; std::bad_alloc, text and selection as they were, when memory is out.
    void DeleteSelection();

    // Pixels from the start of its line to the character.
    int32_t XOfChar(int32_t index) const;
    // The line of the character (0 in a single-line edit); past the end: the line count when the
    // last line ends with "\n", else the last line.
    int32_t LineOfChar(int32_t index) const;
    // Past the last line: the end of the text.
    int32_t LineStart(int32_t line) const;
    int32_t LineLength(int32_t line) const;
    int32_t LineWidth(int32_t line) const;
    int32_t LineCount() const { return int32_t(lines.size()); }
    int32_t TextLength() const;
    // Characters (a surrogate pair counts once).
    int32_t CharacterCount() const { return TextLength() - pairCount; }
    // The index under a point of the edit's image.
    int32_t CharIndexFromPoint(int32_t x, int32_t y) const;
    // The line the caret stands on: the line above its index when it keeps to the end of a
    // wrapped line.
    int32_t CaretLine() const;
    // Draw the line, or every visible line, into the text image. When memory is out for the
    // drawing, the edit is left dirty and draws all of its text again at its next update; they
    // never throw.
    void RenderLine(int32_t line);
    void RenderAll();
    // Whether a drawing of the text that ran out of memory waits for the next update.
    bool IsRedrawPending() const { return redrawPending; }
    // Draws the text first when a drawing of it is pending, then what is dirty.
    void UpdateImage() override;

    // Input (text_edit_input.cpp).
    int HitTest(int32_t x, int32_t y) override;
    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseLeave(uint32_t, int32_t, int32_t) override {}
    int OnSetCursor(int32_t x, int32_t y) override;
    int OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    int OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    int OnLButtonDblClk(uint32_t flags, int32_t x, int32_t y) override;
    int OnRButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    int OnRButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    int OnTimer(uint32_t id) override;
    int OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                        platform::LPARAM lParam) override;
    int ApplyCommand(EDescription* command, int32_t reserved) override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    void CancelCapture() override;

    void SaveUndo();
    void Undo();
    // Clipboard transfer of plain text; false when the clipboard could not be used.
    bool Copy();
    bool Cut();
    bool Paste();
    bool ClipboardHasText() const;

    int32_t GetMultiLine() const { return multiLine; }
    int32_t GetOptions() const { return options; }
    int32_t GetLimit() const { return limit; }
    void SetLimit(int32_t value) { limit = value; }
    int32_t GetScrollX() const { return scrollX; }
    int32_t GetFirstLine() const { return firstLine; }
    int32_t GetLinePitch() const { return pitch; }
    bool IsModified() const { return modified != 0; }
    bool HasFocus() const { return hasFocus != 0; }
    bool IsDragging() const { return dragging != 0; }
    bool IsCaretVisible() const { return caret.IsVisible() != 0; }
    ImageRect GetCaretRect() const { return caret.GetRect(); }
    EImageSprite& TextSprite() { return textSprite; }
    const platform::LOGFONTA& GetFontDescription() const { return fontDescription; }
    // The rectangle of the text area in the edit's image (inclusive).
    ImageRect TextArea() const;

  protected:
    struct Line {
        std::u16string text;
        std::vector<ETextEditGlyph*> glyphs;  // one per unit, from the cache
        int32_t start = 0;
        int32_t width = 0;
        bool dirty = false;  // changed by the edit in progress
        bool EndsWithBreak() const { return !text.empty() && text.back() == u'\n'; }
    };

    // The prototype of a character, rendered and cached on first use (blank when the thread's
    // image allowance refuses its image); std::bad_alloc when memory is out for it.
    ETextEditGlyph* GlyphOf(uint32_t code);
    // SetText, throwing std::bad_alloc (the edit as it was) when memory is out.
    // Runs a change of the lines from the one of the index on; when it throws std::bad_alloc, the
    // lines, the surrogate count and the selection are put back as they were (the text drawn
    // again) and the exception goes on.
    void ChangeLines(int32_t index, const std::function<void()>& change);
    // Takes the selected characters out and lays the lines out again, the selection collapsed at
    // its start; std::bad_alloc, the lines changed in part, when memory is out (ChangeLines puts
    // them back).
    void CutSelection();
    void ReplaceText(const char16_t* text);
    // Characters (a surrogate pair once) from index from up to to.
    int32_t CharactersBetween(int32_t from, int32_t to) const;
    // RenderLine and RenderAll, throwing std::bad_alloc (the text image drawn in part) when memory
    // is out for the drawing.
    void DrawTextLine(int32_t line);
    void DrawAllLines();
    // After a drawing that ran out of memory: the whole text is drawn again at the next update.
    void LeaveRedraw();
    // Empties the lines, the cache and the renderer.
    void ClearText();
    // Lays the lines out again from the line (multi-line edits), draws what changed. countBefore
    // is the line count before the edit (-1: the count now); when it changed, every line from the
    // first changed one down is drawn again, since the lines below moved.
    void Reflow(int32_t line, int32_t countBefore = -1);
    // Splits the line's characters after index at into a new line after it (or onto the start of
    // the next line when the tail continues a paragraph).
    void SplitLine(size_t line, size_t at, bool intoNext);
    // The unit index of the character under x of the line (pixels from the line's start).
    int32_t IndexAtX(int32_t line, int32_t x) const;
    // The line under y of the edit's image (0 in a single-line edit), within the lines.
    int32_t LineAtY(int32_t y) const;
    // The index is where the line wraps: the line's end, which is the next line's start.
    bool EndsWrappedLine(int32_t line, int32_t index) const;
    // Pixels from the start of the line to the index in it.
    int32_t XInLine(int32_t line, int32_t index) const;
    // The advance of the character at the index in the line (its last one at the line's end).
    int32_t CaretAdvance(int32_t line, int32_t index) const;
    // SetSelection whose caret, at the end of a wrapped line, keeps to that line when asked.
    void SelectTo(int32_t start, int32_t end, bool atLineEnd);
    // An index moved off the second unit of a surrogate pair.
    int32_t SnapIndex(int32_t index) const;
    // The character before and after the index, in units (1 or 2; 0 at the text's ends).
    int32_t UnitsBefore(int32_t index) const;
    int32_t UnitsAfter(int32_t index) const;
    char16_t UnitAt(int32_t index) const;
    // Places the caret rectangle and scrolls it into view; the lines to draw again.
    void PlaceCaret(int32_t oldStart, int32_t oldEnd, int32_t oldLine);
    void ShowCaret();
    // The text between the indices, line breaks as "\n".
    std::u16string TextBetween(int32_t from, int32_t to) const;
    // The edit's window: the bound window of the form, or none.
    platform::WindowHandle FormWindow();
    // The point of the edit's parent mapped into the edit's image, and whether it is in the text area.
    ImagePoint LocalPoint(int32_t x, int32_t y) const { return InverseTransformPoint(x, y); }
    bool InTextArea(ImagePoint local) const;
    // A caret move by a key: the selection start follows unless Shift is down.
    void MoveCaret(int32_t caretIndex, bool show, bool atLineEnd = false);
    // Inserts one character of the system code page (one or two bytes).
    void InsertCp932(const char* bytes, size_t count);
    void OpenContextMenu();
    platform::HFONT MakeFont();
    void DestroyContextMenu();

    int32_t multiLine = 0;
    int32_t options = 0;
    int32_t limit = 0;
    EImageSprite frameSprite;
    EImageSprite textSprite;
    std::vector<Line> lines;
    ETextEditRenderer renderer;
    EObjArray<ETextEditGlyph> glyphCache;  // sorted by code
    platform::HFONT font = nullptr;
    platform::LOGFONTA fontDescription{};
    int32_t textColor = 0;
    int32_t selColor = 0;
    int32_t caretColor = 0;
    int32_t scrollX = 0;
    int32_t firstLine = 0;
    ERectangleSprite caret;
    int32_t caretWidth = 0;
    int32_t caretHeight = 0;
    int32_t blinkInterval = 0;
    int32_t selStart = 0;
    int32_t selEnd = 0;
    bool caretAtLineEnd = false;  // the caret keeps to the end of the line above its index
    uint8_t modified = 0;
    uint8_t undoTaken = 0;
    uint8_t hasFocus = 0;
    uint8_t leadByte = 0;
    uint8_t dragging = 0;
    uint32_t lastBlink = 0;
    int32_t undoStart = 0;
    int32_t undoEnd = 0;
    EWideString undoText;
    std::unique_ptr<platform::PopupMenu> contextMenu;

    int32_t pitch = 1;                // line pitch of the text (at least 1)
    int32_t pairCount = 0;            // surrogate pairs in the text
    EWideString answer;               // what GetText answered last
    bool answerValid = false;         // the answer still is the text
    DrawContext* draw = nullptr;      // bound to the text image
    DrawContext* tintDraw = nullptr;  // colours glyphs in
    ETextEditGlyph pairTail;          // the glyph of the second unit of a surrogate pair
    bool batchDraw = false;           // RenderAll in progress: one refresh for the whole text
    bool redrawPending = false;       // a drawing ran out of memory: the next update draws it all

  private:
    // Controls make their image from their style only: the image holder's Create stays out of reach.
    using ESpriteInterface::Create;
};
