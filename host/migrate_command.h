// `tavolen migrate`: the database version update without the frame, for installers and support
// staff. It reads the database settings from tavolen.cfg of the working folder, runs the same
// update as start-up (main/version_update.h) or, with --step, chosen conversion steps without
// touching the stored version, and reports progress on standard error. It never takes a
// password on the command line. The conversion itself lives in main/conversion.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace host {

// Registers the `migrate` subcommand on `app`: `tavolen migrate [--workdir DIR] [--company N]
// [--step CODE]...`. The working folder (default: the current one) holds tavolen.cfg, and the
// legacy files are found from it (../dados unless tavolen.ini says otherwise). The company sets
// glo::id_empresa (default: the parameter row's company, else 1); its head office
// (glo::id_empmatriz, also glo::id_empctb) is gestao.empresa's id_matriz, and a company with no
// row or no head office there is its own, with a note on `err`: start-up would use 0, which
// would file the converted rows under no company. Its callback writes its summary to `out` and
// its errors to `err`; progress goes to standard error. A run that could not start (no settings,
// no connection, an unknown step code) throws CLI::RuntimeError(1) after a one-line message; a
// conversion that halts ends the process with the halt's code after printing its text on
// standard error. Numbers are decimal digits only; --again needs --step, and --check takes
// neither nor --company (usage errors, host/command_line.h). `out` and `err` must outlive every
// parse of `app`.
void addMigrateCommand(CLI::App& app, std::ostream& out, std::ostream& err);

// The progress of a conversion as a command line shows it.
//
// On a terminal: one line redrawn in place, "<caption> [#####.....] 12345 records 3456/s",
// the bar following the conversion window's own progress value (1..999, then 1 again, as the
// window's bar wraps), cut to the terminal's width and repainted at most kRepaintsPerSecond
// times a second. Otherwise (a log file, a pipe): one line when a caption starts and one with
// its count and rate when it ends, plus a line every kPlainIntervalSeconds during long ones.
class ProgressReport {
  public:
    // Seconds on a monotonic clock; injectable so that the text can be checked.
    using Clock = std::function<double()>;
    // The terminal's width in columns, 0 when unknown (the line is then not cut).
    using Columns = std::function<int()>;

    // Empty `clock` and `columns` mean the steady clock and standard error's width.
    ProgressReport(std::ostream& out, bool terminal, Clock clock = {}, Columns columns = {});
    ~ProgressReport();
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // The conversion reports `records` read so far under `caption` (a new caption starts a new
    // count).
    void update(std::string_view caption, long long records);
    // Ends the current caption: its final count and rate are shown and the line is closed.
    void finish();
    // Ends the redrawn line where it stands, so that other text (a message, a halt's text)
    // follows on a line of its own below it; the next update draws a new line. Does nothing in
    // plain mode, whose lines are always ended.
    void breakLine();

    // Repaints of the terminal line per second: enough to look live, few enough that drawing
    // never slows a conversion of millions of records.
    static constexpr int kRepaintsPerSecond = 10;
    static constexpr double kPlainIntervalSeconds = 5.0;
    static constexpr int kBarWidth = 20;

  private:
    void draw(bool force);
    std::string line() const;
    double now() const;

    std::ostream& out_;
    bool terminal_;           // redraw one line in place (else plain lines)
    Clock clock_;             // seconds, monotonic
    Columns columns_;         // width the terminal line is cut to
    std::string caption_;     // caption of the current count; "" before the first update
    long long records_ = 0;   // records of the current caption
    double started_ = 0;      // when the current caption began
    double lastDrawn_ = -1;   // when the line (or a plain progress line) was last written
    bool lineShown_ = false;  // a terminal line is on the screen and not ended
};

// The terminal's width in columns when `fd` is a terminal that tells it, else 0.
int terminalColumns(int fd);

}  // namespace host
