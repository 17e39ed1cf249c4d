#pragma once
// What the canvas's page builds have asked already. A canvas is built again after every edit;
// a message that a build of a page showed is not shown again by the next builds of that page
// while the styles the page names stay as they were. Another page, or a change to one of
// those styles, makes every message new again.
#include <map>
#include <memory>
#include <set>
#include <string>

class EDescription;
class EFormResourceManager;

class PageMessageMemory {
  public:
    PageMessageMemory();
    ~PageMessageMemory();
    PageMessageMemory(const PageMessageMemory&) = delete;
    PageMessageMemory& operator=(const PageMessageMemory&) = delete;

    // A canvas build of the page (and of the page it stands on, or null) begins. The styles
    // named anywhere in them, and in those styles, are looked up in the manager's table.
    void BeginBuild(const EDescription* page, const EDescription* basePage, EFormResourceManager& manager);
    void EndBuild() { building = false; }
    // During a build: true when the message (CP932) was shown for this page and these styles
    // already; otherwise it is remembered as shown now. Outside a build: false.
    bool AskedBefore(const char* message);
    // Everything is new again (the document was emptied).
    void Forget();

  private:
    // Copies of the styles by id as they were at a build; null: no style has the id.
    using NamedStyles = std::map<std::u16string, std::unique_ptr<EDescription>>;
    bool SameAsLastBuild(const EDescription* page, const NamedStyles& named) const;

    bool building = false;
    const EDescription* lastPage = nullptr;
    std::u16string lastPageId;
    NamedStyles lastStyles;
    std::set<std::string> asked;
};
