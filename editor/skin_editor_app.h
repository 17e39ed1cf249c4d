#pragma once
// CSkinEditorApp: the editor's application object. It starts the game library and the picture
// decoder, loads the settings from the profile and writes them back at exit, owns the document
// and the main frame, and holds what every view and form shares (EditorState: the selection,
// the settings, the remembered image rectangles and references). The helpers the forms call
// stand here: commit of the open form, renaming of the selection, the image and sound combo
// boxes, the checkerboard.
#include <QString>
#include <QStringList>
#include <memory>

#include "editor/model/editor_state.h"
#include "editor/model/skin_document.h"

class CMainFrame;
struct ImageBuffer;
class Prompts;
class ProfileStore;
class QComboBox;

// The application title: caption of every message box, name of the settings.
inline constexpr const char* APP_TITLE = "ゾクのスキンケア";
inline constexpr const char* APP_ORGANIZATION = "Quarn-soft";

class CSkinEditorApp {
  public:
    // The store and the prompts are the caller's and must outlive the application. The
    // constructor starts the library and the picture decoder.
    CSkinEditorApp(ProfileStore& store, Prompts& prompts);
    // Writes the settings back (when InitInstance loaded them) and stops the picture decoder.
    ~CSkinEditorApp();
    CSkinEditorApp(const CSkinEditorApp&) = delete;
    CSkinEditorApp& operator=(const CSkinEditorApp&) = delete;

    // Loads the settings, creates and shows the main frame, opens the skin file of the
    // arguments (the first one) or starts an empty skin. False when the named file cannot be
    // opened (its message has been shown).
    bool InitInstance(const QStringList& arguments, bool show = true);
    void LoadSettings();
    void SaveSettings();

    EditorState& State() { return state; }
    SelectionRecord& Selection() { return state.selection; }
    EditorSettings& Settings() { return state.settings; }
    CZokskinDoc& Document() { return document; }
    CMainFrame* Frame() const { return frame.get(); }
    Prompts& GetPrompts() { return prompts; }
    ProfileStore& Profile() { return store; }

    // Asks the panes of the object pane to write their edits back: the first nonzero answer
    // (upper pane first), else 0.
    int CommitEdits();
    // Gives the selected object a new id: 0 when done or nothing to do, 1 when refused.
    int RenameSelection(const EWideString& newId);
    void AddRecentImageRef(const EWideString& reference);
    // Empties the combo box and fills it with the image entries (ids, remembered rectangles,
    // recent references) or the sound ids of the document.
    void FillImageCombo(QComboBox* combo);
    void FillSoundCombo(QComboBox* combo);
    // The checkerboard of the settings' two background colours (std::bad_alloc, nothing drawn,
    // when memory for drawing it is out).
    void DrawCheckerboard(ImageBuffer* image);

    // The application that is running (null before one is made).
    static CSkinEditorApp* Current();

  private:
    ProfileStore& store;
    Prompts& prompts;
    EditorState state;
    CZokskinDoc document;
    std::unique_ptr<CMainFrame> frame;
    bool settingsLoaded = false;
};

// UTF-8 text and Qt strings.
inline QString QStr(const std::string& utf8) { return QString::fromStdString(utf8); }
QString QStr(const EWideString& text);
EWideString WideFromQ(const QString& text);

// Qt's font substitutions for the Japanese Windows face names the skins and forms use, and a
// Japanese face for the user interface. Needs a QApplication.
void EditorFontSetup();
// Qt's own dialogs (files, colours, fonts) in Japanese, when Qt's translations are installed.
// False when they are not (the dialogs then stay in English).
bool InstallQtJapaneseTranslation();

// The program's icon (window, about box).
class QIcon;
QIcon EditorAppIcon();
