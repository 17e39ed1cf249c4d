/*
 * Builds the default XML-like elements for new styles, pages and placed items, each with an id or
 * a binding chosen from what the document already holds. Small helpers append child elements and
 * set attributes, and the New functions combine them with the user's default settings. Nothing
 * here is inserted into the document: each New function hands back a detached element that the
 * caller then owns. An item needs something to bind to, so its builder may return a message in
 * place of an element.
 */
#include "editor/model/insertion.h"

#include <cstdio>
#include <memory>

#include "editor/model/resources.h"
#include "editor/model/settings.h"
#include "editor/model/skin_manager.h"
#include "stdlib/description.h"

namespace {

EWideString Decimal(int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters and the terminator, so 24 are
    // enough.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return EWideString(text, -1);
}

EWideString Joined(const EWideString& base, int64_t n) {
    EWideString id = base;
    id += Decimal(n);
    return id;
}

EDescription* Child(EDescription* parent, const char16_t* tag) {
    // The child is held until its tag is set, then handed to the parent. The returned pointer is
    // only borrowed and lives as long as the parent keeps the child.
    auto child = std::make_unique<EDescription>();
    child->SetTag(tag);
    EDescription* added = child.get();
    parent->AddContent(child.release());
    return added;
}

void SetInt(EDescription* element, const char16_t* name, int32_t value) {
    element->SetAttrString(name, Decimal(value).GetText());
}

void AddFont(EDescription* parent, const EditorSettings& settings) {
    EDescription* font = Child(parent, u"font");
    SetInt(font, u"size", settings.def_font_height);
    font->SetAttrString(u"face", settings.def_font_face.GetText());
    font->SetAttrString(u"bold", u"false");
    font->SetAttrString(u"italic", u"false");
}

// arrange, font, text and shadow of a static text or of one button state.
void AddTextBlock(EDescription* parent, const EditorSettings& settings) {
    // The parent is either the style itself or one state element of a button, so both get the same
    // four children with the same defaults.
    EDescription* arrange = Child(parent, u"arrange");
    arrange->SetAttrString(u"align", u"left");
    SetInt(arrange, u"line_height", settings.def_font_height);
    SetInt(arrange, u"indent", 0);
    AddFont(parent, settings);
    EDescription* text = Child(parent, u"text");
    text->SetAttrString(u"color", ColourText(settings.def_text_color).GetText());
    SetInt(text, u"transparency", settings.def_text_transparency);
    EDescription* shadow = Child(parent, u"shadow");
    SetInt(shadow, u"x", 1);
    SetInt(shadow, u"y", 1);
    shadow->SetAttrString(u"color", ColourText(settings.def_shadow_color).GetText());
    SetInt(shadow, u"transparency", settings.def_shadow_transparency);
}

EDescription* Arrange(EDescription* style, const char16_t* type) {
    EDescription* arrange = Child(style, u"arrange");
    arrange->SetAttrString(u"type", type);
    return arrange;
}

bool IsPageElement(const EDescription* element) {
    // A window element counts as a page too.
    return element && (element->GetTag().Compare(u"page") == 0 || element->GetTag().Compare(u"window") == 0);
}

}  // namespace

EWideString ColourText(int32_t colour) {
    char text[16];
    // Always eight upper-case hex digits and an H: 0x00FF8000 gives 00FF8000H, and -1 gives
    // FFFFFFFFH through the unsigned cast. That is nine characters and the terminator.
    std::snprintf(text, sizeof text, "%08XH", static_cast<unsigned>(colour));
    return EWideString(text, -1);
}

// Tries the plain base first, then the base with 1, 2 and so on: with ID_PAGE and ID_PAGE1 taken
// the result is ID_PAGE2. The loop ends only when taken returns false, so the predicate must
// refuse a finite set of ids.
EWideString MakeUniqueId(const EWideString& base, const std::function<bool(const EWideString&)>& taken) {
    if (!taken(base)) return base;
    for (int64_t n = 1;; ++n) {
        EWideString id = Joined(base, n);
        if (!taken(id)) return id;
    }
}

