// A window for tests of window logic: holds a geometry and the maximized, minimized and
// resizable states, and records every call that changes them so a test can check what was done
// and in which order. Header-only; no toolkit. The scripted message boxes are in fake_ui.h.
#pragma once

#include <string>
#include <vector>

#include "platform/ui.h"

namespace tavolen_test {

class FakeWindow : public platform::ui::Window {
  public:
    FakeWindow() = default;
    FakeWindow(Geometry geometry, bool maximized, bool minimized, bool resizable)
        : geometry_(geometry),
          maximized_(maximized),
          minimized_(minimized),
          resizable_(resizable) {}

    Geometry geometry() const override { return geometry_; }
    void setGeometry(const Geometry& geometry) override {
        geometry_ = geometry;
        calls_.push_back("setGeometry(" + std::to_string(geometry.x) + "," +
                         std::to_string(geometry.y) + "," + std::to_string(geometry.width) + "," +
                         std::to_string(geometry.height) + ")");
    }
    bool isMaximized() const override { return maximized_; }
    void setMaximized(bool maximized) override {
        maximized_ = maximized;
        calls_.push_back(maximized ? "setMaximized(true)" : "setMaximized(false)");
    }
    bool isMinimized() const override { return minimized_; }
    bool isResizable() const override { return resizable_; }

    // The changing calls so far, oldest first: "setGeometry(x,y,w,h)", "setMaximized(true)".
    const std::vector<std::string>& calls() const { return calls_; }

  private:
    Geometry geometry_{};             // the normal position and size
    bool maximized_ = false;          // shown maximized
    bool minimized_ = false;          // shown minimized
    bool resizable_ = true;           // the user may resize it
    std::vector<std::string> calls_;  // setGeometry/setMaximized calls, in order
};

}  // namespace tavolen_test
