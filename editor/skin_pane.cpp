#include "editor/skin_pane.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "editor/skin_editor_app.h"

SkinPane::SkinPane(CSkinEditorApp& owner, QWidget* parent) : QWidget(parent), app(owner) {}

SkinPane::~SkinPane() = default;

void SkinPane::OnInitialUpdate() { OnUpdate(); }

SkinForm::SkinForm(CSkinEditorApp& owner, QWidget* parent) : SkinPane(owner, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    content = new QWidget(scrollArea);
    scrollArea->setWidget(content);
    layout->addWidget(scrollArea);
    // The wheel scrolls the form by whole steps of its own, whatever control is under it.
    scrollArea->viewport()->installEventFilter(this);
}

SkinForm::~SkinForm() = default;

void SkinForm::OnInitialUpdate() {
    LoadFromDescription();
    loaded = true;
}

int SkinForm::OnCommit() { return StoreToDescription(); }

void SkinForm::NotifyEdited(bool always) {
    if (loaded || always) app.Document().SetModifiedFlag(true);
}

void SkinForm::WatchEdits(QWidget* control, bool always) {
    auto mark = [this, always]() { NotifyEdited(always); };
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        connect(edit, &QLineEdit::textChanged, this, mark);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(control)) {
        connect(text, &QPlainTextEdit::textChanged, this, mark);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        connect(combo, &QComboBox::currentIndexChanged, this, mark);
        connect(combo, &QComboBox::editTextChanged, this, mark);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        connect(button, &QAbstractButton::clicked, this, mark);
    }
}

void SkinForm::ScrollByWheel(int delta) {
    QScrollBar* bar = scrollArea->verticalScrollBar();
    bar->setValue(bar->value() + (-delta * 32) / 120);
}

bool SkinForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        ScrollByWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    }
    return SkinPane::eventFilter(watched, event);
}
