#include "forms/text_edit_sprite.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>

#include "forms/font_face_name.h"
#include "graphics/draw_context.h"
#include "platform/codepage.h"
#include "stdlib/out_of_memory.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Floor division for a divisor of at least 1.
int32_t FloorDiv(int64_t a, int32_t b) { return Clamp32(a >= 0 ? a / b : -((-a + b - 1) / b)); }

// The units of text from index that form one character: 2 for a surrogate pair, else 1.
int32_t PairUnits(const std::u16string& text, size_t index) {
    return index + 1 < text.size() && IsHighSurrogate(text[index]) && IsLowSurrogate(text[index + 1]) ? 2 : 1;
}

}  // namespace

// --- the renderer ---

int32_t ETextEditRenderer::DrawOneCharacter(uint32_t code) {
    DeleteAllGlyphs();
    m_penX = m_penY = 0;
    platform::TEXTMETRIC tm{};
    m_descent = platform::GetTextMetricsA(m_font, &tm) ? tm.tmDescent : 0;
    const int32_t width = code == 9 ? Clamp32(int64_t(kTextEditTabSpaces) * CharWidth(' ')) : CharWidth(code);
    DrawCharacter(code, width);  // characters below 32 leave no glyph and do not move the pen
    return width;
}

// --- glyphs ---

ETextEditGlyph::~ETextEditGlyph() {
    for (ImageBuffer*& t : tinted)
        if (t) ReleaseImageBuffer(t);
}

const ImageBuffer* ETextEditGlyph::Tinted(uint32_t color, DrawContext* draw) {
    const ImageBuffer* face = GetImage();
    if (!face) return nullptr;
    for (int i = 0; i < 2; ++i)
        if (tinted[i] && tintColor[i] == color) return tinted[i];
    // The colourising blit, blended over a transparent image, leaves the coloured glyph with its
    // coverage as alpha; drawing that with alpha later is the same as colourising at every draw,
    // without building the colour table each time. Without BLIT_ALPHA the processor forms would
    // add the colour to the blank image and leave its alpha 0, so the glyph would vanish on dark
    // colours and lighten the field on others.
    ImageBuffer* made = CreateImageBufferOrThrow(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, face->width, face->height, 32, 0);
    if (!made) return nullptr;
    // Bound to an image just made, the context lacks nothing but memory when it fails.
    if (SetDrawTarget(draw, made, nullptr, nullptr) != 0) {
        ReleaseImageBuffer(made);
        throw std::bad_alloc();
    }
    BlitParameters b{};
    b.flags = BLIT_ALPHA | BLIT_COLORIZE;
    b.source = face;
    b.colorA = b.colorB = color;
    if (PrepareBlit(draw, &b) == 0) ExecuteBlit(draw);
    ImageBuffer*& slot = tinted[nextTint];
    if (slot) ReleaseImageBuffer(slot);
    slot = made;
    tintColor[nextTint] = color;
    nextTint ^= 1;
    return made;
}

// --- construction ---

ETextEditSprite::ETextEditSprite() {
    style |= STYLE_TAB_STOP;
    pairTail.code = 0xDC00;
}

ETextEditSprite::~ETextEditSprite() {
    DestroyContextMenu();
    // The member sprites must leave the list before the server would delete them.
    ESpriteInterface::RemoveAllSprites();
    lines.clear();
    glyphCache.DeleteAll();
    renderer.DeleteAllGlyphs();
    renderer.SetFont(nullptr);
    platform::DeleteFont(font);
    if (draw) DestroyDrawContext(draw);
    if (tintDraw) DestroyDrawContext(tintDraw);
}

int ETextEditSprite::IsKindOf(const char* className) const {
    return ClassNameEquals(className, kClassName) ? 1 : ESpriteInterface::IsKindOf(className);
}

void* ETextEditSprite::DynamicCast(const char* className) {
    return ClassNameEquals(className, kClassName) ? static_cast<void*>(this) : ESpriteInterface::DynamicCast(className);
}

platform::HFONT ETextEditSprite::MakeFont() {
    platform::HFONT made = platform::CreateFontIndirectA(fontDescription);
    renderer.SetFont(made);
    platform::DeleteFont(font);
    font = made;
    return made;
}

