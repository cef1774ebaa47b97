// Steps 220 (payable nature details), 224 (production sectors), 251 (cash and bank entries) and
// 401 (tax situations) through CONVERTEDADOS, on hand-built legacy files and database rows in
// the private PostgreSQL: their derivations as tables of cases, offsets, skipped records, quotes
// in legacy codes, halts that name the record and leave nothing of the step, and the record of
// a committed step with the version saved in the same transaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "main/conversion/conversion.h"
#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "platform/record_file_checksum.h"
#include "tests/main/conversion/conversion_fixture.h"

namespace {

using conversion_test::ConversionTest;
using conversion_test::Fields;
using conversion_test::Halted;
namespace fs = std::filesystem;

using EarlyStepsTest = ConversionTest;

// ---- 401

TEST_F(EarlyStepsTest, TaxSituationsDeriveTheirCodesFromTheRates) {
    exec("INSERT INTO gestao.st (id_st, id_empresa, codigo) VALUES (12, 2, 12)");
    writeLegacy(legacy::st(), "st",
                {{{"ID", "1"}, {"DESCR", "Tributado"}, {"ALIQIPI", "5.00"}, {"ISENTOS_IPI", "0"},
                  {"ALIQ_PIS", "0.65"}, {"ALIQ_COFINS", "3"}, {"ATIVO", "1"},
                  {"ECF_COD_ST", "T18"}, {"ECF_ST", "T"}},
                 {{"ID", "2"}, {"DESCR", "Isento d'IPI"}, {"ALIQIPI", "0"}, {"ISENTOS_IPI", "100"},
                  {"ALIQ_PIS", "0"}, {"ALIQ_COFINS", "0"}}});
    conversion::CONVERTEDADOS(401);
    // MAX(id_st) 12 gives the offset 10000; codigo keeps the legacy id.
    EXPECT_EQ(lines("SELECT id_st, id_empresa, codigo, descricao, tp_operacao, cst_ipi, "
                    "classe_enq_ipi, codigo_enq_ipi, tp_calc_ipi, aliq_ipi, lancar_ipi, cst_pis, "
                    "tp_calc_pis, cst_cofins, aliq_pisst, ecf_cod_st, ecf_st FROM gestao.st "
                    "WHERE id_st > 12 ORDER BY id_st"),
              (std::vector<std::string>{
                  "10001|1|1|Tributado                     |S|50| |999|P|5.00|2|01|null|01|0.00|T18 |T",
                  "10002|1|2|Isento d'IPI                  |S|53| |999|null|0.00|1|99|null|99|0.00|    | "}));
    EXPECT_EQ(value("SELECT last_value FROM gestao.st_id_st_seq"), "10002");
}

TEST_F(EarlyStepsTest, StateRowsDeriveTheirBaseModesAndAttachOnlyToThisRunsSituations) {
    // An older situation 12 whose id a legacy id of -9988 would reach after the offset.
    exec("INSERT INTO gestao.st (id_st, id_empresa, codigo) VALUES (12, 1, 12)");
    writeLegacy(legacy::st(), "st", {{{"ID", "1"}}, {{"ID", "2"}}});
    writeLegacy(legacy::sticms(), "sticms",
                {
                    {{"IDST", "1"}, {"UF", "SC"}, {"CST_TRIB_ICMS", "0"}, {"BASEC", "100"},
                     {"ISENT", "0"}},
                    {{"IDST", "1"}, {"UF", "PR"}, {"CST_TRIB_ICMS", "20"}, {"BASEC", "41.67"},
                     {"ISENT", "5"}},
                    {{"IDST", "2"}, {"UF", "SP"}, {"CST_TRIB_ICMS", "70"}, {"BASEC", "80"}},
                    {{"IDST", "2"}, {"UF", "RS"}, {"CST_TRIB_ICMS", "60"}, {"BASEC", "100"}},
                    // A quote in the state code is data, never SQL.
                    {{"IDST", "2"}, {"UF", "'X"}, {"CST_TRIB_ICMS", "10"}},
                    {{"IDST", "3"}, {"UF", "SC"}},       // no such situation
                    {{"IDST", "-9988"}, {"UF", "MG"}},   // would land on the older one
                });
    conversion::CONVERTEDADOS(401);
    EXPECT_EQ(lines("SELECT id_st, uf, cst_icms, modal_bc_icms, perc_red_bc_icms, perc_bc_icms, "
                    "modal_bc_icmsst, perc_red_bc_icmsst, lancar_icms FROM gestao.sticms ORDER BY "
                    "id_st, uf"),
              (std::vector<std::string>{
                  "10001|PR|20|3|58.33|41.67|null|0.00|1",
                  "10001|SC|00|3|0.00|100.00|null|0.00|2",
                  "10002|'X|10|3|0.00|0.00|4|0.00|2",
                  "10002|RS|60|null|0.00|100.00|null|0.00|2",
                  "10002|SP|70|3|20.00|80.00|4|0.00|2",
              }));
    EXPECT_EQ(value("SELECT registros || '/' || linhas || '/' || ignorados FROM "
                    "tavolen.conversao_etapa WHERE codigo = 401"),
              "9/7/2");
}

// ---- 251

TEST_F(EarlyStepsTest, CashEntriesTranslateDirectionsAndMoveTheirLinksByTheOffset) {
    exec("INSERT INTO gestao.lanctos (id, id_empresa, valor) VALUES (10005, 2, 1)");
    writeLegacy(legacy::lanctos(), "lanctos",
                {
                    {{"ID", "10"}, {"DT_MOVTO", "05/03/2009"}, {"VALOR", "10"}, {"DEB_CRE", "D"},
                     {"ID_LANCTO_VINCULADO", "4"}, {"NUMERO", "d'Ávila"}},
                    {{"ID", "3"}, {"DT_LANCTO", "01/03/2009"}, {"DT_MOVTO", "02/03/2009"},
                     {"VALOR", "-2.5"}, {"DEB_CRE", "C"}, {"ID_LANCTO_VINCULADO", "-3"}},
                    {{"ID", "5"}, {"VALOR", "0"}},  // not converted
                    {{"ID", "6"}, {"VALOR", "1"}, {"DEB_CRE", ""}, {"ID_LANCTO_VINCULADO", "5"}},
                    {{"ID", "4"}, {"VALOR", "7"}, {"DEB_CRE", "X"}},
                });
    conversion::CONVERTEDADOS(251);
    // MAX(id) 10005 gives the offset 20000; entry 4 comes after the entry linked to it.
    EXPECT_EQ(lines("SELECT id, id_empresa, dt_lancto, dt_movto, numero, valor, tipo, "
                    "id_lancto_vinculado FROM gestao.lanctos WHERE id > 10005 ORDER BY id"),
              (std::vector<std::string>{
                  // Texts keep their whole field, blanks included.
                  "20003|1|2009-03-01|2009-03-02|        |-2.50|E|null",
                  "20004|1|null|null|        |7.00|X|null",
                  "20006|1|null|null|        |1.00| |null",
                  "20010|1|2009-03-05|2009-03-05|d'Ávila |10.00|S|20004",
              }));
    EXPECT_EQ(value("SELECT count(*) FROM pg_constraint WHERE conname = 'fk_lanctos_vinculado'"),
              "1");
    EXPECT_EQ(value("SELECT ignorados FROM tavolen.conversao_etapa WHERE codigo = 251"), "1");
}

TEST_F(EarlyStepsTest, CashEntriesConvertWhenTheLinkKeyIsMissingAlready) {
    exec("ALTER TABLE gestao.lanctos DROP CONSTRAINT fk_lanctos_vinculado");
    writeLegacy(legacy::lanctos(), "lanctos", {{{"ID", "1"}, {"VALOR", "3"}}});
    conversion::CONVERTEDADOS(251);
    EXPECT_EQ(value("SELECT count(*) FROM gestao.lanctos"), "1");
    EXPECT_EQ(value("SELECT count(*) FROM pg_constraint WHERE conname = 'fk_lanctos_vinculado'"),
              "1");
}

// ---- 224

TEST_F(EarlyStepsTest, SectorsGetIdsFromTheDatabaseAndNoCostCentre) {
    exec("INSERT INTO tavolen.pcpsetor (id_pcpsetor, id_empresa, codigo) VALUES (7, 2, 1)");
    exec("SELECT setval('tavolen.pcpsetor_id_pcpsetor_seq', 7)");
    writeLegacy(legacy::pcpsetor(), "pcpsetor",
                {{{"ID", "4"}, {"DESCR", "Pintura – estufa"}, {"CUSTO_HORA", "35.50"}},
                 {{"ID", "9"}, {"DESCR", "Solda d'arco"}, {"CUSTO_HORA", "-1"}}});
    conversion::CONVERTEDADOS(224);
    EXPECT_EQ(lines("SELECT id_pcpsetor, id_empresa, codigo, descricao, tipo_custo, custo, "
                    "id_ccusto FROM tavolen.pcpsetor WHERE id_pcpsetor > 7 ORDER BY id_pcpsetor"),
              (std::vector<std::string>{"8|1|4|Pintura – estufa|H|35.50|null",
                                        "9|1|9|Solda d'arco|H|-1.00|null"}));
}

// ---- 220

TEST_F(EarlyStepsTest, PayablesAreDetailedByMergedNaturesUnderTheNewCostCentre) {
    exec("INSERT INTO gestao.ccusto (id_empresa, codigo) VALUES (1, 3), (1, 14), (2, 40)");
    struct Case {
        const char* natures;  // id_natureza1..3, valor_natureza1..3
        std::vector<std::string> details;  // item|nature|value
    };
    const std::vector<Case> cases = {
        {"3, 100, 3, 50, 0, 0", {"1|3|150.00"}},
        {"3, 100, 7, 40, 7, 10", {"1|3|100.00", "2|7|50.00"}},
        {"3, 100, 7, 40, 3, 10", {"1|3|110.00", "2|7|40.00"}},
        {"0, 80, 0, 0, 0, 0", {"1|0|80.00"}},
        {"0, 0, 0, 0, 0, 0", {}},
        {"5, 25, 9, 25, 12, 50", {"1|5|25.00", "2|9|25.00", "3|12|50.00"}},
    };
    int id = 0;
    for (const Case& c : cases) {
        exec("INSERT INTO tavolen.ctp (id_ctp, id_empresa, id_natureza1, valor_natureza1, "
             "id_natureza2, valor_natureza2, id_natureza3, valor_natureza3) VALUES (" +
             std::to_string(++id) + ", 1, " + c.natures + ")");
    }
    conversion::CONVERTEDADOS(220);
    EXPECT_EQ(lines("SELECT id_empresa, codigo, classificacao, descricao, tipo, natureza, ativo, "
                    "id_ctbconta, rateio FROM gestao.ccusto WHERE descricao = 'GERAL'"),
              std::vector<std::string>{"1|15|09.999|GERAL|A|PR|1|null|V"});
    id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.natures);
        EXPECT_EQ(lines("SELECT item || '|' || id_natureza || '|' || valor FROM "
                        "tavolen.detnatureza WHERE origem_tabela = 'CTP' AND id_empresa = 1 AND "
                        "cod_ccusto = 15 AND origem_id = '" +
                        std::to_string(++id) + "' ORDER BY item"),
                  c.details);
    }
}

