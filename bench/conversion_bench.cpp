// The legacy data conversion of groups, sellers and partners (steps 482, 483, 484) against ways
// of loading the same rows without it: the INSERT statements it sent, replayed by `psql` (one
// transaction per step, as the conversion has), and COPY of the rows it wrote; rows per second
// of each, conversion/psql (goal: at least 1.0) and conversion/COPY. Two more figures explain
// the gap: psql sending every statement the conversion sent, and the INSERTs pipelined.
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
#include "platform/process.h"
#include "platform/sql.h"
#include "support/tav00/tav00.h"

namespace {

namespace fs = std::filesystem;
namespace sql = platform::sql;

// Scale of the generated legacy data unless --scale=N or TAVOLEN_BENCH_SCALE says otherwise.
// A scale holds 50 groups, 20 sellers and 30 partners (a few of them of unknown clients, which
// the conversion skips): 2000 gives the 200,000 records the goal is set for, some 198,500 rows.
// Generating them takes about a minute (every legacy file is written, the other ones are then
// removed); --scale=100 is a quick run of seconds.
constexpr int kDefaultScale = 2000;
constexpr std::uint64_t kSeed = 1;

// The steps converted, in the order the version update runs them.
constexpr int kSteps[] = {482, 483, 484};

// The target tables with their serial keys: what COPY loads and what the row counts read.
struct Target {
    const char* table;
    const char* key;
    const char* prefix;  // the legacy file it comes from
};
constexpr Target kTargets[] = {
    {"gestao.grupo", "id_grupo", "GRU"},
    {"gestao.vendedor", "id_vendedor", "VEN"},
    {"gestao.socios", "id_socio", "SOC"},
};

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
    std::vector<long long> rows;          // per target, rows written
    long long totalRows = 0;              // the sum of `rows`
};
Produced gProduced;

// Seconds of each step of the best conversion run, for the summary.
std::map<int, double> gBestStepSeconds;
double gBestConversion = 0;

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

// Rows of each target in gRunDb.
std::vector<long long> countRows() {
    sql::Connection connection = connectTo(gRunDb);
    std::vector<long long> counts;
    for (const Target& target : kTargets) {
        counts.push_back(std::atoll(
            connection.QUERYSQL("SELECT count(*) FROM " + std::string(target.table)).c_str()));
    }
    return counts;
}

// A run that loaded anything other than what the first conversion wrote is not comparable.
void checkRows(const char* what) {
    std::vector<long long> counts = countRows();
    if (counts != gProduced.rows) {
        std::string text = std::string(what) + " left";
        for (std::size_t i = 0; i < counts.size(); ++i) {
            text += " " + std::to_string(counts[i]) + " rows in " + kTargets[i].table +
                    " (conversion: " + std::to_string(gProduced.rows[i]) + ")";
        }
        fail(text);
    }
}

// ---- Legacy files -------------------------------------------------------------------------------

// The legacy files of the three steps in gRoot/dados, generated unless a kept folder already
// holds them at this scale. The other legacy files are removed: nothing here reads them, and at
// the default scale they fill half a gigabyte.
void prepareLegacyFiles() {
    const fs::path dados = gRoot / "dados";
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
    for (const host::demo::LegacyFileSummary& file : summary) {
        const bool used = std::any_of(std::begin(kTargets), std::end(kTargets),
                                      [&](const Target& t) { return file.prefix == t.prefix; });
        if (!used) {
            fs::remove(dados / file.fileName);
        }
    }
    std::ofstream(stamp) << wanted;
}

// ---- The ways of loading -----------------------------------------------------------------------