int ETextEditSprite::Create(const EditTextStyle& s) {
    ESpriteInterface::RemoveAllSprites();
    options = 0;
    multiLine = s.multiline;
    limit = 0;

    const ImageFormat format = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
    const ImageInfo* left = s.left_image;
    const ImageInfo* right = s.right_image;
    const ImageInfo* middle = s.middle_image;
    if (left && right && middle) {
        const int64_t middleWidth = std::max(0, middle->width);
        int64_t tiles = middleWidth > 0 ? (int64_t(s.width) - left->width - right->width) / middleWidth : 1;
        tiles = std::clamp<int64_t>(tiles, 1, IMAGE_MAX_SIDE);
        const int64_t width = int64_t(left->width) + tiles * middleWidth + right->width;
        const int64_t height =
            std::max({int64_t(s.height), int64_t(left->height), int64_t(right->height), int64_t(middle->height)});
        if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return 1;
        if (!MakeImageBuffer([&] { return ESpriteServer::Create(format, int32_t(width), int32_t(height), 32, 0); }))
            return 1;
        if (!MakeImageBuffer([&] { return frameSprite.Create(format, int32_t(width), int32_t(height), 32, 0); }))
            return 1;
        const int64_t textHeight = int64_t(s.text_bottom) - s.text_top + 1;
        if (textHeight > IMAGE_MAX_SIDE) return 1;
        if (!MakeImageBuffer([&] {
                return textSprite.Create(format, int32_t(std::max<int64_t>(1, tiles * middleWidth)),
                                         int32_t(std::max<int64_t>(1, textHeight)), 32, 0);
            }))
            return 1;
        textSprite.SetPosition(left->width, s.text_top);

        // The frame: the left end, the middle tiled, the right end, as plain copies. A context,
        // and its binding to the frame just made, lack nothing but memory.
        DrawContext* dc = CreateDrawContext();
        if (!dc) throw std::bad_alloc();
        const bool bound = SetDrawTarget(dc, frameSprite.GetImage(), nullptr, nullptr) == 0;
        if (bound) {
            auto copy = [&](const ImageInfo* piece, int64_t x) {
                BlitParameters p{};
                p.x = Clamp32(x);
                p.source = piece;
                p.colorB = 0xFFFFFF;
                if (PrepareBlit(dc, &p) == 0) ExecuteBlit(dc);
            };
            copy(left, 0);
            for (int64_t i = 0; i < tiles && middleWidth > 0; ++i) copy(middle, left->width + i * middleWidth);
            copy(right, left->width + tiles * middleWidth);
        }
        DestroyDrawContext(dc);
        if (!bound) throw std::bad_alloc();
        frameSprite.Refresh(nullptr);
    } else {
        if (!MakeImageBuffer([&] { return ESpriteServer::Create(format, s.width, s.height, 32, 0); })) return 1;
        if (!MakeImageBuffer([&] { return frameSprite.Create(format, s.width, s.height, 32, 0); })) return 1;
        if (!MakeImageBuffer([&] { return textSprite.Create(format, s.width, s.height, 32, 0); })) return 1;
        textSprite.SetPosition(0, 0);
    }

    caretWidth = s.caret_width;
    caretHeight = s.caret_height;
    blinkInterval = s.caret_interval;
    fontDescription = s.font;
    textColor = s.text_color;
    selColor = s.sel_color;
    caretColor = s.caret_color;

    scrollX = firstLine = 0;
    selStart = selEnd = 0;
    redrawPending = false;
    ClearText();
    MakeFont();
    renderer.SetOrigin(0, 0);
    renderer.SetArea(0xFFFF, 0xFFFF);
    renderer.SetColor(uint32_t(textColor));
    // The pitch divides: a text area ending above its first row still has rows of one pixel.
    pitch = std::max<int32_t>(1, Clamp32(int64_t(s.text_bottom) + 1));
    renderer.SetLinePitch(pitch);

    // The parts join the list unless memory is out.
    if (AddSprite(16, &frameSprite) != 0 || AddSprite(0, &textSprite) != 0 || AddSprite(-16, &caret) != 0)
        throw std::bad_alloc();
    // Skin colours are 0xRRGGBB: the caret is opaque (a fill with alpha 0 would only add light).
    caret.SetColor(0xFF000000u | uint32_t(caretColor));
    frameSprite.SetVisible(1);
    textSprite.SetVisible(1);
    caret.SetVisible(0);
    SetStyle(style);
    return 0;
}

ImageRect ETextEditSprite::TextArea() const {
    int32_t x = 0, y = 0;
    textSprite.GetPosition(&x, &y);
    const ImageBuffer* image = textSprite.GetImage();
    if (!image) return {x, y, x - 1, y - 1};
    return {x, y, x + image->width - 1, y + image->height - 1};
}

// --- the text ---

void ETextEditSprite::ClearText() {
    lines.clear();
    glyphCache.DeleteAll();
    renderer.DeleteAllGlyphs();
    pairCount = 0;
    answerValid = false;
    if (ImageBuffer* image = textSprite.GetImage()) {
        FillImage(image, 0);
        textSprite.Refresh(nullptr);
    }
}

int ETextEditSprite::SetText(const char16_t* text) {
    return OrWhenMemoryIsOut(1, [&] {
        ReplaceText(text);
        return 0;
    });
}

