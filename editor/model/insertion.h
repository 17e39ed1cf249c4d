#pragma once
// New description elements with the editor's default contents: a style of each editable
// kind, a page, and an item of each insertable kind, with the ids made unique where the skin
// needs them so and the bindings (style, image or page) an item starts with.
#include <functional>
#include <string>

#include "stdlib/estring.h"

class EDescription;
class EFormResourceManager;
class ESkinManager;
struct EditorSettings;

enum class NewStyleKind { Frame, Text, Progress, Button, Scroll, Edit, List };

// The base when it is not taken, else the base followed by the smallest n = 1, 2, ... (decimal)
// that is not.
EWideString MakeUniqueId(const EWideString& base, const std::function<bool(const EWideString&)>& taken);
// The base id when no style has it, else the base followed by the smallest n = 1, 2, ...
EWideString MakeUniqueStyleId(EFormResourceManager& manager, const EWideString& base);
// The id of the first style (id order) whose type is the tag exactly; empty when none.
EWideString FindFirstStyleOfType(EFormResourceManager& manager, const char16_t* tag);
// A colour setting as the forms write it: eight upper-case hexadecimal digits and "H".
EWideString ColourText(int32_t colour);

// A new style element of the kind with its unique id (the caller owns it).
EDescription* NewStyleElement(NewStyleKind kind, const EditorSettings& settings, EFormResourceManager& manager);
// "ID_PAGE", or "ID_PAGE" followed by the smallest n for which no child of the page list has
// that id.
EWideString MakeUniquePageId(const EDescription& pageList);
// A new page of the settings' default size with its unique id (the caller owns it).
EDescription* NewPageElement(const EditorSettings& settings, const EDescription& pageList);

// A new item of the tag bound to the first image resource (image), the first style of its
// type, or the first page (object). Null with the message (UTF-8) when there is nothing to
// bind it to.
struct NewItem {
    EDescription* element = nullptr;  // owned by the caller
    std::string message;
};
NewItem NewItemElement(const char16_t* tag, ESkinManager& manager);
