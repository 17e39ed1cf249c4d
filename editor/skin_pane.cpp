#include "editor/skin_pane.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "editor/boundary.h"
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
    // The wheel scrolls the form by whole steps of its own. Every widget put into the form is
    // watched too (see eventFilter), so that a control without the keyboard focus never takes it.
    scrollArea->viewport()->installEventFilter(this);
    content->installEventFilter(this);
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
        Connect(edit, &QLineEdit::textChanged, this, mark);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(control)) {
        Connect(text, &QPlainTextEdit::textChanged, this, mark);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        Connect(combo, &QComboBox::currentIndexChanged, this, mark);
        Connect(combo, &QComboBox::editTextChanged, this, mark);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        Connect(button, &QAbstractButton::clicked, this, mark);
    }
}

void SkinForm::ScrollByWheel(int delta) {
    QScrollBar* bar = scrollArea->verticalScrollBar();
    bar->setValue(bar->value() + (-delta * 32) / 120);
}

bool SkinForm::HoldsFocus(const QWidget* control) const {
    // The focus is on the control or inside it (an editable combo box's text), or on a widget
    // the control is part of (a multi-line edit's viewport).
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || !content->isAncestorOf(focus)) return false;
    return focus == control || control->isAncestorOf(focus) || focus->isAncestorOf(control);
}

bool SkinForm::eventFilter(QObject* watched, QEvent* event) {
    return GuardedOr(false, [&]() {
        if (!watched->isWidgetType()) return SkinPane::eventFilter(watched, event);
        switch (event->type()) {
            case QEvent::ChildAdded: {
                QObject* child = static_cast<QChildEvent*>(event)->child();
                if (child->isWidgetType()) child->installEventFilter(this);
                break;
            }
            case QEvent::Polish: {
                // A turn of the wheel gives no control of the form the focus (a combo box would
                // then take it).
                auto* widget = static_cast<QWidget*>(watched);
                if (widget->window() == window() && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                    widget->setFocusPolicy(Qt::StrongFocus);
                break;
            }
            case QEvent::Wheel: {
                auto* widget = static_cast<QWidget*>(watched);
                // A popup (an open combo box's list) keeps its wheel, and the control that holds the
                // focus takes it (passing on what it does not use); under any other control the
                // form scrolls.
                if (widget->window() != window()) break;
                if (widget != scrollArea->viewport() && HoldsFocus(widget)) break;
                ScrollByWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
                return true;
            }
            default:
                break;
        }
        return SkinPane::eventFilter(watched, event);
    });
}
