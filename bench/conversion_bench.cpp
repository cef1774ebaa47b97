// The whole legacy data conversion of a generated company (every step built, in the order of
// the version update) against ways of loading the same rows without it: the statements it sent,
// replayed by `psql` (the rows only, and every statement with the look-ups), and COPY of the
// rows it wrote; rows per second of each, conversion/psql (goal: at least 5) and
// conversion/COPY, and the conversion's peak memory.
// Not a test: it starts no server (PGHOST/PGPORT/PGUSER name a running one) and is run by hand
// (bench/README.md). The conversion is main/conversion; the legacy data host/demo_legacy.h.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/db_command.h"
#include "host/demo_legacy.h"
#include "host/migrate_command.h"
#include "main/conversion/conversion.h"
#include "platform/calendar.h"
#include "platform/process.h"
#include "platform/sql.h"
#include "support/tav00/tav00.h"

namespace {

namespace fs = std::filesystem;
namespace sql = platform::sql;

// Scale of the generated legacy data unless --scale=N or TAVOLEN_BENCH_SCALE says otherwise.
// A scale holds some 1,500 legacy records of every file (200 notes with their items, 100 cash
// entries, 50 groups, ...: host/demo_legacy.h): 140 gives the 200,000 records the goal is set
// for. Generating them takes about a minute; --scale=10 is a quick run of seconds.
constexpr int kDefaultScale = 140;
constexpr std::uint64_t kSeed = 1;

// The steps converted: every step built, ascending, as the version update runs them.
std::vector<int> gSteps;

// The tables the rows go into (every table an INSERT of the first conversion names), with the
// digest of their contents after it: every later run must leave the same.
struct Target {
    std::string table;
    std::string digest;
};
std::vector<Target> gTargets;

int gScale = kDefaultScale;
fs::path gRoot;           // work/, dados/, system/ of the run
bool gKeepFiles = false;  // gRoot came from TAVOLEN_BENCH_DIR: keep (and reuse) the legacy
                          // files, and keep the replay script there for a profiler
std::string gTemplate;    // database holding the schema and the rows the legacy records name
std::string gRunDb;       // the fresh database of each timed run

// What the first conversion of the process produced; the other benchmarks load exactly it.
struct Produced {
    bool done = false;                    // the fields below are set
    std::vector<std::string> statements;  // every statement sent, in order, as sent
    std::vector<std::string> copyData;    // per target, COPY text of its rows
    std::map<int, long> rows;             // per step, rows written or changed
    long long totalRows = 0;              // the sum of `rows`
    long long records = 0;                // legacy records read
};
Produced gProduced;

// Seconds of each step of the best conversion run, for the summary.
std::map<int, double> gBestStepSeconds;
double gBestConversion = 0;

// Memory of the conversions, in kB: the largest resident set reached during one, and the
// largest growth over what the process held before it (the bench's own recorded statements
// and COPY texts are in both; the growth is the conversion's).
long gPeakKb = 0;
long gGrowthKb = 0;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// ---- Databases ----------------------------------------------------------------------------------

sql::ConnectionSettings settingsFor(const std::string& database) {
    sql::ConnectionSettings settings;  // host, port and user from PGHOST, PGPORT, PGUSER
    settings.database = database;
    return settings;
}

void execute(sql::Connection& connection, const std::string& statement) {
    if (sql::Status status = connection.execute(statement); !status) {
        fail(statement.substr(0, 200) + ": " + status.message);
    }
}

sql::Connection connectTo(const std::string& database) {
    sql::Connection connection;
    if (sql::Status status = connection.open(settingsFor(database)); !status) {
        fail("cannot connect to database " + database +
             " (is PGHOST set to a running cluster?): " + status.message);
    }
    return connection;
}

// Drops `database` when it exists, closing other sessions on it.
void dropDatabase(const std::string& database) {
    sql::Connection admin = connectTo("postgres");
    execute(admin, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}

// gRunDb afresh: a file copy of the template, so every run starts from the same rows.
void freshRunDatabase() {
    sql::Connection admin = connectTo("postgres");
    execute(admin, "DROP DATABASE IF EXISTS " + gRunDb + " WITH (FORCE)");
    execute(admin, "CREATE DATABASE " + gRunDb + " TEMPLATE " + gTemplate + " STRATEGY FILE_COPY");
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        fail("cannot read " + file.string());
    }
    return text.str();
}

// The template: db/schema.sql as `tavolen db init --legacy` leaves it, plus the database rows the
// legacy records refer to (clients for the partners, the company).
void createTemplate() {
    std::optional<fs::path> schema;
    for (const fs::path& candidate : host::schemaFileCandidates()) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            schema = candidate;
            break;
        }
    }
    if (!schema) {
        fail("db/schema.sql was not found");
    }
    dropDatabase(gTemplate);
    {
        sql::Connection admin = connectTo("postgres");
        execute(admin, "CREATE DATABASE " + gTemplate);
    }
    if (sql::Status status = tav00::connect(settingsFor(gTemplate)); !status) {
        fail("cannot connect to " + gTemplate + ": " + status.message);
    }
    host::InitOutcome outcome;
    std::string error;
    if (!host::initDatabase(readText(*schema), true, outcome, &error)) {
        fail("db init: " + error);
    }
    if (sql::Status status =
            tav00::connection().execute(host::demo::legacyDatabaseSql(gScale, kSeed));
        !status) {
        fail("demo rows: " + status.message);
    }
    tav00::disconnect();
}

