// Tests of the demo legacy data: host::demo::generateLegacy() read back through the record-file
// API and `tavolen rf dump`, the `tavolen demo legacy` command line (host::runDemo), and the SQL
// script of the database rows loaded into a private database. What the conversion steps make of
// the data is tested with the steps (tests/main/steps/).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/demo_command.h"
#include "host/demo_legacy.h"
#include "host/rf_command.h"
#include "main/legacy/legacy_files.h"
#include "platform/calendar.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/test_database.h"

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace demo = host::demo;

// Reads the whole file as raw bytes so that contents can be compared before and after a run; a
// file that cannot be opened gives an empty string.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every record of one legacy file of `dir`, read with the file's declaration.
std::vector<rf::Record> readRecords(const fs::path& dir, const legacy::LegacyFile& file) {
    // Starts empty; if the open or the first positioning fails, the loop below never runs and the
    // caller gets no records.
    std::vector<rf::Record> records;
    // The path is the file's name plus ".tps", the same name generateLegacy reports in its summary
    // (checked in EveryLegacyFileOpensWithItsDeclaration).
    rf::RecordFile opened(file.declaration(),
                          (dir / (std::string(file.fileName()) + ".tps")).string());
    // Read-only and deny-none, so reading never locks the file against another reader; EXPECT
    // rather than ASSERT lets the function still return its (empty) list.
    EXPECT_TRUE(opened.open(rf::kReadOnly | rf::kDenyNone))
        << file.prefix << ": error " << rf::errorCode();
    // setOrder positions the file for reading; the loop then copies records until next() fails,
    // and the assignment inside the condition stops it at the first failure.
    bool more = opened.setOrder();
    while (more && (more = opened.next())) {
        records.push_back(opened.record());
    }
    // The only accepted reason to stop is "record not available", the end of the file; any other
    // error code, including one left by a failed open or setOrder, fails the test.
    EXPECT_EQ(rf::errorCode(), rf::kRecordNotAvailable) << file.prefix;
    opened.close();
    return records;
}

// `tavolen rf dump` of every legacy file of `dir`, by prefix.
std::map<std::string, std::string> dumpAll(const fs::path& dir) {
    // Keyed by prefix so that dumps of the same legacy file from different folders can be compared
    // directly.
    std::map<std::string, std::string> dumps;
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        std::ostringstream out;
        std::ostringstream err;
        const fs::path path = dir / (std::string(file.fileName()) + ".tps");
        // Runs the dump command in-process with string streams instead of a subprocess; a nonzero
        // result means the file could not be dumped, and the error text goes into the failure
        // message.
        EXPECT_EQ(host::runRf({"dump", path.string()}, out, err), 0) << err.str();
        dumps[std::string(file.prefix)] = out.str();
    }
    return dumps;
}

// A private folder per test.
class DemoLegacyTest : public ::testing::Test {
  protected:
    // The folder name joins the process id and the test name, so parallel test processes and
    // different tests never share a folder.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tavolen_demo_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left behind by an earlier run that stopped before TearDown.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Generates into dir_/name and returns the summary; fails the test on error.
    std::vector<demo::LegacyFileSummary> generate(const std::string& name, int scale,
                                                  std::uint64_t seed) {
        std::string error;
        std::vector<demo::LegacyFileSummary> summary;
        // EXPECT, not ASSERT: a failed generation still returns the summary (possibly empty), and
        // the size checks of the callers then report the failure.
        EXPECT_TRUE(demo::generateLegacy(dir_ / name, scale, seed, &error, &summary)) << error;
        return summary;
    }

    fs::path dir_;
};

TEST_F(DemoLegacyTest, SameSeedGivesTheSameRecordsAndAnotherSeedOthers) {
    // The first two runs use the same seed 7 in different folders; the third uses seed 8.
    auto first = generate("a", 1, 7);
    auto again = generate("b", 1, 7);
    auto other = generate("c", 1, 8);
    const auto a = dumpAll(dir_ / "a");
    const auto b = dumpAll(dir_ / "b");
    const auto c = dumpAll(dir_ / "c");
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        SCOPED_TRACE(std::string(file.prefix));
        const std::string prefix(file.prefix);
        // Same seed, same bytes in every dump.
        EXPECT_EQ(a.at(prefix), b.at(prefix));
        // Holds for every file, so each legacy file has to draw at least one value from the seed.
        EXPECT_NE(a.at(prefix), c.at(prefix));
        // A dump of only its header row would make the comparisons above empty.
        EXPECT_GT(std::count(a.at(prefix).begin(), a.at(prefix).end(), '\n'), 3);
    }
    // The summaries must match too, including how many dangling references each file holds, not
    // only the records.
    ASSERT_EQ(first.size(), again.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].records, again[i].records) << first[i].prefix;
        EXPECT_EQ(first[i].dangling, again[i].dangling) << first[i].prefix;
    }
}

TEST_F(DemoLegacyTest, EveryLegacyFileOpensWithItsDeclaration) {
    const auto summary = generate("dados", 1, 1);
    const auto files = legacy::legacyFiles();
    // The summary has one entry per legacy file, in the order of legacyFiles(), which lets the
    // loop pair them by index.
    ASSERT_EQ(summary.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const legacy::LegacyFile& file = files[i];
        SCOPED_TRACE(std::string(file.prefix));
        EXPECT_EQ(summary[i].prefix, file.prefix);
        EXPECT_EQ(summary[i].fileName, std::string(file.fileName()) + ".tps");
        // Opened the way the conversion opens it: shared, under its declaration.
        rf::RecordFile opened(file.declaration(), (dir_ / "dados" / summary[i].fileName).string());
        // ASSERT stops here, because the record count below means nothing on a file that did not
        // open.
        ASSERT_TRUE(opened.open(rf::kShared)) << "error " << rf::errorCode();
        // The count reported by generateLegacy must be the count the file itself holds.
        EXPECT_EQ(opened.records(), summary[i].records);
        // At scale 1, no file may be empty, otherwise the checks that follow would pass vacuously.
        EXPECT_GT(summary[i].records, 0);
        opened.close();
    }
    // Nothing else is left in the folder (the working folder is gone).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "dados"), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(files.size()));
}