TEST_F(EarlyStepsTest, AnotherCompanysPayablesGoUnderThatCompanyAndItsOwnCostCentre) {
    exec("INSERT INTO gestao.ccusto (id_empresa, codigo) VALUES (2, 40)");
    exec("INSERT INTO tavolen.ctp (id_ctp, id_empresa, id_natureza1, valor_natureza1) VALUES "
         "(1, 1, 3, 10), (2, 2, 4, 20), (3, 0, 5, 30), (4, 2, 6, 40)");
    conversion::CONVERTEDADOS(220);
    EXPECT_EQ(lines("SELECT id_empresa, codigo FROM gestao.ccusto WHERE descricao = 'GERAL' "
                    "ORDER BY id_empresa"),
              (std::vector<std::string>{"1|1", "2|41"}));
    EXPECT_EQ(lines("SELECT origem_id, id_empresa, cod_ccusto FROM tavolen.detnatureza ORDER BY "
                    "origem_id"),
              (std::vector<std::string>{"1|1|1", "2|2|41", "3|1|1", "4|2|41"}));
}

TEST_F(EarlyStepsTest, WithoutACompanyNoCostCentreIsMade) {
    tav00::glo::id_empresa = 0;
    exec("INSERT INTO tavolen.ctp (id_ctp, id_empresa, id_natureza1, valor_natureza1) VALUES "
         "(1, 0, 3, 10)");
    conversion::CONVERTEDADOS(220);
    EXPECT_EQ(value("SELECT count(*) FROM gestao.ccusto"), "0");
    EXPECT_EQ(lines("SELECT id_empresa, cod_ccusto FROM tavolen.detnatureza"),
              std::vector<std::string>{"0|0"});
}