// COPY text of every target's rows, read from gRunDb after a conversion.
std::vector<std::string> dumpCopyData() {
    sql::Connection connection = connectTo(gRunDb);
    std::vector<std::string> data;
    for (const Target& target : kTargets) {
        const std::string statement = "COPY " + std::string(target.table) + " TO STDOUT";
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

// One conversion of the three steps on gRunDb, as `tavolen migrate --step 482 --step 483
// --step 484` runs it: tav00's connection, the terminal's ui (the wait window paints nowhere)
// and migrate's progress line on a terminal (drawn into a discarded stream here). Every
// statement sent is recorded in *statements. Returns the seconds of each step.
std::map<int, double> convert(std::vector<std::string>* statements) {
    using Clock = std::chrono::steady_clock;
    std::map<int, double> seconds;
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
        Observers(std::vector<std::string>* statements, host::ProgressReport& report) {
            tav00::setStatementObserver(
                [statements](std::string_view statement) { statements->emplace_back(statement); });
            conversion::setProgressObserver([&report](std::string_view caption, long records) {
                report.update(caption, records);
            });
        }
        ~Observers() {
            conversion::setProgressObserver({});
            tav00::setStatementObserver({});
        }
        Observers(const Observers&) = delete;
        Observers& operator=(const Observers&) = delete;
    } observers(statements, report);
    for (int code : kSteps) {
        Clock::time_point start = Clock::now();
        conversion::CONVERTEDADOS(code);
        report.finish();
        seconds[code] = std::chrono::duration<double>(Clock::now() - start).count();
    }
    tav00::disconnect();
    return seconds;
}

// True for the statements that put rows in: each step's "BEGIN;", its INSERTs, its sequence
// reset and its "COMMIT;". The others (the guards, the largest-id queries and the partners'
// client lookups) only read.
bool loads(const std::string& statement) {
    return statement.starts_with("BEGIN") || statement.starts_with("INSERT ") ||
           statement.starts_with("SELECT setval(") || statement.starts_with("COMMIT");
}

// A psql script of the first conversion's statements, each ending with ';' (the sellers' are
// sent without one) on a line of its own: with `loadsOnly` those that put rows in, otherwise
// every statement sent, in order.
std::string replayScript(bool loadsOnly) {
    std::string script;
    for (const std::string& statement : gProduced.statements) {
        if (loadsOnly && !loads(statement)) {
            continue;
        }
        script += statement;
        if (!statement.ends_with(';')) {
            script += ';';
        }
        script += '\n';
    }
    return script;
}

// Keeps what the first conversion of the process sent and wrote (gRunDb holds its rows).
void adopt(std::vector<std::string> statements) {
    gProduced.statements = std::move(statements);
    gProduced.rows = countRows();
    gProduced.copyData = dumpCopyData();
    gProduced.totalRows = 0;
    for (long long rows : gProduced.rows) {
        gProduced.totalRows += rows;
    }
    if (gProduced.totalRows == 0) {
        fail("the conversion wrote no rows");
    }
    gProduced.done = true;
}

// Runs the conversion once, untimed, when no benchmark of it has (a filter left it out).
void ensureProduced() {
    if (gProduced.done) {
        return;
    }
    freshRunDatabase();
    std::vector<std::string> statements;
    convert(&statements);
    adopt(std::move(statements));
}

void setRowsCounter(benchmark::State& state) {
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(gProduced.totalRows),
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rows"] = static_cast<double>(gProduced.totalRows);
}

void BM_Conversion(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        freshRunDatabase();
        std::vector<std::string> statements;
        statements.reserve(gProduced.done ? gProduced.statements.size() : 0);
        state.ResumeTiming();
        std::map<int, double> seconds = convert(&statements);
        state.PauseTiming();
        double total = 0;
        for (const auto& [code, s] : seconds) {
            total += s;
        }
        if (!gProduced.done) {
            adopt(std::move(statements));
        } else {
            checkRows("a conversion");
        }
        if (gBestConversion == 0 || total < gBestConversion) {
            gBestConversion = total;
            gBestStepSeconds = seconds;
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

// The statements that put rows in, sent the way a conversion could send them: in libpq's
// pipeline mode, kPipelineBatch statements at a time before their results are read, so the
// server never waits for the client between rows. Not the conversion: the figure says what it
// would reach if it stopped waiting for every row's answer (bench/README.md).
void BM_PipelineReplay(benchmark::State& state) {
    // Enough statements per batch that the round trip is paid once for hundreds of rows, few
    // enough that their results (a few dozen bytes each) never fill the socket while the batch
    // is being written, which would stall both ends of a blocking connection.
    constexpr std::size_t kPipelineBatch = 500;
    ensureProduced();
    std::vector<const std::string*> statements;
    for (const std::string& statement : gProduced.statements) {
        if (loads(statement)) {
            statements.push_back(&statement);
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        freshRunDatabase();
        state.ResumeTiming();
        sql::Connection connection = connectTo(gRunDb);
        const sql::Connection::Use use(connection);  // handle() is ours for the whole run
        PGconn* conn = connection.handle();
        if (PQenterPipelineMode(conn) != 1) {
            fail(std::string("pipeline mode: ") + PQerrorMessage(conn));
        }
        for (std::size_t at = 0; at < statements.size(); at += kPipelineBatch) {
            const std::size_t end = std::min(statements.size(), at + kPipelineBatch);
            for (std::size_t i = at; i < end; ++i) {
                if (PQsendQueryParams(conn, statements[i]->c_str(), 0, nullptr, nullptr, nullptr,
                                      nullptr, 0) != 1) {
                    fail(std::string("pipeline: ") + PQerrorMessage(conn));
                }
            }
            if (PQpipelineSync(conn) != 1) {
                fail(std::string("pipeline sync: ") + PQerrorMessage(conn));
            }
            // Each statement's result is followed by a null; the batch ends with the sync.
            for (std::size_t i = at;;) {
                PGresult* result = PQgetResult(conn);
                if (result == nullptr) {
                    if (PQstatus(conn) == CONNECTION_BAD) {
                        fail(std::string("pipeline: ") + PQerrorMessage(conn));
                    }
                    continue;
                }
                const ExecStatusType status = PQresultStatus(result);
                PQclear(result);
                if (status == PGRES_PIPELINE_SYNC) {
                    break;
                }
                if ((status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) || i >= end) {
                    fail("pipeline: " + statements[std::min(i, end - 1)]->substr(0, 200) + ": " +
                         PQerrorMessage(conn));
                }
                ++i;
            }
        }
        PQexitPipelineMode(conn);
        connection.close();
        state.PauseTiming();
        checkRows("the pipelined statements");
        state.ResumeTiming();
    }
    setRowsCounter(state);
}

void BM_Copy(benchmark::State& state) {
    ensureProduced();
    for (auto _ : state) {
        state.PauseTiming();
        freshRunDatabase();
        state.ResumeTiming();
        // One transaction per step, as the conversion and the replay have, with its reset.
        sql::Connection connection = connectTo(gRunDb);
        const sql::Connection::Use use(connection);  // handle() is ours for the whole run
        for (std::size_t i = 0; i < std::size(kTargets); ++i) {
            const std::string table = kTargets[i].table;
            const std::string key = kTargets[i].key;
            execute(connection, "BEGIN");
            copyIn(connection.handle(), table, gProduced.copyData[i]);
            execute(connection, "SELECT setval('" + table + "_" + key + "_seq', (SELECT MAX(" +
                                    key + ") FROM " + table + "), true)");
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
        std::printf("\nscale %d: %lld rows (", gScale, gProduced.totalRows);
        for (std::size_t i = 0; i < gProduced.rows.size(); ++i) {
            std::printf("%s%s %lld", i ? ", " : "", kTargets[i].table, gProduced.rows[i]);
        }
        std::printf(")\n");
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
            std::printf("conversion/psql %.2f (goal >= 1.00)", ours / psql);
            if (copy > 0) {
                std::printf(", conversion/COPY %.3f", ours / copy);
            }
            std::printf("\n");
        }
        if (const double pipelined = best_["BM_PipelineReplay"]; pipelined > 0) {
            std::printf("the same INSERTs pipelined %9.0f rows/s", pipelined);
            if (psql > 0) {
                std::printf(" (%.2f x psql)", pipelined / psql);
            }
            std::printf("\n");
        }
        if (!gBestStepSeconds.empty()) {
            std::printf("best conversion by step:");
            for (std::size_t i = 0; i < std::size(kSteps); ++i) {
                const int code = kSteps[i];
                const double s = gBestStepSeconds[code];
                std::printf(" %d %.2f s (%.0f rows/s)", code, s,
                            s > 0 ? static_cast<double>(gProduced.rows[i]) / s : 0.0);
            }
            std::printf("\n");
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
        for (const char* sub : {"work", "dados", "system"}) {
            fs::create_directories(gRoot / sub);
        }
        fs::current_path(gRoot / "work");
        setenv("TAVOLEN_SYSTEM_DIR", (gRoot / "system").c_str(), 1);
        platform::process::setHaltHandler(haltByThrowing);

        prepareLegacyFiles();
        std::fprintf(stderr, "conversion_bench: preparing the template database...\n");
        createTemplate();

        // Each run converts some 200,000 rows in seconds: one iteration per repetition, timed by
        // the wall clock because the server's work is the cost.
        for (auto* b : {benchmark::RegisterBenchmark("BM_Conversion", BM_Conversion),
                        benchmark::RegisterBenchmark("BM_PsqlReplay", BM_PsqlReplay),
                        benchmark::RegisterBenchmark("BM_PsqlReplayAll", BM_PsqlReplayAll),
                        benchmark::RegisterBenchmark("BM_PipelineReplay", BM_PipelineReplay),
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
