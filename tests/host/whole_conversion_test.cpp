// The whole conversion of a generated company, as the installer runs it: `tavolen demo legacy`
// writes the legacy files and the database rows they refer to, `tavolen migrate` converts every
// step from version 0 to the last. Checked against the generator's own counts, run a second
// time (nothing to do), and killed at ten points spread over the run: each killed database,
// run again, ends with exactly the tables and legacy files of the uninterrupted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/legacy/legacy_files.h"
#include "platform/record_file.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/test_database.h"

#ifndef TAVOLEN_PATH
#error "TAVOLEN_PATH must name the built tavolen program"
#endif
#ifndef FRAME_DRIVER_PATH
#error "FRAME_DRIVER_PATH must name the built frame_driver program"
#endif

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace sql = platform::sql;
using namespace std::chrono_literals;
using tavolen_test::ChildOutcome;
using tavolen_test::ChildProcess;

// Every table the conversion writes or changes, as a digest of its rows. Columns that take the
// moment of the conversion (a group without date, a note stamped with an NSU now) are left out:
// two runs differ there by the clock alone.
const std::vector<std::pair<std::string, std::string>>& tables() {
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"gestao.grupo", "- 'da' - 'ha'"},
        {"gestao.nf", "- 'nsu_data' - 'nsu_hora' - 'dt_impressao' - 'hr_impressao'"},
        {"tavolen.colaborador", "- 'dt_cadastro' - 'dt_baixa'"},
        {"gestao.ccusto", ""},         {"tavolen.detnatureza", ""}, {"tavolen.pcpsetor", ""},
        {"gestao.lanctos", ""},        {"gestao.st", ""},           {"gestao.sticms", ""},
        {"gestao.nfendereco", ""},     {"gestao.obsfiscal", ""},    {"gestao.nfdet", ""},
        {"gestao.nftributo", ""},      {"tavolen.osreq", ""},       {"tavolen.fornecedores", ""},
        {"tavolen.pedidos", ""},       {"gestao.os", ""},           {"gestao.osdet", ""},
        {"tavolen.entradas", ""},      {"tavolen.itens_e", ""},     {"gestao.estmovto", ""},
        {"gestao.carga", ""},          {"gestao.vendedor", ""},     {"gestao.socios", ""},
        {"gestao.formapag", ""},       {"gestao.prazopag", ""},     {"gestao.pauta", ""},
        {"gestao.pauxpro", ""},        {"tavolen.servico", ""},     {"gestao.empresa", ""},
    };
    return all;
}

class WholeConversionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavolen-whole-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "system");
        ChildProcess demo({TAVOLEN_PATH, "demo", "legacy", "--dir", (root_ / "source").string(),
                           "--scale", "1", "--seed", "3", "--sql",
                           (root_ / "demo.sql").string()},
                          root_, environment(), "demo");
        const ChildOutcome made = demo.wait(120s);
        ASSERT_EQ(made.code, 0) << made.err;
        generated_ = made.out;
        std::ifstream in(root_ / "demo.sql");
        script_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::map<std::string, std::string> environment() const {
        return {{"TAVOLEN_SYSTEM_DIR", (root_ / "system").string()}};
    }

    // A company of its own: the database made by `db init --legacy` with the demo's rows, and
    // a copy of the legacy files (some steps change them in place).
    struct Company {
        std::unique_ptr<tavolen_test::TestDatabase> database;
        fs::path work;
    };
    Company company(const std::string& name) {
        Company c{std::make_unique<tavolen_test::TestDatabase>(), root_ / name / "sistema"};
        fs::create_directories(c.work);
        fs::copy(root_ / "source", root_ / name / "dados", fs::copy_options::recursive);
        tavolen_test::writeTavolenCfg(c.work, c.database->settings());
        sql::Connection connection = c.database->connect();
        // A database of the template holds the schema already: as `db init --legacy` leaves it.
        EXPECT_TRUE(connection.execute("DELETE FROM tavolen.tavolenp"));
        sql::Status loaded = connection.execute(script_);
        EXPECT_TRUE(loaded.ok) << loaded.message;
        EXPECT_TRUE(connection.execute(
            "UPDATE tavolen.tavolenp SET versao_bd = 0; INSERT INTO tavolen.tavolenp (versao_bd, "
            "id_empresa) SELECT 0, 1 WHERE NOT EXISTS (SELECT 1 FROM tavolen.tavolenp)"));
        return c;
    }

    ChildProcess migrate(const Company& c, const std::string& tag) {
        return ChildProcess({TAVOLEN_PATH, "migrate"}, c.work, environment(), tag);
    }

    // Everything the conversion leaves: table digests, the version, the record of the steps
    // and the references inside the legacy files it changes.
    std::vector<std::string> state(const Company& c) {
        sql::Connection connection = c.database->connect();
        std::vector<std::string> out;
        for (const auto& [table, without] : tables()) {
            const std::string row = "(to_jsonb(t) " + without + ")::text";
            sql::Status status;
            sql::Rows rows = connection.query("SELECT count(*) || ' ' || coalesce(md5(string_agg(" +
                                                  row + ", '|' ORDER BY " + row + ")), '') FROM " +
                                                  table + " t",
                                              &status);
            EXPECT_TRUE(status.ok) << table << ": " << status.message;
            out.push_back(table + " " + (rows.rows.empty() ? "" : rows.rows[0][0].value_or("")));
        }
        out.push_back("version " + connection.QUERYSQL("SELECT versao_bd FROM tavolen.tavolenp"));
        out.push_back("steps " + connection.QUERYSQL(
                                     "SELECT string_agg(codigo || ':' || registros || ':' || linhas "
                                     "|| ':' || ignorados || ':' || legado_pendente, ',' ORDER BY "
                                     "codigo) FROM tavolen.conversao_etapa"));
        const fs::path dados = c.work.parent_path() / "dados";
        for (const auto& [decl, file, field] :
             {std::tuple{&legacy::os, "os.tps", "ID_TECNICO"},
              std::tuple{&legacy::cargas, "cargas.tps", "ID_TRANSPORTADOR"}}) {
            rf::RecordFile legacy(decl(), (dados / file).string());
            std::string values = std::string(file) + ":";
            if (legacy.open(rf::kReadOnly | rf::kDenyNone) && legacy.setOrder()) {
                while (legacy.next()) {
                    values += " " + std::to_string(legacy.record().integer(field));
                }
            }
            out.push_back(values);
        }
        return out;
    }

    // The generator's record count for the legacy file `name` ("socios.tps: 30 records").
    long generated(const std::string& name) const {
        std::smatch match;
        const std::regex line("/" + name + ": ([0-9]+) records");
        return std::regex_search(generated_, match, line) ? std::stol(match[1]) : -1;
    }

    fs::path root_;
    std::string generated_;  // what the generator printed
    std::string script_;     // the database rows it wrote
};