// A reference field and what it must name: records of another legacy file (by its key field)
// or ids 1..count of the database rows of the plan.
struct ReferenceRule {
    std::string prefix;  // the file holding the reference
    // An integer field; values of zero or below count as no reference.
    std::string field;
    std::string targetPrefix;                           // "" when the target is database rows
    std::string targetField;                            // the id field of the target file
    // Called only when targetPrefix is empty; left empty for file targets.
    std::function<int(const demo::LegacyPlan&)> count;  // database rows: how many ids exist
};

// Every reference that names no existing target counts as dangling; the total per file must equal
// what the summary reports, and no reference-holding file may lack one.
TEST_F(DemoLegacyTest, ReferencesResolveExceptTheDanglingOnesCounted) {
    // The plan at scale 1 gives the database row counts that the generation below at scale 1
    // refers to.
    const demo::LegacyPlan plan = demo::legacyPlan(1);
    const auto summary = generate("dados", 1, 3);
    const std::vector<ReferenceRule> rules = {
        {"GRU", "ID_VENDEDOR", "VEN", "ID", {}},
        {"VEN", "ID_SUPERVISOR", "VEN", "ID", {}},
        {"VEN", "ID_MUNICIPIO", "", "", [](const demo::LegacyPlan& p) { return p.municipalities; }},
        {"SOC", "ID_CLIENTE", "", "", [](const demo::LegacyPlan& p) { return p.clients; }},
        {"PRA", "ID", "FORPAG", "ID", {}},
        {"PAUXPRO", "ID_PAUTA", "PAUTA", "ID", {}},
        {"CAR", "ID_TRANSPORTADOR", "TRA", "ID", {}},
        {"CAR", "ID_VEICULO", "", "", [](const demo::LegacyPlan& p) { return p.vehicles; }},
        {"NF", "IDCLIENTE", "", "", [](const demo::LegacyPlan& p) { return p.clients; }},
        {"NF", "IDTRANS", "TRA", "ID", {}},
        {"NF", "FORMAP", "FORPAG", "ID", {}},
        {"NFD", "ID_NF", "NF", "ID", {}},
        {"NFD", "ID_ST", "ST", "ID", {}},
        {"NFD", "ID_TES", "", "", [](const demo::LegacyPlan& p) { return p.tes; }},
        {"STI", "IDST", "ST", "ID", {}},
        {"OS", "ID_CLIENTE", "", "", [](const demo::LegacyPlan& p) { return p.clients; }},
        {"OS", "ID_TECNICO", "TEC", "ID", {}},
        {"OS", "FORMA_PAG", "FORPAG", "ID", {}},
        {"OSDET", "NUMERO_OS", "OS", "NUMERO", {}},
        {"OSDET", "ID_OSREQ", "", "", [](const demo::LegacyPlan& p) { return p.requisitions; }},
        {"LANOLD", "ID_LANCTO_VINCULADO", "LANOLD", "ID", {}},
    };

    // Every file is read once and shared by all rules, since several rules point at the same
    // targets.
    std::map<std::string, std::vector<rf::Record>> records;
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        records.emplace(std::string(file.prefix), readRecords(dir_ / "dados", file));
    }
    // Dangling references summed per file over all of its rules; for example, NF adds up its
    // misses on IDCLIENTE, IDTRANS and FORMAP.
    std::map<std::string, std::int64_t> found;
    for (const ReferenceRule& rule : rules) {
        SCOPED_TRACE(rule.prefix + ":" + rule.field);
        std::set<std::int64_t> ids;
        // Database targets have no legacy file: the valid ids are 1 through the plan's count,
        // which the SQL script creates (see ScriptLoadsTheRowsTheRecordsReferTo).
        if (rule.targetPrefix.empty()) {
            for (int id = 1; id <= rule.count(plan); ++id) {
                ids.insert(id);
            }
        } else {
            // File targets: the valid ids are the key values the target file actually holds.
            for (const rf::Record& target : records.at(rule.targetPrefix)) {
                ids.insert(target.integer(rule.targetField));
            }
            // An empty target would make every reference dangling and the count check meaningless.
            EXPECT_FALSE(ids.empty());
        }
        // References that are set for this rule; each rule has to be exercised by at least one
        // record.
        std::int64_t set = 0;
        for (const rf::Record& record : records.at(rule.prefix)) {
            const std::int64_t id = record.integer(rule.field);
            if (id > 0) {  // zero and negative ids mean "none"
                ++set;
                // Adds 1 only when the id is not among the valid ones.
                found[rule.prefix] += ids.count(id) == 0 ? 1 : 0;
            }
        }
        EXPECT_GT(set, 0) << "no reference set at all";
    }
    // operator[] yields 0 for files with no rule, so their summaries must also report 0 dangling
    // references.
    for (const demo::LegacyFileSummary& file : summary) {
        SCOPED_TRACE(file.prefix);
        EXPECT_EQ(found[file.prefix], file.dangling);
        // A few on purpose, never enough to hide the ordinary records.
        EXPECT_LE(file.dangling * 10, file.records);
    }
    // Each of these files holds references, and at least one of them has to dangle, so the
    // conversion's handling of a missing target is exercised for each.
    for (const char* prefix : {"GRU", "VEN", "SOC", "PRA", "PAUXPRO", "CAR", "NF", "NFD", "STI",
                               "OS", "OSDET", "LANOLD"}) {
        EXPECT_GT(found[prefix], 0) << prefix << " has no dangling reference";
    }
}

