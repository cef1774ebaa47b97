// Qt Widgets implementation of the ui interfaces; see qt_ui.h. Builds windows from layouts,
// shows message boxes and wait windows. Holds no window logic: what a window does lives in its
// handler, written against platform/ui.h and tested with the fake.
#include "platform/qt/qt_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>
#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <string>

namespace platform::qt {

namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Where buildLayout keeps a window's dialog units (a QSize: character width and height).
constexpr const char* kUnitsProperty = "tavolenDialogUnits";

QString controlName(int id) {
    return QStringLiteral("control_%1").arg(id);
}

QMessageBox::Icon messageIcon(ui::Icon icon) {
    switch (icon) {
        case ui::Icon::None:
            return QMessageBox::NoIcon;
        case ui::Icon::Information:
            return QMessageBox::Information;
        case ui::Icon::Warning:
            return QMessageBox::Warning;
        case ui::Icon::Error:
            return QMessageBox::Critical;
        case ui::Icon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// A dialog whose close requests (Escape, the title bar, the window manager) go to a function
// instead of closing it; only QDialog::done closes it.
class LayoutDialog final : public QDialog {
  public:
    explicit LayoutDialog(QWidget* parent) : QDialog(parent) {}

    std::function<void()> onCloseRequest;  // may be empty: the request is ignored

    void reject() override {
        if (onCloseRequest) {
            onCloseRequest();
        }
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        reject();
    }
};

// WindowControls over the widgets buildLayout made. `afterChange` runs after every change (the
// wait window paints there). Unknown ids and kinds that do not fit change nothing.
class DialogControls {
  public:
    DialogControls(QDialog& dialog, std::function<void()> afterChange)
        : dialog_(dialog), afterChange_(std::move(afterChange)) {}

    std::string text(int id) const {
        QWidget* widget = find(id);
        if (auto* entry = qobject_cast<QLineEdit*>(widget)) {
            return entry->text().toStdString();
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {  // push button, check box
            return button->text().toStdString();
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            return label->text().toStdString();
        }
        return {};
    }

    void setText(int id, std::string_view text) {
        QWidget* widget = find(id);
        if (auto* entry = qobject_cast<QLineEdit*>(widget)) {
            entry->setText(toQString(text));  // QLineEdit cuts it to its maxLength
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->setText(toQString(text));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(toQString(text));
            if (label->property(kAutoSize).toBool()) {
                label->adjustSize();
            }
        } else {
            return;
        }
        changed();
    }

    void setEnabled(int id, bool enabled) {
        if (QWidget* widget = find(id)) {
            widget->setEnabled(enabled);
            changed();
        }
    }

    void setRange(int id, int low, int high) {
        if (auto* bar = qobject_cast<QProgressBar*>(find(id))) {
            int value = bar->value();
            bar->setRange(low, std::max(low, high));
            bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
            changed();
        }
    }

    void setProgress(int id, int value) {
        if (auto* bar = qobject_cast<QProgressBar*>(find(id))) {
            // QProgressBar ignores values outside its range; the interface clamps them.
            bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
            changed();
        }
    }

    bool isChecked(int id) const {
        auto* box = qobject_cast<QCheckBox*>(find(id));
        return box != nullptr && box->isChecked();
    }

    void setChecked(int id, bool checked) {
        if (auto* box = qobject_cast<QCheckBox*>(find(id))) {
            // The handler hears only of the user's clicks (clicked is not emitted here anyway);
            // blocking keeps toggled and stateChanged quiet too, for anyone listening later.
            const QSignalBlocker quiet(box);
            box->setChecked(checked);
            changed();
        }
    }

    // Marks labels that take the size of their text, so that a new text resizes them.
    static constexpr const char* kAutoSize = "tavolenAutoSize";

  private:
    QWidget* find(int id) const {
        return id == 0 ? nullptr
                       : dialog_.findChild<QWidget*>(controlName(id), Qt::FindDirectChildrenOnly);
    }
    void changed() {
        if (afterChange_) {
            afterChange_();
        }
    }

    QDialog& dialog_;
    std::function<void()> afterChange_;
};

// A modal window while QtUi::run runs it: the dialog, its handler and how it was closed.
class ModalSession final : public ui::OpenWindow {
  public:
    ModalSession(const ui::WindowLayout& layout, ui::WindowHandler& handler, QWidget* parent)
        : dialog_(parent), controls_(dialog_, nullptr), handler_(handler) {
        buildLayout(dialog_, layout);
        dialog_.setWindowModality(Qt::ApplicationModal);
        dialog_.onCloseRequest = [this] { deliver([this] { handler_.closeRequested(*this); }); };
        for (const ui::Control& control : layout.controls) {
            const bool pressable =
                control.kind == ui::ControlKind::Button || control.kind == ui::ControlKind::Check;
            if (!pressable || control.id == 0) {
                continue;
            }
            // clicked comes from the user only, and for a check box after its state changed.
            auto* button = dialog_.findChild<QAbstractButton*>(controlName(control.id));
            int id = control.id;
            QObject::connect(button, &QAbstractButton::clicked, &dialog_, [this, id] {
                deliver([this, id] { handler_.buttonPressed(*this, id); });
            });
        }
    }

    // Shows the window, delivers "opened" and then runs it until the handler closes it.
    // Returns the handler's result; rethrows what the handler threw.
    int exec() {
        dialog_.show();
        deliver([this] { handler_.opened(*this); });
        if (!closed_) {
            int result = dialog_.exec();
            if (!closed_) {  // closed by something else than the handler (application quit)
                result_ = result;
            }
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
        return result_;
    }

    QDialog& dialog() { return dialog_; }

    std::string text(int id) const override { return controls_.text(id); }
    void setText(int id, std::string_view text) override { controls_.setText(id, text); }
    void setEnabled(int id, bool enabled) override { controls_.setEnabled(id, enabled); }
    void setRange(int id, int low, int high) override { controls_.setRange(id, low, high); }
    void setProgress(int id, int value) override { controls_.setProgress(id, value); }
    bool isChecked(int id) const override { return controls_.isChecked(id); }
    void setChecked(int id, bool checked) override { controls_.setChecked(id, checked); }
    void close(int result) override {
        if (closed_) {
            return;  // the first close decides the result
        }
        closed_ = true;
        result_ = result;
        dialog_.done(result);
    }

  private:
    // Calls a handler event unless the window is closed. An exception must not cross Qt's event
    // loop: it is kept, the window closes, and exec rethrows it.
    void deliver(const std::function<void()>& event) {
        if (closed_) {
            return;
        }
        try {
            event();
        } catch (...) {
            error_ = std::current_exception();
            close(ui::kNoWindowSystem);
        }
    }

    LayoutDialog dialog_;
    DialogControls controls_;
    ui::WindowHandler& handler_;
    bool closed_ = false;       // the handler (or an exception) closed it
    int result_ = 0;            // what exec returns
    std::exception_ptr error_;  // thrown by the handler, rethrown by exec
};

// A wait window: shown at once, painted after every change, closed when destroyed. The dialog
// is a child of the window it covers, so it is reached through a QPointer in case that window
// goes first.
class QtWaitWindow final : public ui::WaitWindow {
  public:
    QtWaitWindow(const ui::WindowLayout& layout, QWidget* parent)
        : dialog_(new LayoutDialog(parent)), controls_(*dialog_, [this] { paint(); }) {
        buildLayout(*dialog_, layout);
        // Nothing to close: the work ends it. No close button; close requests are ignored.
        dialog_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        dialog_->show();
        dialog_->raise();
        paint();
    }
    ~QtWaitWindow() override { delete dialog_.data(); }
    QtWaitWindow(const QtWaitWindow&) = delete;
    QtWaitWindow& operator=(const QtWaitWindow&) = delete;

    QWidget* widget() const { return dialog_.data(); }

    std::string text(int id) const override { return dialog_ ? controls_.text(id) : ""; }
    void setText(int id, std::string_view text) override {
        if (dialog_) {
            controls_.setText(id, text);
        }
    }
    void setEnabled(int id, bool enabled) override {
        if (dialog_) {
            controls_.setEnabled(id, enabled);
        }
    }
    void setRange(int id, int low, int high) override {
        if (dialog_) {
            controls_.setRange(id, low, high);
        }
    }
    void setProgress(int id, int value) override {
        if (dialog_) {
            controls_.setProgress(id, value);
        }
    }

  private:
    // The work holds the GUI thread, so paint now. User input stays queued: a click meanwhile
    // must not start other work inside this one.
    void paint() {
        if (dialog_) {
            dialog_->repaint();
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    QPointer<LayoutDialog> dialog_;
    DialogControls controls_;
};

}  // namespace

QFont layoutFont(const ui::Font& font) {
    QFont result = QApplication::font();
    QString face = toQString(font.face);
    if (!face.isEmpty() && QFontDatabase::hasFamily(face)) {
        result.setFamily(face);
    }
    if (font.pointSize > 0) {
        result.setPointSize(font.pointSize);
    }
    return result;
}

ui::DialogUnits dialogUnits(const QFont& font) {
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    QFontMetrics metrics(font);
    // Half the width of the 52 letters over 26, rounded: the classic measure of a dialog font.
    int charWidth = (metrics.horizontalAdvance(kLetters) / 26 + 1) / 2;
    return ui::DialogUnits{charWidth, metrics.height()};
}

ui::DialogUnits layoutUnits(const QFont& font, const ui::WindowLayout& layout) {
    // A line of text is 8 vertical units high; controls shorter than that still take a line.
    constexpr int kLineUnits = 8;
    // Units kept free between a prompt's text and the control after it.
    constexpr int kGapUnits = 2;
    ui::DialogUnits units = dialogUnits(font);
    QFontMetrics metrics(font);
    for (const ui::Control& label : layout.controls) {
        bool automatic =
            (label.kind == ui::ControlKind::Prompt || label.kind == ui::ControlKind::Text) &&
            (label.width == 0 || label.height == 0);
        if (!automatic) {
            continue;
        }
        int limit = -1;  // x of the nearest control to the right on the label's row
        for (const ui::Control& other : layout.controls) {
            int otherBottom = other.y + std::max(other.height, kLineUnits);
            bool sameRow = other.y < label.y + kLineUnits && label.y < otherBottom;
            if (&other != &label && sameRow && other.x > label.x &&
                (limit < 0 || other.x < limit)) {
                limit = other.x;
            }
        }
        int room = limit - label.x - kGapUnits;
        if (limit < 0 || room <= 0) {
            continue;
        }
        int flags = label.kind == ui::ControlKind::Prompt ? Qt::TextShowMnemonic : 0;
        int needed = metrics.size(flags, toQString(label.text)).width();
        units.charWidth = std::max(units.charWidth, (needed * 4 + room - 1) / room);
    }
    return units;
}

ui::DialogUnits unitsOf(const QWidget& window) {
    QVariant kept = window.property(kUnitsProperty);
    if (kept.metaType() == QMetaType::fromType<QSize>()) {
        QSize size = kept.toSize();
        return ui::DialogUnits{size.width(), size.height()};
    }
    return dialogUnits(window.font());
}

ui::DialogUnits buildLayout(QDialog& dialog, const ui::WindowLayout& layout) {
    dialog.setWindowTitle(toQString(layout.title));
    QFont font = layoutFont(layout.font);
    dialog.setFont(font);
    ui::DialogUnits units = layoutUnits(font, layout);
    dialog.setProperty(kUnitsProperty, QSize(units.charWidth, units.charHeight));
    dialog.setFixedSize(units.toPixelsX(layout.width), units.toPixelsY(layout.height));
    if (layout.background) {
        QPalette palette = dialog.palette();
        palette.setColor(QPalette::Window, QColor(layout.background->red, layout.background->green,
                                                  layout.background->blue));
        dialog.setPalette(palette);
        dialog.setAutoFillBackground(true);
    }

    std::vector<QWidget*> widgets;  // one per control, in layout (creation = tab) order
    for (const ui::Control& control : layout.controls) {
        QString text = toQString(control.text);
        QWidget* widget = nullptr;
        switch (control.kind) {
            case ui::ControlKind::Button: {
                auto* button = new QPushButton(text, &dialog);
                button->setDefault(control.isDefault);
                widget = button;
                break;
            }
            case ui::ControlKind::Prompt:
            case ui::ControlKind::Text: {
                auto* label = new QLabel(text, &dialog);
                label->setTextFormat(Qt::PlainText);
                widget = label;
                break;
            }
            case ui::ControlKind::Entry: {
                auto* entry = new QLineEdit(&dialog);
                if (control.maxLength > 0) {
                    entry->setMaxLength(control.maxLength);
                }
                if (control.password) {
                    entry->setEchoMode(QLineEdit::Password);
                }
                entry->setText(text);
                entry->setCursorPosition(0);
                widget = entry;
                break;
            }
            case ui::ControlKind::Progress: {
                auto* bar = new QProgressBar(&dialog);
                bar->setRange(control.low, std::max(control.low, control.high));
                bar->setValue(bar->minimum());
                bar->setTextVisible(false);
                widget = bar;
                break;
            }
            case ui::ControlKind::Check: {
                auto* box = new QCheckBox(text, &dialog);
                box->setChecked(control.checked);
                widget = box;
                break;
            }
        }
        if (control.id != 0) {
            widget->setObjectName(controlName(control.id));
        }
        widgets.push_back(widget);
    }

    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const ui::Control& control = layout.controls[i];
        auto* label = qobject_cast<QLabel*>(widgets[i]);
        if (control.kind == ui::ControlKind::Prompt &&
            control.text.find('&') != std::string::npos && i + 1 < widgets.size()) {
            label->setBuddy(widgets[i + 1]);
        }
        QPoint place(units.toPixelsX(control.x), units.toPixelsY(control.y));
        if (label && (control.width == 0 || control.height == 0)) {
            label->setProperty(DialogControls::kAutoSize, true);
            label->adjustSize();
            label->move(place);
        } else {
            widgets[i]->setGeometry(QRect(
                place, QSize(units.toPixelsX(control.width), units.toPixelsY(control.height))));
        }
    }
    if (layout.focus != 0) {
        if (auto* focused = dialog.findChild<QWidget*>(controlName(layout.focus))) {
            focused->setFocus();  // taken when the window first becomes active
        }
    }
    return units;
}

ui::Window::Geometry QtWindow::geometry() const {
    ui::DialogUnits units = unitsOf(widget_);
    QRect normal = widget_.normalGeometry();
    bool useNormal = (widget_.isMaximized() || widget_.isMinimized()) && normal.isValid();
    QPoint place = useNormal ? normal.topLeft() : widget_.pos();
    QSize size = useNormal ? normal.size() : widget_.size();
    return Geometry{units.toUnitsX(place.x()), units.toUnitsY(place.y()),
                    units.toUnitsX(size.width()), units.toUnitsY(size.height())};
}

void QtWindow::setGeometry(const Geometry& geometry) {
    ui::DialogUnits units = unitsOf(widget_);
    widget_.move(units.toPixelsX(geometry.x), units.toPixelsY(geometry.y));
    if (isResizable()) {
        widget_.resize(units.toPixelsX(geometry.width), units.toPixelsY(geometry.height));
    }
}

bool QtWindow::isMaximized() const {
    return widget_.isMaximized();
}

void QtWindow::setMaximized(bool maximized) {
    Qt::WindowStates state = widget_.windowState();
    widget_.setWindowState(maximized ? state | Qt::WindowMaximized : state & ~Qt::WindowMaximized);
}

bool QtWindow::isMinimized() const {
    return widget_.isMinimized();
}

bool QtWindow::isResizable() const {
    return widget_.minimumSize() != widget_.maximumSize();
}

QtUi::QtUi() = default;
QtUi::~QtUi() = default;

QWidget* QtUi::topWindow() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (*it && (*it)->isVisible()) {
            return it->data();
        }
    }
    return QApplication::activeWindow();
}

ui::Button QtUi::show(const ui::Message& message) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        ui::Button chosen = ui::kNoButton;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { chosen = show(message); },
            Qt::BlockingQueuedConnection);
        return chosen;
    }