// The digest of every target's rows in gRunDb (in an order of their own text, so that the
// order of the heap does not count).
std::vector<std::string> digests() {
    sql::Connection connection = connectTo(gRunDb);
    std::vector<std::string> out;
    for (const Target& target : gTargets) {
        sql::Status status;
        std::string digest = connection.QUERYSQL(
            "SELECT count(*) || ' ' || coalesce(md5(string_agg(t::text, E'\\n' ORDER BY "
            "t::text)), '') FROM " + target.table + " t",
            &status);
        if (!status) {
            fail(target.table + ": " + status.message);
        }
        out.push_back(std::move(digest));
    }
    return out;
}

// A run that left anything other than what the first conversion left is not comparable.
void checkRows(const char* what) {
    std::vector<std::string> now = digests();
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] != gTargets[i].digest) {
            fail(std::string(what) + " left " + gTargets[i].table + " as " + now[i] +
                 " (conversion: " + gTargets[i].digest + ")");
        }
    }
}

// ---- Legacy files -------------------------------------------------------------------------------

// Every legacy file in gRoot/pristine, generated unless a kept folder already holds them at
// this scale; restoreLegacyFiles() copies them to dados/ before each run.
void prepareLegacyFiles() {
    const fs::path dados = gRoot / "pristine";
    const fs::path stamp = gRoot / "conversion_bench.scale";
    const std::string wanted = std::to_string(gScale) + " " + std::to_string(kSeed) + "\n";
    if (gKeepFiles && fs::exists(stamp) && readText(stamp) == wanted) {
        return;
    }
    std::fprintf(stderr, "conversion_bench: writing the legacy files at scale %d...\n", gScale);
    std::vector<host::demo::LegacyFileSummary> summary;
    std::string error;
    if (!host::demo::generateLegacy(dados, gScale, kSeed, &error, &summary)) {
        fail("legacy files: " + error);
    }
    std::ofstream(stamp) << wanted;
}

// dados/ as generated: some steps change legacy files in place (a collaborator's new id in the
// service orders), which the next run must not find changed.
void restoreLegacyFiles() {
    const fs::path dados = gRoot / "dados";
    fs::remove_all(dados);
    fs::copy(gRoot / "pristine", dados, fs::copy_options::recursive);
}

// ---- The ways of loading -----------------------------------------------------------------------

// COPY text of every target's rows, read from gRunDb after a conversion.
std::vector<std::string> dumpCopyData() {
    sql::Connection connection = connectTo(gRunDb);
    std::vector<std::string> data;
    for (const Target& target : gTargets) {
        const std::string statement = "COPY " + target.table + " TO STDOUT";
        PGresult* result = PQexec(connection.handle(), statement.c_str());
        const bool started = PQresultStatus(result) == PGRES_COPY_OUT;
        PQclear(result);
        if (!started) {
            fail(statement + ": " + PQerrorMessage(connection.handle()));
        }
        std::string text;
        char* buffer = nullptr;
        int length;
        while ((length = PQgetCopyData(connection.handle(), &buffer, 0)) > 0) {
            text.append(buffer, static_cast<std::size_t>(length));
            PQfreemem(buffer);
        }
        while (PGresult* end = PQgetResult(connection.handle())) {
            const bool ok = PQresultStatus(end) == PGRES_COMMAND_OK;
            PQclear(end);
            if (!ok) {
                fail(statement + ": " + PQerrorMessage(connection.handle()));
            }
        }
        data.push_back(std::move(text));
    }
    return data;
}

