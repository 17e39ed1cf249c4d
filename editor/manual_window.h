#pragma once
// The user manual in a window of the editor, for a desktop that has nothing to open its pages
// with: they are plain HTML, shown with their pictures. A link is followed when it names a page
// of the manual's folder; a link off the machine goes to the launcher, and any other is left
// alone. The title is the page's own.
#include <QUrl>
#include <QWidget>
#include <functional>

class QAction;
class QTextBrowser;

// A manual page and its style sheet as the editor's rich-text view reads them: the page's
// sectioning elements (header, nav, main, figure, ...) become blocks of that class, which the
// style sheet's rules then name, the style sheet link says its type, and links side by side
// are spaced.
QString ManualPageForView(const QString& html);
QString ManualStyleForView(const QString& css);

class ManualWindow : public QWidget {
    Q_OBJECT

  public:
    // index: the manual's first page; its folder bounds the links followed.
    ManualWindow(const QString& index, std::function<bool(const QUrl&)> launcher, QWidget* parent = nullptr);

    // Shows the first page again.
    void ShowIndex();
    // Follows a link of the page shown, as a click on it does.
    void Follow(const QUrl& link);
    QTextBrowser* Browser() const { return browser; }
    QAction* BackAction() const { return back; }
    QAction* ForwardAction() const { return forward; }

  private:
    void ShowPageTitle();

    QString folder;
    QUrl index;
    std::function<bool(const QUrl&)> launcher;
    QTextBrowser* browser = nullptr;
    QAction* back = nullptr;
    QAction* forward = nullptr;
};
