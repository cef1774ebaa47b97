// Steps 404 (technicians), 408 (carriers), 415 (service orders) and 491 (service lines) through
// CONVERTEDADOS, on hand-built legacy files and database rows in the private PostgreSQL: the
// offsets and the references moved on both sides (database and legacy files), the references
// left alone, a crash between the database's and the legacy file's commits, a lock held by
// another workstation, and the option that gates 491.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/conversion/conversion.h"
#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "tests/main/conversion/conversion_fixture.h"

namespace {

namespace rf = platform::rf;
using conversion_test::ConversionTest;
using conversion_test::Fields;
using conversion_test::Halted;

// Adds one helper to the conversion fixture: it reads a field back from a legacy file, so each
// test can check both sides of a step, the database and the legacy files.
class ServiceStepsTest : public ConversionTest {
  protected:
    // The values of `field` of every record of legacy file `name`, in physical order.
    std::vector<std::int64_t> legacyValues(const rf::FileDecl& decl, const std::string& name,
                                           const std::string& field) {
        // Opens the `.tps` file of the given name in the fixture's data directory, through the
        // same declaration the step uses.
        rf::RecordFile file(decl, (dados() / (name + ".tps")).string());
        // EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function
        // returning a value; a failure is recorded and whatever was read is still returned.
        EXPECT_TRUE(file.open());
        std::vector<std::int64_t> values;
        EXPECT_TRUE(file.setOrder());
        while (file.next()) {
            values.push_back(file.record().integer(field));
        }
        return values;
    }
};

// ---- 404

TEST_F(ServiceStepsTest, TechniciansBecomeCollaboratorsAndOnlyTheirReferencesMove) {
    // Collaborator 37 is the highest id, which gives technicians an offset of 1000 in this test:
    // technician 5 becomes 1005 and technician 6 becomes 1006.
    exec("INSERT INTO tavolen.colaborador (id_colaborador, id_empresa, codigo) VALUES (37, 2, 37)");
    // One technician is active with a nickname. The other has ATIVO 0, and the expected rows show
    // that this one gets a dt_baixa.
    writeLegacy(legacy::ostecnic(), "ostecnic",
                {{{"ID", "5"}, {"NOME", "José d'Ávila"}, {"N_REDUZIDO", "Zé"}, {"ATIVO", "1"}},
                 {{"ID", "6"}, {"NOME", "Ana"}, {"ATIVO", "0"}}});
    // Orders refer to technicians 5 and 6, which move, and to 0 and 9, which must stay as they
    // are.
    writeLegacy(legacy::os(), "os",
                {{{"NUMERO", "1"}, {"ID_TECNICO", "5"}},
                 {{"NUMERO", "2"}, {"ID_TECNICO", "0"}},
                 {{"NUMERO", "3"}, {"ID_TECNICO", "9"}},  // a technician the file lacks
                 {{"NUMERO", "4"}, {"ID_TECNICO", "6"}}});
    // Only row 1 is of company 1 and names a converted technician. Row 2 names the same technician
    // under company 2 and must keep 5.
    exec("INSERT INTO tavolen.osreq (id_osreq, id_empresa, id_tecnico) VALUES (1, 1, 5), "
         "(2, 2, 5), (3, 1, 0), (4, 1, 9)");
    conversion::CONVERTEDADOS(404);
    // MAX 37 gives 1000: ids in thousands.
    EXPECT_EQ(lines("SELECT id_colaborador, id_empresa, codigo, nome, salario, dt_cadastro, "
                    "dt_baixa, apelido FROM tavolen.colaborador WHERE id_colaborador > 37 ORDER "
                    "BY 1"),
              (std::vector<std::string>{
                  "1005|1|1005|José d'Ávila                  |0.00|2012-08-16|null|Zé       "
                  "           ",
                  "1006|1|1006|Ana                           |0.00|2012-08-16|2012-08-16|    "
                  "                "}));
    // In the legacy file, 5 becomes 1005 and 6 becomes 1006. Zero and the unknown 9 keep their
    // values.
    EXPECT_EQ(legacyValues(legacy::os(), "os", "ID_TECNICO"),
              (std::vector<std::int64_t>{1005, 0, 9, 1006}));
    EXPECT_EQ(lines("SELECT id_osreq, id_tecnico FROM tavolen.osreq ORDER BY 1"),
              (std::vector<std::string>{"1|1005", "2|5", "3|0", "4|9"}));
    // False once both the database and the legacy file have committed.
    EXPECT_EQ(value("SELECT legado_pendente FROM tavolen.conversao_etapa"), "f");
}

TEST_F(ServiceStepsTest, WithoutTechniciansNoReferenceMoves) {
    exec("INSERT INTO tavolen.colaborador (id_colaborador, id_empresa, codigo) VALUES (37, 2, 37)");
    writeLegacy(legacy::os(), "os", {{{"NUMERO", "1"}, {"ID_TECNICO", "5"}}});
    exec("INSERT INTO tavolen.osreq (id_osreq, id_empresa, id_tecnico) VALUES (1, 1, 5)");
    // With no technicians there is nothing to offset, so neither side's references may change.
    conversion::CONVERTEDADOS(404);  // ostecnic.tps is missing: created empty
    EXPECT_EQ(legacyValues(legacy::os(), "os", "ID_TECNICO"), std::vector<std::int64_t>{5});
    EXPECT_EQ(value("SELECT id_tecnico FROM tavolen.osreq"), "5");
}

TEST_F(ServiceStepsTest, ACrashBetweenTheTwoCommitsMovesTheOrdersOnceAtTheRerun) {
    exec("INSERT INTO tavolen.colaborador (id_colaborador, id_empresa, codigo) VALUES (37, 2, 37)");
    writeLegacy(legacy::ostecnic(), "ostecnic", {{{"ID", "5"}, {"NOME", "Zé"}}});
    writeLegacy(legacy::os(), "os", {{{"NUMERO", "1"}, {"ID_TECNICO", "5"}}});
    exec("INSERT INTO tavolen.osreq (id_osreq, id_empresa, id_tecnico) VALUES (1, 1, 5)");
    // A type local to this test, so EXPECT_THROW can only be satisfied by the hook's own throw.
    struct Crash {};
    // The hook receives a stage number; throwing at stage 1 stops the run after the database
    // commit and before the legacy file's.
    conversion::setBetweenCommitsHook([](int stage) {
        if (stage == 1) {
            throw Crash{};
        }
    });
    EXPECT_THROW(conversion::CONVERTEDADOS(404), Crash);
    // Clears the hook with an empty function; otherwise the rerun below would throw again.
    conversion::setBetweenCommitsHook({});
    // The database side committed; the orders did not move yet.
    EXPECT_EQ(legacyValues(legacy::os(), "os", "ID_TECNICO"), std::vector<std::int64_t>{5});
    // The step's record says the legacy side is still owed, which is what lets the rerun finish
    // only that part.
    EXPECT_TRUE(conversion::lastApplied(404)->legacyPending);

    // The rerun must move the order once: 5 becomes 1005, not 2005, and no second collaborator is
    // inserted.
    conversion::CONVERTEDADOS(404);
    EXPECT_EQ(legacyValues(legacy::os(), "os", "ID_TECNICO"), std::vector<std::int64_t>{1005});
    // Two rows: the existing 37 and the single converted 1005.
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.colaborador"), "2");
    EXPECT_EQ(value("SELECT id_tecnico FROM tavolen.osreq"), "1005");
    EXPECT_FALSE(conversion::lastApplied(404)->legacyPending);
}

// ---- 408

class CarriersTest : public ServiceStepsTest {
  protected:
    void SetUp() override {
        ServiceStepsTest::SetUp();
        // Supplier 250 is the highest id. Carriers 7, 8 and 9 become 257, 258 and 259, each id
        // plus 250 here.
        exec("INSERT INTO tavolen.fornecedores (id_fornecedor, nome) VALUES (250, 'Último')");
        // Two municipalities named São José, in AL and SC. The carrier's UF picks the one used:
        // carrier 7 (SC) gets 2 and carrier 9 (AL) gets 1. Neither carrier's unaccented 'SAO JOSE'
        // matches the name written here.
        exec("INSERT INTO gestao.municipio (id_municipio, codigo, nome, estado) VALUES "
             "(1, 2700300, 'São José', 'AL'), (2, 4216602, 'São José', 'SC'), "
             "(3, 2705903, 'Olho d''Água das Flores', 'AL')");
        // Carrier 0 is not converted and counts as the one ignored record. Carrier 7's 20-digit IE
        // is expected cut to its first 15 digits.
        writeLegacy(legacy::transp(), "transp",
                    {{{"ID", "7"}, {"NOME", "Transportes Sul"}, {"MUNIC", "SAO JOSE "},
                      {"UF", "SC"}, {"CGCPF", "123.456.789-01"}, {"PLACA", "ABC1234"},
                      {"UFPLACA", "SC"}, {"IE", "12345678901234567890"}, {"ATIVO", "1"}},
                     {{"ID", "8"}, {"NOME", "Olho"}, {"MUNIC", "Olho d'Água das Flores"},
                      {"UF", "AL"}, {"CGCPF", "12.345.678/0001-90"}},
                     // The same city name in another state: another municipality.
                     {{"ID", "9"}, {"NOME", "Norte"}, {"MUNIC", "SAO JOSE"}, {"UF", "AL"}},
                     {{"ID", "0"}, {"NOME", "Sem código"}}});
        // Load 1 names carrier 7 and moves to 257. Zero and the unknown 99 stay.
        writeLegacy(legacy::cargas(), "cargas",
                    {{{"ID", "1"}, {"ID_TRANSPORTADOR", "7"}},
                     {{"ID", "2"}, {"ID_TRANSPORTADOR", "0"}},
                     {{"ID", "3"}, {"ID_TRANSPORTADOR", "99"}}});
        // Row 1 (company 1) moves both references. Row 2 (company 9001) moves transp but keeps
        // redesp 0. Row 3 (company 2) keeps 7. Row 4's -7 and 99 match no carrier.
        exec("INSERT INTO tavolen.pedidos (id_pedido, id_empresa, transp, redesp) VALUES "
             "(1, 1, 7, 8), (2, 9001, 7, 0), (3, 2, 7, 7), (4, 1, -7, 99)");
    }
};

TEST_F(CarriersTest, CarriersBecomeSuppliersAndOnlyTheirReferencesMove) {
    // Only the company 1 invoice moves: 8 becomes 258. The company 2 invoice keeps 8.
    exec("INSERT INTO gestao.nf (id_nf, id_empresa, status, tp_docto, dt_emissao, numero, "
         "id_transp) VALUES (1, 1, 'P', 'S', '2009-01-01', '1', 8), (2, 2, 'P', 'S', "
         "'2009-01-01', '2', 8)");
    conversion::CONVERTEDADOS(408);
    // City names are expected cut to 20 characters ('Olho d'Água das Flor'). The CPF/CNPJ text
    // goes only into obs, not into cnpj_cpf.
    EXPECT_EQ(lines("SELECT id_fornecedor, nome, tipo_pessoa, cnpj_cpf, ie, id_municipio, cidade, "
                    "uf, ativo, transportador, obs FROM tavolen.fornecedores WHERE id_fornecedor "
                    "> 250 ORDER BY 1"),
              (std::vector<std::string>{
                  // The city in the carrier's own state; trailing blanks are not stored.
                  "257|Transportes Sul|2||123456789012345|2|SAO JOSE|SC|1|1|Transportador, "
                  "placa: ABC1234 SC\r\nCPF/CNPJ: 123.456.789-01",
                  "258|Olho|1|||3|Olho d'Água das Flor|AL|0|1|Transportador, placa:    \r\n"
                  "CPF/CNPJ: 12.345.678/0001-90",
                  "259|Norte|1|||1|SAO JOSE|AL|0|1|Transportador, placa:    \r\nCPF/CNPJ:"}));
    EXPECT_EQ(legacyValues(legacy::cargas(), "cargas", "ID_TRANSPORTADOR"),
              (std::vector<std::int64_t>{257, 0, 99}));
    EXPECT_EQ(lines("SELECT id_pedido, transp, redesp FROM tavolen.pedidos ORDER BY 1"),
              (std::vector<std::string>{"1|257|258", "2|257|0", "3|7|7", "4|-7|99"}));
    EXPECT_EQ(lines("SELECT id_nf, id_transp FROM gestao.nf ORDER BY 1"),
              (std::vector<std::string>{"1|258", "2|8"}));
    // The one ignored record is carrier 0.
    EXPECT_EQ(value("SELECT ignorados FROM tavolen.conversao_etapa WHERE codigo = 408"), "1");
}

TEST_F(CarriersTest, CompaniesAbove9000ConvertNothing) {
    // Sets the running company above 9000 for this test only.
    tav00::glo::id_empresa = 9001;
    // Cleared here so that the check below sees only what this run sends. Nothing at all may be
    // sent, not even a transaction.
    sent_.clear();
    conversion::CONVERTEDADOS(408);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.fornecedores"), "1");
}

// ---- 404 and 408: the legacy files they change

// A record of the file a step changes in place that cannot be read halts the step naming that
// file, with the step's own text at the end, and changes nothing on either side.
TEST_F(CarriersTest, ALegacyRecordThatCannotBeReadHaltsNamingItsFile) {
    writeLegacy(legacy::ostecnic(), "ostecnic", {{{"ID", "5"}, {"NOME", "Zé"}}});
    writeLegacy(legacy::os(), "os", {{{"NUMERO", "1"}, {"ID_TECNICO", "5"}}});
    exec("INSERT INTO tavolen.colaborador (id_colaborador, id_empresa, codigo) VALUES (37, 2, 37)");
    // Per step: the file changed in place, the change that makes one record unreadable, the step's
    // own ending of the halt text, and a count that must not change.
    const struct {
        int step;
        const char* file;
        const char* change;  // a value the field cannot hold
        const char* tail;    // the step's own text
        const char* unchanged;
    } cases[] = {
        {404, "os.tps", "UPDATE os SET situacao = 300", "/OS-1",
         "SELECT count(*) FROM tavolen.colaborador"},
        {408, "cargas.tps", "UPDATE car SET situacao = 'XY' WHERE id = 3",
         "/carga-1  - erro: 91", "SELECT count(*) FROM tavolen.fornecedores"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const std::string path = (dados() / c.file).string();
        // Corrupts the file before the run, so the step meets the bad record partway through its
        // pass.
        changeLegacyFile(path, c.change);
        // Read after the corruption and compared after the halt, so it measures only what the run
        // changed.
        const std::string before = value(c.unchanged);
        Halted halt = halted([&] { conversion::CONVERTEDADOS(c.step); });
        EXPECT_EQ(halt.code, 1);
        // rfind at position 0 returning 0 means the halt text starts with the file's error prefix.
        EXPECT_EQ(halt.text.rfind("Erro 91 ao ler ../dados/" + std::string(c.file) + ": ", 0), 0u)
            << halt.text;
        EXPECT_TRUE(halt.text.ends_with(c.tail)) << halt.text;
        EXPECT_EQ(value(c.unchanged), before);
        // A halted step leaves no record of having run.
        EXPECT_EQ(value("SELECT count(*) FROM tavolen.conversao_etapa"), "0");
    }
    // The load moved before the halt is back as it was; the third cannot be read.
    EXPECT_EQ(legacyValues(legacy::cargas(), "cargas", "ID_TRANSPORTADOR"),
              (std::vector<std::int64_t>{7, 0}));
}

// ---- 415

TEST_F(ServiceStepsTest, OrdersKeepTheirNumberAsIdAndLinesNeedAnOrderOfTheCompany) {
    // An existing order of company 2 numbered 1600; its detail line must not be attached to
    // company 1.
    exec("INSERT INTO gestao.os (id_os, id_empresa, numero) VALUES (9, 2, 1600)");
    // Each order's number becomes its id. The observation is expected padded to 255 characters (14
    // plus 241). DT_CHAMADA 02/03/2009 is read day first, as 2009-03-02.
    writeLegacy(legacy::os(), "os",
                {{{"NUMERO", "1520"}, {"OBSERVACAO", "Cliente d'Ouro"}},
                 {{"NUMERO", "1521"}, {"DT_CHAMADA", "02/03/2009"}}});
    writeLegacy(legacy::osdet(), "osdet",
                {{{"NUMERO_OS", "1520"}, {"ID_PRODUTO", "4"}, {"QUANTID", "2"}},
                 {{"NUMERO_OS", "1600"}, {"ID_PRODUTO", "5"}},  // another company's order
                 {{"NUMERO_OS", "0"}, {"ID_PRODUTO", "6"}},     // no order: not a line
                 {{"NUMERO_OS", "1521"}, {"ID_PRODUTO", "7"}}});
    conversion::CONVERTEDADOS(415);
    EXPECT_EQ(lines("SELECT id_os, id_empresa, numero, dt_chamada, observacao FROM gestao.os "
                    "WHERE id_empresa = 1 ORDER BY 1"),
              (std::vector<std::string>{"1520|1|1520|null|Cliente d'Ouro" + std::string(241, ' '),
                                        "1521|1|1521|2009-03-02|" + std::string(255, ' ')}));
    EXPECT_EQ(lines("SELECT numero_os, id_produto FROM gestao.osdet ORDER BY id_osdet"),
              (std::vector<std::string>{"1520|4", "1521|7"}));
    // By these counts: 6 records read (2 orders and 4 detail records), 4 rows written (2 orders
    // and 2 lines), and 1 ignored. So the record with NUMERO_OS 0 is not counted as ignored.
    EXPECT_EQ(value("SELECT registros || '/' || linhas || '/' || ignorados FROM "
                    "tavolen.conversao_etapa"),
              "6/4/1");
}

// ---- 408 and 415: a row that cannot be written

// A row the step cannot write (an order another workstation holds, an order whose id is taken)
// halts the step naming it, and leaves nothing of the step. The carriers' scene of the fixture
// touches no order of 415.
TEST_F(CarriersTest, ARowThatCannotBeWrittenHaltsNamingItAndLeavesNothing) {
    // Declared outside the cases so the connection opened in `arrange` outlives that lambda and is
    // still there for `release`.
    std::optional<platform::sql::Connection> other;  // another workstation
    struct Case {
        int code;
        std::function<void()> arrange;
        std::function<void()> release;   // run right after the halt
        std::vector<std::string> named;  // parts of the halt's text
        std::function<void()> leftAsItWas;
    };
    const std::vector<Case> cases = {
        {408,
         [&] {
             // A second connection opens a transaction and takes a row lock on order 1, which step
             // 408 must update (transp 7 to 257).
             other.emplace(database().connect());
             ASSERT_TRUE(other->execute("BEGIN"));
             ASSERT_TRUE(
                 other->execute("SELECT * FROM tavolen.pedidos WHERE id_pedido = 1 FOR UPDATE"));
         },
         [&] { ASSERT_TRUE(other->execute("ROLLBACK")); },
         {"lock"},
         [&] {
             EXPECT_EQ(value("SELECT count(*) FROM tavolen.fornecedores"), "1");
             EXPECT_EQ(legacyValues(legacy::cargas(), "cargas", "ID_TRANSPORTADOR"),
                       (std::vector<std::int64_t>{7, 0, 99}));
             EXPECT_EQ(value("SELECT transp FROM tavolen.pedidos WHERE id_pedido = 1"), "7");
         }},
        {415,
         [&] {
             // Takes id 1520 under company 2, so 415's insert of order 1520 collides on the key
             // named in the halt.
             exec("INSERT INTO gestao.os (id_os, id_empresa, numero) VALUES (1520, 2, 7)");
             writeLegacy(legacy::os(), "os", {{{"NUMERO", "1520"}}});
         },
         [] {},
         {"(id_os)=(1520)", "/gestao.os /numero: 1520"},
         [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case arranges its own obstacle just before its run.
        c.arrange();
        Halted halt = halted([&] { conversion::CONVERTEDADOS(c.code); });
        // Ends the other workstation's transaction right after the halt, before the checks, so its
        // lock is not left held.
        c.release();
        EXPECT_EQ(halt.code, 1);
        for (const std::string& part : c.named) {
            EXPECT_NE(halt.text.find(part), std::string::npos) << halt.text;
        }
        c.leftAsItWas();
    }
}

// ---- 491

TEST_F(ServiceStepsTest, ServiceLinesOfOrdersPointAtTheirIdsWhereTheOptionSaysSo) {
    // Order 1 of company 3 has id 2, and order 1201 of company 1 has id 3.
    exec("INSERT INTO gestao.os (id_os, id_empresa, numero) VALUES (2, 3, 1), (3, 1, 1201)");
    // Under option 2, rows of origin 'O' are expected to swap an order number for that order's id,
    // matched by company and number. Row 3 (origin 'P') and row 4 (no order 55) stay.
    exec("INSERT INTO tavolen.servico (id_servico, id_empresa, origem, id_os, ordem) VALUES "
         "(1, 3, 'O', 1, 1), (2, 1, 'O', 1201, 1), (3, 1, 'P', 1201, 2), (4, 1, 'O', 55, 1)");
    struct Case {
        int option;
        bool constraintThere;
        std::vector<std::string> expected;  // id_servico|id_os
    };
    const std::vector<Case> cases = {
        {1, true, {"1|1", "2|1201", "3|1201", "4|55"}},
        {2, false, {"1|2", "2|3", "3|1201", "4|55"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Inserts or overwrites option 90000, so each case runs with its own value.
        exec("INSERT INTO tavolen.cfgsistema (opcao, valor) VALUES (90000, " +
             std::to_string(c.option) + ") ON CONFLICT (opcao) DO UPDATE SET valor = " +
             std::to_string(c.option));
        // Under option 2 the constraint is dropped first; the check after the run expects it back
        // under both options.
        if (!c.constraintThere) {
            exec("ALTER TABLE tavolen.servico DROP CONSTRAINT key_servico_os");
        }
        conversion::CONVERTEDADOS(491);
        EXPECT_EQ(lines("SELECT id_servico, id_os FROM tavolen.servico ORDER BY 1"), c.expected);
        EXPECT_EQ(value("SELECT count(*) FROM pg_constraint WHERE conname = 'key_servico_os'"),
                  "1");
    }
}

}  // namespace