// ---- A damaged legacy file

// How a test damages the entries' file of step 251.
enum class Damage {
    // The last table leaf page says it holds one cell only: a scan ends early without an error,
    // while the file still counts every record through an index.
    LastLeafLosesCells,
    // A byte of the table leaf page holding the tenth record changed: that page no longer matches
    // its page check, so a read fails after a few records.
    EarlyLeafChanged,
};

class DamagedLegacyFileTest : public ConversionTest {
  protected:
    // Writes lanctos.tps with 400 records, with or without page checks, and damages it.
    void writeDamagedLanctos(bool pageChecks, Damage damage);
};

void DamagedLegacyFileTest::writeDamagedLanctos(bool pageChecks, Damage damage) {
    const fs::path path = dados() / "lanctos.tps";
    std::vector<Fields> entries;
    for (int id = 1; id <= 400; ++id) {
        entries.push_back({{"ID", std::to_string(id)}, {"VALOR", "1"},
                           {"COMPLEMENTO", "Lançamento " + std::to_string(id)}});
    }
    platform::rf::native::setPageChecksForNewFiles(pageChecks);
    fs::remove(path);
    writeLegacy(legacy::lanctos(), "lanctos", entries);
    platform::rf::native::setPageChecksForNewFiles(true);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(16);
    unsigned char size[2];
    file.read(reinterpret_cast<char*>(size), 2);
    const std::size_t pageSize = size[0] << 8 | size[1];
    const std::size_t pages = fs::file_size(path) / pageSize;
    std::vector<std::size_t> leaves;
    std::size_t tenth = 0;  // the leaf holding "Lançamento 10"
    for (std::size_t page = 1; page < pages; ++page) {
        std::string bytes(pageSize, '\0');
        file.seekg(static_cast<std::streamoff>(page * pageSize));
        file.read(bytes.data(), static_cast<std::streamsize>(pageSize));
        if (bytes[0] == 0x0D) {
            leaves.push_back(page);
            for (std::size_t at = bytes.find("amento 10"); tenth == 0 && at != std::string::npos;
                 at = bytes.find("amento 10", at + 1)) {
                const char after = bytes[at + 9];
                if (after < '0' || after > '9') {
                    tenth = page;
                }
            }
        }
    }
    ASSERT_FALSE(leaves.empty());
    if (damage == Damage::LastLeafLosesCells) {
        file.seekp(static_cast<std::streamoff>(leaves.back() * pageSize + 3));
        const char oneCell[2] = {0, 1};
        file.write(oneCell, 2);
    } else {
        ASSERT_NE(tenth, 0u);
        // The page's last bytes before its reserved ones hold a record's text.
        const auto at = static_cast<std::streamoff>(tenth * pageSize + pageSize - 64);
        char byte = 0;
        file.seekg(at);
        file.read(&byte, 1);
        byte = static_cast<char>(byte ^ 0x20);
        file.seekp(at);
        file.write(&byte, 1);
    }
}

