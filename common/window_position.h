// Keeps a window's place on the screen between runs: `GRAVAPOSICAO` writes its position, size
// and maximized state into a section of a profile (INI) file when it closes, `LEPOSICAO` applies
// them after it opens. Works on the ui::Window interface only, never on a toolkit; the profile
// file rules (system folder, case-insensitive names) are platform/profile.h's.
#pragma once

#include <string_view>

#include "platform/ui.h"

namespace common {

// Entries of a position section, values written as text: "Maximize" is "Yes" or "No"; the others
// are dialog units as the window reports them. An absent or non-numeric entry reads as 0.
inline constexpr std::string_view kMaximizeEntry = "Maximize";
inline constexpr std::string_view kXEntry = "XPosit";
inline constexpr std::string_view kYEntry = "YPosit";
inline constexpr std::string_view kWidthEntry = "Width";
inline constexpr std::string_view kHeightEntry = "Height";

// Notes whether `window` is maximized, takes it out of that state (so that its geometry is its
// normal one) and, unless it is minimized, writes "Maximize", "XPosit", "YPosit", "Width" and
// "Height" in that order into `section` of `iniFile` (a name without folder lives in the system
// folder). A minimized window writes nothing, keeping what an earlier run saved. Returns false
// when an entry could not be written (the entries before it are written); a window that is
// closing has nothing better to do with that, so callers normally ignore it.
bool GRAVAPOSICAO(platform::ui::Window& window, std::string_view iniFile, std::string_view section);

// Applies what GRAVAPOSICAO saved to `window` (already open). A saved x of 0 means nothing was
// saved: the window, maximized state included, stays as it is. Otherwise a window that is not
// maximized is moved to the saved position (x and y both nonzero) with the saved size (width and
// height both nonzero; a window that is not resizable keeps its own size), and then it is
// maximized when "Maximize" is exactly "Yes" and set to not maximized otherwise.
void LEPOSICAO(platform::ui::Window& window, std::string_view iniFile, std::string_view section);

}  // namespace common
