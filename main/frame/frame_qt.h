// The frame's Qt window: a QMainWindow with a QMdiArea, the menu bar built from the menu tree's
// rows, the toolbar ?BARRA, four status sections, the timer and the alert keys. It only routes:
// every decision (options, rights, dispatch) is frame::Frame's (frame.h), and messages go
// through platform/ui.h. Start-up (main/startup.h) decides what it is opened with.
#pragma once

#include <QMainWindow>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "main/frame/frame.h"

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QTimer;
class QToolBar;

namespace frame {

class FrameWindow final : public QMainWindow, public FrameView {
  public:
    // Builds the whole window (not shown) with its own Frame over `services`.
    explicit FrameWindow(Services services, QWidget* parent = nullptr);
    ~FrameWindow() override;

    Frame& logic() { return *frame_; }
    QMdiArea* mdiArea() const { return mdi_; }
    QToolBar* toolBar() const { return toolBar_; }
    // The action of a row (a submenu's menu action); nullptr for separators and removed rows.
    QAction* actionOf(const menu_tree::MenuRow& row) const;
    // The action of toolbar button `button` (index into toolButtons()).
    QAction* buttonAction(int button) const;
    QLabel* statusSection(int section) const;
    QTimer* timer() const { return timer_; }
    // Sets the timer to frame::timerInterval(stored) hundredths of a second and starts it.
    void startTimer(int storedHundredths);
    // Posts the frame's "opened" event (Frame::opened: the first refresh and the open tasks);
    // it is handled by the event loop that runs next, after every start-up step.
    void postOpened();

    // FrameView
    void removeRow(const menu_tree::MenuRow& row) override;
    void setRowVisible(const menu_tree::MenuRow& row, bool visible) override;
    void setRowEnabled(const menu_tree::MenuRow& row, bool enabled) override;
    bool isRowEnabled(const menu_tree::MenuRow& row) const override;
    void setRowChecked(const menu_tree::MenuRow& row, bool checked) override;
    void setButtonEnabled(int button, bool enabled) override;
    bool isButtonEnabled(int button) const override;
    void setToolbarVisible(bool visible) override;
    void setTitle(std::string_view title) override;
    void setStatus(int section, std::string_view text) override;
    void openPlaceholder(const modules::ModuleProcedure& procedure, std::string_view message,
                         std::string_view detail) override;
    void standardAction(menu_tree::StandardAction action) override;
    void postClose() override;

  protected:
    void changeEvent(QEvent* event) override;
    // Hands numbered events posted through modules::postFrameEvent to Frame::postedEvent.
    bool event(QEvent* event) override;
    // Watches every event of the application's loop: after each one that comes from the window
    // system (input, activation, exposure), Frame::eventHandled runs once the event is handled,
    // so a right-guarded control some other code enabled is disabled again at once.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void createAlertKeys();

    QMdiArea* mdi_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QTimer* timer_ = nullptr;
    std::vector<QAction*> buttons_;
    std::vector<QLabel*> sections_;
    std::map<const menu_tree::MenuRow*, QAction*> actions_;
    std::unique_ptr<Frame> frame_;
    bool rightsPending_ = false;  // Frame::eventHandled is queued and has not run yet
};

// The text of the placeholder child for a procedure that is not installed.
std::string placeholderText(const modules::ModuleProcedure& procedure);

}  // namespace frame
