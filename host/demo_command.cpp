// `tavolen demo legacy --dir DIR [--scale N] [--seed S] [--sql FILE] [--force]`: the command line
// of the demo legacy data. It validates the options, refuses to replace existing files without
// --force, calls host::demo::generateLegacy() and reports one line per file; the generator and
// the SQL script are host/demo_legacy.cpp. Registered in host/main.cpp.
#include "host/demo_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/command_line.h"
#include "host/demo_legacy.h"
#include "main/legacy/legacy_files.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr int kFailed = 1;  // exit code of a run that could not write what it was asked

// What CLI11 fills while parsing one run.
struct DemoOptions {
    std::string dir;         // --dir: folder of the legacy files
    int scale = 1;           // --scale
    std::uint64_t seed = 1;  // --seed
    std::string sql;         // --sql: where to write the database script; "" for none
    bool force = false;      // --force: replace files of the same names
};

[[noreturn]] void fail(std::ostream& err, const std::string& message) {
    err << "tavolen demo legacy: " << message << '\n';
    throw CLI::RuntimeError(kFailed);
}

// Writes `text` to `path` through a temporary file beside it, so that a failed write leaves
// an existing file as it was. Returns "" on success, the reason otherwise.
std::string writeWhole(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp-" + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) {
            return std::strerror(errno);
        }
        file << text;
        file.flush();
        if (!file) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return "write failed";
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return "cannot replace it: " + ec.message();
    }
    return "";
}

// The files of the run that exist already: each legacy file of the folder, then the script.
// Names are compared ignoring letter case, as the conversion finds them.
std::vector<fs::path> existingTargets(const DemoOptions& options) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (fs::is_directory(options.dir, ec)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(options.dir, ec)) {
            std::string name = entry.path().filename().string();
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
                if (name == std::string(file.fileName()) + ".tps") {
                    found.push_back(entry.path());
                }
            }
        }
    }
    if (!options.sql.empty() && fs::exists(fs::symlink_status(options.sql, ec))) {
        found.emplace_back(options.sql);
    }
    return found;
}

void runLegacy(const DemoOptions& options, std::ostream& out, std::ostream& err) {
    // Legacy files converted already hold the new ids (some steps change them in place), and
    // a company's real files may sit in the folder: nothing is replaced unless asked.
    if (!options.force) {
        const std::vector<fs::path> existing = existingTargets(options);
        if (!existing.empty()) {
            const std::string others =
                existing.size() > 1
                    ? " and " + std::to_string(existing.size() - 1) + " more files exist"
                    : " exists";
            fail(err, existing.front().string() + others +
                          " already; nothing was written (--force replaces them)");
        }
    }
    std::string error;
    std::vector<demo::LegacyFileSummary> summary;
    if (!demo::generateLegacy(options.dir, options.scale, options.seed, &error, &summary)) {
        fail(err, error);
    }
    // After the files, so that a script inside the (new) folder of the files can be written.
    if (!options.sql.empty()) {
        std::string problem =
            writeWhole(options.sql, demo::legacyDatabaseSql(options.scale, options.seed));
        if (!problem.empty()) {
            fail(err, "the legacy files are written, but not " + options.sql + ": " + problem);
        }
    }
    for (const demo::LegacyFileSummary& file : summary) {
        out << (fs::path(options.dir) / file.fileName).string() << ": " << file.records
            << (file.records == 1 ? " record" : " records") << " (" << file.prefix << ")";
        if (file.dangling > 0) {
            out << ", " << file.dangling << " dangling "
                << (file.dangling == 1 ? "reference" : "references");
        }
        out << '\n';
    }
    if (!options.sql.empty()) {
        out << options.sql << ": the database rows they refer to\n";
    }
    out.flush();
}

}  // namespace

void addDemoCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<DemoOptions>();
    CLI::App* demo = app.add_subcommand("demo", "Write demonstration data");
    demo->require_subcommand(1);

    CLI::App* legacy = demo->add_subcommand(
        "legacy",
        "Write every legacy record file of the data conversion, filled from a seed "
        "(the same scale and seed always give the same records)");
    legacy->add_option("--dir", options->dir, "folder of the files (created when missing)")
        ->required();
    legacy
        ->add_option("--scale", options->scale,
                     "size: 1 is a small company (50 groups, 200 notes, ...); counts grow "
                     "linearly")
        ->transform(decimalNumber(0, demo::kMaxScale))
        ->capture_default_str();
    legacy->add_option("--seed", options->seed, "seed of the random values")
        ->transform(decimalNumber(0, UINT64_MAX))
        ->capture_default_str();
    legacy->add_option("--sql", options->sql,
                       "also write the SQL script of the database rows the records refer to "
                       "(clients, vehicles, the company, ...)");
    legacy->add_flag("--force", options->force,
                     "replace legacy files (and the --sql script) that exist already");
    legacy->callback([options, &out, &err] {
        try {
            runLegacy(*options, out, err);
        } catch (const CLI::Error&) {
            throw;
        } catch (const std::exception& e) {
            fail(err, std::string("unexpected error: ") + e.what());
        }
    });
}

int runDemo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        CLI::App app{"Tavolen for Linux", "tavolen"};
        addDemoCommand(app, out, err);
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        reversed.push_back("demo");
        try {
            app.parse(reversed);
        } catch (const CLI::ParseError& e) {
            return finishParse(app, e, out, err);
        }
        return 0;
    } catch (const std::exception& e) {
        err << "tavolen demo: unexpected error: " << e.what() << '\n';
        return kFailed;
    }
}

}  // namespace host