    QStringList lines;
    for (const std::string& line : ui::messageLines(message.text)) {
        lines.append(toQString(line));
    }
    QString text = lines.join(QLatin1Char('\n'));

    QMessageBox box(messageIcon(message.icon), toQString(message.caption), text,
                    QMessageBox::NoButton, topWindow());
    box.setTextFormat(Qt::PlainText);
    std::vector<std::pair<QPushButton*, ui::Button>> buttons;
    // Every button keeps one role so that the box shows them in the application's order.
    for (ui::Button button : ui::buttonsOf(message.buttons)) {
        QPushButton* widget =
            box.addButton(toQString(ui::buttonCaption(button)), QMessageBox::ActionRole);
        buttons.emplace_back(widget, button);
    }
    auto widgetOf = [&](ui::Button button) -> QPushButton* {
        for (const auto& [widget, which] : buttons) {
            if (which == button) {
                return widget;
            }
        }
        return nullptr;
    };
    ui::Button preferred = ui::effectiveDefault(message);
    box.setDefaultButton(widgetOf(preferred));
    if (QPushButton* cancel = widgetOf(ui::kCancel)) {
        box.setEscapeButton(cancel);
    } else if (buttons.size() == 1) {
        box.setEscapeButton(buttons.front().first);
    }

    box.exec();
    for (const auto& [widget, which] : buttons) {
        if (box.clickedButton() == widget) {
            return which;
        }
    }
    return (message.buttons & ui::kCancel) ? ui::kCancel : preferred;
}

