// Native record-file driver against a hand-written SQLite loop: reading every record in physical
// order and adding records inside one transaction, on a 20-field declaration, in one process and
// on files of the same layout (the raw loops use tables the driver created). Prints records per
// second for each and the driver/raw ratio; the target is a ratio of at least 0.7. The driver
// reads a file made with page checks (platform/record_file_checksum.h), as it makes every file,
// and once more one made without, which gives what the checks cost. Not a test:
// build a release folder and run it by hand (bench/README.md). The driver is
// platform/record_file_native.cpp.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/record_file.h"
#include "platform/record_file_checksum.h"
#include "platform/record_file_native_internal.h"

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;

// Records per run unless --records=N or TAVOLEN_BENCH_RECORDS says otherwise. The target ratio
// is set for a million; 20,000 gives a quick run in seconds but favours the raw loops less
// predictably (caches hold the whole file).
constexpr std::int64_t kDefaultRecords = 1'000'000;

// Distinct rows of values the loops cycle through (the key field differs in every record).
// Enough that texts vary, few enough that making them costs nothing measurable.
constexpr int kPoolRows = 4096;

std::int64_t gRecords = kDefaultRecords;
fs::path gDir;            // where the benchmark's files live
bool gKeepFiles = false;  // gDir came from TAVOLEN_BENCH_DIR: keep (and reuse) the files

// A mix of the application's field types: 20 fields, about 300 bytes of text per record.
// Decimal sizes are bytes: Dec(4, 2) is a DECIMAL(7,2), 2*4-1 digits.
rf::FileDecl benchDecl() {
    rf::FileDecl decl;
    decl.prefix = "MOVTO";
    decl.fields = {
        rf::Long("ID"),
        rf::Long("CODIGO"),
        rf::Short("QTD"),
        rf::Byte("TIPO"),
        rf::Real("PRECO"),
        rf::Dec("VALOR", 4, 2),
        rf::Dec("DESCONTO", 3, 2),
        rf::Str("NOME", 40),
        rf::Str("FANTASIA", 40),
        rf::Str("CIDADE", 30),
        rf::Str("UF", 2),
        rf::CStr("OBS", 100),
        rf::CStr("EMAIL", 60),
        rf::Date("DATA"),
        rf::Time("HORA"),
        rf::Date("VENCTO"),
        rf::Byte("SITUACAO"),
        rf::Real("PESO"),
        rf::Long("ESTOQUE"),
        rf::Dec("SALDO", 6, 2),
    };
    decl.keys = {{"KEYID", {"ID"}, true, true, false, false},
                 {"KEYNOME", {"NOME"}, false, false, true, false}};
    return decl;
}

const rf::FileDecl& decl() {
    static const rf::FileDecl d = benchDecl();
    return d;
}

// One row of source values in the declaration's field order: what the record buffer is given
// and what the raw loop binds (decimals as their units).
using SourceRow = std::vector<rf::Value>;

const std::vector<SourceRow>& pool() {
    static const std::vector<SourceRow> rows = [] {
        std::vector<SourceRow> out(kPoolRows);
        const char* cities[] = {"São Paulo", "Curitiba", "Belo Horizonte", "Porto Alegre",
                                "Recife",    "Goiânia",  "Florianópolis",  "Salvador"};
        for (int i = 0; i < kPoolRows; ++i) {
            auto n = [](std::int64_t v) { return rf::Value(v); };
            auto dec = [](std::int64_t units, int places) {
                return rf::Value(*platform::Decimal::fromUnits(units, places));
            };
            std::string index = std::to_string(i);
            out[static_cast<std::size_t>(i)] = {
                n(0),  // ID: set per record
                n(i * 7 % 100000),
                n(i % 500 - 100),
                n(i % 256),
                rf::Value(i * 0.25 + 0.1),
                dec(i * 131 % 9999999, 2),
                dec(i % 99999, 2),
                rf::Value("Comércio de Peças " + index + " Ltda"),
                rf::Value("Peças " + index),
                rf::Value(std::string(cities[i % 8])),
                rf::Value(std::string(i % 2 ? "SP" : "PR")),
                rf::Value("Entregar no período da manhã; observação número " + index),
                rf::Value("contato" + index + "@exemplo.com.br"),
                n(80000 + i),
                n(1 + i * 1000 % 8640000),
                n(80030 + i),
                n(i % 3),
                rf::Value(i * 1.5),
                n(i * 13 % 100000),
                dec(i * 977 % 99999999999, 2),
            };
        }
        return out;
    }();
    return rows;
}