// A field of /proc/self/status in kB (VmRSS, VmHWM); 0 when it cannot be read.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string wanted = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.starts_with(wanted)) {
            return std::atol(line.c_str() + wanted.size());
        }
    }
    return 0;
}

// What one conversion did, step by step.
struct Converted {
    std::map<int, double> seconds;  // per step
    std::map<int, long> rows;       // per step, rows written or changed
    long long records = 0;          // legacy records read
};

// One whole conversion on gRunDb, as `tavolen migrate` runs it: tav00's connection, the
// terminal's ui (the wait window paints nowhere) and migrate's progress line on a terminal
// (drawn into a discarded stream here). With `statements`, every statement sent is recorded
// there; without, no statement observer is set, as in `tavolen migrate` (the rows' literal
// statements are then never built). The peak of the resident set is measured from its start
// (Linux: writing 5 to clear_refs resets VmHWM).
Converted convert(std::vector<std::string>* statements) {
    using Clock = std::chrono::steady_clock;
    Converted out;
    if (sql::Status status = tav00::connect(settingsFor(gRunDb)); !status) {
        fail("cannot connect to " + gRunDb + ": " + status.message);
    }
    tav00::glo::id_empresa = host::demo::kDemoCompany;
    tav00::glo::id_empmatriz = host::demo::kDemoCompany;
    tav00::glo::id_empctb = host::demo::kDemoCompany;
    std::ostringstream discarded;
    host::ProgressReport report(discarded, true, {}, [] { return 120; });
    // The observers see locals: they go when this call ends, whether a step halted or not.
    struct Observers {
        Observers(std::vector<std::string>* statements, host::ProgressReport& report,
                  Converted& out) {
            if (statements != nullptr) {
                tav00::setStatementObserver([statements](std::string_view statement) {
                    statements->emplace_back(statement);
                });
            }
            conversion::setProgressObserver([&report](std::string_view caption, long records) {
                report.update(caption, records);
            });
            conversion::setSummaryObserver([&out](const conversion::StepSummary& summary) {
                out.rows[summary.code] += summary.rows;
                out.records += summary.records;
            });
        }
        ~Observers() {
            conversion::setSummaryObserver({});
            conversion::setProgressObserver({});
            tav00::setStatementObserver({});
        }
        Observers(const Observers&) = delete;
        Observers& operator=(const Observers&) = delete;
    } observers(statements, report, out);
    const long before = statusKb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    for (int code : gSteps) {
        Clock::time_point start = Clock::now();
        conversion::CONVERTEDADOS(code);
        report.finish();
        out.seconds[code] = std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (statements == nullptr) {
        const long peak = statusKb("VmHWM");
        gPeakKb = std::max(gPeakKb, peak);
        gGrowthKb = std::max(gGrowthKb, peak - before);
    }
    tav00::disconnect();
    return out;
}

// True for the statements that write: everything but the look-ups, guards and largest-id
// queries ("SELECT ..." other than a sequence reset).
bool loads(const std::string& statement) {
    return !(statement.starts_with("SELECT ") || statement.starts_with("select ")) ||
           statement.starts_with("SELECT setval(");
}

// A psql script of the first conversion's statements, each ending with ';' (some are sent
// without one) on a line of its own: with `loadsOnly` those that write, otherwise every
// statement sent, in order.
std::string replayScript(bool loadsOnly) {
    std::string script;
    for (const std::string& statement : gProduced.statements) {
        if (loadsOnly && !loads(statement)) {
            continue;
        }
        script += statement;
        std::size_t end = statement.find_last_not_of(' ');
        if (end == std::string::npos || statement[end] != ';') {
            script += ';';
        }
        script += '\n';
    }
    return script;
}

// The tables the INSERTs of `statements` name, in the order first named.
std::vector<Target> targetsOf(const std::vector<std::string>& statements) {
    std::vector<Target> targets;
    for (const std::string& statement : statements) {
        if (!statement.starts_with("INSERT INTO ")) {
            continue;
        }
        const std::size_t start = 12;
        const std::size_t end = statement.find_first_of(" (", start);
        const std::string table = statement.substr(start, end - start);
        // The record of applied steps holds the server's time of each: never the same twice.
        if (table == "tavolen.conversao_etapa") {
            continue;
        }
        if (std::none_of(targets.begin(), targets.end(),
                         [&](const Target& t) { return t.table == table; })) {
            targets.push_back(Target{table, {}});
        }
    }
    return targets;
}

// Keeps what the first conversion of the process sent and wrote (gRunDb holds its rows).
void adopt(std::vector<std::string> statements, const Converted& converted) {
    gProduced.statements = std::move(statements);
    gProduced.rows = converted.rows;
    gProduced.records = converted.records;
    gProduced.totalRows = 0;
    for (const auto& [code, rows] : converted.rows) {
        gProduced.totalRows += rows;
    }
    if (gProduced.totalRows == 0) {
        fail("the conversion wrote no rows");
    }
    gTargets = targetsOf(gProduced.statements);
    std::vector<std::string> now = digests();
    for (std::size_t i = 0; i < gTargets.size(); ++i) {
        gTargets[i].digest = now[i];
    }
    gProduced.copyData = dumpCopyData();
    gProduced.done = true;
}

// Runs the conversion once, untimed, recording what it sends: the timed runs then convert
// without a statement observer, and the other benchmarks replay what it sent.
void ensureProduced() {
    if (gProduced.done) {
        return;
    }
    freshRunDatabase();
    restoreLegacyFiles();
    std::vector<std::string> statements;
    const Converted converted = convert(&statements);
    adopt(std::move(statements), converted);
}

void setRowsCounter(benchmark::State& state) {
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(gProduced.totalRows),
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rows"] = static_cast<double>(gProduced.totalRows);
}

// The statements are recorded by an untimed first conversion (ensureProduced), so that the
// timed ones run as `tavolen migrate` does, with no statement observer.
void BM_Conversion(benchmark::State& state) {
    ensureProduced();
    for (auto _ : state) {
        state.PauseTiming();
        freshRunDatabase();
        restoreLegacyFiles();
        state.ResumeTiming();
        const Converted converted = convert(nullptr);
        state.PauseTiming();
        double total = 0;
        for (const auto& [code, s] : converted.seconds) {
            total += s;
        }
        checkRows("a conversion");
        if (gBestConversion == 0 || total < gBestConversion) {
            gBestConversion = total;
            gBestStepSeconds = converted.seconds;
        }
        state.ResumeTiming();
    }
    setRowsCounter(state);
}

// The server's own psql (the folder scripts/pg takes the server from) when it is there, so that
// no start-up of a version-choosing wrapper is timed; else psql on PATH.
std::string psqlProgram() {
    const char* own = "/usr/lib/postgresql/15/bin/psql";
    return ::access(own, X_OK) == 0 ? own : "psql";
}

// Runs psql on the script of replayScript(loadsOnly), written to `name` in gRoot, against a
// fresh database per iteration.
void psqlReplay(benchmark::State& state, bool loadsOnly, const char* name) {
    ensureProduced();
    const fs::path script = gRoot / name;
    {
        std::ofstream out(script, std::ios::binary);
        out << replayScript(loadsOnly);
        if (!out) {
            fail("cannot write " + script.string());
        }
    }
    // No shell: psql reads the file itself; query results (setval's, the lookups') go nowhere.
    const std::vector<std::string> argv = {
        psqlProgram(), "-X", "-q",   "-v", "ON_ERROR_STOP=1", "-o",
        "/dev/null",   "-d", gRunDb, "-f", script.string(),
    };
    for (auto _ : state) {
        state.PauseTiming();
        freshRunDatabase();
        state.ResumeTiming();
        platform::process::RunResult result =
            platform::process::run(argv, platform::process::Wait::Yes);
        state.PauseTiming();
        if (!result.started || result.exitCode != 0) {
            fail("psql -f " + script.string() + " failed (exit code " +
                 std::to_string(result.exitCode) + ") " + result.error);
        }
        checkRows("psql");
        state.ResumeTiming();
    }
    setRowsCounter(state);
}

// The baseline of the goal: the INSERTs alone.
void BM_PsqlReplay(benchmark::State& state) {
    psqlReplay(state, true, "replay.sql");
}

// Every statement the conversion sent, the reads included: the same round trips as the
// conversion, so the difference to BM_Conversion is what the conversion does besides sending.
void BM_PsqlReplayAll(benchmark::State& state) {
    psqlReplay(state, false, "replay_all.sql");
}

// COPY FROM STDIN of `data` into `table`, in pieces of kCopyChunk bytes.
void copyIn(PGconn* conn, const std::string& table, const std::string& data) {
    // psql's \copy sends lines of its file one by one; larger pieces only save calls.
    constexpr std::size_t kCopyChunk = 1 << 20;
    const std::string statement = "COPY " + table + " FROM STDIN";
    PGresult* result = PQexec(conn, statement.c_str());
    const bool started = PQresultStatus(result) == PGRES_COPY_IN;
    PQclear(result);
    if (!started) {
        fail(statement + ": " + PQerrorMessage(conn));
    }
    for (std::size_t at = 0; at < data.size(); at += kCopyChunk) {
        const std::size_t length = std::min(kCopyChunk, data.size() - at);
        if (PQputCopyData(conn, data.data() + at, static_cast<int>(length)) != 1) {
            fail(statement + ": " + PQerrorMessage(conn));
        }
    }
    if (PQputCopyEnd(conn, nullptr) != 1) {
        fail(statement + ": " + PQerrorMessage(conn));
    }
    bool ok = true;
    while (PGresult* end = PQgetResult(conn)) {
        ok = ok && PQresultStatus(end) == PGRES_COMMAND_OK;
        PQclear(end);
    }
    if (!ok) {
        fail(statement + ": " + PQerrorMessage(conn));
    }
}

// COPY of every target's rows as the first conversion left them, into its tables emptied
// beforehand (untimed); one transaction, with the server's replica role so that neither
// triggers nor foreign keys run, as a loader that trusts its data would. It loads the targets'
// rows from before the conversion too, so it does a little more than the conversion wrote.
void BM_Copy(benchmark::State& state) {
    ensureProduced();
    for (auto _ : state) {
        state.PauseTiming();
        freshRunDatabase();
        sql::Connection connection = connectTo(gRunDb);
        {
            std::string empty = "BEGIN; SET LOCAL session_replication_role = replica;";
            for (const Target& target : gTargets) {
                empty += " DELETE FROM " + target.table + ";";
            }
            execute(connection, empty + " COMMIT;");
        }
        state.ResumeTiming();
        {
            const sql::Connection::Use use(connection);  // handle() is ours for the whole run
            execute(connection, "BEGIN; SET LOCAL session_replication_role = replica;");
            for (std::size_t i = 0; i < gTargets.size(); ++i) {
                copyIn(connection.handle(), gTargets[i].table, gProduced.copyData[i]);
            }
            execute(connection, "COMMIT");
        }
        connection.close();
        state.PauseTiming();
        checkRows("COPY");
        state.ResumeTiming();
    }
    setRowsCounter(state);
}

// The console report, and at the end the three rates (the best run of each) and the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto counter = run.counters.find("rows/s");
            if (run.error_occurred || counter == run.counters.end()) {
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                double& best = best_[run.run_name.function_name];
                best = std::max(best, counter->second.value);
            } else if (run.aggregate_name == "median") {
                median_[run.run_name.function_name] = counter->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!gProduced.done) {
            return;
        }
        std::printf("\nscale %d: %lld legacy records read, %lld rows written or changed by %zu steps "
                    "into %zu tables\n",
                    gScale, gProduced.records, gProduced.totalRows, gSteps.size(),
                    gTargets.size());
        // With --benchmark_report_aggregates_only the single runs are not reported: the
        // medians stand in for the best runs.
        if (best_.empty()) {
            best_ = median_;
            std::printf("(medians of the repetitions)\n");
        }
        const double ours = best_["BM_Conversion"];
        const double psql = best_["BM_PsqlReplay"];
        const double copy = best_["BM_Copy"];
        const double psqlAll = best_["BM_PsqlReplayAll"];
        // A benchmark a filter left out shows "-".
        auto rate = [](double rowsPerSecond) {
            char text[32];
            std::snprintf(text, sizeof text, "%9.0f", rowsPerSecond);
            return rowsPerSecond > 0 ? std::string(text) : std::string("        -");
        };
        std::printf("conversion %s rows/s, psql %s rows/s, COPY %s rows/s\n", rate(ours).c_str(),
                    rate(psql).c_str(), rate(copy).c_str());
        if (psqlAll > 0) {
            std::printf("psql sending every statement of the conversion %9.0f rows/s", psqlAll);
            if (ours > 0) {
                std::printf(" (conversion/that %.2f)", ours / psqlAll);
            }
            std::printf("\n");
        }
        if (ours > 0 && psql > 0) {
            std::printf("conversion/psql %.2f (goal >= 5.00)", ours / psql);
            if (copy > 0) {
                std::printf(", conversion/COPY %.3f", ours / copy);
            }
            std::printf("\n");
        }
        if (!gBestStepSeconds.empty()) {
            std::printf("best conversion by step:");
            for (const int code : gSteps) {
                std::printf(" %d %.2f s", code, gBestStepSeconds[code]);
            }
            std::printf("\n");
        }
        if (gPeakKb > 0) {
            std::printf("conversion memory: peak resident %ld kB, growth during a conversion %ld kB\n",
                        gPeakKb, gGrowthKb);
        }
    }

  private:
    std::map<std::string, double> best_;    // benchmark function -> best rows/s
    std::map<std::string, double> median_;  // benchmark function -> median rows/s
};

