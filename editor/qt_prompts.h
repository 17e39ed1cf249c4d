#pragma once
// The prompts of the running editor: Qt message boxes (captioned with the application title,
// Japanese button texts), file, colour and font choosers. It also answers the message boxes of
// the libraries below the editor.
#include <QFont>
#include <QPointer>
#include <QString>

#include "editor/model/prompts.h"

class QWidget;

class QtPrompts : public Prompts {
  public:
    QtPrompts();
    ~QtPrompts() override;

    // The window dialogs are shown over.
    void SetParentWindow(QWidget* window) { parent = window; }

    PromptAnswer Message(const std::string& text, PromptButtons buttons, PromptIcon icon) override;
    PromptAnswer MessageWithCaption(const std::string& text, const std::string& caption, PromptButtons buttons,
                                    PromptIcon icon) override;
    bool OpenFile(const std::string& filter, bool multiple, std::vector<std::string>& paths) override;
    bool SaveFile(const std::string& suggested, const std::string& filter, std::string& path) override;
    bool ChooseColor(uint32_t& colour) override;
    bool ChooseFont(PromptFont& font) override;

  private:
    QPointer<QWidget> parent;
};

// The font the font chooser opens on: the face (as the installed family that draws it), the
// size, the weight and the slant of the font given.
QFont FontDialogStart(const PromptFont& font);
// The font given back for the font the chooser gave: family, pixel height, weight and slant.
PromptFont ChosenFont(const QFont& chosen);

// "name|patterns|...||" as a Qt name filter list ("name (*.a *.b);;..."); a name that ends with
// its patterns in parentheses already is taken as it stands.
QString QtFileFilter(const std::string& filter);
