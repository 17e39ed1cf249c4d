#include "platform/qt/qt_window_backend.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QInputMethod>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QCursor>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/boundary.h"
#include "platform/codepage.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/qt/qt_popup_menu.h"
#include "platform/wave_out_clock.h"

namespace platform {

namespace {

// The event that asks the pump to look at the GUI thread's queue.
QEvent::Type PumpEventType() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

std::u16string_view Utf16Of(const QString& text) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

QString FromCp932(const std::string& text) {
    std::u16string wide = Cp932ToUtf16(text);
    return QString::fromUtf16(wide.data(), qsizetype(wide.size()));
}

uint32_t VirtualKeyOf(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint32_t('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint32_t('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + uint32_t(key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        default:
            return 0;
    }
}

uint32_t ButtonMessage(Qt::MouseButton button, int kind) {  // kind: 0 down, 1 up, 2 double click
    uint32_t base;
    switch (button) {
        case Qt::LeftButton:
            base = WM_LBUTTONDOWN;
            break;
        case Qt::RightButton:
            base = WM_RBUTTONDOWN;
            break;
        case Qt::MiddleButton:
            base = WM_MBUTTONDOWN;
            break;
        default:
            return 0;
    }
    return base + uint32_t(kind);
}

Point ScreenPoint(const QPointF& global) {
    return {int32_t(std::lround(global.x())), int32_t(std::lround(global.y()))};
}

}  // namespace

// Looks at the GUI thread's queue whenever something was queued for it or a timer is due.
class QtWindowBackend::Pump : public QObject {
  public:
    explicit Pump(QtWindowBackend* backend) : backend_(backend) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, this,
                         [this] { platform::RunAtBoundary([this] { backend_->PumpMessages(); }); });
    }
    bool event(QEvent* event) override {
        if (event->type() != PumpEventType()) return QObject::event(event);
        backend_->pumpScheduled_ = false;
        platform::RunAtBoundary([this] { backend_->PumpMessages(); });
        return true;
    }
    QTimer timer;

  private:
    QtWindowBackend* backend_;
};