int QtUi::run(const ui::WindowLayout& layout, ui::WindowHandler& handler) {
    ModalSession session(layout, handler, topWindow());
    open_.emplace_back(&session.dialog());
    struct Forget {
        QtUi& ui;
        QWidget* window;
        ~Forget() { ui.forget(window); }
    } forget{*this, &session.dialog()};
    return session.exec();
}

std::unique_ptr<ui::WaitWindow> QtUi::showWait(const ui::WindowLayout& layout) {
    auto wait = std::make_unique<QtWaitWindow>(layout, topWindow());
    forget(nullptr);
    open_.emplace_back(wait->widget());
    return wait;
}

void QtUi::setWaitCursor(bool waiting) {
    if (waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void QtUi::forget(QWidget* window) {
    // Destroyed wait windows leave null pointers behind; they go too.
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [window](const QPointer<QWidget>& open) {
                                   return open.isNull() || open.data() == window;
                               }),
                open_.end());
}

}  // namespace platform::qt

namespace platform::qt {

int runProgram(int argc, char** argv, std::string_view name, bool batch,
               const std::function<int(const std::vector<std::string>&, std::ostream&)>& run,
               int noWindowExitCode) {
    const std::vector<std::string> words(argv, argv + argc);
    if (batch) {
        return run(words, std::cout);
    }
    if (!ui::windowSystemAvailable()) {
        std::cerr << name
                  << ": no window system to show the window on (DISPLAY is not set); run it with "
                     "--batch\n";
        return noWindowExitCode;
    }
    QApplication application(argc, argv);
    QtUi qtUi;
    ui::setCurrent(&qtUi);
    const int code = run(words, std::cout);
    ui::setCurrent(nullptr);
    return code;
}

}  // namespace platform::qt