void ETextEditSprite::ReplaceText(const char16_t* text) {
    // The text may be the edit's own (its GetText or undo text): copy it before emptying.
    const std::u16string copy = text ? std::u16string(text) : std::u16string();
    // The lines and glyphs in use are kept aside until the new text is in: the edit goes back to
    // them when memory runs out on the way.
    std::vector<Line> keptLines;
    EObjArray<ETextEditGlyph> keptGlyphs;
    const int32_t keptPairs = pairCount, keptScrollX = scrollX, keptFirstLine = firstLine;
    const int32_t keptStart = selStart, keptEnd = selEnd;
    const bool keptAtLineEnd = caretAtLineEnd;
    const uint8_t keptModified = modified, keptUndoTaken = undoTaken;
    const ImageRect keptCaret = caret.GetRect();
    keptLines.swap(lines);
    keptGlyphs.TakeAll(glyphCache);
    try {
        ClearText();
        scrollX = firstLine = 0;
        selStart = selEnd = 0;
        InsertText(copy.data(), int32_t(std::min<size_t>(copy.size(), INT32_MAX)));
    } catch (const std::bad_alloc&) {
        lines.swap(keptLines);
        glyphCache.TakeAll(keptGlyphs);
        pairCount = keptPairs;
        scrollX = keptScrollX;
        firstLine = keptFirstLine;
        selStart = keptStart;
        selEnd = keptEnd;
        caretAtLineEnd = keptAtLineEnd;
        modified = keptModified;
        undoTaken = keptUndoTaken;
        answerValid = false;
        caret.SetRect(keptCaret);
        // The text image was emptied: the old text is drawn again, now or at the next update.
        RenderAll();
        throw;
    }
    modified = undoTaken = 0;
}

const char16_t* ETextEditSprite::GetText() {
    if (!answerValid) {
        const std::u16string whole = TextBetween(0, TextLength());
        answer = EWideString(whole.data(), int(whole.size()));
        answerValid = true;
    }
    const char16_t* text = answer.GetText();
    return text ? text : u"";
}

EWideString ETextEditSprite::GetTextString() const {
    const std::u16string whole = TextBetween(0, TextLength());
    return EWideString(whole.data(), int(whole.size()));
}

std::u16string ETextEditSprite::TextBetween(int32_t from, int32_t to) const {
    std::u16string out;
    from = std::max(0, from);
    to = std::min(to, TextLength());
    if (to <= from) return out;
    out.reserve(size_t(to - from));
    for (const Line& line : lines) {
        const int32_t end = line.start + int32_t(line.text.size());
        if (end <= from) continue;
        if (line.start >= to) break;
        const int32_t a = std::max(from, line.start) - line.start;
        const int32_t b = std::min(to, end) - line.start;
        out.append(line.text, size_t(a), size_t(b - a));
    }
    return out;
}

void ETextEditSprite::SetFontFace(const char16_t* face) {
    const platform::LOGFONTA previous = fontDescription;
    SetFontFaceName(&fontDescription, face);
    MakeFont();
    // Without memory for the text in the new face, the edit keeps its face and its text.
    const bool done = OrWhenMemoryIsOut(false, [&] {
        const std::u16string text = TextBetween(0, TextLength());
        ReplaceText(text.c_str());
        return true;
    });
    if (done) return;
    fontDescription = previous;
    MakeFont();
}