// One kind of odd value the conversion must cope with, and how to recognise it in a record.
struct OddValue {
    std::string prefix;
    // Text used only in the failure message.
    std::string what;
    // True when a record shows this odd value; at least one record of the file must satisfy it.
    std::function<bool(const rf::Record&)> holds;
};

// The field's text as platform::text::clip returns it; the blank checks rely on this being empty
// when the stored text is blank.
std::string clipped(const rf::Record& r, const char* field) {
    return platform::text::clip(r.text(field));
}

// platform::text::length of the clipped text; the width checks below compare it with exact sizes
// such as 40 or 999.
std::size_t characters(const rf::Record& r, const char* field) {
    return platform::text::length(clipped(r, field));
}

// Any byte with its high bit set; masking with 0x80 gives the same answer whether char is signed
// or unsigned, and in UTF-8 every byte of an accented letter has that bit set.
bool hasNonAscii(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c & 0x80) != 0; });
}

// Looks at the raw text, without clipping, for an apostrophe, which SQL text must escape.
bool hasQuote(const rf::Record& r, const char* field) {
    return r.text(field).find('\'') != std::string::npos;
}

// A catalogue of values the generator must put in on purpose; the test fails for each kind that no
// record of its file shows.
TEST_F(DemoLegacyTest, OddValuesAreThereOnPurpose) {
    generate("dados", 1, 11);
    // Dates are stored as day numbers in integer fields; the dates used here are valid, so the
    // optional is always set.
    const auto day = [](int y, int m, int d) { return *platform::calendar::dayNumber(y, m, d); };
    // Each entry is checked with any_of: a single record showing the value is enough.
    const std::vector<OddValue> odd = {
        {"GRU", "a blank name", [](const rf::Record& r) { return clipped(r, "NOME").empty(); }},
        {"GRU", "a name of the full width",
         [](const rf::Record& r) { return characters(r, "NOME") == 40; }},
        {"GRU", "no date", [](const rf::Record& r) { return r.integer("DA") == 0; }},
        {"GRU", "a date without a time",
         [](const rf::Record& r) { return r.integer("DA") != 0 && r.integer("HA") == 0; }},
        {"GRU", "a negative surcharge",
         [](const rf::Record& r) { return r.decimal("SOBRE_PRECO").units() < 0; }},
        {"VEN", "additional data of 999 characters",
         [](const rf::Record& r) { return characters(r, "DADOS_ADICIONAIS") == 999; }},
        {"VEN", "no supervisor",
         [](const rf::Record& r) { return r.integer("ID_SUPERVISOR") == 0; }},
        {"VEN", "a supervisor", [](const rf::Record& r) { return r.integer("ID_SUPERVISOR") > 0; }},
        {"VEN", "an apostrophe in the name",
         [](const rf::Record& r) { return r.text("NOME").find('\'') != std::string::npos; }},
        {"VEN", "supervisor payment \"0\"",
         [](const rf::Record& r) { return r.text("FORMA_PAG_SUPER") == "0"; }},
        {"FORPAG", "cash", [](const rf::Record& r) { return r.integer("PAGTO_AVISTA") == 1; }},
        {"FORPAG", "cash flag 2",
         [](const rf::Record& r) { return r.integer("PAGTO_AVISTA") == 2; }},
        {"FORPAG", "negative ICMS days",
         [](const rf::Record& r) { return r.integer("DIAS_ICMS_ANT") < 0; }},
        {"PAUTA", "a number of the full width",
         [](const rf::Record& r) { return characters(r, "NUM_PAUTA") == 10; }},
        {"CAR", "an observation of 499 characters",
         [](const rf::Record& r) { return characters(r, "OBS") == 499; }},
        {"CAR", "no vehicle", [](const rf::Record& r) { return r.integer("ID_VEICULO") == 0; }},
        {"NF", "a reserved-number placeholder",
         [](const rf::Record& r) {
             // The series is compared without clipping, so the field must hold exactly "**".
             return r.text("SERIE") == "**" && clipped(r, "SAIENT").empty() &&
                    r.integer("DTEMI") == 0;
         }},
        {"NF", "series ** with a date",
         [](const rf::Record& r) { return r.text("SERIE") == "**" && r.integer("DTEMI") != 0; }},
        {"NF", "no NSU on 31 Oct 2008",
         [&](const rf::Record& r) {
             // Both the boundary day itself and the days after it must lack an NSU, so a
             // conversion that treats the boundary as inclusive or exclusive is tested either way.
             return r.integer("DTEMI") == day(2008, 10, 31) && r.decimal("NSU").isZero();
         }},
        {"NF", "no NSU after 31 Oct 2008",
         [&](const rf::Record& r) {
             // A strictly later emission date without an NSU.
             return r.integer("DTEMI") > day(2008, 10, 31) && r.decimal("NSU").isZero();
         }},
        {"NF", "number 0", [](const rf::Record& r) { return r.integer("NUMER") == 0; }},
        {"NF", "a state not in the list", [](const rf::Record& r) { return r.text("UF") == "XX"; }},
        {"NF", "a formatted CNPJ",
         [](const rf::Record& r) { return characters(r, "CGCPF") == 18; }},
        {"NF", "a formatted CPF", [](const rf::Record& r) { return characters(r, "CGCPF") == 14; }},
        {"NF", "blank additional data",
         [](const rf::Record& r) {
             // The raw text is not empty but clips to nothing: a field holding only blanks, not an
             // empty field.
             return !r.text("DADOS_ADIC").empty() && clipped(r, "DADOS_ADIC").empty();
         }},
        {"NF", "an accented name", [](const rf::Record& r) { return hasNonAscii(r.text("NOME")); }},
        {"NF", "freight 3", [](const rf::Record& r) { return r.integer("FRETE") == 3; }},
        {"NF", "a quote as direction", [](const rf::Record& r) { return hasQuote(r, "SAIENT"); }},
        {"NF", "a quote as revenue flag",
         [](const rf::Record& r) { return hasQuote(r, "RECEITA_EMITIDA"); }},
        {"NF", "a quote in the state", [](const rf::Record& r) { return hasQuote(r, "UF"); }},
        {"NFD", "a complement over 500 characters",
         [](const rf::Record& r) { return characters(r, "COMPLEMENTO") > 500; }},
        {"NFD", "ICMS situation 045", [](const rf::Record& r) { return r.text("CST") == "045"; }},
        {"NFD", "kind X", [](const rf::Record& r) { return r.text("TIPO") == "X"; }},
        {"NFD", "a negative PIS base",
         [](const rf::Record& r) { return r.decimal("BASE_PIS").units() < 0; }},
        {"NFD", "a product id of seven digits",
         [](const rf::Record& r) { return r.integer("IDPRODU") > 999999; }},
        {"STI", "code 20 with a reduced base",
         [](const rf::Record& r) {
             // Compared as the SQL text of the decimal, so the scale is checked as well as the
             // value.
             return r.integer("CST_TRIB_ICMS") == 20 && r.decimal("BASEC").toSql() == "41.67";
         }},
        {"STI", "a quote in the state", [](const rf::Record& r) { return hasQuote(r, "UF"); }},
        {"OS", "no dates at all",
         [](const rf::Record& r) {
             // Neither a call date nor a scheduling date.
             return r.integer("DT_CHAMADA") == 0 && r.integer("DT_AGENDAMENTO") == 0;
         }},
        {"OSDET", "a line without order",
         [](const rf::Record& r) { return r.integer("NUMERO_OS") == 0; }},
        {"TEC", "an inactive technician",
         [](const rf::Record& r) { return r.integer("ATIVO") == 0; }},
        {"TRA", "an apostrophe in the city",
         [](const rf::Record& r) { return r.text("MUNIC").find('\'') != std::string::npos; }},
        {"TRA", "a city over 20 characters",
         [](const rf::Record& r) { return characters(r, "MUNIC") > 20; }},
        {"TRA", "a quote in the state", [](const rf::Record& r) { return hasQuote(r, "UF"); }},
        {"LANOLD", "value 0", [](const rf::Record& r) { return r.decimal("VALOR").isZero(); }},
        {"LANOLD", "a negative value",
         [](const rf::Record& r) { return r.decimal("VALOR").units() < 0; }},
        {"LANOLD", "a negative link",
         [](const rf::Record& r) { return r.integer("ID_LANCTO_VINCULADO") < 0; }},
        {"LANOLD", "no launch date",
         [](const rf::Record& r) { return r.integer("DT_LANCTO") == 0; }},
        {"PCPSETOR_OLD", "a negative cost",
         [](const rf::Record& r) { return r.decimal("CUSTO_HORA").units() < 0; }},
    };
    // Read only after generation, since the predicates above inspect finished records.
    std::map<std::string, std::vector<rf::Record>> records;
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        records.emplace(std::string(file.prefix), readRecords(dir_ / "dados", file));
    }
    for (const OddValue& value : odd) {
        const auto& list = records.at(value.prefix);
        // The failure names the file and the missing kind.
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), value.holds))
            << value.prefix << ": no record with " << value.what;
    }

    // The same product twice on one price list (the conversion keeps the first).
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    // Set once a pair repeats and kept true afterwards; the insert is placed first so that every
    // pair is still recorded after that.
    bool twice = false;
    for (const rf::Record& r : records.at("PAUXPRO")) {
        // insert returns false in .second when the (list, product) pair was seen before.
        twice = !seen.insert({r.integer("ID_PAUTA"), r.integer("ID_PROD")}).second || twice;
    }
    EXPECT_TRUE(twice);
    // An entry linked to an entry of value 0, which is not converted.
    std::set<std::int64_t> zero;
    // Ids of the entries whose value is zero.
    for (const rf::Record& r : records.at("LANOLD")) {
        if (r.decimal("VALOR").isZero()) {
            zero.insert(r.integer("ID"));
        }
    }
    // At least one entry's link must point at one of those ids.
    EXPECT_TRUE(std::any_of(
        records.at("LANOLD").begin(), records.at("LANOLD").end(),
        [&](const rf::Record& r) { return zero.count(r.integer("ID_LANCTO_VINCULADO")) > 0; }));
    // The states of a tax situation stay one of a kind with the mistyped one among them: the
    // per-state rows are keyed by both.
    std::set<std::pair<std::int64_t, std::string>> states;
    // Each (situation, state) pair must be unique, including the one whose state is not a real
    // one.
    for (const rf::Record& r : records.at("STI")) {
        EXPECT_TRUE(states.insert({r.integer("IDST"), r.text("UF")}).second)
            << r.integer("IDST") << " " << r.text("UF");
    }
}

