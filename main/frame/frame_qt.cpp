// The frame's Qt window (frame_qt.h). It must not decide anything: the menu comes from the menu
// tree's rows, options, rights and dispatch from frame::Frame, messages from platform/ui.h. The
// start-up that opens it is main/startup.cpp with main/entry.cpp.
#include "main/frame/frame_qt.h"

#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

namespace frame {

namespace {

// Converts a UTF-8 view using its explicit length, so views that are not null-terminated convert
// correctly. Every text from the menu tree, the toolbar table and Frame reaches Qt through it.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A numbered event posted to the frame from any thread (modules::postFrameEvent).
class PostedEvent final : public QEvent {
  public:
    // Registers the custom event type on the first call only, as a function-local static. Posting
    // from a module thread and the check in event() therefore compare against the same value.
    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    // The number is handed unchanged to Frame::postedEvent, which acts only on kRefreshEvent.
    explicit PostedEvent(int number) : QEvent(type()), number(number) {}
    const int number;
};

}  // namespace

// The first line of every placeholder window; openPlaceholder appends the loader's message after a
// blank line.
std::string placeholderText(const modules::ModuleProcedure& procedure) {
    return "O procedimento " + procedure.name + " do módulo " + procedure.library +
           " não está instalado nesta estação.";
}

// Menus, toolbar and status bar are built before frame_ exists, so every FrameView call made
// through Frame finds its actions and labels. The timer is connected here but only runs once
// startTimer is called.
FrameWindow::FrameWindow(Services services, QWidget* parent) : QMainWindow(parent) {
    setObjectName("P1$APPFRAME");
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    resize(960, 640);  // until a saved position says otherwise
    mdi_ = new QMdiArea(this);
    setCentralWidget(mdi_);
    createMenus();
    createToolBar();
    createStatusBar();
    timer_ = new QTimer(this);
    frame_ = std::make_unique<Frame>(*this, std::move(services));
    // Each timeout is one Frame::timerEvent; the interval comes from startTimer.
    connect(timer_, &QTimer::timeout, this, [this] { frame_->timerEvent(); });
    createAlertKeys();
    // QCoreApplication::postEvent is safe from any thread; the receiver is removed under the
    // same lock before this window goes, so it never posts to a destroyed one.
    modules::setFrameEventReceiver(
        [this](int number) { QCoreApplication::postEvent(this, new PostedEvent(number)); });
    // With no application object there is nothing to filter. An application-wide filter sees the
    // events of every object, including MDI children and popups.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

FrameWindow::~FrameWindow() {
    // Undoes the constructor's two registrations, so no posted event or filtered event reaches a
    // window being destroyed.
    modules::setFrameEventReceiver({});
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

// Rebuilds the menu from the flat row list, keeping a stack of open menus by level. Example: a
// level-0 submenu is pushed at index 0; a following level-1 entry trims the stack to size 1 and is
// added to that submenu. A later level-0 row empties the stack and goes on the menu bar. Entries
// must sit at level 1 or deeper.
void FrameWindow::createMenus() {
    std::vector<QMenu*> open;  // the menu of each level above the current row
    for (const menu_tree::MenuRow& row : menu_tree::menuRows()) {
        open.resize(static_cast<std::size_t>(row.level));
        QMenu* parentMenu = row.level == 0 ? nullptr : open.back();
        QAction* action = nullptr;
        switch (row.kind) {
            case menu_tree::RowKind::Separator:
                if (parentMenu != nullptr) {
                    parentMenu->addSeparator();
                }
                // Skips the bookkeeping below, so separators get no action in actions_ and
                // FrameView calls can never address them.
                continue;
            case menu_tree::RowKind::Submenu: {
                QMenu* menu = parentMenu == nullptr ? menuBar()->addMenu(qs(row.text))
                                                    : parentMenu->addMenu(qs(row.text));
                menu->setObjectName(qs(row.id));
                open.push_back(menu);
                action = menu->menuAction();
                // The window list is rebuilt each time the menu opens. First the items tagged by
                // the previous build are dropped, then one item is added per current MDI child.
                // Closed children therefore never linger.
                if (row.windowList) {
                    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
                        for (QAction* old : menu->actions()) {
                            if (old->property("windowList").toBool()) {
                                menu->removeAction(old);
                                old->deleteLater();
                            }
                        }
                        for (QMdiSubWindow* child : mdi_->subWindowList()) {
                            QAction* item = menu->addAction(child->windowTitle());
                            item->setProperty("windowList", true);
                            // mdi_ is the context object, so the connection ends with the area.
                            connect(item, &QAction::triggered, mdi_,
                                    [this, child] { mdi_->setActiveSubWindow(child); });
                        }
                    });
                }
                break;
            }
            case menu_tree::RowKind::Entry: {
                action = parentMenu->addAction(qs(row.text));
                if (!row.shortcut.empty()) {
                    action->setShortcut(QKeySequence(qs(row.shortcut)));
                    // An application-wide shortcut fires wherever the focus is, an MDI child
                    // included, not only when the menu bar has it.
                    action->setShortcutContext(Qt::ApplicationShortcut);
                }
                action->setCheckable(row.checkItem);
                // The row's address is its key here, in actions_ and in Frame's sets. menuRows()
                // must therefore hand out the same rows on every call.
                const menu_tree::MenuRow* target = &row;
                connect(action, &QAction::triggered, this,
                        [this, target] { frame_->choose(*target); });
                break;
            }
        }
        // Shared by submenus and entries: the starting visibility and enabled state come from the
        // row's layout flags. Frame changes them afterwards only through FrameView.
        action->setObjectName(qs(row.id));
        action->setStatusTip(qs(row.message));
        action->setVisible(!row.hidden);
        action->setEnabled(!row.disabled);
        actions_[&row] = action;
    }
}

void FrameWindow::createToolBar() {
    toolBar_ = addToolBar(QStringLiteral("Barra de Trabalho"));
    toolBar_->setObjectName("?BARRA");
    toolBar_->setMovable(false);
    // One icon per button, in toolButtons() order.
    const QStyle::StandardPixmap icons[] = {QStyle::SP_FileDialogDetailedView,
                                            QStyle::SP_DirHomeIcon, QStyle::SP_FileIcon,
                                            QStyle::SP_DialogApplyButton};
    int index = 0;
    for (const ToolButton& button : toolButtons()) {
        QAction* action =
            toolBar_->addAction(style()->standardIcon(icons[index]), qs(button.caption));
        action->setObjectName(qs(button.useName));
        action->setToolTip(qs(button.tooltip));
        // The captured index is the button number that Frame::press and the FrameView button calls
        // use.
        connect(action, &QAction::triggered, this, [this, index] { frame_->press(index); });
        buttons_.push_back(action);
        ++index;
    }
}

// sections_ is indexed by section number. Section 0 is a normal stretching widget, so QStatusBar's
// temporary status tips cover it. Sections 1 to 3 are permanent and stay visible at the right.
void FrameWindow::createStatusBar() {
    for (int i = 0; i < kStatusSections; ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("status_%1").arg(i));
        if (i == kMessageSection) {
            statusBar()->addWidget(label, 1);  // highlighted entries' messages show over it
        } else {
            statusBar()->addPermanentWidget(label);
        }
        sections_.push_back(label);
    }
}

