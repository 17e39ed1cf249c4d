/*
 * Rewrites a manual's HTML and CSS into forms Qt's rich-text view can show, and hosts that view in
 * a window with back and forward buttons. Pages and style sheets are rewritten as the browser
 * loads them, and the two rewrites must agree, since sectioning elements become div blocks whose
 * class the rewritten selectors name. A click arrives at Follow, which drops the link, hands it to
 * the launcher or sets the browser's source. Setting the source starts the loading, and the
 * browser's signals then update the title and buttons.
 */
#include "editor/manual_window.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

#include "editor/boundary.h"

namespace {

const QString kSections = QStringLiteral("header|nav|main|footer|section|article|aside|figure|figcaption");

// Reads the manual's pages and its style sheet as the view understands them.
class ManualBrowser : public QTextBrowser {
  public:
    using QTextBrowser::QTextBrowser;

    // The browser asks here for whatever it loads. Pages and style sheets are decoded as UTF-8,
    // whatever they declare, and returned as strings; other types, such as pictures, and failed
    // loads pass through unchanged.
    QVariant loadResource(int type, const QUrl& name) override {
        return GuardedOr(QVariant(), [&]() -> QVariant {
            QVariant loaded = QTextBrowser::loadResource(type, name);
            if (type == QTextDocument::HtmlResource && loaded.isValid()) {
                return ManualPageForView(QString::fromUtf8(loaded.toByteArray()));
            }
            if (type == QTextDocument::StyleSheetResource && loaded.isValid()) {
                return ManualStyleForView(QString::fromUtf8(loaded.toByteArray()));
            }
            return loaded;
        });
    }
};

}  // namespace

QString ManualPageForView(const QString& html) {
    static const QRegularExpression opening("<(" + kSections + ")(?=[\\s>])",
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression closing("</(" + kSections + ")\\s*>", QRegularExpression::CaseInsensitiveOption);
    // The style sheet link, where it does not say its type.
    static const QRegularExpression untypedStyleLink("<link(?=\\s[^>]*stylesheet)(?![^>]*type=)",
                                                     QRegularExpression::CaseInsensitiveOption);
    // Links side by side (the pages' navigation) are kept apart by a space, as their margins
    // are not drawn.
    static const QRegularExpression adjacentLinks("</a>\\s*<a(?=[\\s>])", QRegularExpression::CaseInsensitiveOption);
    QString page = html;
    // With these patterns <nav id="top"> becomes <div class="nav" id="top">, because the lookahead
    // leaves the rest of the tag in place.
    return page.replace(opening, "<div class=\"\\1\"")
        .replace(closing, "</div>")
        .replace(untypedStyleLink, "<link type=\"text/css\"")
        .replace(adjacentLinks, "</a>&nbsp;&nbsp; <a");
}

QString ManualStyleForView(const QString& css) {
    // Element names in selectors only: a name that follows the start, a combinator or a rule's end.
    static const QRegularExpression selector("(^|[\\s,>+~}])(" + kSections + ")(?=[\\s,.:#\\[{>+~])");
    QString style = css;
    // The leading separator is consumed and put back as \1, while the trailing one is only looked
    // at, so it can lead the next match: "nav,main{" becomes ".nav,.main{".
    return style.replace(selector, "\\1.\\2");
}

ManualWindow::ManualWindow(const QString& indexPath, std::function<bool(const QUrl&)> open, QWidget* parent)
    : QWidget(parent, Qt::Window),
      folder(QFileInfo(indexPath).absoluteDir().canonicalPath()),
      index(QUrl::fromLocalFile(QFileInfo(indexPath).absoluteFilePath())),
      launcher(std::move(open)) {
    auto* tools = new QToolBar(this);
    back = tools->addAction(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("戻る"));
    forward = tools->addAction(style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("進む"));
    back->setShortcut(QKeySequence::Back);
    forward->setShortcut(QKeySequence::Forward);
    back->setEnabled(false);
    forward->setEnabled(false);

    browser = new ManualBrowser(this);
    // Every link comes through Follow, which keeps to the manual's folder.
    browser->setOpenLinks(false);
    browser->setSearchPaths({folder});
    Connect(browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) { Follow(link); });
    Connect(browser, &QTextBrowser::sourceChanged, this, [this]() { ShowPageTitle(); });
    Connect(browser, &QTextBrowser::backwardAvailable, back, [this](bool available) { back->setEnabled(available); });
    Connect(browser, &QTextBrowser::forwardAvailable, forward,
            [this](bool available) { forward->setEnabled(available); });
    Connect(back, &QAction::triggered, browser, [this]() { browser->backward(); });
    Connect(forward, &QAction::triggered, browser, [this]() { browser->forward(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tools);
    layout->addWidget(browser);
    resize(1100, 760);
    // Comes after the connections, so that the first page's sourceChanged already sets the window
    // title.
    browser->setSource(index);
}

void ManualWindow::ShowIndex() {
    // The comparison includes the fragment, so the first page shown at an anchor still counts as
    // another source and is set again.
    if (browser->source() != index) browser->setSource(index);
}

void ManualWindow::Follow(const QUrl& link) {
    const QUrl target = browser->source().resolved(link);
    if (!target.isLocalFile()) {
        // An empty launcher must not be called, as std::function would throw; its answer is
        // ignored.
        if (!target.scheme().isEmpty() && launcher) launcher(target);
        return;
    }
    const QString path = QFileInfo(target.toLocalFile()).canonicalFilePath();
    // The canonical path has ".." and symbolic links resolved and is empty for a file that does
    // not exist. The added slash keeps a sibling such as /doc/manual2 from passing as part of
    // /doc/manual.
    if (path.isEmpty() || !path.startsWith(folder + '/')) return;
    QUrl page = QUrl::fromLocalFile(path);
    // The file path carries no fragment, so it is put back for the view to scroll to the anchor.
    page.setFragment(target.fragment());
    browser->setSource(page);
}

void ManualWindow::ShowPageTitle() {
    const QString title = browser->documentTitle();
    setWindowTitle(title.isEmpty() ? browser->source().fileName() : title);
}