// Fixed-count files must report exactly the plan's numbers at scale 1; STI must hold three rows
// per tax situation.
TEST_F(DemoLegacyTest, ReportedCountsAreThePlannedOnes) {
    const demo::LegacyPlan plan = demo::legacyPlan(1);
    const auto summary = generate("dados", 1, 4);
    // Files whose record count the plan fixes; the others draw theirs per parent record.
    const std::map<std::string, std::int64_t> planned = {
        {"GRU", plan.groups},
        {"VEN", plan.sellers},
        {"SOC", plan.partners},
        {"FORPAG", plan.paymentForms},
        {"PAUTA", plan.priceLists},
        {"PAUXPRO", plan.priceLists * plan.itemsPerList},
        {"CAR", plan.loads},
        {"NF", plan.notes},
        {"TRA", plan.carriers},
        {"ST", plan.taxSituations},
        {"STI", 3 * plan.taxSituations},
        {"OS", plan.serviceOrders},
        {"TEC", plan.technicians},
        {"LANOLD", plan.cashEntries},
        {"PCPSETOR_OLD", plan.sectors},
    };
    // Counting matches and checking the total afterwards catches a planned prefix that the summary
    // never reported.
    std::size_t compared = 0;
    for (const demo::LegacyFileSummary& file : summary) {
        const auto count = planned.find(file.prefix);
        if (count != planned.end()) {
            EXPECT_EQ(file.records, count->second) << file.prefix;
            ++compared;
        }
    }
    EXPECT_EQ(compared, planned.size());
}