// Alert keys are application-wide shortcuts with no menu entry; each one passes its FrameCommand
// to Frame::alertKey.
void FrameWindow::createAlertKeys() {
    for (const menu_tree::AlertKey& key : menu_tree::alertKeys()) {
        auto* shortcut = new QShortcut(QKeySequence(qs(key.key)), this);
        shortcut->setContext(Qt::ApplicationShortcut);
        const menu_tree::FrameCommand command = key.command;
        connect(shortcut, &QShortcut::activated, this,
                [this, command] { frame_->alertKey(command); });
    }
}

// Returns null for separators and for rows already removed. The setters below then do nothing, and
// the getters read false.
QAction* FrameWindow::actionOf(const menu_tree::MenuRow& row) const {
    const auto found = actions_.find(&row);
    return found == actions_.end() ? nullptr : found->second;
}

QAction* FrameWindow::buttonAction(int button) const {
    return button >= 0 && button < static_cast<int>(buttons_.size())
               ? buttons_[static_cast<std::size_t>(button)]
               : nullptr;
}

QLabel* FrameWindow::statusSection(int section) const {
    return section >= 0 && section < kStatusSections ? sections_[static_cast<std::size_t>(section)]
                                                     : nullptr;
}

// The stored value is in hundredths of a second while QTimer takes milliseconds. Example: stored
// 50 gives 500 ms; stored 0 or 200 falls back to 100, which gives 1000 ms.
void FrameWindow::startTimer(int storedHundredths) {
    timer_->start(timerInterval(storedHundredths) * 10);
}

// Queued, so the open tasks run once the event loop is running. Rights are then applied, as after
// any other event.
void FrameWindow::postOpened() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            frame_->opened();
            frame_->eventHandled();
        },
        Qt::QueuedConnection);
}

