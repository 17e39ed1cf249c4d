/*
 * Keeps a map from class name to factory, filled by static initialisers and read by CreatePane.
 */
#include "editor/pane_registry.h"

#include <map>
#include <string>

#include "editor/skin_pane.h"

namespace {

// Built on first use, so a registration finds the map ready whatever the order of static
// initialisers.
std::map<std::string, PaneFactory>& Registry() {
    static std::map<std::string, PaneFactory> registry;
    return registry;
}

}  // namespace

void RegisterPaneClass(const char* className, PaneFactory factory) { Registry()[className] = std::move(factory); }

bool IsPaneClassRegistered(const char* className) { return Registry().count(className) != 0; }

SkinPane* CreatePane(const char* className, CSkinEditorApp& app, QWidget* parent) {
    auto it = Registry().find(className);
    return it == Registry().end() ? nullptr : it->second(app, parent);
}