EWideString MakeUniqueStyleId(EFormResourceManager& manager, const EWideString& base) {
    return MakeUniqueId(base, [&manager](const EWideString& id) { return manager.FindStyle(id.GetText()) != nullptr; });
}

EWideString FindFirstStyleOfType(EFormResourceManager& manager, const char16_t* tag) {
    ETaggedArray<EDescription>& table = manager.GetStyleTable();
    for (uint32_t i = 0; i < table.GetLength(); ++i) {
        auto* entry = table.GetAt(static_cast<int>(i));
        // The first match in table order wins. The tag is what callers use as the style's id, and
        // an empty string stands for no match.
        if (entry && entry->object && entry->object->GetAttrString(u"type").Compare(tag) == 0) return entry->tag;
    }
    return EWideString();
}

EDescription* NewStyleElement(NewStyleKind kind, const EditorSettings& settings, EFormResourceManager& manager) {
    struct Row {
        const char16_t* base;
        const char16_t* type;
    };
    static const Row kRows[] = {
        {u"ID_STYLE_FRAME", u"static_frame"},    {u"ID_STYLE_TEXT", u"static_text"},
        {u"ID_STYLE_PROGRESS", u"progress_bar"}, {u"ID_STYLE_BUTTON", u"button"},
        {u"ID_STYLE_SCROLL", u"scroll_bar"},     {u"ID_STYLE_EDIT", u"edit_text"},
        {u"ID_STYLE_LIST", u"list_view"},
    };
    // The kind's numeric value is the row index and is not range checked, so the rows must stay in
    // the order of the enumerators and a new kind needs a row at its own position.
    const Row& row = kRows[static_cast<int>(kind)];
    // Held until it is whole: a part that cannot be made takes the style with it.
    auto style = std::make_unique<EDescription>();
    style->SetTag(u"style");
    // Uniqueness is tested against the manager's styles at this moment. The new style is not
    // registered here, so two calls without an insertion between them return the same id.
    style->SetAttrString(u"id", MakeUniqueStyleId(manager, EWideString(row.base)).GetText());
    style->SetAttrString(u"type", row.type);
    switch (kind) {
        case NewStyleKind::Frame:
            break;
        case NewStyleKind::Text:
            AddTextBlock(style.get(), settings);
            break;
        case NewStyleKind::Progress: {
            EDescription* arrange = Arrange(style.get(), u"horz");
            SetInt(arrange, u"bar_x", 0);
            SetInt(arrange, u"bar_y", 0);
            break;
        }
        case NewStyleKind::Button:
            Arrange(style.get(), u"button");
            // Each of the six states gets its own full text block, so a later edit of one state
            // leaves the others alone.
            for (const char16_t* state :
                 {u"normal", u"focus", u"pushed", u"pushed_focus", u"disabled", u"push_disabled"}) {
                AddTextBlock(Child(style.get(), state), settings);
            }
            break;
        case NewStyleKind::Scroll:
            SetInt(Arrange(style.get(), u"vert"), u"bar_offset", 0);
            break;
        case NewStyleKind::Edit: {
            Arrange(style.get(), u"single");
            EDescription* caret = Child(style.get(), u"caret");
            caret->SetAttrString(u"width", u"0");
            caret->SetAttrString(u"height", u"0");
            caret->SetAttrString(u"interval", u"500");
            caret->SetAttrString(u"color", u"0FF000000H");
            AddFont(style.get(), settings);
            EDescription* edit = Child(style.get(), u"edit");
            edit->SetAttrString(u"color", u"00000000H");
            edit->SetAttrString(u"sel_color", u"00FFFFFFH");
            break;
        }
        case NewStyleKind::List:
            Arrange(style.get(), u"sel_single");
            // Unlike a button state, the list's normal element gets a font only, without arrange,
            // text or shadow.
            AddFont(Child(style.get(), u"normal"), settings);
            break;
    }
    return style.release();
}

EWideString MakeUniquePageId(const EDescription& pageList) {
    auto taken = [&pageList](const EWideString& id) {
        // Compares with the id of every child of the page list, whatever its tag.
        for (int i = 0; i < pageList.GetContentCount(); ++i) {
            const EDescription* page = pageList.GetContentAt(i);
            if (page && page->GetAttrString(u"id").Compare(id.GetText()) == 0) return true;
        }
        return false;
    };
    return MakeUniqueId(EWideString(u"ID_PAGE"), taken);
}