class QtWindowBackend::HostWidget : public QWidget {
  public:
    HostWidget(QtWindowBackend* backend, WindowHandle handle, QWidget* parent, bool child, uint32_t classStyle)
        : QWidget(parent, child ? Qt::Widget : Qt::Window),
          backend_(backend),
          handle_(handle),
          classStyle_(classStyle) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_InputMethodEnabled);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        if (classStyle & CS_NOCLOSE) setWindowFlag(Qt::WindowCloseButtonHint, false);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        platform::RunAtBoundary([this] { Paint(); });
    }
    void Paint() {
        if (!backend_) return;
        QPainter painter(this);
        std::lock_guard<std::recursive_mutex> guard(backend_->lock_);
        WindowRecord* record = backend_->Find(handle_);
        if (!record || !record->bitmap) return;
        const BitmapInfoHeader& h = record->bitmap->Header();
        QImage image(record->bitmap->Bits(), h.width, -h.height, qsizetype(h.width) * 4, QImage::Format_RGB32);
        painter.drawImage(0, 0, image);
        PaintComposition(painter, record->composition);
    }
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
        QVariant answer;
        platform::RunAtBoundary([&] { answer = InputMethodAnswer(query); });
        return answer;
    }
    QVariant InputMethodAnswer(Qt::InputMethodQuery query) const {
        if (!backend_) return QWidget::inputMethodQuery(query);
        // Input goes to the window with the focus, which may be a child of this one: its
        // composition point is mapped into this widget.
        WindowHandle target = backend_->GetComposingWindow();
        if (!target) target = backend_->InputTarget(handle_);
        CompositionState state;
        if (!target || !backend_->GetCompositionState(target, &state)) backend_->GetCompositionState(handle_, &state);
        switch (query) {
            case Qt::ImEnabled:
                return true;
            case Qt::ImCursorRectangle: {
                Point at = state.point;
                QPoint local(at.x, at.y);
                if (target && target != handle_ && backend_->ClientToScreen(target, &at))
                    local = mapFromGlobal(QPoint(at.x, at.y));
                QFontMetrics metrics(CompositionFont(state));
                return QRect(local.x(), local.y(), 1, metrics.height());
            }
            case Qt::ImFont:
                return CompositionFont(state);
            case Qt::ImHints:
                return int(Qt::ImhNone);
            default:
                return QWidget::inputMethodQuery(query);
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        platform::RunAtBoundary([&] {
            if (!backend_) return;
            SyncGeometry();
            backend_->InputMouseMove(ScreenPoint(event->globalPosition()), handle_);
        });
    }
    void mousePressEvent(QMouseEvent* event) override { Button(event, 0); }
    void mouseReleaseEvent(QMouseEvent* event) override { Button(event, 1); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { Button(event, 2); }
    void wheelEvent(QWheelEvent* event) override {
        platform::RunAtBoundary([&] {
            if (!backend_) return;
            SyncGeometry();
            int32_t delta = notches_.Add(event->angleDelta().y());
            if (delta) backend_->InputMouseWheel(delta, ScreenPoint(event->globalPosition()));
        });
    }
    void leaveEvent(QEvent*) override {
        // No move outside the widget is reported: the cursor position tells where the mouse went,
        // so that the controls under its last position lose their hover.
        platform::RunAtBoundary([&] {
            if (backend_) backend_->InputMouseLeft(ScreenPoint(QCursor::pos()));
        });
    }
    void keyPressEvent(QKeyEvent* event) override { Key(event, true); }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (!event->isAutoRepeat()) Key(event, false);
    }
    void inputMethodEvent(QInputMethodEvent* event) override {
        platform::RunAtBoundary([&] { InputMethod(event); });
    }
    void InputMethod(QInputMethodEvent* event) {
        if (!backend_) return;
        // Qt tells the text being composed and the text committed in one event; the window
        // hears of a composition as start, characters and end.
        bool composing = backend_->GetComposingWindow() != nullptr;
        const QString& preedit = event->preeditString();
        const QString& commit = event->commitString();
        if (composing && (!commit.isEmpty() || preedit.isEmpty())) {
            backend_->InputCompositionEnd(Utf16Of(commit), handle_);
            composing = false;
        } else if (!commit.isEmpty()) {
            backend_->InputImeText(Utf16Of(commit), handle_);
        }
        if (!preedit.isEmpty()) {
            if (!composing) backend_->InputCompositionStart(handle_);
            int32_t cursor = int32_t(preedit.size());
            for (const QInputMethodEvent::Attribute& a : event->attributes())
                if (a.type == QInputMethodEvent::Cursor) cursor = a.start;
            backend_->InputCompositionText(Utf16Of(preedit), cursor, handle_);
        }
        event->accept();
    }
    bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to the window
    void closeEvent(QCloseEvent* event) override {
        // Closing is the window procedure's decision; a class without a close box has none.
        event->ignore();
        platform::RunAtBoundary([&] {
            if (backend_ && !(classStyle_ & CS_NOCLOSE)) backend_->PostMessage(handle_, WM_CLOSE, 0, 0);
        });
    }
    void moveEvent(QMoveEvent*) override {
        Later([this] { SyncGeometry(); });
    }
    void resizeEvent(QResizeEvent*) override {
        Later([this] { SyncGeometry(); });
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::ActivationChange && isWindow()) {
            Later([this] {
                if (!backend_) return;
                if (isActiveWindow())
                    backend_->SetActiveWindow(handle_);
                else if (backend_->GetActiveWindow() == handle_)
                    backend_->SetActiveWindow(nullptr);
            });
        }
        QWidget::changeEvent(event);
    }

  public:
    // The window is gone: whatever events the widget still gets go nowhere.
    void Detach() { backend_ = nullptr; }

  private:
    // Runs after the current event, outside whatever call of the window layer caused it.
    template <class F>
    void Later(F f) {
        QMetaObject::invokeMethod(
            this, [f] { platform::RunAtBoundary(f); }, Qt::QueuedConnection);
    }
    // The screen may have moved or resized the window: the window layer learns of it.
    void SyncGeometry() {
        if (!backend_) return;
        QRect g = geometry();
        backend_->MovedByUser(handle_, {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()});
    }
    void Button(QMouseEvent* event, int kind) {
        platform::RunAtBoundary([&] {
            uint32_t message = ButtonMessage(event->button(), kind);
            if (!message || !backend_) return;
            SyncGeometry();
            backend_->InputMouseButton(message, ScreenPoint(event->globalPosition()), handle_);
        });
    }
    void Key(QKeyEvent* event, bool down) {
        platform::RunAtBoundary([&] { KeyInput(event, down); });
    }
    void KeyInput(QKeyEvent* event, bool down) {
        if (!backend_) return;
        QString text = down ? event->text() : QString();
        uint32_t vk = VirtualKeyOf(event->key());
        // The screen gives Delete the DEL character; on a Windows keyboard it types nothing.
        if (vk == VK_DELETE) text.clear();
        // A key without a virtual key of its own that types characters comes as a packet.
        if (!vk && !event->text().isEmpty()) vk = VK_PACKET;
        if (!vk) return;
        backend_->InputKeyText(vk, down, Utf16Of(text), handle_);
    }
    static QFont CompositionFont(const CompositionState& state) {
        QFont font;
        if (!state.hasFont) return font;
        QString face = FromCp932(state.font.lfFaceName);
        if (!face.isEmpty()) font.setFamily(face);
        int32_t height = state.font.lfHeight;
        if (height != 0) font.setPixelSize(std::clamp(height < 0 ? -height : height, 1, int32_t(kMaxFontHeight)));
        font.setBold(state.font.lfWeight >= 600);
        font.setItalic(state.font.lfItalic != 0);
        return font;
    }
    // The text being composed, drawn where the window placed the composition: on the window's
    // background of white, underlined, with the cursor.
    static void PaintComposition(QPainter& painter, const CompositionState& state) {
        if (!state.composing || state.text.empty()) return;
        QFont font = CompositionFont(state);
        font.setUnderline(true);
        QFontMetrics metrics(font);
        QString text = QString::fromUtf16(state.text.data(), qsizetype(state.text.size()));
        QRect box(state.point.x, state.point.y, metrics.horizontalAdvance(text) + 1, metrics.height());
        painter.fillRect(box, Qt::white);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(box.left(), box.top() + metrics.ascent(), text);
        int cursorX = box.left() + metrics.horizontalAdvance(text.left(state.cursor));
        painter.drawLine(cursorX, box.top(), cursorX, box.bottom());
    }

    QtWindowBackend* backend_;
    WheelNotches notches_;
    WindowHandle handle_;
    uint32_t classStyle_;
};

