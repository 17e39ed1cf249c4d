#pragma once
// What the canvas's page builds have asked already. A canvas is built again after every edit;
// a message that a build of a page showed is not shown again by the next builds of that page
// while the styles named at the time it was shown stay as they were: an edit of the page's
// items alone, even one that names a further style, does not ask it again. Another page, or a
// change to one of those styles, makes the message new again.
#include <map>
#include <memory>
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
    // During a build: true when the message (CP932) was shown for this page already and none of
    // the styles named then has changed since; otherwise it is remembered as shown now, with
    // the styles as they are. Outside a build: false.
    bool AskedBefore(const char* message);
    // Everything is new again (the document was emptied).
    void Forget();

  private:
    // Copies of the styles by id as they were at a build; null: no style has the id.
    using NamedStyles = std::map<std::u16string, std::unique_ptr<EDescription>>;
    // Whether every style of then that is named now is as it was.
    bool Unchanged(const NamedStyles& then) const;

    bool building = false;
    const EDescription* lastPage = nullptr;
    std::u16string lastPageId;
    // The styles of the build under way, shared by the messages it shows.
    std::shared_ptr<const NamedStyles> current;
    // Each message shown for the page, with the styles named when it was shown.
    std::map<std::string, std::shared_ptr<const NamedStyles>> asked;
};
