#include "editor/manual_window.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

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

    browser = new QTextBrowser(this);
    // Every link comes through Follow, which keeps to the manual's folder.
    browser->setOpenLinks(false);
    browser->setSearchPaths({folder});
    connect(browser, &QTextBrowser::anchorClicked, this, &ManualWindow::Follow);
    connect(browser, &QTextBrowser::sourceChanged, this, &ManualWindow::ShowPageTitle);
    connect(browser, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(browser, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
    connect(back, &QAction::triggered, browser, &QTextBrowser::backward);
    connect(forward, &QAction::triggered, browser, &QTextBrowser::forward);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tools);
    layout->addWidget(browser);
    resize(1060, 760);
    browser->setSource(index);
}

void ManualWindow::ShowIndex() {
    if (browser->source() != index) browser->setSource(index);
}

void ManualWindow::Follow(const QUrl& link) {
    const QUrl target = browser->source().resolved(link);
    if (!target.isLocalFile()) {
        if (!target.scheme().isEmpty() && launcher) launcher(target);
        return;
    }
    const QString path = QFileInfo(target.toLocalFile()).canonicalFilePath();
    if (path.isEmpty() || !path.startsWith(folder + '/')) return;
    QUrl page = QUrl::fromLocalFile(path);
    page.setFragment(target.fragment());
    browser->setSource(page);
}

void ManualWindow::ShowPageTitle() {
    const QString title = browser->documentTitle();
    setWindowTitle(title.isEmpty() ? browser->source().fileName() : title);
}