QtWindowBackend::QtWindowBackend() : guiThread_(std::this_thread::get_id()) {
    pump_ = new Pump(this);
    clipboard_ = std::make_unique<QtClipboard>();
    menus_ = std::make_unique<QtPopupMenuHost>(this);
    SetClipboard(clipboard_.get());
    SetPopupMenuHost(menus_.get());
    AddClockListener(this, false);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    WatchThreadQueue(QueueOf(guiThread_));
}

QtWindowBackend::~QtWindowBackend() {
    RemoveClockListener(this);
    DetachThreadQueueWakers();
    if (&GetClipboard() == clipboard_.get()) SetClipboard(nullptr);
    if (&GetPopupMenuHost() == menus_.get()) SetPopupMenuHost(nullptr);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Child and owned widgets go with the widget they belong to.
    for (auto& [handle, widget] : widgets_) widget->Detach();
    for (auto& [handle, widget] : widgets_)
        if (!widget->parentWidget()) delete widget;
    widgets_.clear();
    delete pump_;
    pump_ = nullptr;
}

// Message times, window timers and the controls' tick counts are one clock.
uint32_t QtWindowBackend::Now() { return GetTickCount(); }

void QtWindowBackend::OnClockTick(uint32_t) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Wake(QueueOf(guiThread_));
}

QWidget* QtWindowBackend::WidgetOf(WindowHandle window) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = widgets_.find(window);
    return it == widgets_.end() ? nullptr : it->second;
}

Rect QtWindowBackend::FrameFor(uint32_t, bool) {
    // The screen draws the frame outside the widget: the window's rectangle is its client area.
    return {};
}

namespace {

bool FixedCaptionWindow(uint32_t style) {
    return !(style & WS_CHILD) && (style & WS_CAPTION) == WS_CAPTION && !(style & WS_THICKFRAME);
}

}  // namespace

bool QtWindowBackend::NativeCreate(const WindowRecord& record) {
    if (std::this_thread::get_id() != guiThread_) return false;
    bool child = (record.style & WS_CHILD) != 0;
    QWidget* parent = nullptr;
    if (record.parent) {
        auto it = widgets_.find(record.parent);
        if (it != widgets_.end()) parent = it->second;
    }
    auto* widget = new HostWidget(this, record.handle, parent, child, record.classStyle);
    widgets_[record.handle] = widget;
    widget->setWindowTitle(FromCp932(record.title));
    if (FixedCaptionWindow(record.style)) {
        // A captioned window without a sizing frame shows the buttons its style asks for and
        // keeps the size the program gives it: the screen neither resizes nor maximizes it.
        widget->setWindowFlag(Qt::CustomizeWindowHint, true);
        widget->setWindowFlag(Qt::WindowTitleHint, true);
        widget->setWindowFlag(Qt::WindowSystemMenuHint, (record.style & WS_SYSMENU) != 0);
        widget->setWindowFlag(Qt::WindowMinimizeButtonHint, (record.style & WS_MINIMIZEBOX) != 0);
        widget->setWindowFlag(Qt::WindowMaximizeButtonHint, (record.style & WS_MAXIMIZEBOX) != 0);
        widget->setWindowFlag(Qt::WindowCloseButtonHint, !(record.classStyle & CS_NOCLOSE));
        widget->setFixedSize(record.rect.Width(), record.rect.Height());
    }
    widget->setGeometry(record.rect.left, record.rect.top, record.rect.Width(), record.rect.Height());
    widget->setEnabled(record.enabled);
    return true;
}