ETextEditGlyph* ETextEditSprite::GlyphOf(uint32_t code) {
    // Bisection of the cache by code.
    int lo = 0, hi = int(glyphCache.GetLength());
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        ETextEditGlyph* g = glyphCache.GetAt(mid);
        if (g->code == code) return g;
        if (g->code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::unique_ptr<ETextEditGlyph> made(new ETextEditGlyph());
    ETextEditGlyph* glyph = made.get();
    glyph->code = code;
    glyph->advance = renderer.DrawOneCharacter(code);
    if (EImageSprite* rendered = renderer.GetGlyph(0)) {
        // A copy the heap cannot give throws; one the image allowance refuses leaves the glyph blank.
        if (MakeImageBuffer([&] { return glyph->CreateCopy(rendered->GetImage(), 0); })) {
            SpriteParameters p;
            rendered->GetParameters(&p);
            glyph->SetParameters(&p);
        }
    }
    renderer.DeleteAllGlyphs();
    glyphCache.InsertAt(lo, glyph);
    return made.release();
}

int32_t ETextEditSprite::CharactersBetween(int32_t from, int32_t to) const {
    int32_t units = 0, seconds = 0;
    for (const Line& line : lines) {
        const int32_t a = std::max(from, line.start) - line.start;
        const int32_t b = std::min(to, line.start + int32_t(line.text.size())) - line.start;
        for (int32_t k = a; k < b; ++k) {
            ++units;
            if (IsLowSurrogate(line.text[size_t(k)])) ++seconds;
        }
    }
    return units - seconds;
}

int32_t ETextEditSprite::TextLength() const {
    return lines.empty() ? 0 : lines.back().start + int32_t(lines.back().text.size());
}

int32_t ETextEditSprite::LineOfChar(int32_t index) const {
    if (lines.empty() || !multiLine || index <= 0) return 0;
    if (index >= TextLength()) return lines.back().EndsWithBreak() ? LineCount() : LineCount() - 1;
    // The last line that starts at or before the index.
    auto it = std::upper_bound(lines.begin(), lines.end(), index,
                               [](int32_t value, const Line& line) { return value < line.start; });
    return int32_t(it - lines.begin()) - 1;
}

int32_t ETextEditSprite::LineStart(int32_t line) const {
    if (lines.empty()) return 0;
    if (line < 0) return 0;
    if (line >= LineCount()) return TextLength();
    return lines[size_t(line)].start;
}

int32_t ETextEditSprite::LineLength(int32_t line) const {
    return line >= 0 && line < LineCount() ? int32_t(lines[size_t(line)].text.size()) : 0;
}

int32_t ETextEditSprite::LineWidth(int32_t line) const {
    return line >= 0 && line < LineCount() ? lines[size_t(line)].width : 0;
}

int32_t ETextEditSprite::XOfChar(int32_t index) const { return XInLine(LineOfChar(index), index); }

int32_t ETextEditSprite::XInLine(int32_t line, int32_t index) const {
    if (line < 0 || line >= LineCount()) return 0;
    const Line& l = lines[size_t(line)];
    const int32_t count = std::clamp(index - l.start, 0, int32_t(l.glyphs.size()));
    int64_t x = 0;
    for (int32_t i = 0; i < count; ++i) x += l.glyphs[size_t(i)]->advance;
    return Clamp32(x);
}

char16_t ETextEditSprite::UnitAt(int32_t index) const {
    if (index < 0 || index >= TextLength()) return 0;
    auto it = std::upper_bound(lines.begin(), lines.end(), index,
                               [](int32_t value, const Line& line) { return value < line.start; });
    const Line& line = *(it - 1);
    return line.text[size_t(index - line.start)];
}

int32_t ETextEditSprite::SnapIndex(int32_t index) const {
    if (index > 0 && IsLowSurrogate(UnitAt(index)) && IsHighSurrogate(UnitAt(index - 1))) return index - 1;
    return index;
}

int32_t ETextEditSprite::UnitsBefore(int32_t index) const {
    if (index <= 0) return 0;
    return index >= 2 && IsLowSurrogate(UnitAt(index - 1)) && IsHighSurrogate(UnitAt(index - 2)) ? 2 : 1;
}

int32_t ETextEditSprite::UnitsAfter(int32_t index) const {
    if (index >= TextLength()) return 0;
    return IsHighSurrogate(UnitAt(index)) && IsLowSurrogate(UnitAt(index + 1)) ? 2 : 1;
}

// --- editing ---

void ETextEditSprite::InsertText(const char16_t* text, int32_t length) {
    // The glyphs are had first: when memory is out for one, the text and the selection stay.
    // An explicit limit is the edit's own; only an unbounded edit stops at the cap. The room is
    // what is left once the selection is gone.
    const int32_t bound = limit > 0 ? limit : kTextEditMaxCharacters;
    const int32_t lo = std::min(selStart, selEnd), hi = std::max(selStart, selEnd);
    int64_t room = int64_t(bound) - (CharacterCount() - CharactersBetween(lo, hi));
    const bool breaks = multiLine && (options & TEXT_EDIT_ACCEPT_RETURN);

    std::u16string taken;
    std::vector<ETextEditGlyph*> glyphs;
    int32_t takenPairs = 0;
    if (text) {
        const size_t n = length >= 0 ? size_t(length) : std::char_traits<char16_t>::length(text);
        for (size_t i = 0; i < n && room >= 1; ++i) {
            const char16_t c = text[i];
            uint32_t code = c;
            bool pair = false;
            if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
                code = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
                pair = true;
            } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
                continue;  // half a character
            } else if (!(c == 9 || c > 31 || (c == u'\n' && breaks))) {
                continue;
            }
            ETextEditGlyph* glyph = GlyphOf(code);
            if (!glyph) break;
            taken.push_back(c);
            glyphs.push_back(glyph);
            if (pair) {
                taken.push_back(text[++i]);
                glyphs.push_back(&pairTail);
                ++takenPairs;
            }
            --room;
        }
    }

    // The selection gives way to the text as one change: when memory runs out on the way, the
    // lines are put back as they were.
    const bool cut = selStart != selEnd;
    ChangeLines(lo, [&] {
        CutSelection();
        const int32_t at = selEnd;
        const int32_t countBefore = LineCount();
        int32_t lineIndex = LineOfChar(at);
        if (lineIndex >= LineCount()) {
            Line line;
            line.start = TextLength();
            lines.push_back(std::move(line));
            lineIndex = LineCount() - 1;
        }
        Line& line = lines[size_t(lineIndex)];
        const size_t offset = size_t(std::clamp(at - line.start, 0, int32_t(line.text.size())));
        // Room for both first: the text and its glyphs grow together or not at all.
        line.text.reserve(line.text.size() + taken.size());
        line.glyphs.reserve(line.glyphs.size() + glyphs.size());
        line.text.insert(offset, taken);
        line.glyphs.insert(line.glyphs.begin() + ptrdiff_t(offset), glyphs.begin(), glyphs.end());
        pairCount += takenPairs;
        line.dirty = true;
        answerValid = false;
        Reflow(lineIndex, countBefore);
    });
    // What was selected went first, and is told as a change of its own.
    if (cut) Notify(this, NOTIFY_EDIT_CHANGE, 0);
    const int32_t end = lo + int32_t(taken.size());
    SetSelection(end, end);
    Notify(this, NOTIFY_EDIT_CHANGE, 0);
}

void ETextEditSprite::DeleteSelection() {
    if (selStart == selEnd) return;
    const int32_t lo = std::min(selStart, selEnd);
    if (LineOfChar(lo) >= LineCount()) return;
    ChangeLines(lo, [&] { CutSelection(); });
    SetSelection(lo, lo);
    Notify(this, NOTIFY_EDIT_CHANGE, 0);
}

