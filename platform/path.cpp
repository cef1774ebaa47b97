// Windows-separator conversion and case-insensitive file-name resolution (see path.h).
// Looks at names only, never opens a file for reading or writing. The folder scan is linear in
// the number of entries; legacy data folders hold a few hundred files at most.
#include "platform/path.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/text.h"

namespace platform::path {

namespace fs = std::filesystem;

namespace {

bool existsNoFollow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The entry of `folder` whose name equals `name` ignoring case, first in byte order; nullopt when
// there is none or the folder cannot be read.
std::optional<fs::path> matchInFolder(const fs::path& folder, const fs::path& name) {
    const std::string wanted = text::foldCase(name.native());
    std::vector<std::string> matches;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string entry = it->path().filename().native();
        if (text::foldCase(entry) == wanted) {
            matches.push_back(entry);
        }
    }
    if (matches.empty()) {
        return std::nullopt;
    }
    return fs::path(*std::min_element(matches.begin(), matches.end()));
}

}  // namespace

std::string fromWindows(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

fs::path findCaseInsensitive(const fs::path& p) {
    if (p.empty() || existsNoFollow(p)) {
        return p;
    }
    fs::path result;
    bool searching = true;
    for (const fs::path& component : p) {
        if (!searching || component.empty() || component == p.root_name() ||
            component == p.root_directory() || component == "." || component == "..") {
            result /= component;
            continue;
        }
        fs::path candidate = result / component;
        if (!existsNoFollow(candidate)) {
            if (const auto match = matchInFolder(result, component)) {
                candidate = result / *match;
            } else {
                searching = false;  // nothing below a missing folder can exist
            }
        }
        result = std::move(candidate);
    }
    return result;
}

}  // namespace platform::path