EDescription* NewPageElement(const EditorSettings& settings, const EDescription& pageList) {
    auto page = std::make_unique<EDescription>();
    page->SetTag(u"page");
    page->SetAttrString(u"id", MakeUniquePageId(pageList).GetText());
    // The size is copied from the settings now; later changes to the defaults do not reach this
    // page.
    SetInt(page.get(), u"width", settings.def_page_width);
    SetInt(page.get(), u"height", settings.def_page_height);
    return page.release();
}

NewItem NewItemElement(const char16_t* tag, ESkinManager& manager) {
    struct Row {
        const char16_t* tag;
        const char16_t* id;
        const char* missing;
    };
    static const Row kRows[] = {
        {u"image", nullptr, "画像リソースがありません。"},
        {u"static_frame", u"ID_FRAME", "フレームスタイルが未定義です。"},
        {u"static_text", u"ID_TEXT", "静テキストスタイルが未定義です。"},
        {u"progress_bar", u"ID_PROGRESS", "進捗状況バースタイルが未定義です。"},
        {u"button", u"ID_BUTTON", "ボタンスタイルが未定義です。"},
        {u"scroll_bar", u"ID_SCROLL", "スクロールバースタイルが未定義です。"},
        {u"edit_text", u"ID_EDIT", "エディットテキストスタイルが未定義です。"},
        {u"list_view", u"ID_LIST", "リストビュースタイルが未定義です。"},
        {u"object", u"ID_OBJECT", "ページが未定義です。"},
    };
    NewItem result;
    const Row* row = nullptr;
    for (const Row& candidate : kRows) {
        if (EWideString(candidate.tag).Compare(tag) == 0) row = &candidate;
    }
    // An unknown tag returns the result as constructed, without setting a message.
    if (!row) return result;
    // The image row is the one without an id. That null selects the resource table as the source,
    // the rsrc attribute as the binding, and leaves the new element without an id.
    const bool image = row->id == nullptr;
    const bool object = EWideString(tag).Compare(u"object") == 0;
    EWideString binding;
    bool bound = false;
    if (image) {
        ETaggedArray<VRAObject>& table = manager.GetResourceTable();
        // The bound flag in the condition stops the scan at the first image, so sounds ahead of it
        // are passed over.
        for (uint32_t i = 0; i < table.GetLength() && !bound; ++i) {
            auto* entry = table.GetAt(static_cast<int>(i));
            if (entry && AsImageResource(entry->object)) {
                binding = entry->tag;
                bound = true;
            }
        }
    } else if (object) {
        // The first page of the page table: the lowest id among the pages.
        EDescription& pages = manager.GetPageList();
        for (int i = 0; i < pages.GetContentCount(); ++i) {
            const EDescription* page = pages.GetContentAt(i);
            if (!IsPageElement(page)) continue;
            EWideString id = page->GetAttrString(u"id");
            // The page list need not be in id order, so the lowest id is sought by comparison:
            // ID_PAGE2 followed by ID_PAGE ends with ID_PAGE. The bound flag lets the first page
            // in without comparing it with the still empty binding.
            if (!bound || id.Compare(binding.GetText()) < 0) binding = id;
            bound = true;
        }
    } else {
        // Works because an item's tag and the type attribute of its style are the same word, such
        // as button or list_view; the rows in NewStyleElement have to keep to these names.
        binding = FindFirstStyleOfType(manager, tag);
        bound = !binding.IsEmpty();
    }
    if (!bound) {
        // No element is made in this case, so the caller can show the message and has nothing to
        // free.
        result.message = row->missing;
        return result;
    }
    auto element = std::make_unique<EDescription>();
    element->SetTag(tag);
    // The id is the fixed default from the row and is not made unique, so two new buttons both
    // start as ID_BUTTON.
    if (row->id) element->SetAttrString(u"id", row->id);
    // An object item also uses the style attribute, where it holds the id of a page.
    element->SetAttrString(image ? u"rsrc" : u"style", binding.GetText());
    result.element = element.release();
    return result;
}