void ETextEditSprite::ChangeLines(int32_t index, const std::function<void()>& change) {
    // Lines above the one before the index's line are never touched: the line before may take
    // characters that now fit, and after a deletion the index may itself have moved up a line.
    const size_t keepFrom = size_t(std::max(0, std::min(LineOfChar(index), LineCount()) - 2));
    std::vector<Line> kept(lines.begin() + ptrdiff_t(keepFrom), lines.end());
    const int32_t keptPairs = pairCount, keptStart = selStart, keptEnd = selEnd;
    try {
        change();
    } catch (const std::bad_alloc&) {
        // The list never gives back room it had: the kept lines go back without asking for any.
        lines.erase(lines.begin() + ptrdiff_t(std::min(keepFrom, lines.size())), lines.end());
        lines.insert(lines.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        pairCount = keptPairs;
        selStart = keptStart;
        selEnd = keptEnd;
        answerValid = false;
        // Lines may have been drawn as the change left them: the text is drawn again.
        RenderAll();
        throw;
    }
}

void ETextEditSprite::CutSelection() {
    const int32_t lo = std::min(selStart, selEnd);
    const int32_t hi = std::max(selStart, selEnd);
    if (lo == hi) return;
    const int32_t first = LineOfChar(lo);
    const int32_t last = LineOfChar(hi - 1);
    if (first >= LineCount()) return;

    auto countPairs = [](const std::u16string& text, size_t from, size_t to) {
        int32_t n = 0;
        for (size_t i = from; i < to; ++i) n += IsLowSurrogate(text[i]) ? 1 : 0;
        return n;
    };
    const int32_t countBefore = LineCount();
    Line& a = lines[size_t(first)];
    if (first == last) {
        const size_t from = size_t(lo - a.start), to = size_t(hi - a.start);
        pairCount -= countPairs(a.text, from, to);
        a.text.erase(from, to - from);
        a.glyphs.erase(a.glyphs.begin() + ptrdiff_t(from), a.glyphs.begin() + ptrdiff_t(to));
        a.dirty = true;
    } else {
        const size_t from = size_t(lo - a.start);
        pairCount -= countPairs(a.text, from, a.text.size());
        a.text.erase(from);
        a.glyphs.erase(a.glyphs.begin() + ptrdiff_t(from), a.glyphs.end());
        a.dirty = true;
        Line& b = lines[size_t(last)];
        const size_t to = size_t(hi - b.start);
        pairCount -= countPairs(b.text, 0, to);
        b.text.erase(0, to);
        b.glyphs.erase(b.glyphs.begin(), b.glyphs.begin() + ptrdiff_t(to));
        b.dirty = true;
        for (int32_t i = first + 1; i < last; ++i)
            pairCount -= countPairs(lines[size_t(i)].text, 0, lines[size_t(i)].text.size());
        lines.erase(lines.begin() + first + 1, lines.begin() + last);
        // The rest of the last line follows the first one directly.
        lines[size_t(first) + 1].start = lo;
    }
    answerValid = false;
    // The lines are drawn without the selection that is gone.
    selStart = selEnd = lo;
    Reflow(first, countBefore);
}

// --- layout ---

void ETextEditSprite::SplitLine(size_t index, size_t at, bool intoNext) {
    Line& line = lines[index];
    std::u16string tailText = line.text.substr(at);
    std::vector<ETextEditGlyph*> tailGlyphs(line.glyphs.begin() + ptrdiff_t(at), line.glyphs.end());
    line.text.erase(at);
    line.glyphs.erase(line.glyphs.begin() + ptrdiff_t(at), line.glyphs.end());
    if (intoNext) {
        Line& next = lines[index + 1];
        next.text.insert(0, tailText);
        next.glyphs.insert(next.glyphs.begin(), tailGlyphs.begin(), tailGlyphs.end());
        next.dirty = true;
        return;
    }
    Line tail;
    tail.text = std::move(tailText);
    tail.glyphs = std::move(tailGlyphs);
    tail.dirty = true;
    lines.insert(lines.begin() + ptrdiff_t(index) + 1, std::move(tail));
}

void ETextEditSprite::Reflow(int32_t from, int32_t countBefore) {
    if (lines.empty()) return;
    if (!multiLine) {
        // One line, never wrapped.
        Line& line = lines.front();
        int64_t width = 0;
        for (ETextEditGlyph* g : line.glyphs) width += g->advance;
        line.width = Clamp32(width);
        line.start = 0;
        line.dirty = false;
        return;
    }
    const ImageBuffer* image = textSprite.GetImage();
    const int64_t areaWidth = image ? image->width : INT64_MAX / 4;
    if (countBefore < 0) countBefore = LineCount();

    // The line before may take characters that now fit at its end.
    size_t i = size_t(std::clamp(from, 0, LineCount() - 1));
    if (i > 0 && !lines[i - 1].EndsWithBreak()) --i;
    const size_t edited = size_t(std::clamp(from, 0, LineCount() - 1));
    int32_t firstChanged = INT32_MAX, lastChanged = -1;

    while (i < lines.size()) {
        // Past the edited line, a line the edit did not touch starts where it did before and
        // wraps as it did: the lines from here on are as they were.
        if (i > edited && !lines[i].dirty) break;
        bool changed = lines[i].dirty;

        // Cut the line after a "\n" or before the first character that passes the edge. A long
        // line (a paste) is cut into all its pieces at once.
        {
            Line& line = lines[i];
            std::vector<size_t> cuts;
            int64_t sum = 0;
            size_t pieceStart = 0;
            int32_t firstWidth = -1;
            for (size_t k = 0; k < line.text.size(); ++k) {
                const int32_t advance = line.glyphs[k]->advance;
                if (k > pieceStart && sum + advance > areaWidth && !IsLowSurrogate(line.text[k])) {
                    cuts.push_back(k);
                    if (firstWidth < 0) firstWidth = Clamp32(sum);
                    pieceStart = k;
                    sum = 0;
                }
                sum += advance;
                if (line.text[k] == u'\n' && k + 1 < line.text.size()) {
                    cuts.push_back(k + 1);
                    if (firstWidth < 0) firstWidth = Clamp32(sum);
                    pieceStart = k + 1;
                    sum = 0;
                }
            }
            line.width = firstWidth >= 0 ? firstWidth : Clamp32(sum);
            if (!cuts.empty()) {
                changed = true;
                // The pieces between the cuts become lines of their own; the last piece goes onto
                // the next line when it continues the same paragraph there.
                std::vector<Line> pieces;
                pieces.reserve(cuts.size());
                for (size_t c = 0; c < cuts.size(); ++c) {
                    const size_t a = cuts[c];
                    const size_t b = c + 1 < cuts.size() ? cuts[c + 1] : line.text.size();
                    Line piece;
                    piece.text.assign(line.text, a, b - a);
                    piece.glyphs.assign(line.glyphs.begin() + ptrdiff_t(a), line.glyphs.begin() + ptrdiff_t(b));
                    piece.dirty = true;
                    pieces.push_back(std::move(piece));
                }
                line.text.erase(cuts.front());
                line.glyphs.erase(line.glyphs.begin() + ptrdiff_t(cuts.front()), line.glyphs.end());
                const bool continues = !pieces.back().EndsWithBreak() && i + 1 < lines.size();
                if (continues) {
                    Line& next = lines[i + 1];
                    next.text.insert(0, pieces.back().text);
                    next.glyphs.insert(next.glyphs.begin(), pieces.back().glyphs.begin(), pieces.back().glyphs.end());
                    next.dirty = true;
                    pieces.pop_back();
                }
                lines.insert(lines.begin() + ptrdiff_t(i) + 1, std::make_move_iterator(pieces.begin()),
                             std::make_move_iterator(pieces.end()));
                // The pieces are whole lines already; their widths are set when they are reached.
            }
        }

        // Take characters from the next lines while they fit (an empty line takes at least one).
        while (!lines[i].EndsWithBreak() && i + 1 < lines.size()) {
            Line& line = lines[i];
            Line& next = lines[i + 1];
            if (next.text.empty()) {
                // Emptied by a deletion: nothing to take, nothing in the way.
                lines.erase(lines.begin() + ptrdiff_t(i) + 1);
                changed = true;
                continue;
            }
            size_t k = 0;
            int64_t width = line.width;
            while (k < next.text.size()) {
                const size_t units = size_t(PairUnits(next.text, k));
                const int32_t advance = next.glyphs[k]->advance;
                if (!(line.text.empty() && k == 0) && width + advance > areaWidth) break;
                width += advance;
                k += units;
                if (next.text[k - 1] == u'\n') break;
            }
            if (k == 0) break;
            line.text.append(next.text, 0, k);
            line.glyphs.insert(line.glyphs.end(), next.glyphs.begin(), next.glyphs.begin() + ptrdiff_t(k));
            line.width = Clamp32(width);
            next.text.erase(0, k);
            next.glyphs.erase(next.glyphs.begin(), next.glyphs.begin() + ptrdiff_t(k));
            next.dirty = true;
            changed = true;
            if (!next.text.empty()) break;
            lines.erase(lines.begin() + ptrdiff_t(i) + 1);
        }

        Line& line = lines[i];
        if (line.text.empty() && lines.size() > 1) {
            // Nothing left on it and nothing after it to take: the line goes.
            lines.erase(lines.begin() + ptrdiff_t(i));
            lastChanged = std::max(lastChanged, int32_t(i));
            firstChanged = std::min(firstChanged, int32_t(i));
            continue;
        }
        line.start = i > 0 ? lines[i - 1].start + int32_t(lines[i - 1].text.size()) : 0;
        line.dirty = false;
        if (changed) {
            firstChanged = std::min(firstChanged, int32_t(i));
            lastChanged = std::max(lastChanged, int32_t(i));
        }
        ++i;
    }
    for (; i < lines.size(); ++i) lines[i].start = lines[i - 1].start + int32_t(lines[i - 1].text.size());
    if (!lines.empty()) lines.front().start = 0;

    if (!image || firstChanged == INT32_MAX) return;
    if (LineCount() != countBefore) {
        const int32_t visibleEnd = firstLine + image->height / pitch + 1;
        for (int32_t l = firstChanged; l <= visibleEnd; ++l) RenderLine(l);
    } else {
        for (int32_t l = firstChanged; l <= lastChanged; ++l) RenderLine(l);
    }
}

// --- selection and caret ---

bool ETextEditSprite::EndsWrappedLine(int32_t line, int32_t index) const {
    return multiLine && line >= 0 && line + 1 < LineCount() && !lines[size_t(line)].EndsWithBreak() &&
           index == lines[size_t(line) + 1].start;
}

int32_t ETextEditSprite::CaretLine() const {
    const int32_t line = LineOfChar(selEnd);
    return caretAtLineEnd && EndsWrappedLine(line - 1, selEnd) ? line - 1 : line;
}

void ETextEditSprite::SetSelection(int32_t start, int32_t end) { SelectTo(start, end, false); }

void ETextEditSprite::SelectTo(int32_t start, int32_t end, bool atLineEnd) {
    const int32_t length = TextLength();
    if (start == 0 && end < 0) {
        end = length;
    } else {
        start = std::clamp(start, 0, length);
        end = std::clamp(end, 0, length);
    }
    const int32_t oldStart = selStart, oldEnd = selEnd, oldLine = CaretLine();
    selStart = SnapIndex(start);
    selEnd = SnapIndex(end);
    caretAtLineEnd = atLineEnd;
    if (!textSprite.GetImage()) return;
    PlaceCaret(oldStart, oldEnd, oldLine);
}

int32_t ETextEditSprite::CaretAdvance(int32_t line, int32_t index) const {
    if (line < 0 || line >= LineCount() || lines[size_t(line)].glyphs.empty()) return 8;
    const Line& l = lines[size_t(line)];
    size_t k = size_t(std::clamp(index - l.start, 0, int32_t(l.glyphs.size())));
    if (k == l.glyphs.size()) {
        k = l.glyphs.size() - 1;
        if (k > 0 && IsLowSurrogate(l.text[k]) && IsHighSurrogate(l.text[k - 1])) --k;
    }
    return l.glyphs[k]->advance;
}

void ETextEditSprite::PlaceCaret(int32_t oldStart, int32_t oldEnd, int32_t oldLine) {
    const ImageRect area = TextArea();
    const ImageBuffer* image = textSprite.GetImage();
    const int32_t areaWidth = image->width, areaHeight = image->height;
    const int32_t line = CaretLine();
    const int32_t x = XInLine(line, selEnd);
    // A caret of automatic width is as wide as the character it stands before, never invisible.
    const int32_t width = caretWidth > 0 ? caretWidth : std::max(1, CaretAdvance(line, selEnd));
    ImageRect rect;
    if (multiLine) {
        const int32_t visibleRows = std::max(1, areaHeight / pitch);
        const int32_t oldFirst = firstLine;
        if (int64_t(pitch) * (line - firstLine) >= areaHeight) firstLine = line - visibleRows + 1;
        if (line < firstLine) firstLine = line;
        firstLine = std::max(0, firstLine);
        const int64_t bottom = int64_t(pitch) * (line - firstLine + 1) - 1;
        const int64_t top = bottom - (caretHeight > 0 ? caretHeight : pitch) + 1;
        const int64_t left = int64_t(x) - scrollX;
        rect = {Clamp32(area.left + left), Clamp32(area.top + top), Clamp32(area.left + left + width - 1),
                Clamp32(area.top + bottom)};
        if (firstLine == oldFirst && oldStart == oldEnd && selStart == selEnd) {
            RenderLine(oldLine);
            if (line != oldLine) RenderLine(line);
        } else {
            RenderAll();
        }
    } else {
        if (x < scrollX) scrollX = x;
        if (int64_t(x) + 8 >= int64_t(areaWidth) + scrollX) scrollX = Clamp32(int64_t(x) - areaWidth + 8);
        scrollX = std::max(0, scrollX);
        const int64_t left = int64_t(area.left) + x - scrollX;
        const int64_t top = caretHeight > 0 ? int64_t(area.bottom) - caretHeight + 1 : area.top;
        rect = {Clamp32(left), Clamp32(top), Clamp32(std::min<int64_t>(left + width - 1, area.right)), area.bottom};
        RenderAll();
    }
    caret.SetRect(rect);
}

int32_t ETextEditSprite::IndexAtX(int32_t lineIndex, int32_t x) const {
    if (lineIndex < 0 || lineIndex >= LineCount()) return TextLength();
    const Line& line = lines[size_t(lineIndex)];
    int64_t rest = x;
    for (size_t k = 0; k < line.text.size(); ++k) {
        if (line.text[k] == u'\n') return line.start + int32_t(k);
        if (IsLowSurrogate(line.text[k]) && k > 0 && IsHighSurrogate(line.text[k - 1])) continue;
        const int32_t advance = line.glyphs[k]->advance;
        if (rest < advance) return line.start + int32_t(k) + (rest > advance / 2 + 1 ? PairUnits(line.text, k) : 0);
        rest -= advance;
    }
    return line.start + int32_t(line.text.size());
}

int32_t ETextEditSprite::LineAtY(int32_t y) const {
    if (lines.empty() || !multiLine) return 0;
    const int32_t line = Clamp32(int64_t(FloorDiv(int64_t(y) - TextArea().top, pitch)) + firstLine);
    return std::clamp(line, 0, LineCount() - 1);
}

int32_t ETextEditSprite::CharIndexFromPoint(int32_t x, int32_t y) const {
    if (lines.empty()) return 0;
    return IndexAtX(LineAtY(y), Clamp32(int64_t(x) - TextArea().left + scrollX));
}

// --- drawing ---

void ETextEditSprite::RenderLine(int32_t lineIndex) {
    if (!OrWhenMemoryIsOut(false, [&] {
            DrawTextLine(lineIndex);
            return true;
        }))
        LeaveRedraw();
}

void ETextEditSprite::RenderAll() {
    if (!OrWhenMemoryIsOut(false, [&] {
            DrawAllLines();
            return true;
        }))
        LeaveRedraw();
}

void ETextEditSprite::LeaveRedraw() {
    batchDraw = false;
    redrawPending = true;
    Refresh(nullptr);
}

void ETextEditSprite::UpdateImage() {
    if (redrawPending) {
        redrawPending = false;
        RenderAll();
    }
    ESpriteInterface::UpdateImage();
}

void ETextEditSprite::DrawTextLine(int32_t lineIndex) {
    ImageBuffer* image = textSprite.GetImage();
    if (!image) return;
    if (multiLine && lineIndex < firstLine) return;
    const int64_t y = multiLine ? int64_t(pitch) * (lineIndex - firstLine) : 0;
    if (y < 0 || y >= image->height) return;
    // The contexts, and the binding to a band inside the text image, lack nothing but memory when
    // they fail.
    if (!draw && !(draw = CreateDrawContext())) throw std::bad_alloc();

    ImageRect band = {0, int32_t(y), image->width - 1, Clamp32(std::min<int64_t>(y + pitch - 1, image->height - 1))};
    for (int32_t row = band.top; row <= band.bottom; ++row)
        std::memset(ImageRow(*image, row), 0, size_t(image->width) * 4);
    if (!tintDraw && !(tintDraw = CreateDrawContext())) throw std::bad_alloc();
    if (SetDrawTarget(draw, image, &band, nullptr) != 0) throw std::bad_alloc();

    const int32_t lo = std::min(selStart, selEnd), hi = std::max(selStart, selEnd);
    const bool exists = lineIndex >= 0 && lineIndex < LineCount();
    if (exists && lo != hi) {
        const int32_t loLine = LineOfChar(lo), hiLine = LineOfChar(hi);
        if (lineIndex >= loLine && lineIndex <= hiLine) {
            const int64_t x1 = lineIndex > loLine ? 0 : int64_t(XOfChar(lo)) - scrollX;
            const int64_t x2 =
                (lineIndex < hiLine ? int64_t(lines[size_t(lineIndex)].width) : XOfChar(hi)) - int64_t(scrollX) - 1;
            if (x2 >= x1) {
                const ImageRect fill = {Clamp32(std::max<int64_t>(x1, -1)), band.top,
                                        Clamp32(std::min<int64_t>(x2, image->width)), band.bottom};
                // Opaque like the caret.
                const uint32_t bandColor = 0xFF000000u | uint32_t(caretColor);
                if (PrepareRectangle(draw, &fill, bandColor, 0, 0) == 0) ExecuteFill(draw);
            }
        }
    }
    if (exists) {
        const Line& line = lines[size_t(lineIndex)];
        int64_t x = -int64_t(scrollX);
        for (size_t k = 0; k < line.glyphs.size(); ++k) {
            ETextEditGlyph* glyph = line.glyphs[k];
            const ImageBuffer* face = glyph->GetImage();
            if (face) {
                const SpriteParameters& p = glyph->Parameters();
                const int64_t gx = x + p.x;
                if (gx < image->width && gx + face->width > 0) {
                    const int32_t index = line.start + int32_t(k);
                    const uint32_t color = uint32_t(index >= lo && index < hi ? selColor : textColor) & 0xFFFFFF;
                    if (const ImageBuffer* tinted = glyph->Tinted(color, tintDraw)) {
                        BlitParameters b{};
                        b.flags = BLIT_ALPHA;
                        b.x = Clamp32(gx);
                        b.y = Clamp32(y + p.y);
                        b.source = tinted;
                        b.colorB = 0xFFFFFF;
                        if (PrepareBlit(draw, &b) == 0) ExecuteBlit(draw);
                    }
                }
            }
            x += glyph->advance;
            if (x >= image->width + 256) break;  // no glyph reaches back that far
        }
    }
    if (!batchDraw) textSprite.Refresh(&band);
}

void ETextEditSprite::DrawAllLines() {
    ImageBuffer* image = textSprite.GetImage();
    if (!image) return;
    FillImage(image, 0);
    batchDraw = true;
    if (multiLine) {
        for (int32_t line = firstLine; line < LineCount() && int64_t(pitch) * (line - firstLine) < image->height;
             ++line)
            DrawTextLine(line);
    } else {
        DrawTextLine(0);
    }
    batchDraw = false;
    textSprite.Refresh(nullptr);
}
