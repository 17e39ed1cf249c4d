/*
 * Decides whether a message raised during a page build was already shown under the same styles.
 * BeginBuild takes a snapshot of the styles the pages reach, and AskedBefore ties each newly shown
 * message to that snapshot. Later builds compare their own snapshot with the tied one. Answers
 * other than false need a BeginBuild without an EndBuild or Forget since.
 */
#include "editor/model/page_message_memory.h"

#include <vector>

#include "editor/model/description_match.h"
#include "forms/form_resource_manager.h"
#include "stdlib/description.h"

namespace {

std::u16string Text(const EWideString& text) { return std::u16string(text.GetText(), text.GetLength()); }

// Every value of a "style" attribute in the tree, in document order, added to names.
void CollectStyleNames(const EDescription& node, std::vector<std::u16string>& names) {
    if (node.GetAttributes().Search(u"style")) names.push_back(Text(node.GetAttrString(u"style")));
    for (int i = 0; i < node.GetContentCount(); ++i) {
        if (const EDescription* child = node.GetContentAt(i)) CollectStyleNames(*child, names);
    }
}

}  // namespace

PageMessageMemory::PageMessageMemory() = default;
PageMessageMemory::~PageMessageMemory() = default;

void PageMessageMemory::BeginBuild(const EDescription* page, const EDescription* basePage,
                                   EFormResourceManager& manager) {
    // The styles the pages name, then those the named styles name in turn, each once.
    std::vector<std::u16string> pending;
    if (page) CollectStyleNames(*page, pending);
    if (basePage) CollectStyleNames(*basePage, pending);
    auto named = std::make_shared<NamedStyles>();
    // The list grows while it is walked, so it is indexed, not iterated. If the page names A, A
    // names B and B names A, the second A is skipped and the walk ends.
    for (size_t i = 0; i < pending.size(); ++i) {
        if (named->count(pending[i])) continue;
        const EDescription* style = manager.FindStyle(pending[i].c_str());
        // A deep copy, so that later edits of the live style cannot alter the snapshot.
        named->emplace(pending[i], style ? std::make_unique<EDescription>(*style) : nullptr);
        if (style) CollectStyleNames(*style, pending);
    }
    const std::u16string pageId = page ? Text(page->GetAttrString(u"id")) : std::u16string();
    if (!page || page != lastPage || pageId != lastPageId) {
        asked.clear();
        lastPage = page;
        lastPageId = pageId;
    }
    current = std::move(named);
    building = true;
}

bool PageMessageMemory::Unchanged(const NamedStyles& then) const {
    // A style named then but not now cannot have shown the message this time.
    for (const auto& [id, style] : then) {
        auto now = current->find(id);
        if (now == current->end()) continue;
        // A style that appeared or vanished under its id counts as a change.
        if (bool(now->second) != bool(style)) return false;
        if (style && !SameDescription(*now->second, *style)) return false;
    }
    return true;
}

bool PageMessageMemory::AskedBefore(const char* message) {
    if (!building) return false;
    // A new message gets an empty entry here, filled below with the current snapshot. When the
    // answer is true the older snapshot stays, so comparisons keep referring to the build that
    // showed the message.
    std::shared_ptr<const NamedStyles>& styles = asked[message ? message : ""];
    if (styles && Unchanged(*styles)) return true;
    styles = current;
    return false;
}

void PageMessageMemory::Forget() {
    building = false;
    lastPage = nullptr;
    lastPageId.clear();
    current.reset();
    asked.clear();
}