// Removes the children first, depth-first, and erases each from actions_, so later FrameView calls
// for them find nothing. A second removal returns at once. The parent's action is still mapped
// when the row is detached from it.
void FrameWindow::removeRow(const menu_tree::MenuRow& row) {
    QAction* action = actionOf(row);
    if (action == nullptr) {
        return;
    }
    for (const menu_tree::MenuRow* step : menu_tree::childrenOf(row)) {
        removeRow(*step);
    }
    actions_.erase(&row);
    if (const menu_tree::MenuRow* parentRow = menu_tree::parentOf(row)) {
        if (QAction* parentAction = actionOf(*parentRow); parentAction && parentAction->menu()) {
            parentAction->menu()->removeAction(action);
        }
    } else {
        menuBar()->removeAction(action);
    }
    // A submenu's action belongs to its menu, so deleting the menu deletes both. The deletion is
    // deferred because the call may come from inside that action's own signal.
    if (QMenu* menu = action->menu()) {
        menu->deleteLater();
    } else {
        action->deleteLater();
    }
}

void FrameWindow::setRowVisible(const menu_tree::MenuRow& row, bool visible) {
    if (QAction* action = actionOf(row)) {
        action->setVisible(visible);
    }
}

void FrameWindow::setRowEnabled(const menu_tree::MenuRow& row, bool enabled) {
    if (QAction* action = actionOf(row)) {
        action->setEnabled(enabled);
    }
}

bool FrameWindow::isRowEnabled(const menu_tree::MenuRow& row) const {
    const QAction* action = actionOf(row);
    return action != nullptr && action->isEnabled();
}

void FrameWindow::setRowChecked(const menu_tree::MenuRow& row, bool checked) {
    if (QAction* action = actionOf(row)) {
        action->setChecked(checked);
    }
}

void FrameWindow::setButtonEnabled(int button, bool enabled) {
    if (QAction* action = buttonAction(button)) {
        action->setEnabled(enabled);
    }
}

bool FrameWindow::isButtonEnabled(int button) const {
    const QAction* action = buttonAction(button);
    return action != nullptr && action->isEnabled();
}

void FrameWindow::setToolbarVisible(bool visible) {
    toolBar_->setVisible(visible);
}

void FrameWindow::setTitle(std::string_view title) {
    setWindowTitle(qs(title));
}

void FrameWindow::setStatus(int section, std::string_view text) {
    if (QLabel* label = statusSection(section)) {
        label->setText(qs(text));
    }
}

void FrameWindow::openPlaceholder(const modules::ModuleProcedure& procedure,
                                  std::string_view message, std::string_view detail) {
    QString text = qs(placeholderText(procedure));
    if (!message.empty()) {
        text += "\n\n" + qs(message);
    }
    auto* label = new QLabel(text);
    label->setObjectName("placeholder");
    label->setWordWrap(true);
    label->setMargin(12);
    if (!detail.empty()) {
        label->setToolTip(qs(detail));
    }
    QMdiSubWindow* child = mdi_->addSubWindow(label);
    // Closing the child deletes it together with its label.
    child->setAttribute(Qt::WA_DeleteOnClose);
    child->setWindowTitle(qs(procedure.name));
    child->resize(420, 160);
    child->show();
}

// Cut, copy and paste are invoked by slot name on the focused widget; a widget without that slot
// is left alone. ArrangeIcons tiles, as Tile does.
void FrameWindow::standardAction(menu_tree::StandardAction action) {
    QWidget* focus = QApplication::focusWidget();
    switch (action) {
        case menu_tree::StandardAction::Cut:
            if (focus)
                QMetaObject::invokeMethod(focus, "cut");
            break;
        case menu_tree::StandardAction::Copy:
            if (focus)
                QMetaObject::invokeMethod(focus, "copy");
            break;
        case menu_tree::StandardAction::Paste:
            if (focus)
                QMetaObject::invokeMethod(focus, "paste");
            break;
        case menu_tree::StandardAction::Tile:
        case menu_tree::StandardAction::ArrangeIcons:
            mdi_->tileSubWindows();
            break;
        case menu_tree::StandardAction::Cascade:
            mdi_->cascadeSubWindows();
            break;
        case menu_tree::StandardAction::Close:
            // Close goes through postClose, so the frame closes only after the current event is
            // handled.
            postClose();
            break;
        case menu_tree::StandardAction::None:
            break;
    }
}

void FrameWindow::postClose() {
    // A zero-delay single shot runs close() on the next loop pass, after the current handler
    // returns.
    QTimer::singleShot(0, this, [this] { close(); });
}

void FrameWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // ActivationChange arrives on both gaining and losing activation; isActiveWindow keeps the
    // gains only.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        frame_->focusGained();
    }
}

bool FrameWindow::event(QEvent* event) {
    // Posted events are consumed here and never reach QMainWindow.
    if (event->type() == PostedEvent::type()) {
        frame_->postedEvent(static_cast<PostedEvent*>(event)->number);
        return true;
    }
    return QMainWindow::event(event);
}

bool FrameWindow::eventFilter(QObject* watched, QEvent* event) {
    // One queued run covers every event the window system delivers before it.
    if (event->spontaneous() && frame_ && !rightsPending_) {
        rightsPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                rightsPending_ = false;
                frame_->eventHandled();
            },
            Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace frame
