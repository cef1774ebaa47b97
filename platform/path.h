// File-name handling for names that come from the legacy system: Windows separators and the
// case-insensitive matching of names that differ only in letter case on a Linux file system.
// Only names are looked at here; reading or writing file contents lives elsewhere (profile.h for
// INI files). The case rules are those of text::foldCase.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::path {

// Turns every '\' into '/' ("..\dados\*.tps" -> "../dados/*.tps"); nothing else changes. This is
// the one place where Windows separators are converted: code that receives a legacy name calls
// this before handing it to the file system.
std::string fromWindows(std::string_view name);

// The path as the file system spells it. Returns `p` unchanged when it exists as given (a dangling
// symbolic link counts as existing). Otherwise each component that does not exist is looked up
// among the entries of its parent folder with text::equalsIgnoreCase; when several entries match,
// the first in byte order wins. The first component with no match, and everything after it, stay
// as given, so the result is also the path to create. "." and ".." components are kept as they
// are. Never throws: an unreadable folder counts as holding no match.
std::filesystem::path findCaseInsensitive(const std::filesystem::path& p);

}  // namespace platform::path