// Same seed 5 at scales 1 and 2, so that only the scale differs.
TEST_F(DemoLegacyTest, CountsGrowLinearlyWithTheScale) {
    const auto one = generate("one", 1, 5);
    const auto two = generate("two", 2, 5);
    ASSERT_EQ(one.size(), two.size());
    // The files whose count is a fixed number per scale unit; the others (instalments, note
    // items, order lines) draw theirs per parent record.
    const std::set<std::string> exact = {"GRU",     "VEN", "SOC", "FORPAG", "PAUTA",
                                         "PAUXPRO", "CAR", "NF",  "TRA",    "ST",
                                         "STI",     "OS",  "TEC", "LANOLD", "PCPSETOR_OLD"};
    for (std::size_t i = 0; i < one.size(); ++i) {
        SCOPED_TRACE(one[i].prefix);
        // Counts fixed per scale unit must exactly double.
        if (exact.count(one[i].prefix)) {
            EXPECT_EQ(two[i].records, 2 * one[i].records);
        } else {
            // Counts drawn per parent record must land strictly between 1.5 and 2.5 times the
            // scale-1 count; for example, 100 records at scale 1 allow 151 to 249 at scale 2.
            EXPECT_GT(two[i].records, one[i].records * 3 / 2);
            EXPECT_LT(two[i].records, one[i].records * 5 / 2);
        }
    }

    // Scale 0 is accepted: every file is written but holds no records.
    const auto none = generate("zero", 0, 5);
    for (const demo::LegacyFileSummary& file : none) {
        EXPECT_EQ(file.records, 0) << file.prefix;
        EXPECT_TRUE(fs::is_regular_file(dir_ / "zero" / file.fileName)) << file.prefix;
    }
}

// A generation that fails part way must leave the target folder as it found it, and bad scales
// must be refused before any folder is created.
TEST_F(DemoLegacyTest, AFailureLeavesTheFolderAsItWas) {
    const fs::path folder = dir_ / "dados";
    // A directory occupying the name of nf.tps makes writing that file fail.
    fs::create_directories(folder / "nf.tps");  // a folder where a file must go
    {
        // A file of the same name as a generated one, whose contents must survive the failure.
        std::ofstream old(folder / "grupo.tps", std::ios::binary);
        old << "the old groups";
    }
    std::string error;
    // Called without a summary pointer, which the library accepts.
    EXPECT_FALSE(demo::generateLegacy(folder, 1, 1, &error));
    // The error names the file that could not be written.
    EXPECT_NE(error.find("nf.tps"), std::string::npos) << error;
    EXPECT_EQ(readBytes(folder / "grupo.tps"), "the old groups");
    // Exactly the two entries made above: no partial or temporary files remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

    struct Case {
        int scale;
        std::string inError;
    };
    // Scales just below 0 and just above kMaxScale are both refused, each with its own wording.
    for (const Case& c : std::vector<Case>{{-1, "scale -1"}, {demo::kMaxScale + 1, "outside"}}) {
        error.clear();
        EXPECT_FALSE(demo::generateLegacy(dir_ / "other", c.scale, 1, &error));
        EXPECT_NE(error.find(c.inError), std::string::npos) << error;
        // A refused scale creates no folder at all.
        EXPECT_FALSE(fs::exists(dir_ / "other"));
    }
}

struct RunResult {
    // Exit code the command would return.
    int code;
    std::string out;
    std::string err;
};

// Runs the demo command in-process; the arguments start at the subcommand, without the program
// name or "demo".
RunResult runTool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    int code = host::runDemo(args, out, err);
    return {code, out.str(), err.str()};
}

TEST_F(DemoLegacyTest, CommandWritesTheFilesAndOneLinePerFile) {
    const std::string folder = (dir_ / "dados").string();
    const std::string script = (dir_ / "dados" / "demo.sql").string();
    // The SQL script is written into the same folder as the legacy files.
    RunResult result =
        runTool({"legacy", "--dir", folder, "--scale", "1", "--seed", "42", "--sql", script});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::istringstream lines(result.out);
    std::string line;
    // One line per legacy file, in the order of legacyFiles(), each starting with the path and
    // naming its prefix after the count.
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        ASSERT_TRUE(std::getline(lines, line));
        const std::string path =
            (fs::path(folder) / (std::string(file.fileName()) + ".tps")).string();
        EXPECT_EQ(line.rfind(path + ": ", 0), 0u) << line;
        EXPECT_NE(line.find(" records (" + std::string(file.prefix) + ")"), std::string::npos)
            << line;
    }
    // The script gets the last line; nothing may follow it.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, script + ": the database rows they refer to");
    EXPECT_FALSE(std::getline(lines, line));
    // The script is exactly what legacyDatabaseSql gives for the same scale and seed.
    EXPECT_EQ(readBytes(script), demo::legacyDatabaseSql(1, 42));

    // The command and the library give the same records for the same seed.
    generate("library", 1, 42);
    // dumpAll reads only the .tps files, so demo.sql in the command's folder does not disturb the
    // comparison.
    EXPECT_EQ(dumpAll(folder), dumpAll(dir_ / "library"));
}