void QtWindowBackend::NativeDestroy(WindowHandle window) {
    auto it = widgets_.find(window);
    if (it == widgets_.end()) return;
    HostWidget* widget = it->second;
    widgets_.erase(it);
    // Its children went before it; the widget may be inside one of its own events.
    widget->Detach();
    widget->hide();
    widget->deleteLater();
}

void QtWindowBackend::NativeChanged(const WindowRecord& record) {
    auto it = widgets_.find(record.handle);
    if (it == widgets_.end()) return;
    QWidget* widget = it->second;
    QRect g(record.rect.left, record.rect.top, record.rect.Width(), record.rect.Height());
    if (FixedCaptionWindow(record.style) && widget->size() != g.size()) widget->setFixedSize(g.size());
    if (widget->geometry() != g) widget->setGeometry(g);
    QString title = FromCp932(record.title);
    if (widget->windowTitle() != title) widget->setWindowTitle(title);
    if (widget->isEnabled() != record.enabled) widget->setEnabled(record.enabled);
    if (widget->isVisible() != record.visible) widget->setVisible(record.visible);
}

void QtWindowBackend::NativePainted(WindowHandle window, const Rect& rect) {
    auto it = widgets_.find(window);
    if (it == widgets_.end()) return;
    if (rect.Empty())
        it->second->update();
    else
        it->second->update(QRect(rect.left, rect.top, rect.Width(), rect.Height()));
}

void QtWindowBackend::NativeCompositionChanged(WindowHandle window) {
    auto it = widgets_.find(window);
    if (it == widgets_.end()) return;
    QWidget* widget = it->second;
    // Qt's widgets are the GUI thread's; another thread's change is shown from there.
    QMetaObject::invokeMethod(
        widget,
        [widget] {
            widget->update();
            if (widget->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImFont);
        },
        std::this_thread::get_id() == guiThread_ ? Qt::DirectConnection : Qt::QueuedConnection);
}

void QtWindowBackend::NativeCaptureChanged(WindowHandle window) {
    if (std::this_thread::get_id() != guiThread_) return;
    if (!window) {
        if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
        return;
    }
    auto it = widgets_.find(window);
    if (it != widgets_.end() && it->second->isVisible()) it->second->grabMouse();
}

void QtWindowBackend::ArmTimer(ThreadQueue& queue) {
    uint64_t now = Now64();
    uint64_t due = UINT64_MAX;
    // Posts to the thread queue wake the pump; only timers are waited for by time, and on the
    // manual clock not even they: its advances wake the pump.
    if (!IsManualClock()) {
        for (const Timer& t : queue.timers) due = std::min(due, t.due);
        uint32_t threadTimer = 0;
        if (NextThreadTimerDue(&threadTimer)) due = std::min(due, now + threadTimer);
    }
    if (due == UINT64_MAX) {
        pump_->timer.stop();
        return;
    }
    pump_->timer.start(int(std::min<uint64_t>(due > now ? due - now : 0, 1u << 30)));
}

void QtWindowBackend::Wait(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline) {
    if (std::this_thread::get_id() != guiThread_) {
        WindowBackend::Wait(queue, lock, deadline);
        return;
    }
    (void)deadline;  // the timer is armed from the queue's own timers
    ArmTimer(queue);
    // Qt's events (input, paint, the pump's wake-ups) come in while the loop waits.
    lock.unlock();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    lock.lock();
}

void QtWindowBackend::Wake(ThreadQueue& queue) {
    WindowBackend::Wake(queue);
    if (&queue != &QueueOf(guiThread_) || !pump_) return;
    if (pumpScheduled_.exchange(true)) return;
    // The pump counts as scheduled only once its wake-up is on its way: one that cannot be made
    // leaves the next wake to schedule it.
    try {
        QCoreApplication::postEvent(pump_, new QEvent(PumpEventType()));
    } catch (...) {
        pumpScheduled_ = false;
        throw;
    }
}

void QtWindowBackend::PumpMessages() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // A loop of the window layer is waiting: it takes the messages itself.
        if (QueueOf(guiThread_).waiting > 0) return;
    }
    Message message;
    while (PeekMessage(&message, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            QCoreApplication::exit(int(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessage(&message);
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ArmTimer(QueueOf(guiThread_));
}

int32_t QtWindowBackend::ScreenWidth() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 1920;
}

int32_t QtWindowBackend::ScreenHeight() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 1080;
}

}  // namespace platform
