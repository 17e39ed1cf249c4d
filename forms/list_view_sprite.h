#pragma once
// EListViewSprite: a vertical list of line objects with a hot line (under the mouse or the
// keyboard cursor), single or multiple selection, scrolling by whole lines and four state looks
// (fonts, text and background colours) from a ListViewStyle. The lines draw themselves; the list
// lays them out from its first visible line, keeps their hot and selected flags and asks the
// lines that lie in a redrawn area to draw.
#include <cstdint>
#include <vector>

#include "forms/sprite_interface.h"
#include "forms/style_records.h"
#include "graphics/font_object.h"
#include "graphics/zun_image.h"
#include "stdlib/obj_array.h"

// Notification codes of the list (Notify (list, code, line index)).
constexpr int32_t NOTIFY_LIST_SELECT = 0;  // the selection changed (-1: a click cleared it)
constexpr int32_t NOTIFY_LIST_CLICK = 2;   // a line was pressed
constexpr int32_t NOTIFY_LIST_DBLCLK = 3;  // a line was double-clicked

// Line flags.
constexpr int32_t LIST_LINE_HOT = 1;
constexpr int32_t LIST_LINE_SELECTED = 2;

class EListViewSprite : public ESpriteInterface {
    VRA_DECLARE_CLASS(EListViewSprite, ESpriteInterface)

  public:
    // One line: its flags (set by the list), its height (0 or less: the style's line height)
    // and its column texts. The plain line fills its background with its state's colour (alpha in
    // the top byte) and writes the text of column 0 in its state's font and colour.
    class ELine : public VRAObject {
        VRA_DECLARE_CLASS(ELine, VRAObject)

      public:
        ELine() = default;
        explicit ELine(const char16_t* text) { columns.push_back(EWideString(text)); }
        // What a line class measures for the list's MeasureLine; the plain line has nothing to say.
        virtual int32_t Measure(EListViewSprite* list, int32_t a, int32_t b);
        // Draws the line into the list's image with its top at y (render is attached to the list).
        virtual void Draw(EListViewSprite* list, RenderContext* render, int32_t index, int32_t y);
        // The text of a column; null when the line has no such column.
        const char16_t* GetColumnText(int32_t column) const;
        // Lets go of the rendered text kept for drawing (it is made again when needed).
        void ReleaseTextCache();

        int32_t flags = 0;
        int32_t height = 0;
        std::vector<EWideString> columns;

      protected:
        // The first column rendered in the look it was drawn in last, and what that look was
        // (state and the list's font generation); -1: nothing kept.
        ZUNImage textCache;
        int64_t textCacheKey = -1;
    };

    EListViewSprite();
    ~EListViewSprite() override;

    // Copies the style, makes the list's image and the four state fonts; one column of the list's
    // width, nothing scrolled, no hot line. 0, or 1 when the image cannot be made (beyond what an
    // image may hold, or refused by the thread's image allowance); std::bad_alloc when memory is
    // out for the image or the fonts.
    int Create(const ListViewStyle& listStyle);

    // Line editing. The list owns the lines it holds; the hot line and the anchor stay on the
    // lines they named (or none when that line went), and the first line stays inside the list.
    // Inserts before index (clamped to 0 .. count); the index used, or -1 (the line deleted)
    // when the array cannot grow.
    int32_t InsertLine(int32_t index, ELine* line);
    int32_t AddLine(ELine* line) { return InsertLine(GetLineCount(), line); }
    // 0, or 1 when there is no such line.
    int DeleteLine(int32_t index);
    void DeleteAllLines();
    int32_t GetLineCount() const { return int32_t(lines.GetLength()); }
    ELine* GetLine(int32_t index) const { return lines.GetAt(index); }

    // Every line selected exactly when it is that line; refresh and NOTIFY_LIST_SELECT (index)
    // when any flag changed.
    void SelectOnly(int32_t index);
    // Scrolls so that the line is inside the visible lines.
    void EnsureVisible(int32_t index);
    // The line at y of the list's image, or -1.
    int32_t LineAtY(int32_t y) const;
    // Inclusive rectangle of a visible line; (0, 0, -1, -1) otherwise.
    ImageRect LineRect(int32_t index) const;
    // Height of a line in pixels: its own, else the style's line height, at least 1.
    int32_t LineHeight(const ELine* line) const;
    // How many lines of the style's line height fill the image (at least 1).
    int32_t VisibleCount() const;

    int32_t GetHotLine() const { return hotLine; }
    int32_t GetAnchor() const { return anchor; }
    const ListViewStyle& GetListStyle() const { return style_; }
    // The font of a state (flags & 3 of a line), or null before Create.
    EFontObject* GetStateFont(int32_t state) const;
    // Counts the times the state fonts were made: a line's rendered text of another generation
    // is out of date.
    uint32_t GetFontGeneration() const { return fontGeneration; }

    // The server's drawing, then the lines in the region; std::bad_alloc when memory is out for
    // the drawing or a line's rendered text (the update that called it draws the list again next
    // time).
    void DrawRegion(const ImageRect* rect) override;
    // The states' faces and fonts are made anew; both as they were when memory is out.
    void SetFontFace(const char16_t* face) override;
    int HitTest(int32_t x, int32_t y) override;
    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseLeave(uint32_t flags, int32_t x, int32_t y) override;
    int OnMouseWheel(uint32_t flags, uint32_t delta, int32_t x, int32_t y) override;
    int OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    int OnLButtonDblClk(uint32_t flags, int32_t x, int32_t y) override;
    int OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                        platform::LPARAM lParam) override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    int32_t GetVertPosition() override { return firstLine; }
    void SetVertPosition(int32_t line) override;
    int32_t GetVertRange() override { return GetLineCount(); }
    int32_t GetHorzPosition() override { return horzPosition; }
    void SetHorzPosition(int32_t pixels) override;
    int32_t GetHorzRange() override;

    virtual void DrawLine(RenderContext* render, ELine* line, int32_t index, int32_t y);
    virtual int32_t MeasureLine(ELine* line, int32_t a, int32_t b);

  protected:
    // Sets or clears flag bits of a line and refreshes it when they changed.
    void SetLineFlags(int32_t index, int32_t set, int32_t clear);
    // Refreshes the visible lines from .. to (inclusive, any order).
    void RefreshLines(int32_t from, int32_t to);
    // Moves the hot mark to index (-1: none), refreshing both lines.
    void MoveHot(int32_t index);
    bool Exists(int32_t index) const { return index >= 0 && index < GetLineCount(); }
    void MakeFonts();
    void DeleteFonts();

    EObjArray<ELine> lines;
    std::vector<int32_t> columnWidths;
    ListViewStyle style_{};
    EFontObject* stateFonts[LIST_VIEW_STATE_COUNT] = {};
    uint32_t fontGeneration = 0;
    // The lines drawn last (first .. last index), whose rendered texts are kept; a line that
    // scrolls out of them lets go of its text.
    int32_t drawnFirst = 0;
    int32_t drawnLast = -1;
    int32_t horzPosition = 0;
    int32_t firstLine = 0;
    int32_t hotLine = -1;
    int32_t anchor = -1;

  private:
    // Controls make their image from their style only: the image holder's Create stays out of reach.
    using ESpriteInterface::Create;
};