// The step halts with the damaged file's own text before it commits a row. A file that lost
// records halts whether it carries page checks (the page fails its check) or not (the structure
// check of the file finds the lost cells). The check runs beside the step, so something else may
// fail first (a read of the first records, on a changed page): the step still halts with the
// damaged file's text, as it did when the check ran before the first read.
TEST_F(DamagedLegacyFileTest, TheStepHaltsWithTheDamagedFilesTextAndCommitsNothing) {
    const struct {
        const char* what;
        bool pageChecks;
        Damage damage;
    } cases[] = {
        {"lost records, with page checks", true, Damage::LastLeafLosesCells},
        {"lost records, without page checks", false, Damage::LastLeafLosesCells},
        {"a read fails before the check ends", true, Damage::EarlyLeafChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(writeDamagedLanctos(c.pageChecks, c.damage));
        Halted halt = halted([] { conversion::CONVERTEDADOS(251); });
        EXPECT_EQ(halt.code, 1);
        EXPECT_NE(halt.text.find("Erro 36 ao ler "), std::string::npos) << halt.text;
        EXPECT_NE(halt.text.find("ele está danificado (tavolen rf check "), std::string::npos)
            << halt.text;
        EXPECT_EQ(value("SELECT (SELECT count(*) FROM gestao.lanctos) + (SELECT count(*) FROM "
                        "tavolen.conversao_etapa)"),
                  "0");
    }
}

// ---- A failing row

// A row the database refuses halts its step with the server's text and the record's ids, and
// leaves nothing of the step (401: neither of its tables nor its record; 251: no entry, and the
// link key it set aside is back). Each case drops its constraint afterwards.
TEST_F(EarlyStepsTest, AFailingRowHaltsNamingItAndLeavesNothingOfTheStep) {
    struct Case {
        int code;
        std::function<void()> arrange;
        std::vector<std::string> named;                               // parts of the halt's text
        std::vector<std::pair<std::string, std::string>> afterwards;  // query, its value
        std::string undo;  // the statement that clears the scene for the next case
    };
    const std::vector<Case> cases = {
        {401,
         [&] {
             exec("ALTER TABLE gestao.sticms ADD CONSTRAINT sem_mg CHECK (uf <> 'MG')");
             writeLegacy(legacy::st(), "st", {{{"ID", "1"}}, {{"ID", "7"}}});
             writeLegacy(legacy::sticms(), "sticms",
                         {{{"IDST", "1"}, {"UF", "SC"}}, {{"IDST", "7"}, {"UF", "MG"}}});
         },
         {"sem_mg", "/gestao.sticms-1 /Id: 7 /UF: MG"},
         {{"SELECT (SELECT count(*) FROM gestao.st) + (SELECT count(*) FROM gestao.sticms) + "
           "(SELECT count(*) FROM tavolen.conversao_etapa)",
           "0"}},
         "ALTER TABLE gestao.sticms DROP CONSTRAINT sem_mg"},
        {251,
         [&] {
             exec("ALTER TABLE gestao.lanctos ADD CONSTRAINT sem_nove CHECK (valor <> 9)");
             writeLegacy(legacy::lanctos(), "lanctos",
                         {{{"ID", "1"}, {"VALOR", "3"}}, {{"ID", "2"}, {"VALOR", "9"}}});
         },
         {"sem_nove", "/gestao.lanctos-1  Id: 2"},
         {{"SELECT count(*) FROM gestao.lanctos", "0"},
          {"SELECT count(*) FROM pg_constraint WHERE conname = 'fk_lanctos_vinculado'", "1"}},
         "ALTER TABLE gestao.lanctos DROP CONSTRAINT sem_nove"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        c.arrange();
        Halted halt = halted([&] { conversion::CONVERTEDADOS(c.code); });
        EXPECT_EQ(halt.code, 1);
        for (const std::string& part : c.named) {
            EXPECT_NE(halt.text.find(part), std::string::npos) << halt.text;
        }
        for (const auto& [query, expected] : c.afterwards) {
            EXPECT_EQ(value(query), expected) << query;
        }
        exec(c.undo);
    }
}

// ---- The record of a committed step

TEST_F(EarlyStepsTest, AFailedVersionSaveLeavesNothingOfTheStep) {
    exec("INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (0, 1)");
    exec("CREATE FUNCTION recusa() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
         "'versão bloqueada'; END $$");
    exec("CREATE TRIGGER recusa BEFORE UPDATE ON tavolen.tavolenp FOR EACH ROW EXECUTE "
         "FUNCTION recusa()");
    writeLegacy(legacy::lanctos(), "lanctos", {{{"ID", "1"}, {"VALOR", "3"}}});
    {
        conversion::CommitStatement version(
            "UPDATE tavolen.tavolenp SET versao_bd=251 WHERE versao_bd<251;");
        Halted halt = halted([] { conversion::CONVERTEDADOS(251); });
        EXPECT_EQ(halt.code, 1);
        EXPECT_NE(halt.text.find("versão bloqueada"), std::string::npos) << halt.text;
    }
    EXPECT_EQ(value("SELECT (SELECT count(*) FROM gestao.lanctos) + (SELECT count(*) FROM "
                    "tavolen.conversao_etapa) + (SELECT versao_bd FROM tavolen.tavolenp)"),
              "0");
}

}  // namespace