TEST_F(WholeConversionTest, ConvertsEveryStepOnceAndAKillAnywhereEndsTheSame) {
    Company reference = company("reference");
    const auto started = std::chrono::steady_clock::now();
    const ChildOutcome converted = migrate(reference, "reference").wait(300s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(converted.code, 0) << converted.err;
    EXPECT_NE(converted.out.find("version step 0 -> 491"), std::string::npos) << converted.out;
    EXPECT_NE(converted.out.find("conversion summary:"), std::string::npos) << converted.out;
    const std::vector<std::string> expected = state(reference);

    // Each step read every record the generator wrote for it.
    sql::Connection connection = reference.database->connect();
    const std::vector<std::pair<int, long>> reads = {
        {224, generated("pcpsetor.tps")},
        {251, generated("lanctos.tps")},
        {401, generated("st.tps") + generated("sticms.tps")},
        {404, generated("ostecnic.tps")},
        {408, generated("transp.tps")},
        {481, generated("cargas.tps")},
        {482, generated("grupo.tps")},
        {483, generated("vendedor.tps")},
        {484, generated("socios.tps")},
    };
    for (const auto& [code, records] : reads) {
        EXPECT_EQ(connection.QUERYSQL("SELECT registros FROM tavolen.conversao_etapa WHERE "
                                      "codigo = " +
                                      std::to_string(code)),
                  std::to_string(records))
            << code;
    }
    EXPECT_EQ(connection.QUERYSQL("SELECT count(*) FROM gestao.grupo"),
              std::to_string(generated("grupo.tps")));

    // The application opens on the converted data: nothing is left to convert at its start.
    {
        std::map<std::string, std::string> env = environment();
        env["TAVOLEN_PASSWORD"] = "senha-da-ana";
        env["QT_QPA_PLATFORM"] = "offscreen";
        ChildProcess add({TAVOLEN_PATH, "user", "add", "ANA"}, reference.work, env, "user");
        ASSERT_EQ(add.wait(60s).code, 0);
        const fs::path control = root_ / "control";
        fs::create_directories(control);
        ChildProcess frame({FRAME_DRIVER_PATH, "ANA", "1", control.string(), "frame"},
                           reference.work, env, "frame");
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (!fs::exists(control / "frame.shown") && !frame.ended() &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
        }
        std::ofstream(control / "frame.close") << "\n";
        const ChildOutcome closed = frame.wait(60s);
        EXPECT_TRUE(fs::exists(control / "frame.shown")) << closed.out << closed.err;
        EXPECT_NE(closed.out.find("result 1"), std::string::npos) << closed.out << closed.err;
    }

    // Run again: nothing is left to do.
    const ChildOutcome again = migrate(reference, "again").wait(120s);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("version step 491: nothing to do"), std::string::npos) << again.out;
    EXPECT_EQ(state(reference), expected);

    // Ten kills spread over the time the run took, each followed by a run to the end.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    for (int point = 0; point < 10; ++point) {
        SCOPED_TRACE("kill point " + std::to_string(point));
        Company killed = company("killed-" + std::to_string(point));
        ChildProcess child = migrate(killed, "killed-" + std::to_string(point));
        std::this_thread::sleep_for(span * (point + 1) / 11);
        ::kill(child.pid(), SIGKILL);
        child.wait(60s);
        const ChildOutcome rerun = migrate(killed, "rerun-" + std::to_string(point)).wait(300s);
        ASSERT_EQ(rerun.code, 0) << rerun.err;
        EXPECT_EQ(state(killed), expected);
    }
}

}  // namespace