// The source value of field `f` in record `i`.
const rf::Value& sourceValue(std::int64_t i, std::size_t f, rf::Value& idSlot) {
    if (f == 0) {
        idSlot = i + 1;
        return idSlot;
    }
    return pool()[static_cast<std::size_t>(i % kPoolRows)][f];
}

[[noreturn]] void die(const std::string& what) {
    throw std::runtime_error(what + ": record-file error " + std::to_string(rf::errorCode()) + " " +
                             rf::errorText() + " (" + rf::driverErrorCode() + " " +
                             rf::driverErrorText() + ")");
}

std::string tablePath(const fs::path& file) {
    return file.string() + "\\!" + decl().prefix;
}

// The table's name in the file, as the driver makes it.
std::string sqlTable() {
    std::string t = decl().prefix;
    for (char& c : t) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return t;
}

std::string columnList() {
    std::string list;
    for (const rf::FieldDecl& f : decl().fields) {
        list += (list.empty() ? "" : ", ") + platform::rf::native::quoteId(f.columnName());
    }
    return list;
}

// An empty record file with the benchmark's table: the layout every loop writes into.
void createEmpty(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(file.string() + suffix);
    }
    rf::RecordFile records(decl(), tablePath(file));
    if (!records.create()) {
        die("create " + file.string());
    }
}

// Adds records [0, count) through the driver, in one transaction.
void driverWrite(rf::RecordFile& records, std::int64_t count) {
    rf::Transaction transaction;
    if (!transaction.begin(10, {&records})) {
        die("begin");
    }
    rf::Record& r = records.record();
    rf::Value id;
    for (std::int64_t i = 0; i < count; ++i) {
        for (std::size_t f = 0; f < decl().fields.size(); ++f) {
            if (!r.setValue(static_cast<int>(f), sourceValue(i, f, id))) {
                die("setValue");
            }
        }
        if (!records.add()) {
            die("add " + std::to_string(i));
        }
    }
    if (!transaction.commit()) {
        die("commit");
    }
}

void sqliteCheck(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

// A connection set up as the driver sets up its own, so that only the per-record work differs:
// no connection mutex (one thread per connection), WAL as the file is, synchronous NORMAL, the
// driver's collation for the case-insensitive key. With SQLite's default serialized mode the
// raw loop would spend a quarter of its time in mutexes and flatter the driver.
// SQLite's own file layer ("unix"), not the page-check layer the driver makes the default: raw
// SQLite reads the reserved bytes as nothing and checks no page.
sqlite3* rawOpen(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, "unix") !=
        SQLITE_OK) {
        throw std::runtime_error("open " + file.string());
    }
    sqliteCheck(db, platform::rf::native::registerCollation(db), "collation");
    sqliteCheck(db, sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr),
                "synchronous");
    return db;
}