// Files converted already hold new ids, and a company's own files may be in the folder: a second
// run replaces nothing unless told to.
TEST_F(DemoLegacyTest, CommandReplacesExistingFilesOnlyWithForce) {
    // The first run has no --scale; the check after the forced run shows that the default is scale
    // 1.
    const std::string folder = (dir_ / "dados").string();
    const std::string script = (dir_ / "demo.sql").string();
    ASSERT_EQ(runTool({"legacy", "--dir", folder, "--seed", "1", "--sql", script}).code, 0);
    // Snapshots that the refused runs must leave byte for byte unchanged.
    const std::string groups = readBytes(dir_ / "dados" / "grupo.tps");
    const std::string rows = readBytes(script);

    struct Case {
        std::vector<std::string> args;
        std::string inErr;
    };
    // A folder holding a company's own file under an upper-case name; the command must treat it as
    // an existing file too.
    const std::string upper = (dir_ / "upper").string();
    fs::create_directories(upper);
    std::ofstream(fs::path(upper) / "GRUPO.TPS") << "the company's own file";
    // The folder does not exist yet and only the script is present, so the refusal comes from the
    // script alone.
    const std::string onlyScript = (dir_ / "empty").string();
    // Refusals for existing legacy files, for legacy files plus an existing script, for an
    // upper-case name, and for the script only.
    const Case cases[] = {
        {{"legacy", "--dir", folder, "--seed", "2"}, " more files exist already"},
        {{"legacy", "--dir", folder, "--seed", "2", "--sql", script}, "nothing was written"},
        {{"legacy", "--dir", upper, "--seed", "2"}, "GRUPO.TPS exists already"},
        {{"legacy", "--dir", onlyScript, "--seed", "2", "--sql", script},
         script + " exists already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inErr);
        const RunResult result = runTool(c.args);
        // Each refusal exits with 1, points at --force and prints nothing on standard output.
        EXPECT_EQ(result.code, 1);
        EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("--force"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Nothing was overwritten by any of the refused runs.
    EXPECT_EQ(readBytes(dir_ / "dados" / "grupo.tps"), groups);
    EXPECT_EQ(readBytes(script), rows);
    EXPECT_EQ(readBytes(fs::path(upper) / "GRUPO.TPS"), "the company's own file");
    // The refusal for an existing script also created no legacy files in the new folder.
    EXPECT_FALSE(fs::exists(onlyScript + "/grupo.tps"));

    const RunResult forced =
        runTool({"legacy", "--dir", folder, "--seed", "2", "--sql", script, "--force"});
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_NE(readBytes(dir_ / "dados" / "grupo.tps"), groups);
    EXPECT_EQ(readBytes(script), demo::legacyDatabaseSql(1, 2));
}

TEST_F(DemoLegacyTest, CommandReportsBadOptionsAndFailures) {
    // A plain file where a folder is expected; its contents must survive the failed run.
    const std::string file = (dir_ / "a-file").string();
    {
        std::ofstream plain(file);
        plain << "x";
    }
    struct Case {
        std::vector<std::string> args;
        int code;           // 1 for a failed run; -1 for a usage error (also 1, one line)
        std::string inErr;  // part of the message
    };
    const std::string folder = (dir_ / "d").string();
    // Usage errors (code -1) come from option parsing; the last two pass parsing and fail when the
    // command runs.
    const std::vector<Case> cases = {
        {{"legacy"}, -1, "--dir"},
        {{"legacy", "--dir", folder, "--scale", "-1"}, -1, "--scale"},
        {{"legacy", "--dir", folder, "--scale", "abc"}, -1, "--scale"},
        {{"legacy", "--dir", folder, "--seed", "x"}, -1, "--seed"},
        {{"nothing"}, -1, "\"nothing\" is not a command of"},
        {{"legacy", "--dir", file}, 1, "tavolen demo legacy: cannot use " + file},
        {{"legacy", "--dir", folder, "--sql", (dir_ / "no" / "such" / "x.sql").string()},
         1,
         "not " + (dir_ / "no" / "such" / "x.sql").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult result = runTool(c.args);
        // Both kinds exit with 1; they differ only in the pointer to --help.
        EXPECT_EQ(result.code, 1);
        // Exactly one line on standard error, whatever the cause.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        if (c.code == -1) {
            // Refused by the command line, which points at the command's --help.
            EXPECT_NE(result.err.find("; see tavolen demo"), std::string::npos) << result.err;
        }
        EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
    }
    EXPECT_EQ(readBytes(file), "x");
}

// The SQL script against the application schema.
class DemoDatabaseTest : public tavolen_test::DatabaseTest {
  protected:
    // The table argument is pasted into the SQL as it is, so a WHERE clause may follow the name
    // (see the nfimp counts).
    std::int64_t count(const std::string& table) {
        return std::stoll(db().QUERYSQL("SELECT count(*) FROM " + table));
    }
};

TEST_F(DemoDatabaseTest, ScriptLoadsTheRowsTheRecordsReferTo) {
    // A parameter row with version 123 is placed first, so that the script can be shown to keep
    // the version and fill in only the city.
    exec("INSERT INTO tavolen.tavolenp (versao_bd) VALUES (123)");
    // Scale 2 and seed 9, different from the command tests, so that the plan's counts are not tied
    // to scale 1.
    const demo::LegacyPlan plan = demo::legacyPlan(2);
    const std::string script = demo::legacyDatabaseSql(2, 9);
    exec(script);

    // The ids the legacy records name exist from 1 to the plan's count.
    struct Expected {
        std::string table;
        std::string key;
        int rows;
    };
    const std::vector<Expected> expected = {
        {"tavolen.clientes", "id_cliente", plan.clients},
        {"tavolen.veiculo", "id_veiculo", plan.vehicles},
        {"tavolen.motorista", "id_motorista", plan.drivers},
        {"tavolen.fornecedores", "id_fornecedor", plan.suppliers},
        {"tavolen.osreq", "id_osreq", plan.requisitions},
        {"gestao.municipio", "id_municipio", plan.municipalities},
        {"tavolen.tes", "id_tes", plan.tes},
    };
    // With unique positive keys, a row count equal to the maximum key means the ids are exactly 1
    // to n; for example, 5 rows with a maximum of 5 can only be ids 1 to 5.
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.table);
        EXPECT_EQ(count(e.table), e.rows);
        EXPECT_EQ(db().QUERYSQL("SELECT MAX(" + e.key + ") FROM " + e.table),
                  std::to_string(e.rows));
    }
    // Three company rows are expected.
    EXPECT_EQ(count("gestao.empresa"), 3);
    EXPECT_GT(count("tavolen.nfimp WHERE id_empresa = " + std::to_string(demo::kDemoBranch)), 0);
    // Some notes have ids above the legacy note count, so the later steps meet ids already in use.
    EXPECT_GT(count("tavolen.nfimp WHERE id_nf > " + std::to_string(plan.notes)), 0);
    // The data version is the version update's business.
    EXPECT_EQ(db().QUERYSQL("SELECT versao_bd || ' ' || cidade FROM tavolen.tavolenp"),
              "123 São José");
    // Sequences were moved past the explicit ids.
    EXPECT_EQ(db().QUERYSQL("INSERT INTO tavolen.clientes (nome) VALUES ('x') RETURNING "
                            "id_cliente"),
              std::to_string(plan.clients + 1));

    // Loading it again adds nothing and fails nothing.
    const std::vector<std::string> tables = {
        "tavolen.nfimp", "tavolen.ctp", "gestao.estmovto", "tavolen.colaborador", "gestao.st",
        "gestao.sticms", "gestao.nf",   "gestao.os",       "tavolen.servico",     "gestao.empresa"};
    // Row counts before the second load; it must add no rows to any of these tables.
    std::map<std::string, std::int64_t> before;
    for (const std::string& table : tables) {
        before[table] = count(table);
    }
    // Loading the same script a second time.
    exec(script);
    for (const std::string& table : tables) {
        EXPECT_EQ(count(table), before[table]) << table;
    }
    // The parameter row is still the only one.
    EXPECT_EQ(count("tavolen.tavolenp"), 1);
}

// What the script holds for the steps that come after the legacy files: rows a database in use
// already has (so that the id offsets are not 0), the stock movements of the purchase entries
// and the payables of a second company.
TEST_F(DemoDatabaseTest, ScriptHoldsWhatTheLaterStepsWorkOn) {
    // Version 0, as a fresh legacy database has it.
    exec("INSERT INTO tavolen.tavolenp (versao_bd) VALUES (0)");
    const demo::LegacyPlan plan = demo::legacyPlan(1);
    exec(demo::legacyDatabaseSql(1, 5));

    const std::string demoCompany = std::to_string(demo::kDemoCompany);
    const std::string otherCompany = std::to_string(demo::kOtherCompany);
    // Kept as text because QUERYSQL returns text; several facts expect exactly this count.
    const std::string items = db().QUERYSQL("SELECT count(*) FROM tavolen.itens_e");
    // Without purchase items, the movement facts below would compare zero with zero.
    ASSERT_GT(std::stoll(items), 0);
    struct Fact {
        std::string what;
        std::string query;  // one value
        std::string expected;
    };
    // Each query returns one value as text; booleans come back from the database as "t".
    const std::vector<Fact> facts = {
        // Technicians: the offset is rounded to thousands.
        {"collaborators", "SELECT count(*) FROM tavolen.colaborador",
         std::to_string(plan.collaborators)},
        {"collaborators of two companies",
         "SELECT count(DISTINCT id_empresa) FROM tavolen.colaborador", "2"},
        {"the technicians' offset",
         "SELECT (max(id_colaborador) / 1000 + 1) * 1000 FROM tavolen.colaborador", "2000"},
        // Tax situations: none of the demo company, whose note items read their offset back
        // from its first situation.
        {"tax situations", "SELECT count(*) FROM gestao.st",
         std::to_string(plan.databaseSituations)},
        {"tax situations of the demo company",
         "SELECT count(*) FROM gestao.st WHERE id_empresa = " + demoCompany, "0"},
        {"per-state rows", "SELECT count(*) > 0 FROM gestao.sticms", "t"},
        {"the tax situations' offset", "SELECT (max(id_st) / 10000 + 1) * 10000 FROM gestao.st",
         "10000"},
        // Notes: valid under the triggers, and without stock of their own.
        {"notes", "SELECT count(*) FROM gestao.nf", std::to_string(plan.databaseNotes)},
        {"the notes' offset", "SELECT (max(id_nf) / 10000 + 1) * 10000 FROM gestao.nf", "10000"},
        {"stock movements of notes",
         "SELECT count(*) FROM gestao.estmovto WHERE origem_prefixo = 'NF'", "0"},
        // Service orders: below the legacy numbers; those whose id is not their number are
        // named by number in a service line.
        {"service orders", "SELECT count(*) FROM gestao.os", std::to_string(plan.databaseOrders)},
        {"orders below the legacy numbers",
         "SELECT max(greatest(id_os, numero)) < " + std::to_string(demo::kFirstServiceOrder) +
             " FROM gestao.os",
         "t"},
        {"an order whose id is not its number",
         "SELECT count(*) > 0 FROM gestao.os WHERE id_os <> numero", "t"},
        {"orders whose id is not their number without a service line naming the number",
         "SELECT count(*) FROM gestao.os o WHERE o.id_os <> o.numero AND NOT EXISTS (SELECT 1 "
         "FROM tavolen.servico s WHERE s.origem = 'O' AND s.id_os = o.numero "
         "AND s.id_empresa = o.id_empresa)",
         "0"},
        // Stock movements of the purchase entries: one per item, with the entry's TES id.
        {"movements of entries", "SELECT count(*) FROM gestao.estmovto WHERE origem_prefixo = 'EN'",
         items},
        {"movements matching their item and entry",
         "SELECT count(*) FROM gestao.estmovto m JOIN tavolen.itens_e i "
         "ON i.id_item_e = m.origem_item JOIN tavolen.entradas e ON e.id_entrada = i.id_entrada "
         "WHERE m.origem_prefixo = 'EN' AND m.origem_id = e.id_entrada AND m.tipo = 'E' "
         "AND m.id_empresa = e.id_empresa AND m.cod_tes = e.tes AND m.dt_movto = e.dt_entrada "
         "AND m.cod_produto = i.id_produto::text AND m.quantidade = i.quantidade "
         "AND m.vl_unit = i.vl_unit",
         items},
        {"a movement naming a TES id that does not exist",
         "SELECT count(*) > 0 FROM gestao.estmovto WHERE cod_tes NOT IN "
         "(SELECT id_tes FROM tavolen.tes)",
         "t"},
        {"entries without movements",
         "SELECT count(*) > 0 FROM tavolen.entradas e WHERE NOT EXISTS (SELECT 1 FROM "
         "gestao.estmovto m WHERE m.origem_prefixo = 'EN' AND m.origem_id = e.id_entrada)",
         "t"},
        {"the next movement id", "SELECT nextval('gestao.estmovto_id_estmovto_seq') - 1", items},
        // Payables of two companies; the other one is its own head office.
        {"payables of the demo company",
         "SELECT count(*) FROM tavolen.ctp WHERE id_empresa = " + demoCompany,
         std::to_string(plan.payables)},
        {"payables of the other company",
         "SELECT count(*) FROM tavolen.ctp WHERE id_empresa = " + otherCompany,
         std::to_string(plan.otherPayables)},
        {"the other company's head office",
         "SELECT id_matriz FROM gestao.empresa WHERE id_empresa = " + otherCompany, otherCompany},
        // Sequences were moved past the explicit ids.
        {"the next collaborator id", "SELECT nextval('tavolen.colaborador_id_colaborador_seq')",
         "1001"},
    };
    // The failure shows both the fact and its query, so a mismatch can be rerun by hand.
    for (const Fact& fact : facts) {
        EXPECT_EQ(db().QUERYSQL(fact.query), fact.expected) << fact.what << ": " << fact.query;
    }
}

// The script as an installer loads it: psql stopping at the first error, into a database that
// `tavolen db init --legacy` made (the schema and a parameter row at version 0).
TEST_F(DemoDatabaseTest, PsqlLoadsTheScript) {
    // The state `tavolen db init --legacy` leaves: schema plus a parameter row at version 0.
    exec("INSERT INTO tavolen.tavolenp (versao_bd) VALUES (0)");
    // Named after the test database so that parallel test databases do not share a folder.
    const fs::path folder = fs::temp_directory_path() / (database().name() + "_psql");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path script = folder / "demo.sql";
    // Written in binary mode so the file holds exactly the bytes the library produced.
    std::ofstream(script, std::ios::binary) << demo::legacyDatabaseSql(1, 1);

    // env finds psql on PATH; -X skips any user startup file, -q silences progress output, and
    // ON_ERROR_STOP=1 makes the first failing statement end psql with a nonzero code.
    tavolen_test::ChildProcess psql({"/usr/bin/env", "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1",
                                     "-d", database().name(), "-f", script.string()},
                                    folder, {}, "psql");
    // Without a started process there is no outcome to wait for.
    ASSERT_TRUE(psql.started());
    const tavolen_test::ChildOutcome outcome = psql.wait();
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // Empty standard error also rules out warnings and notices from the script.
    EXPECT_EQ(outcome.err, "");
    // The folder is removed before the database checks, since only the loaded rows matter from
    // here on.
    fs::remove_all(folder);

    EXPECT_EQ(count("gestao.empresa"), 3);
    // The client rows of the scale-1 plan arrived through psql too.
    EXPECT_EQ(count("tavolen.clientes"), demo::legacyPlan(1).clients);
    EXPECT_GT(count("gestao.estmovto"), 0);
    // A name containing an apostrophe must survive the script's SQL quoting intact.
    EXPECT_EQ(db().QUERYSQL("SELECT nome FROM tavolen.colaborador WHERE id_colaborador = 2"),
              "Joana D'Arc Nóbrega");
    // The version stays 0 while the city is filled in, the same as when the script is loaded
    // through exec.
    EXPECT_EQ(db().QUERYSQL("SELECT versao_bd || ' ' || cidade FROM tavolen.tavolenp"),
              "0 São José");
}

}  // namespace
