// Window-position persistence; see window_position.h. The order of the steps is what makes a
// maximized window come back right: it is placed at its normal geometry first and maximized
// afterwards, so un-maximizing it later returns it to where the user had it.
#include "common/window_position.h"

#include <charconv>
#include <string>
#include <utility>

#include "platform/profile.h"

namespace common {

namespace {

namespace profile = platform::profile;

// An entry read as a number, the way the runtime converts a text to one: blanks around it are
// ignored, a fraction is dropped, and anything that is not a number (an absent entry reads as
// "") counts as 0.
int readNumber(std::string_view iniFile, std::string_view section, std::string_view entry) {
    std::string value = profile::read(iniFile, section, entry, "");
    std::string_view text = value;
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    int number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data()) {
        return 0;
    }
    std::string_view rest(end, text.data() + text.size() - end);
    if (!rest.empty()) {
        if (rest.front() != '.' || rest.find_first_not_of("0123456789", 1) != rest.npos) {
            return 0;
        }
    }
    return number;
}

}  // namespace

bool GRAVAPOSICAO(platform::ui::Window& window, std::string_view iniFile,
                  std::string_view section) {
    const bool maximized = window.isMaximized();
    if (maximized) {
        window.setMaximized(false);
    }
    if (window.isMinimized()) {
        return true;
    }
    const platform::ui::Window::Geometry geometry = window.geometry();
    const std::pair<std::string_view, std::string> entries[] = {
        {kMaximizeEntry, maximized ? "Yes" : "No"},
        {kXEntry, std::to_string(geometry.x)},
        {kYEntry, std::to_string(geometry.y)},
        {kWidthEntry, std::to_string(geometry.width)},
        {kHeightEntry, std::to_string(geometry.height)},
    };
    for (const auto& [entry, value] : entries) {
        if (!profile::write(iniFile, section, entry, value)) {
            return false;
        }
    }
    return true;
}

void LEPOSICAO(platform::ui::Window& window, std::string_view iniFile, std::string_view section) {
    if (readNumber(iniFile, section, kXEntry) == 0) {
        return;
    }
    if (!window.isMaximized()) {
        const int x = readNumber(iniFile, section, kXEntry);
        const int y = readNumber(iniFile, section, kYEntry);
        if (x != 0 && y != 0) {
            if (window.isResizable()) {
                const int width = readNumber(iniFile, section, kWidthEntry);
                const int height = readNumber(iniFile, section, kHeightEntry);
                if (width != 0 && height != 0) {
                    window.setGeometry({x, y, width, height});
                }
            } else {
                const platform::ui::Window::Geometry current = window.geometry();
                window.setGeometry({x, y, current.width, current.height});
            }
        }
    }
    window.setMaximized(profile::read(iniFile, section, kMaximizeEntry, "") == "Yes");
}

}  // namespace common
