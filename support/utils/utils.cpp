// The utility library's stand-in: host name and the per-machine store over a profile file.
// Everything here delegates to the platform layer; see utils.h for the contracts.
#include "support/utils/utils.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "platform/profile.h"

namespace utils {

namespace {

// The section of the store that holds `application`'s `section`; "" when the pair has no
// section of its own: an empty part, or an application holding the '\' that separates the two
// (else "a\b" + "c" and "a" + "b\c" would share one).
std::string registrySection(std::string_view application, std::string_view section) {
    if (application.empty() || section.empty() ||
        application.find('\\') != std::string_view::npos) {
        return {};
    }
    std::string name(application);
    name += '\\';
    name += section;
    return name;
}

}  // namespace

std::string NOMECPD() {
    utsname names{};
    if (uname(&names) == 0 && names.nodename[0] != '\0') {
        return names.nodename;
    }
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0] != '\0') {
        return buffer;
    }
    return "localhost";
}

std::string LEREGISTRO(std::string_view application, std::string_view section,
                       std::string_view entry, std::string_view defaultValue) {
    std::string fullSection = registrySection(application, section);
    if (fullSection.empty() || entry.empty()) {
        return std::string(defaultValue);
    }
    return platform::profile::read(kRegistryFile, fullSection, entry, defaultValue);
}

bool writeRegistryValue(std::string_view application, std::string_view section,
                        std::string_view entry, std::string_view value, std::string* error) {
    std::string fullSection = registrySection(application, section);
    if (fullSection.empty()) {
        if (error) {
            *error = "invalid application or section for the per-machine store: \"" +
                     std::string(application) + "\", \"" + std::string(section) + "\"";
        }
        return false;
    }
    // The profile layer checks the rest (']', '=', line breaks, cp1252) and names the file.
    return platform::profile::write(kRegistryFile, fullSection, entry, value, {}, error);
}

}  // namespace utils
