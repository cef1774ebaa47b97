// Demo data of the earlier, file-based generation: every legacy record file the conversion reads,
// filled deterministically from a seed, and the rows of the application database those records
// refer to (clients, vehicles, the company, ...). Used by `tavolen demo legacy`, the conversion
// tests and the benchmarks. It never opens a database: the rows come back as an SQL script.
// The declarations are main/legacy/legacy_files.h; the command line is host/demo_command.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace host::demo {

// How many records of each kind a scale asks for. Every count is its scale-1 value times the
// scale, so a benchmark at scale 100 converts a hundred times the work of scale 1. Ids run from
// 1 to the count (service orders from kFirstServiceOrder), so a reference is dangling exactly
// when it names an id above the count.
struct LegacyPlan {
    int scale = 0;
    // Legacy record files.
    int groups = 0;         // GRU
    int sellers = 0;        // VEN
    int partners = 0;       // SOC
    int paymentForms = 0;   // FORPAG (PRA holds their instalments)
    int priceLists = 0;     // PAUTA
    int itemsPerList = 0;   // PAUXPRO records per price list (a few stray or repeated)
    int loads = 0;          // CAR
    int notes = 0;          // NF (NFD holds one to five items per note)
    int carriers = 0;       // TRA
    int taxSituations = 0;  // ST (STI holds three states per situation)
    int serviceOrders = 0;  // OS (OSDET holds up to five lines per order)
    int technicians = 0;    // TEC
    int cashEntries = 0;    // LANOLD
    int sectors = 0;        // PCPSETOR_OLD
    // Rows of the application database (legacyDatabaseSql).
    int clients = 0;         // tavolen.clientes
    int drivers = 0;         // tavolen.motorista
    int vehicles = 0;        // tavolen.veiculo
    int suppliers = 0;       // tavolen.fornecedores present before the carriers are converted
    int requisitions = 0;    // tavolen.osreq
    int municipalities = 0;  // gestao.municipio (a fixed list, not scaled)
    int tes = 0;             // tavolen.tes (fixed)
    int payables = 0;        // tavolen.ctp of kDemoCompany
    int otherPayables = 0;   // tavolen.ctp of kOtherCompany, after those of kDemoCompany
    int entries = 0;         // tavolen.entradas (their items and stock movements vary)
    // Rows a database in use already holds before the conversion (fixed lists, not scaled), so
    // that the steps writing into these tables move the legacy ids past them.
    int collaborators = 0;       // tavolen.colaborador, largest id 1000
    int databaseSituations = 0;  // gestao.st of kOtherCompany (and a few gestao.sticms)
    int databaseNotes = 0;       // gestao.nf, without items
    int databaseOrders = 0;      // gestao.os, ids and numbers below kFirstServiceOrder
};

// The company the demo data belongs to (head office), and a branch of it.
inline constexpr int kDemoCompany = 1;
inline constexpr int kDemoBranch = 2;
// Another company of the same database, its own head office. Some rows that exist before the
// conversion and some payables are its, so that the steps' handling of companies shows.
inline constexpr int kOtherCompany = 3;
// Legacy service orders are numbered from here, as real installations numbered them.
inline constexpr int kFirstServiceOrder = 1500;
// Largest scale accepted: ids and counts stay far inside a LONG, and a scale-10000 run already
// writes some fifteen million records.
inline constexpr int kMaxScale = 10000;

// The counts of `scale` (0 gives every count 0 except the fixed lists). Precondition:
// 0 <= scale <= kMaxScale.
LegacyPlan legacyPlan(int scale);

// What was written into one legacy file.
struct LegacyFileSummary {
    std::string prefix;        // "GRU"
    std::string fileName;      // "grupo.tps"
    std::int64_t records = 0;  // records written
    // References that name, on purpose, a record that does not exist (a partner of an unknown
    // client, an item of a missing note, ...). Zero and negative ids mean "none" and are not
    // counted.
    std::int64_t dangling = 0;
};

// Writes every legacy file of legacy::legacyFiles() into `dir` (created when missing) under
// its default name ("grupo.tps", ...), each with its declaration and one record-file
// transaction. The contents depend only on `scale` and `seed`: the same pair gives the same
// records on every machine, a different seed different ones. Besides ordinary records the
// files hold, on purpose, a few of everything the conversion must cope with: dangling
// references, blank texts, texts of the full field width, accented names and apostrophes, zero
// dates and times, negative amounts, reserved-number placeholders among the notes, and so on.
//
// All files are written into a fresh folder inside `dir` and moved into place only when every
// one of them is complete, replacing files of the same names; on failure returns false with
// the reason in *error (when given) and `dir` keeps what it held. *summary (when given)
// receives one entry per file, in legacyFiles() order, on success.
bool generateLegacy(const std::filesystem::path& dir, int scale, std::uint64_t seed,
                    std::string* error = nullptr,
                    std::vector<LegacyFileSummary>* summary = nullptr);

// The SQL script that puts into the application database what the generated legacy records
// refer to and the conversion reads: municipalities, the company, its branch and another
// company, the system parameter record, clients, drivers and vehicles, suppliers, TES codes,
// the notes' tax lines (tavolen.nfimp), requisitions, orders, service lines, payables of both
// companies, purchase entries with the stock movements of their items (gestao.estmovto, origin
// 'EN', cod_tes still holding the entry's TES id); and rows a database in use holds before the
// conversion: collaborators, tax situations, fiscal notes and service orders (see LegacyPlan).
// Ids are explicit, existing rows are kept (ON CONFLICT DO NOTHING) and sequences are moved
// past them; the data version of tavolen.tavolenp is never touched. One transaction that psql
// loads as well as a single libpq call; deterministic like generateLegacy() for the same scale
// and seed. Expects the schema of db/schema.sql.
std::string legacyDatabaseSql(int scale, std::uint64_t seed);

}  // namespace host::demo
