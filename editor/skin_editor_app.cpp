/*
 * Starts and shuts down the editor and joins its document, its state and its main frame. The
 * constructor prepares the libraries and gives the document its prompts; InitInstance then loads
 * the settings, creates the frame and opens a document. The frame is null before that, so commits
 * and renames test for it. Panes reach the shared state through the helpers here, which pass the
 * work on and bring the tree and commands up to date.
 */
#include "editor/skin_editor_app.h"

#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include "editor/main_frame.h"
#include "editor/model/prompts.h"
#include "editor/model/text_convert.h"
#include "editor/skin_pane.h"
#include "editor/skin_tree_view.h"
#include "graphics/kot_library.h"
#include "graphics/zun_media_loader.h"
#include "platform/font_service.h"
#include <QApplication>
#include <QFont>

namespace {

// What Current returns: the application constructed last, or null once that one is destroyed.
CSkinEditorApp* running = nullptr;

}  // namespace

// The length is passed along, so the text is not cut at an embedded null; it counts UTF-16 units,
// not characters.
QString QStr(const EWideString& text) {
    return QString::fromUtf16(text.GetText(), static_cast<qsizetype>(text.GetLength()));
}

EWideString WideFromQ(const QString& text) {
    return EWideString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int>(text.size()));
}

// The profile is written to as late as the destructor, so it must outlive this object.
CSkinEditorApp::CSkinEditorApp(ProfileStore& profile, Prompts& userPrompts) : store(profile), prompts(userPrompts) {
    kotInitializeLibrary();
    ZUNMediaLoader::InitializeGdiplus();
    state.selection.Clear();
    document.SetPrompts(&prompts);
    running = this;
}

CSkinEditorApp::~CSkinEditorApp() {
    // The frame and its panes go first: they point into the document.
    frame.reset();
    // Settings that were never loaded are not saved; they would overwrite the user's stored
    // values.
    if (settingsLoaded) SaveSettings();
    ZUNMediaLoader::UninitializeGdiplus();
    if (running == this) running = nullptr;
}

CSkinEditorApp* CSkinEditorApp::Current() { return running; }

// Loading alone does not reach the skin manager, so the image coding is handed to it here.
void CSkinEditorApp::LoadSettings() {
    state.settings.Load(store);
    document.GetSkinManager().SetImageCoding(state.settings.veq_format_type);
    settingsLoaded = true;
}

void CSkinEditorApp::SaveSettings() { state.settings.Save(store); }

// The order matters: settings and fonts come before the frame, whose widgets are built with them,
// and the frame exists before a document is opened. Only the first argument is used.
bool CSkinEditorApp::InitInstance(const QStringList& arguments, bool show) {
    LoadSettings();
    EditorFontSetup();
    frame = std::make_unique<CMainFrame>(*this);
    if (arguments.isEmpty()) {
        document.OnNewDocument();
    } else {
        // A file named on the command line that cannot be opened ends the start-up after its
        // message.
        std::string path = QFileInfo(arguments.first()).absoluteFilePath().toStdString();
        if (!document.OnOpenDocument(path)) return false;
        // Reached only after a successful open, so a file that fails does not enter the recent
        // list.
        frame->AddRecentFile(path);
    }
    frame->UpdateTitle();
    frame->UpdateCommands();
    if (show) {
        if (frame->WantsMaximized()) {
            frame->showMaximized();
        } else {
            frame->show();
        }
    }
    return true;
}

// Asks the upper pane first, then the lower one. A non-zero answer from the upper pane is returned
// at once and the lower pane is not asked; 0 means that nothing objected.
int CSkinEditorApp::CommitEdits() {
    if (!frame) return 0;
    if (SkinPane* upper = frame->GetRightPane(0)) {
        if (int answer = upper->OnCommit()) return answer;
    }
    // A second pane is looked for only while the right side is split.
    if (frame->NestedSplitter()) {
        if (SkinPane* lower = frame->GetRightPane(1)) return lower->OnCommit();
    }
    return 0;
}

// The state performs the rename and calls relabel for the affected entries. Without a frame there
// is no tree, and relabel does nothing.
int CSkinEditorApp::RenameSelection(const EWideString& newId) {
    CSkinTreeView* tree = frame ? frame->GetTreeView() : nullptr;
    auto relabel = [&](int32_t kind, const EWideString& oldId, EDescription* element, EDescription* page,
                       const EWideString& id, const EWideString& label) {
        if (!tree) return;
        EWideString pageId = page ? page->GetAttrString(u"id") : EWideString();
        // The node still carries the old id, so it is looked up by that before it gets the new
        // one. The page's id is empty for an element without a page.
        QTreeWidgetItem* node = tree->FindItem(kind, oldId, element, pageId);
        if (node) tree->Relabel(node, id, label);
    };
    int result = state.RenameSelection(document, &prompts, newId, relabel);
    // Runs only when the rename reports success, which is 0.
    if (result == 0 && frame) frame->UpdateCommands();
    return result;
}

void CSkinEditorApp::AddRecentImageRef(const EWideString& reference) { state.AddRecentImageRef(reference); }

// Cleared first, so that filling the box again does not double its entries.
void CSkinEditorApp::FillImageCombo(QComboBox* combo) {
    combo->clear();
    for (const EWideString& entry : state.ImageComboEntries(document)) combo->addItem(QStr(entry));
}

void CSkinEditorApp::FillSoundCombo(QComboBox* combo) {
    combo->clear();
    for (const EWideString& entry : state.SoundComboEntries(document)) combo->addItem(QStr(entry));
}

// The scope operator picks the free function of the same name and supplies the two background
// colours from the settings.
void CSkinEditorApp::DrawCheckerboard(ImageBuffer* image) {
    ::DrawCheckerboard(image, static_cast<uint32_t>(state.settings.back_color1),
                       static_cast<uint32_t>(state.settings.back_color2));
}

// Registers the families that stand in for each face name, then sets the application font. It
// needs an existing QApplication.
void EditorFontSetup() {
    size_t count = 0;
    const platform::FontSubstitution* substitutions = platform::GetFontSubstitutions(&count);
    for (size_t i = 0; i < count; ++i) {
        QStringList families;
        for (const char* family : substitutions[i].families) {
            // Null entries of a family list are skipped.
            if (family) families << QString::fromUtf8(family);
        }
        QFont::insertSubstitutions(QString::fromUtf8(substitutions[i].faceName), families);
    }
    std::string face = platform::ResolveFontFamily("ＭＳ Ｐゴシック");
    // When no family is resolved, the application keeps its default font.
    if (!face.empty()) {
        QFont font = QApplication::font();
        font.setFamilies({QString::fromStdString(face)});
        QApplication::setFont(font);
    }
}

// Draws the icon once for each size, so that small ones are not scaled down from a large picture.
QIcon EditorAppIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 0, size);
        gradient.setColorAt(0, QColor(0x4a, 0x90, 0xd9));
        gradient.setColorAt(1, QColor(0x2a, 0x5a, 0x9a));
        painter.setBrush(gradient);
        painter.setPen(Qt::NoPen);
        // Inset by half a pixel on each side: at size 32 the square is 31 wide with corners of
        // radius 6.4, and the letter is 21 pixels high.
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
        QFont font = QApplication::font();
        font.setPixelSize(size * 2 / 3);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("ゾ"));
        icon.addPixmap(pixmap);
    }
    return icon;
}