// Adds records [0, count) with one prepared INSERT, binding each column from the source values.
void rawWrite(sqlite3* db, std::int64_t count) {
    std::string placeholders;
    for (std::size_t f = 0; f < decl().fields.size(); ++f) {
        placeholders += (f ? ", ?" : "?");
    }
    sqlite3_stmt* insert = nullptr;
    sqliteCheck(db,
                sqlite3_prepare_v2(db,
                                   ("INSERT INTO " + platform::rf::native::quoteId(sqlTable()) +
                                    " (" + columnList() + ") VALUES (" + placeholders + ")")
                                       .c_str(),
                                   -1, &insert, nullptr),
                "prepare insert");
    sqliteCheck(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
    rf::Value id;
    for (std::int64_t i = 0; i < count; ++i) {
        for (std::size_t f = 0; f < decl().fields.size(); ++f) {
            const rf::Value& v = sourceValue(i, f, id);
            int param = static_cast<int>(f) + 1;
            if (const auto* integer = std::get_if<std::int64_t>(&v)) {
                sqlite3_bind_int64(insert, param, *integer);
            } else if (const auto* real = std::get_if<double>(&v)) {
                sqlite3_bind_double(insert, param, *real);
            } else if (const auto* decimal = std::get_if<platform::Decimal>(&v)) {
                sqlite3_bind_int64(insert, param, decimal->units());
            } else {
                const std::string& s = std::get<std::string>(v);
                sqlite3_bind_text(insert, param, s.data(), static_cast<int>(s.size()),
                                  SQLITE_STATIC);
            }
        }
        sqliteCheck(db, sqlite3_step(insert), "insert");
        sqlite3_reset(insert);
    }
    sqliteCheck(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
    sqlite3_finalize(insert);
}

// A file of gRecords records written by the driver (outside any timing). A file left by an
// earlier run in TAVOLEN_BENCH_DIR with the same number of records is reused, so a profiler run
// of the reads sees only the reads.
fs::path makeReadFile(const fs::path& f) {
    if (gKeepFiles && fs::exists(f)) {
        rf::RecordFile existing(decl(), tablePath(f));
        std::optional<std::int64_t> count;
        if (existing.open()) {
            count = existing.records();
        }
        existing.close();
        if (count == gRecords) {
            return f;
        }
    }
    createEmpty(f);
    rf::RecordFile records(decl(), tablePath(f));
    if (!records.open()) {
        die("open for filling");
    }
    driverWrite(records, gRecords);
    records.close();
    return f;
}

// The files the read benchmarks share: with page checks, as the driver makes files, and without.
const fs::path& readFile() {
    static const fs::path file = makeReadFile(gDir / "read.tps");
    return file;
}
const fs::path& uncheckedReadFile() {
    static const fs::path file = [] {
        rf::native::setPageChecksForNewFiles(false);
        fs::path f = makeReadFile(gDir / "read-unchecked.tps");
        rf::native::setPageChecksForNewFiles(true);
        return f;
    }();
    return file;
}

// What the read loops compute from every field, so that no read can be optimised away.
struct Digest {
    std::int64_t integers = 0;
    double reals = 0;
    std::size_t textBytes = 0;
};

void driverRead(benchmark::State& state, const fs::path& file) {
    Digest digest;
    for (auto _ : state) {
        state.PauseTiming();
        rf::RecordFile records(decl(), tablePath(file));
        if (!records.open()) {
            die("open");
        }
        state.ResumeTiming();
        const rf::Record& r = records.record();
        const int fields = static_cast<int>(decl().fields.size());
        std::int64_t read = 0;
        records.setOrder();
        while (records.next()) {
            for (int f = 0; f < fields; ++f) {
                const rf::Value& v = r.value(f);
                if (const auto* integer = std::get_if<std::int64_t>(&v)) {
                    digest.integers += *integer;
                } else if (const auto* real = std::get_if<double>(&v)) {
                    digest.reals += *real;
                } else if (const auto* decimal = std::get_if<platform::Decimal>(&v)) {
                    digest.integers += decimal->units();
                } else {
                    digest.textBytes += std::get<std::string>(v).size();
                }
            }
            ++read;
        }
        if (rf::errorCode() != rf::kRecordNotAvailable || read != gRecords) {
            die("read stopped after " + std::to_string(read));
        }
        state.PauseTiming();
        records.close();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(digest);
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(gRecords),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DriverRead(benchmark::State& state) { driverRead(state, readFile()); }
void BM_DriverReadUnchecked(benchmark::State& state) { driverRead(state, uncheckedReadFile()); }

void BM_RawRead(benchmark::State& state) {
    const fs::path& file = readFile();
    std::vector<int> kinds;  // per column: 0 integer, 1 real, 2 text
    for (const rf::FieldDecl& f : decl().fields) {
        kinds.push_back(f.isText() ? 2 : f.type == rf::FieldType::Real ? 1 : 0);
    }
    Digest digest;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = rawOpen(file);
        state.ResumeTiming();
        sqlite3_stmt* select = nullptr;
        sqliteCheck(
            db,
            sqlite3_prepare_v2(db,
                               ("SELECT rowid, " + columnList() + " FROM " +
                                platform::rf::native::quoteId(sqlTable()) + " ORDER BY rowid")
                                   .c_str(),
                               -1, &select, nullptr),
            "prepare select");
        std::int64_t read = 0;
        int rc;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            for (std::size_t c = 0; c < kinds.size(); ++c) {
                int column = static_cast<int>(c) + 1;
                if (kinds[c] == 0) {
                    digest.integers += sqlite3_column_int64(select, column);
                } else if (kinds[c] == 1) {
                    digest.reals += sqlite3_column_double(select, column);
                } else {
                    const unsigned char* text = sqlite3_column_text(select, column);
                    benchmark::DoNotOptimize(text);
                    digest.textBytes +=
                        static_cast<std::size_t>(sqlite3_column_bytes(select, column));
                }
            }
            ++read;
        }
        sqliteCheck(db, rc, "select");
        sqlite3_finalize(select);
        if (read != gRecords) {
            throw std::runtime_error("raw read " + std::to_string(read));
        }
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(digest);
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(gRecords),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DriverWrite(benchmark::State& state) {
    fs::path file = gDir / "write_driver.tps";
    for (auto _ : state) {
        state.PauseTiming();
        createEmpty(file);
        auto records = std::make_unique<rf::RecordFile>(decl(), tablePath(file));
        if (!records->open()) {
            die("open");
        }
        state.ResumeTiming();
        driverWrite(*records, gRecords);
        state.PauseTiming();
        records->close();
        state.ResumeTiming();
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(gRecords),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RawWrite(benchmark::State& state) {
    fs::path file = gDir / "write_raw.tps";
    for (auto _ : state) {
        state.PauseTiming();
        createEmpty(file);
        sqlite3* db = rawOpen(file);
        state.ResumeTiming();
        rawWrite(db, gRecords);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(gRecords),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

// The console report, and at the end the driver/raw ratio of the best records/s of each pair.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto counter = run.counters.find("records/s");
            if (run.run_type != Run::RT_Iteration || run.error_occurred ||
                counter == run.counters.end()) {
                continue;
            }
            double& best = best_[run.run_name.function_name];
            best = std::max(best, counter->second.value);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nrecords per run: %lld\n", static_cast<long long>(gRecords));
        for (const char* operation : {"Read", "Write"}) {
            double driver = best_["BM_Driver" + std::string(operation)];
            double raw = best_["BM_Raw" + std::string(operation)];
            if (driver > 0 && raw > 0) {
                std::printf(
                    "%-5s driver %10.0f records/s, raw SQLite %10.0f records/s, "
                    "ratio %.2f (target >= 0.70)\n",
                    operation, driver, raw, driver / raw);
            }
        }
        const double checked = best_["BM_DriverRead"];
        const double unchecked = best_["BM_DriverReadUnchecked"];
        if (checked > 0 && unchecked > 0) {
            std::printf("Read  without page checks %10.0f records/s: the checks cost %.1f %%\n",
                        unchecked, 100.0 * (1.0 - checked / unchecked));
        }
    }

  private:
    std::map<std::string, double> best_;  // benchmark function -> best records/s
};

// Takes --records=N (or TAVOLEN_BENCH_RECORDS) out of argv before Google Benchmark sees it.
void readRecordCount(int& argc, char** argv) {
    if (const char* env = std::getenv("TAVOLEN_BENCH_RECORDS")) {
        gRecords = std::atoll(env);
    }
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) {
            gRecords = std::atoll(argv[i] + 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (gRecords <= 0) {
        throw std::runtime_error("the record count must be a positive number");
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        readRecordCount(argc, argv);
        benchmark::Initialize(&argc, argv);
        const char* dir = std::getenv("TAVOLEN_BENCH_DIR");
        gDir = dir != nullptr && *dir
                   ? fs::path(dir)
                   : fs::temp_directory_path() / ("tavolen_rf_bench_" + std::to_string(getpid()));
        gKeepFiles = dir != nullptr && *dir;
        fs::create_directories(gDir);
        // Each run of a million records takes seconds: one iteration per repetition, timed by
        // the wall clock because the file system is part of the cost.
        for (auto* b : {benchmark::RegisterBenchmark("BM_DriverRead", BM_DriverRead),
                        benchmark::RegisterBenchmark("BM_DriverReadUnchecked",
                                                     BM_DriverReadUnchecked),
                        benchmark::RegisterBenchmark("BM_RawRead", BM_RawRead),
                        benchmark::RegisterBenchmark("BM_DriverWrite", BM_DriverWrite),
                        benchmark::RegisterBenchmark("BM_RawWrite", BM_RawWrite)}) {
            b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        }
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        if (!gKeepFiles) {
            fs::remove_all(gDir);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "record_file_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
