// Entering the working folder of a `tavolen` command (workdir.h).
#include "host/workdir.h"

#include <filesystem>
#include <system_error>

namespace host {

bool enterWorkdir(const std::string& folder, std::string* error) {
    if (folder.empty()) {
        return true;
    }
    std::error_code failure;
    std::filesystem::current_path(folder, failure);
    if (failure) {
        *error = "cannot enter the working folder " + folder + ": " + failure.message();
        return false;
    }
    return true;
}

}  // namespace host
