#pragma once
// Panes are created by their run-time class name, as the frame's selection table names them
// ("CImageFormDlg", "CTextStyleDlg", "CPageImageView", ...). Each pane class registers a
// factory from a static initialiser in its own source:
//
//     ZOK_REGISTER_PANE(CTextStyleDlg);
//
// which needs a constructor (CSkinEditorApp&, QWidget* parent). A class that is not
// registered is shown as the empty view.
#include <functional>
#include <utility>

class CSkinEditorApp;
class QWidget;
class SkinPane;

using PaneFactory = std::function<SkinPane*(CSkinEditorApp& app, QWidget* parent)>;

void RegisterPaneClass(const char* className, PaneFactory factory);
bool IsPaneClassRegistered(const char* className);
// A new pane of the class, or null when none is registered under the name.
SkinPane* CreatePane(const char* className, CSkinEditorApp& app, QWidget* parent);

struct PaneRegistration {
    PaneRegistration(const char* className, PaneFactory factory) { RegisterPaneClass(className, std::move(factory)); }
};

#define ZOK_REGISTER_PANE(Class)                                                                 \
    static const PaneRegistration kPaneRegistration_##Class(                                     \
        #Class, [](CSkinEditorApp& app, QWidget* parent) -> SkinPane* { return new Class(app, parent); })
