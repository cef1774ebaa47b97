// Steps 482 (groups), 483 (sellers) and 484 (partners) through CONVERTEDADOS, on hand-built
// legacy files and the private PostgreSQL: what each sends for an empty file and when its guard
// finds rows, the id offset, the rows and their values, a failing row that halts and converts at
// the next run, the sequence reset, and a file of an older layout brought up by the kit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/conversion/conversion.h"
#include "main/legacy/legacy_files.h"
#include "platform/calendar.h"
#include "tests/main/conversion/conversion_fixture.h"

namespace {

namespace calendar = platform::calendar;
namespace fs = std::filesystem;
using conversion_test::ConversionTest;
using conversion_test::Fields;
using conversion_test::Halted;
using Row = std::vector<std::optional<std::string>>;

// Describes one conversion step for the table-driven tests: its step code, its legacy file, the
// function giving that file's layout (passed to writeLegacy), the full statement list for an empty
// file, and a statement whose row makes the step's guard stop it.
struct StepCase {
    int code;
    std::string file;  // legacy file name in dados/
    const platform::rf::FileDecl& (*decl)();
    // The list runs as: the guard query, the MAX query for 482 and 483, BEGIN, the sequence reset,
    // the conversao_etapa row with zero counts for company 1, and COMMIT. Its front is always the
    // guard query, which the guard test relies on.
    std::vector<std::string> emptyRun;  // everything sent for an empty legacy file
    // For 482 and 483 this row belongs to company 1, matching the guard's WHERE id_empresa = 1.
    // For 484 it belongs to client 99 with id_socio 0, because the partners guard has no company
    // filter.
    std::string rowOfHeadOffice;        // a row the step's guard finds
};

// Partners differ from the other two steps: they send no MAX query before BEGIN, and they reset
// the sequence twice, first through pg_get_serial_sequence to MAX + 1 uncalled (1 on an empty
// table), then by name to MAX.
std::vector<StepCase> stepCases() {
    return {
        {482,
         "grupo",
         &legacy::grupo,
         {"SELECT id_grupo FROM gestao.grupo WHERE id_empresa = 1 limit 1",
          "SELECT MAX(id_grupo) FROM gestao.grupo;", "BEGIN;",
          "SELECT setval('gestao.grupo_id_grupo_seq', (SELECT MAX(id_grupo) FROM gestao.grupo), "
          "true);",
          "INSERT INTO tavolen.conversao_etapa (codigo, id_empresa, registros, linhas, ignorados) "
          "VALUES (482, 1, 0, 0, 0);",
          "COMMIT;"},
         "INSERT INTO gestao.grupo (id_grupo, id_empresa) VALUES (3, 1)"},
        {483,
         "vendedor",
         &legacy::vendedor,
         {"SELECT id_vendedor FROM gestao.vendedor WHERE id_empresa = 1 limit 1",
          "SELECT MAX(id_vendedor) FROM gestao.vendedor;", "BEGIN;",
          "SELECT setval('gestao.vendedor_id_vendedor_seq', (SELECT MAX(id_vendedor) FROM "
          "gestao.vendedor), true);",
          "INSERT INTO tavolen.conversao_etapa (codigo, id_empresa, registros, linhas, ignorados) "
          "VALUES (483, 1, 0, 0, 0);",
          "COMMIT;"},
         "INSERT INTO gestao.vendedor (id_vendedor, id_empresa) VALUES (3, 1)"},
        // Partners: any row of any company stops the step.
        {484,
         "socios",
         &legacy::socios,
         {"SELECT id_socio FROM gestao.socios limit 1", "BEGIN;",
          "SELECT setval(pg_get_serial_sequence('gestao.socios', 'id_socio'), COALESCE((SELECT "
          "MAX(id_socio) FROM gestao.socios), 0) + 1, false);",
          "SELECT setval('gestao.socios_id_socio_seq', (SELECT MAX(id_socio) FROM "
          "gestao.socios), true);",
          "INSERT INTO tavolen.conversao_etapa (codigo, id_empresa, registros, linhas, ignorados) "
          "VALUES (484, 1, 0, 0, 0);",
          "COMMIT;"},
         "INSERT INTO gestao.socios (id_socio, id_cliente) VALUES (0, 99)"},
    };
}

class StepsTest : public ConversionTest {
  protected:
    // Legacy files sit in the fixture's dados folder under the given name plus ".tps".
    fs::path legacyPath(const std::string& name) const { return dados() / (name + ".tps"); }
};

// Each step runs twice on the same file. The first run finds no file and leaves an empty one
// behind. The second reads that existing empty file. Both runs must send exactly the same
// statements.
TEST_F(StepsTest, EmptyLegacyFileSendsBeginResetAndCommitOnly) {
    for (const StepCase& c : stepCases()) {
        SCOPED_TRACE(c.code);
        // A missing file is created empty by the open; an existing empty one is read as it is.
        ASSERT_FALSE(fs::exists(legacyPath(c.file)));
        // Clearing before each run keeps statements of an earlier case or run out of the
        // comparison.
        sent_.clear();
        conversion::CONVERTEDADOS(c.code);
        EXPECT_EQ(sent_, c.emptyRun);
        EXPECT_TRUE(fs::exists(legacyPath(c.file)));

        sent_.clear();
        conversion::CONVERTEDADOS(c.code);
        EXPECT_EQ(sent_, c.emptyRun);
    }
    // One sum over all three tables shows that no run inserted anything.
    EXPECT_EQ(value("SELECT (SELECT count(*) FROM gestao.grupo) + (SELECT count(*) FROM "
                    "gestao.vendedor) + (SELECT count(*) FROM gestao.socios)"),
              "0");
}

TEST_F(StepsTest, GuardThatFindsARowEndsTheStepAfterItsQuery) {
    for (const StepCase& c : stepCases()) {
        SCOPED_TRACE(c.code);
        writeLegacy(c.decl(), c.file, {});
        // The file is written and then removed, so if the step opened it anyway, the open would
        // create it again and the last expectation would catch it.
        fs::remove(legacyPath(c.file));
        exec(c.rowOfHeadOffice);
        sent_.clear();
        conversion::CONVERTEDADOS(c.code);
        // Only the guard query is sent: no BEGIN, no sequence reset and no conversao_etapa row.
        EXPECT_EQ(sent_, std::vector<std::string>{c.emptyRun.front()});
        EXPECT_FALSE(fs::exists(legacyPath(c.file))) << "the legacy file was opened";
    }
}

// These cases fit an offset equal to the next multiple of 10000 above the largest id of any
// company, or no offset on an empty table. For example, a largest id of 10000 gives 20000 + 7 =
// 20007, while 9999 gives 10007.
TEST_F(StepsTest, IdOffsetMovesNewIdsPastTheLargestIdOfAnyCompany) {
    struct Case {
        const char* existing;  // rows of another company already there
        int newId;             // of legacy group 7
    };
    const Case cases[] = {
        {"", 7},
        {"(1, 2)", 10007},
        {"(9999, 2)", 10007},
        {"(10000, 2)", 20007},
    };
    writeLegacy(legacy::grupo(), "grupo", {{{"ID", "7"}, {"NOME", "Ferragens"}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        // Emptying the table matters because the previous case's converted company-1 row would
        // otherwise raise the largest id.
        exec("DELETE FROM gestao.grupo");
        // The first case has an empty string and inserts nothing, so the table stays empty.
        if (*c.existing) {
            exec(std::string("INSERT INTO gestao.grupo (id_grupo, id_empresa) VALUES ") +
                 c.existing);
        }
        conversion::CONVERTEDADOS(482);
        // Exactly one company-1 row exists, and codigo keeps the legacy id 7 whatever the offset.
        EXPECT_EQ(rows("SELECT id_grupo, codigo FROM gestao.grupo WHERE id_empresa = 1"),
                  (std::vector<Row>{{std::to_string(c.newId), "7"}}));
    }
}

TEST_F(StepsTest, SellerFiveBecomes10005PastOtherCompaniesSellers) {
    // Ids 1 to 12 go to companies 3 (odd ids) and 2 (even ids). The largest id, 12, gives an
    // offset of 10000, so seller 5 becomes 10005.
    for (int id = 1; id <= 12; ++id) {
        exec("INSERT INTO gestao.vendedor (id_vendedor, id_empresa, codigo) VALUES (" +
             std::to_string(id) + ", " + std::to_string(2 + id % 2) + ", " + std::to_string(id) +
             ")");
    }
    writeLegacy(legacy::vendedor(), "vendedor", {{{"ID", "5"}, {"NOME", "Ana"}}});
    conversion::CONVERTEDADOS(483);
    EXPECT_EQ(rows("SELECT id_vendedor, id_empresa, codigo FROM gestao.vendedor "
                   "WHERE id_empresa = 1"),
              (std::vector<Row>{{"10005", "1", "5"}}));
}

TEST_F(StepsTest, FailingRowHaltsWithTheServersMessageAndConvertsAtTheNextRun) {
    // The constraint makes the server reject only the legacy row with ID 17, the second of three.
    exec("ALTER TABLE gestao.grupo ADD CONSTRAINT grupo_sem_17 CHECK (codigo <> 17)");
    writeLegacy(legacy::grupo(), "grupo",
                {{{"ID", "16"}, {"NOME", "A"}},
                 {{"ID", "17"}, {"NOME", "B"}},
                 {{"ID", "18"}, {"NOME", "C"}}});
    Halted halt = halted([] { conversion::CONVERTEDADOS(482); });
    EXPECT_EQ(halt.code, 1);
    // The halt text starts with the server's own "ERROR:" text, names the constraint, and ends
    // with the table and the legacy id of the failing row.
    EXPECT_EQ(halt.text.find("ERROR:"), 0u) << halt.text;
    EXPECT_NE(halt.text.find("grupo_sem_17"), std::string::npos) << halt.text;
    EXPECT_TRUE(halt.text.ends_with("/gestao.grupo /Id: 17")) << halt.text;
    EXPECT_EQ(sent_.back(), "ROLLBACK;");
    // A count of zero shows that all rows of the step share one transaction. The ROLLBACK undid
    // group 16, which had been inserted before 17 failed.
    EXPECT_EQ(value("SELECT count(*) FROM gestao.grupo"), "0");  // group 16 went too
    EXPECT_EQ(tav00::empresa().uses(), 0);

    exec("ALTER TABLE gestao.grupo DROP CONSTRAINT grupo_sem_17");
    // The table is empty again, so the rerun applies no offset and the legacy ids 16 to 18 convert
    // unchanged.
    conversion::CONVERTEDADOS(482);
    EXPECT_EQ(rows("SELECT id_grupo FROM gestao.grupo ORDER BY id_grupo"),
              (std::vector<Row>{{"16"}, {"17"}, {"18"}}));
}

TEST_F(StepsTest, GroupRowCarriesEveryColumnAndDateOrConversionTime) {
    writeLegacy(legacy::grupo(), "grupo",
                {
                    // No date: the conversion's date and time (16/08/2012 10:30).
                    {{"ID", "7"},
                     {"NOME", "Ferragens"},
                     {"TIPO", "1"},
                     {"ESTMI", "5"},
                     {"ESTMA", "50"},
                     {"ESTPE", "10"},
                     {"HA", "5040001"},
                     {"DESC_PADRAO", "12.50"},
                     {"DESC_MAX", "30"},
                     {"INT_SAPI", "1"},
                     {"ID_NATUREZA", "3"},
                     {"ID_VENDEDOR", "4"},
                     {"TAXA_COMISSAO", "1.5"}},
                    // A date and a time: both kept.
                    {{"ID", "8"}, {"DA", "05/01/2011"}, {"HA", "5070001"}},
                    // A date without a time: 00:00.
                    {{"ID", "9"}, {"DA", "05/01/2011"}, {"HA", "0"}, {"NOME", "   "}},
                });
    // The conversion's date and time come from the fixture's clock. Row 7's own HA is ignored
    // because it has no DA.
    conversion::CONVERTEDADOS(482);

    // Text values travel as E'...' strings padded to their column width: 9 characters of
    // "Ferragens" plus 31 spaces make 40. Fields absent from the file become 0 or a blank string,
    // DESC_PADRAO 12.50 is printed as 12.5, ID_VENDEDOR lands in cod_vendedor, and the last seven
    // columns are null.
    const std::string expected =
        "INSERT INTO gestao.grupo (id_grupo, id_empresa, codigo, nome, tipo, estmi, estma, "
        "estpe, da, ha, nao_imp_pauta, desc_padrao, desc_max, sobre_preco, int_sar, resultado, "
        "id_natureza, vip, subgrupo_acessorios, mascara_referencia, cod_vendedor, taxa_comissao, "
        "taxa_contrib, gerar_cod_ean, cod_ean1, cod_ean2, ordem_pauta, id_ctbconta, "
        "id_ctbconta_desp) VALUES (7, 1, 7, E'Ferragens" +
        std::string(31, ' ') + "', 1, 5, 50, 10, '2012-08-16', '10:30', 0, 12.5, 30, 0, 1, 0, 3, " +
        "0, E' ', E'" + std::string(20, ' ') +
        "', 4, 1.5, null, null, null, null, null, null, null);";
    // Index 3 is the first row's INSERT, since the guard, the MAX query and BEGIN occupy 0 to 2.
    ASSERT_GE(sent_.size(), 4u);
    EXPECT_EQ(sent_[3], expected);

    // A name of three spaces is still stored at length 40. Numeric fields absent from the file
    // read back as 0.00.
    EXPECT_EQ(rows("SELECT id_grupo, da, ha, length(nome), taxa_comissao, desc_padrao "
                   "FROM gestao.grupo ORDER BY id_grupo"),
              (std::vector<Row>{{"7", "2012-08-16", "10:30:00", "40", "1.50", "12.50"},
                                {"8", "2011-01-05", "14:05:00", "40", "0.00", "0.00"},
                                {"9", "2011-01-05", "00:00:00", "40", "0.00", "0.00"}}));
}

TEST_F(StepsTest, SellerRowNullsZeroesAndQuotesTheSupervisorsPaymentCode) {
    // 999 characters of notes must arrive whole: length(dados_adicionais) reads 999.
    const std::string notes(999, 'n');
    writeLegacy(legacy::vendedor(), "vendedor",
                {
                    {{"ID", "5"},
                     {"ATIVO", "1"},
                     {"TIPO", "2"},
                     {"NOME", "Ana D'Ávila"},
                     {"ENDER", "Rua A, 10"},
                     {"BAIRRO", "Centro"},
                     {"ID_MUNICIPIO", "4205407"},
                     {"MUNIC", "Florianópolis"},
                     {"UF", "SC"},
                     {"CEP", "88000-000"},
                     {"CGCPF", "123.456.789-09"},
                     {"E_MAIL", "ana@exemplo.com.br"},
                     {"DATA", "01/03/2010"},
                     {"ID_TIPO", "1"},
                     {"LOGIN", "ana"},
                     {"ORIGEM_COM", "1"},
                     {"TAXA_COM", "2.5"},
                     {"FORMA_PAG", "V"},
                     {"DADOS_ADICIONAIS", notes},
                     {"FORMA_PAG_SUPER", " "}},
                    {{"ID", "6"},
                     {"NOME", "Bia"},
                     {"ID_SUPERVISOR", "5"},
                     {"TAXA_COM_SUPER", "1.25"},
                     {"FORMA_PAG_SUPER", "A"}},
                    {{"ID", "7"}, {"NOME", "Caio"}, {"FORMA_PAG_SUPER", "0"}},
                });
    conversion::CONVERTEDADOS(483);

    // The seller query expects several things of the stored rows. The apostrophe in "Ana D'Ávila"
    // survives quoting, and DATA 01/03/2010 becomes 2010-03-01. FORMA_PAG_SUPER " " and "0" both
    // store NULL, as does cod_supervisor without ID_SUPERVISOR. A missing LOGIN is stored blank
    // and reads "" after rtrim.
    EXPECT_EQ(rows("SELECT id_vendedor, rtrim(nome), rtrim(\"login\"), data, dt_nascimento, "
                   "taxa_com, length(dados_adicionais), cod_supervisor, taxa_com_super, "
                   "forma_pag_super, num_endereco FROM gestao.vendedor ORDER BY id_vendedor"),
              (std::vector<Row>{
                  {"5", "Ana D'Ávila", "ana", "2010-03-01", std::nullopt, "2.50", "999",
                   std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                  {"6", "Bia", "", std::nullopt, std::nullopt, "0.00", "0", "5", "1.25", "A",
                   std::nullopt},
                  {"7", "Caio", "", std::nullopt, std::nullopt, "0.00", "0", std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt},
              }));
    // The statements end without ';'; the code travels quoted.
    ASSERT_GE(sent_.size(), 6u);
    // Sellers 5 and 6 are sent at indices 3 and 4. The supervisor's payment code goes quoted as
    // E'A', and the blank one goes as NULL.
    EXPECT_TRUE(sent_[3].ends_with(", 0, NULL, NULL, NULL)")) << sent_[3];
    EXPECT_TRUE(sent_[4].ends_with(", 0, 5, 1.25, E'A')")) << sent_[4];
    // login is sent as a quoted identifier.
    EXPECT_NE(sent_[3].find("\"login\""), std::string::npos);
}

TEST_F(StepsTest, PartnerOfAnUnknownClientIsSkippedSilently) {
    exec("INSERT INTO tavolen.clientes (id_cliente, nome) VALUES (1, 'Um'), (2, 'Dois')");
    // MA_ENTRADA holds a calendar day number, which must read back as the date 2001-05-10.
    const auto entry = *calendar::dayNumber(2001, 5, 10);
    // Client 3 does not exist. Its partner takes no id, so Maria, the third legacy row, gets
    // id_socio 2.
    writeLegacy(legacy::socios(), "socios",
                {
                    {{"ID_CLIENTE", "1"},
                     {"NOME", "João"},
                     {"CPF", "111"},
                     {"NACIONA", "brasileira"},
                     {"MA_ENTRADA", std::to_string(entry)},
                     {"VL_QUOTAS", "1500.50"},
                     {"FUNCAO", "sócio"}},
                    {{"ID_CLIENTE", "3"}, {"NOME", "Sem cliente"}},
                    {{"ID_CLIENTE", "2"}, {"NOME", "Maria"}},
                });
    conversion::CONVERTEDADOS(484);
    EXPECT_EQ(rows("SELECT id_socio, id_cliente, rtrim(nome), ma_entrada, vl_quotas, "
                   "rtrim(funcao) FROM gestao.socios ORDER BY id_socio"),
              (std::vector<Row>{{"1", "1", "João", "2001-05-10", "1500.50", "sócio"},
                                {"2", "2", "Maria", std::nullopt, std::nullopt, ""}}));
    // The clients are read once, before the rows.
    const std::vector<std::string> checks = {
        "SELECT id_cliente, id_cliente FROM tavolen.clientes"};
    std::vector<std::string> sentChecks;
    for (const std::string& statement : sent_) {
        // Every client lookup sent is collected, to show the client list is read once rather than
        // once per row.
        if (statement.starts_with("SELECT id_cliente")) {
            sentChecks.push_back(statement);
        }
        // No sent statement may have values beginning with 3.
        EXPECT_EQ(statement.find("VALUES (3,"), std::string::npos) << statement;
    }
    EXPECT_EQ(sentChecks, checks);
    // Nothing is shown to the user, so the skip is silent.
    EXPECT_TRUE(ui_.shown().empty());
}

// Clients that cannot be read are not clients that do not exist: skipping every partner for
// them would lose the partners silently.
TEST_F(StepsTest, ClientsThatCannotBeReadHaltThePartnersStep) {
    // With the table renamed, the client lookup fails. The step must halt with a message naming
    // tavolen.clientes, and it must insert no partner.
    exec("ALTER TABLE tavolen.clientes RENAME TO clientes_fora");
    writeLegacy(legacy::socios(), "socios", {{{"ID_CLIENTE", "1"}, {"NOME", "João"}}});
    Halted halt = halted([] { conversion::CONVERTEDADOS(484); });
    EXPECT_EQ(halt.code, 1);
    EXPECT_NE(halt.text.find("tavolen.clientes"), std::string::npos) << halt.text;
    EXPECT_EQ(value("SELECT count(*) FROM gestao.socios"), "0");
}

TEST_F(StepsTest, SequenceContinuesAfterTheConvertedIds) {
    writeLegacy(legacy::grupo(), "grupo", {{{"ID", "3"}}, {{"ID", "9"}}});
    conversion::CONVERTEDADOS(482);
    // Ids 3 and 9 convert without an offset on an empty table. The reset sets the sequence to MAX
    // = 9 as called, so nextval yields 10.
    EXPECT_EQ(value("SELECT nextval('gestao.grupo_id_grupo_seq')"), "10");
}

// A group file written by an older program (no commission rate yet) is brought to today's
// layout by the kit when the step opens it.
TEST_F(StepsTest, LegacyFileOfAnOlderLayoutIsUpgradedAndConverted) {
    // A static copy of today's group layout with its last field dropped. This depends on
    // TAXA_COMISSAO being the last field of legacy::grupo.
    static const platform::rf::FileDecl older = [] {
        platform::rf::FileDecl decl = legacy::grupo();
        decl.fields.pop_back();  // TAXA_COMISSAO
        return decl;
    }();
    writeLegacy(older, "grupo", {{{"ID", "1"}, {"NOME", "Velho"}, {"ID_VENDEDOR", "4"}}});
    conversion::CONVERTEDADOS(482);
    // The missing commission rate arrives as 0.00, and the older file's other fields are kept.
    EXPECT_EQ(rows("SELECT id_grupo, rtrim(nome), cod_vendedor, taxa_comissao FROM gestao.grupo"),
              (std::vector<Row>{{"1", "Velho", "4", "0.00"}}));
}

}  // namespace