// Takes --scale=N (or TAVOLEN_BENCH_SCALE) out of argv before Google Benchmark sees it.
void readScale(int& argc, char** argv) {
    if (const char* env = std::getenv("TAVOLEN_BENCH_SCALE")) {
        gScale = std::atoi(env);
    }
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--scale=", 8) == 0) {
            gScale = std::atoi(argv[i] + 8);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (gScale <= 0 || gScale > host::demo::kMaxScale) {
        fail("the scale must be a number from 1 to " + std::to_string(host::demo::kMaxScale));
    }
}

// The day and time the conversion writes where a record has none: fixed, so that every run
// writes the very same rows (16/08/2012 10:30, as the tests' clock).
class FixedClock final : public platform::calendar::Clock {
  public:
    platform::calendar::DayNumber today() const override {
        return *platform::calendar::dayNumber(2012, 8, 16);
    }
    platform::calendar::TimeNumber now() const override {
        return *platform::calendar::timeNumber(10, 30, 0);
    }
};

// A halt of the conversion ends the benchmark with its text instead of the process.
void haltByThrowing(int code, std::string_view text) {
    fail("the conversion halted (exit code " + std::to_string(code) + "): " + std::string(text));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string suffix = std::to_string(getpid());
    gTemplate = "tavolen_convbench_tpl_" + suffix;
    gRunDb = "tavolen_convbench_" + suffix;
    const fs::path started = fs::current_path();
    int exitCode = 0;
    try {
        readScale(argc, argv);
        benchmark::Initialize(&argc, argv);
        const char* dir = std::getenv("TAVOLEN_BENCH_DIR");
        gKeepFiles = dir != nullptr && *dir;
        gRoot = gKeepFiles ? fs::absolute(dir)
                           : fs::temp_directory_path() / ("tavolen_conversion_bench_" + suffix);
        // The layout of an installation: the working folder beside dados/ (../dados/<name>.tps),
        // the system folder of the profile files apart.
        for (const char* sub : {"work", "dados", "pristine", "system"}) {
            fs::create_directories(gRoot / sub);
        }
        fs::current_path(gRoot / "work");
        setenv("TAVOLEN_SYSTEM_DIR", (gRoot / "system").c_str(), 1);
        platform::process::setHaltHandler(haltByThrowing);
        static const FixedClock fixedClock;
        platform::calendar::setClock(&fixedClock);

        gSteps = conversion::stepCodes();
        prepareLegacyFiles();
        std::fprintf(stderr, "conversion_bench: preparing the template database...\n");
        createTemplate();

        // Each run converts some 200,000 rows in seconds: one iteration per repetition, timed by
        // the wall clock because the server's work is the cost.
        for (auto* b : {benchmark::RegisterBenchmark("BM_Conversion", BM_Conversion),
                        benchmark::RegisterBenchmark("BM_PsqlReplay", BM_PsqlReplay),
                        benchmark::RegisterBenchmark("BM_PsqlReplayAll", BM_PsqlReplayAll),
                        benchmark::RegisterBenchmark("BM_Copy", BM_Copy)}) {
            b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        }
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "conversion_bench: %s\n", e.what());
        exitCode = 1;
    }
    // Nothing of the run stays behind, whatever happened (the legacy files of a kept folder do).
    tav00::disconnect();
    try {
        dropDatabase(gRunDb);
        dropDatabase(gTemplate);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "conversion_bench: %s\n", e.what());
    }
    std::error_code ignored;
    fs::current_path(started, ignored);
    if (!gKeepFiles && !gRoot.empty()) {
        fs::remove_all(gRoot, ignored);
    }
    return exitCode;
}
