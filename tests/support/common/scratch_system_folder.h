// A private system folder for one test: TAVOLEN_SYSTEM_DIR points at it while the object lives
// and gets its earlier value (or none) back at the end. Header-only. Child processes take the
// folder through their environment instead (tests/support/common/child_process.h).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tavolen_test {

class ScratchSystemFolder {
  public:
    // A new empty folder of its own in the temporary folder, named `<prefix>-XXXXXX`, removed
    // with everything in it at the end. Throws std::runtime_error when it cannot be made.
    explicit ScratchSystemFolder(const char* prefix = "tavolen-system") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        path_ = pattern;
        owned_ = true;
        install();
    }

    // `folder`, created when missing, inside a tree the caller owns: it is left in place at the
    // end, for the caller to remove with the rest of its tree.
    explicit ScratchSystemFolder(const std::filesystem::path& folder) : path_(folder) {
        std::filesystem::create_directories(path_);
        install();
    }

    ~ScratchSystemFolder() {
        if (previous_) {
            setenv(kName, previous_->c_str(), 1);
        } else {
            unsetenv(kName);
        }
        if (owned_) {
            // A test may have taken the owner's rights away to make writes fail.
            std::error_code ignored;
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(path_, ignored);
        }
    }

    ScratchSystemFolder(const ScratchSystemFolder&) = delete;
    ScratchSystemFolder& operator=(const ScratchSystemFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    static constexpr const char* kName = "TAVOLEN_SYSTEM_DIR";

    void install() {
        if (const char* old = getenv(kName)) {
            previous_ = old;
        }
        setenv(kName, path_.c_str(), 1);
    }

    std::filesystem::path path_;             // the folder TAVOLEN_SYSTEM_DIR names
    bool owned_ = false;                     // made here, so removed here
    std::optional<std::string> previous_;    // the variable's value before, if it was set
};

}  // namespace tavolen_test
