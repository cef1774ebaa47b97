// Step 402 (fiscal notes, their addresses, additional data, items and tax lines) through
// CONVERTEDADOS, on hand-built legacy files and database rows in the private PostgreSQL: the
// derivations as tables of cases, the placeholders, the carriers, the NSU rule, the parents of
// items and tax lines, the tax situations they name, quotes in legacy codes, the triggers, and
// the companies the step leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "main/conversion/conversion.h"
#include "main/legacy/legacy_files.h"
#include "tests/main/conversion/conversion_fixture.h"

namespace {

using conversion_test::ConversionTest;
using conversion_test::Fields;
using conversion_test::Halted;
namespace fs = std::filesystem;

// A note that converts: every field the checks need, `extra` over them.
Fields note(int id, Fields extra = {}) {
    Fields fields = {{"ID", std::to_string(id)},    {"NUMER", std::to_string(100 + id)},
                     {"SERIE", "1"},                {"SAIENT", "S"},
                     {"DTEMI", "15/03/2008"},       {"UF", "SC"},
                     {"CEP", "88010-400"},          {"NOME", "Cliente " + std::to_string(id)},
                     {"NSU", std::to_string(id)}};
    for (auto& [name, value] : extra) {
        bool replaced = false;
        for (auto& [n, v] : fields) {
            if (n == name) {
                v = value;
                replaced = true;
            }
        }
        if (!replaced) {
            fields.emplace_back(name, value);
        }
    }
    return fields;
}

class NotesStepTest : public ConversionTest {
  protected:
    void SetUp() override {
        ConversionTest::SetUp();
        exec("INSERT INTO gestao.municipio (id_municipio, codigo, nome, estado) VALUES "
             "(7, 4205407, 'Florianópolis', 'SC'), (8, 2700300, 'Arapiraca', 'AL'), "
             "(9, 4209102, 'São José', 'SC')");
        exec("INSERT INTO gestao.empresa (id_empresa, id_matriz, nome, fantasia, cnpj, ie, im, "
             "id_municipio) VALUES (1, 1, 'Comércio d''Oeste Ltda', 'Oeste', '12.345.678/0001-90', "
             "'254.123.456', '1234-5', 7)");
        exec("INSERT INTO tavolen.tavolenp (versao_bd, cidade, uf, numero_nf, serie_nf, "
             "id_empresa) VALUES (401, 'Sao Jose', 'SC', 1234, '1', 1)");
    }

};

TEST_F(NotesStepTest, NotesDeriveStatusKindsFreightAndNsu) {
    writeLegacy(legacy::transp(), "transp",
                {{{"ID", "3"}, {"NOME", "Transportes Sul"}, {"UF", "SC"},
                  {"CGCPF", "12.345.678/0001-90"}},
                 {{"ID", "4"}, {"NOME", "Zé"}, {"UF", "XX"}, {"CGCPF", "123.456.789-01"}}});
    struct Case {
        Fields fields;
        std::string expected;  // status|tipo_inscr_desrem|id_transp|tipo_inscr_transp|uf_transp|mod_frete|nsu
    };
    const std::vector<Case> cases = {
        {{{"SITUA", "2"}, {"CGCPF", "12.345.678/0001-90"}, {"IDTRANS", "3"}, {"FRETE", "2"}},
         "E|1|3|1|SC|1|1"},
        {{{"SITUA", "3"}, {"CGCPF", "123.456.789-01"}, {"IDTRANS", "4"}, {"FRETE", "0"}},
         "C|2|4|2||0|2"},
        {{{"SITUA", "4"}, {"CGCPF", "12345678901"}, {"IDTRANS", "99"}, {"FRETE", "3"}},
         "P|3|null|null||0|3"},
        // NSU 0 after 2008-10-31: the next one after the highest (57), stamped now.
        {{{"NSU", "0"}, {"DTEMI", "03/11/2008"}}, "P|3|null|null||0|58"},
        {{{"NSU", "0"}, {"DTEMI", "04/11/2008"}}, "P|3|null|null||0|59"},
        {{{"NSU", "0"}, {"DTEMI", "31/10/2008"}}, "P|3|null|null||0|null"},
        {{{"NSU", "57"}}, "P|3|null|null||0|57"},
    };
    std::vector<Fields> notes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        notes.push_back(note(static_cast<int>(i + 1), cases[i].fields));
    }
    writeLegacy(legacy::nf(), "nf", notes);
    conversion::CONVERTEDADOS(402);
    const std::vector<std::string> got =
        lines("SELECT status, tipo_inscr_desrem, id_transp, tipo_inscr_transp, uf_transp, "
              "mod_frete, nsu FROM gestao.nf ORDER BY id_nf");
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i], cases[i].expected) << "note " << i + 1;
    }
    // The stamp of a numbered note is the conversion's (16/08/2012 10:30, the fixed clock).
    EXPECT_EQ(value("SELECT nsu_data || ' ' || nsu_hora || ' ' || dt_impressao || ' ' || "
                    "hr_impressao FROM gestao.nf WHERE nsu = 58"),
              "2012-08-16 10:30:00 2012-08-16 10:30:00");
    EXPECT_EQ(lines("SELECT numero, num_fatura, cod_mun_ocorrencia, cnpj_emitente, "
                    "rtrim(nome_emitente), ie_emitente, im_emitente FROM gestao.nf WHERE id_nf = 1"),
              std::vector<std::string>{
                  "101|101|4205407|12345678000190|Comércio d'Oeste Ltda|254123456|12345"});
    // The company's last note number and series come from the parameter record.
    EXPECT_EQ(value("SELECT numero_nf || '/' || serie_nf FROM gestao.empresa"), "1234/1 ");
}

TEST_F(NotesStepTest, PlaceholdersAreSkippedOnlyWhenAllThreeHold) {
    writeLegacy(legacy::nf(), "nf",
                {note(1, {{"SERIE", "**"}, {"SAIENT", ""}, {"DTEMI", ""}}),
                 note(2, {{"SERIE", "**"}, {"SAIENT", ""}}),
                 note(3, {{"SERIE", "**"}, {"DTEMI", ""}}),
                 note(4, {{"SAIENT", ""}, {"DTEMI", ""}})});
    conversion::CONVERTEDADOS(402);
    EXPECT_EQ(lines("SELECT id_nf, serie FROM gestao.nf ORDER BY id_nf"),
              (std::vector<std::string>{"2|**", "3|**", "4|1 "}));
    EXPECT_EQ(value("SELECT ignorados FROM tavolen.conversao_etapa WHERE codigo = 402"), "1");
}

TEST_F(NotesStepTest, AddressesCleanTheirCepAndFallBackToSc) {
    struct Case {
        Fields fields;
        std::string expected;  // uf|cep
    };
    const std::vector<Case> cases = {
        {{{"UF", "PR"}, {"CEP", "80010-000"}}, "PR|80010000"},
        {{{"UF", "XX"}, {"CEP", ""}}, "SC|0"},
        // Letters in the CEP never reach the statement; a quote in the state is data.
        {{{"UF", "S'"}, {"CEP", "01001-0A0"}}, "SC|100100"},
    };
    std::vector<Fields> notes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        notes.push_back(note(static_cast<int>(i + 1), cases[i].fields));
    }
    writeLegacy(legacy::nf(), "nf", notes);
    conversion::CONVERTEDADOS(402);
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        expected.push_back(c.expected);
    }
    EXPECT_EQ(lines("SELECT uf, cep FROM gestao.nfendereco ORDER BY id_nf"), expected);
    // The header keeps the recipient's state as it was; ids of addresses never collide.
    EXPECT_EQ(value("SELECT count(DISTINCT id_nfendereco) FROM gestao.nfendereco"), "3");
}

TEST_F(NotesStepTest, QuotesInLegacyCodesAreDataNeverSql) {
    writeLegacy(legacy::transp(), "transp",
                {{{"ID", "3"}, {"NOME", "D'Ávila"}, {"UF", "S'"}, {"MUNIC", "Olho d'Água"}}});
    writeLegacy(legacy::nf(), "nf",
                {note(1, {{"SAIENT", "'"},
                          {"RECEITA_EMITIDA", "'"},
                          {"IDTRANS", "3"},
                          {"SERIE", "'1"},
                          {"NOME", "Joana D'Arc"},
                          {"DADOS_ADIC", "Entrega no depósito d'Ouro"}})});
    exec("UPDATE tavolen.tavolenp SET serie_nf = 'A'''");
    conversion::CONVERTEDADOS(402);
    EXPECT_EQ(lines("SELECT tp_docto, receita_emitida, serie, nome_transp, munic_transp, "
                    "uf_transp FROM gestao.nf"),
              std::vector<std::string>{"'|'|'1|D'Ávila                                 |Olho "
                                       "d'Água                   |"});
    EXPECT_EQ(value("SELECT descr_compl FROM gestao.obsfiscal"), "Entrega no depósito d'Ouro");
    EXPECT_EQ(value("SELECT serie_nf FROM gestao.empresa"), "A'");
}

TEST_F(NotesStepTest, ItemsAttachOnlyToThisRunsNotesAndTheirSituationsByCode) {
    // A situation of code 3 that existed before the tax-situation step, and the one it wrote.
    exec("INSERT INTO gestao.st (id_st, id_empresa, codigo) VALUES (1, 1, 9), (5, 1, 3), "
         "(10003, 1, 3)");
    // An older note of this company whose id a legacy id of -9999 reaches after the offset.
    exec("INSERT INTO gestao.nf (id_nf, id_empresa, status, tp_docto, dt_emissao, numero) "
         "VALUES (1, 1, 'P', 'S', '2008-01-02', '1')");
    writeLegacy(legacy::nf(), "nf", {note(1, {{"NUMER", "0"}}), note(2)});
    writeLegacy(legacy::nfd(), "nfd",
                {
                    {{"ID_NFDET", "1"}, {"ID_NF", "1"}, {"CFOP", "5102"}, {"BASE_IPI", "10"},
                     {"CST", "090"}, {"TIPO", "S"}, {"ID_ST", "3"}, {"IDPRODU", "42"},
                     {"VLTOT", "100"}, {"VL_ACRESC", "5.50"}, {"QTD", "1"}},
                    {{"ID_NFDET", "2"}, {"ID_NF", "2"}, {"CFOP", "1102"}, {"CST", "045"},
                     {"TIPO", "X"}, {"ID_ST", "0"}, {"BASE_PIS", "-1"}, {"QTD", "1"}},
                    {{"ID_NFDET", "3"}, {"ID_NF", "2"}, {"CFOP", "6102"}, {"CST", "290"},
                     {"ID_ST", "77"}, {"BASE_PIS", "0.01"}, {"QTD", "1"}},
                    {{"ID_NFDET", "4"}, {"ID_NF", "3"}},       // no such note
                    {{"ID_NFDET", "5"}, {"ID_NF", "-9999"}},   // the older note
                });
    conversion::CONVERTEDADOS(402);
    // Notes 1 and 2 became 10001 and 10002 (MAX(id_nf) 1 gives the offset 10000).
    EXPECT_EQ(lines("SELECT id_nfdet, id_nf, cod_produto, cst_ipi, cst_icms, origem, tipo, "
                    "cst_pis, id_st, vl_total_bruto FROM gestao.nfdet ORDER BY id_nfdet"),
              (std::vector<std::string>{"1|10001|000042|50|90|0|S|07|10003|105.50",
                                        "2|10002|000000|49|00|0|P|07|null|0.00",
                                        "3|10002|000000|99|90|0|P|01|null|0.00"}));
}

TEST_F(NotesStepTest, TaxLinesOfThisCompanyFollowTheirNotes) {
    exec("INSERT INTO gestao.st (id_st, id_empresa, codigo) VALUES (20003, 1, 3)");
    writeLegacy(legacy::nf(), "nf", {note(1), note(2, {{"SERIE", "**"}, {"SAIENT", ""},
                                                      {"DTEMI", ""}})});
    exec("INSERT INTO tavolen.nfimp (id_nfimp, id_empresa, id_nf, cfop, id_st, imposto, vl_bc) "
         "VALUES (7, 1, 1, 5102, 3, 1, 10), (8, 2, 1, 5102, 3, 1, 20), (9, 1, 2, 5102, 3, 1, 30), "
         "(10, 1, 1, 5102, 0, 2, 40)");
    conversion::CONVERTEDADOS(402);
    EXPECT_EQ(lines("SELECT id_nftributo, id_empresa, id_nf, id_st, tributo, vl_bc FROM "
                    "gestao.nftributo ORDER BY id_nftributo"),
              (std::vector<std::string>{"7|1|1|20003|1|10.00", "10|1|1|null|2|40.00"}));
}

TEST_F(NotesStepTest, TriggersAreOnAgainAndNoStockMovesForConvertedNotes) {
    writeLegacy(legacy::nf(), "nf", {note(1)});
    writeLegacy(legacy::nfd(), "nfd",
                {{{"ID_NFDET", "1"}, {"ID_NF", "1"}, {"CFOP", "5102"}, {"QTD", "2"}}});
    conversion::CONVERTEDADOS(402);
    EXPECT_EQ(value("SELECT count(*) FROM gestao.estmovto"), "0");
    EXPECT_EQ(value("SELECT string_agg(DISTINCT tgenabled::text, '') FROM pg_trigger WHERE "
                    "tgname IN ('valida_nf', 'gera_estmovto_nf', 'gera_estmovto_nfdet', "
                    "'valida_nfdet', 'valida_nfendereco')"),
              "O");
    // On again: an invalid note is refused now.
    EXPECT_FALSE(db().execute("INSERT INTO gestao.nf (id_empresa, status) VALUES (1, 'Z')"));
}

// The foreign keys of the note parts' tables, as the catalogue describes them.
constexpr const char* kPartKeys =
    "SELECT string_agg(conrelid::regclass || ' ' || conname || ' ' || pg_get_constraintdef(oid) "
    "|| ' ' || condeferrable || convalidated, '; ' ORDER BY conrelid::regclass::text, conname) "
    "FROM pg_constraint WHERE contype = 'f' AND confrelid = 'gestao.nf'::regclass";

// While the rows go in, the step sets the parts' foreign keys aside when it can lock the note
// tables at once, and keeps them when a workstation is using one; either way the same rows are
// written and the keys are there afterwards as they were, checking again.
TEST_F(NotesStepTest, ThePartsForeignKeysAreBackAsTheyWereWhetherSetAsideOrNot) {
    const std::string keys = value(kPartKeys);
    ASSERT_NE(keys.find("gestao.nfdet nfdet_id_nf_fkey FOREIGN KEY (id_nf)"), std::string::npos)
        << keys;
    for (bool otherReading : {false, true}) {
        SCOPED_TRACE(otherReading ? "another session reads the items" : "nobody else");
        exec("DELETE FROM gestao.nfdet; DELETE FROM gestao.nftributo; DELETE FROM "
             "gestao.nfendereco; DELETE FROM gestao.obsfiscal; DELETE FROM gestao.nf; DELETE "
             "FROM tavolen.conversao_etapa");
        writeLegacy(legacy::nf(), "nf", {note(1, {{"DADOS_ADIC", "Texto"}}), note(2)});
        writeLegacy(legacy::nfd(), "nfd",
                    {{{"ID_NFDET", "1"}, {"ID_NF", "1"}, {"QTD", "2"}},
                     {{"ID_NFDET", "2"}, {"ID_NF", "2"}, {"QTD", "3"}}});
        platform::sql::Connection other = database().connect();
        if (otherReading) {
            ASSERT_TRUE(other.execute("BEGIN; SELECT count(*) FROM gestao.nfdet;"));
        }
        sent_.clear();
        conversion::CONVERTEDADOS(402);
        other = platform::sql::Connection();
        const bool setAside =
            std::any_of(sent_.begin(), sent_.end(), [](const std::string& statement) {
                return statement.find("DROP CONSTRAINT nfdet_id_nf_fkey") != std::string::npos;
            });
        EXPECT_EQ(setAside, !otherReading);
        EXPECT_EQ(value("SELECT (SELECT count(*) FROM gestao.nf) || '/' || (SELECT count(*) FROM "
                        "gestao.nfdet) || '/' || (SELECT count(*) FROM gestao.nfendereco) || "
                        "'/' || (SELECT count(*) FROM gestao.obsfiscal)"),
                  "2/2/2/1");
        EXPECT_EQ(value(kPartKeys), keys);
        EXPECT_FALSE(db().execute("INSERT INTO gestao.nfdet (id_nf) VALUES (999999)"));
    }
}

TEST_F(NotesStepTest, ACompanyWithoutMunicipalityFindsItByNameWithAccents) {
    exec("UPDATE gestao.empresa SET id_municipio = 0");
    writeLegacy(legacy::nf(), "nf", {note(1)});
    ui_.answer(platform::ui::kOk);
    conversion::CONVERTEDADOS(402);
    EXPECT_EQ(value("SELECT cod_mun_ocorrencia FROM gestao.nf"), "4209102");
    ASSERT_EQ(ui_.shown().size(), 1u);
    EXPECT_EQ(ui_.shown()[0].text, "Sao Jose                       SC");
    EXPECT_EQ(ui_.shown()[0].caption, "");
}

TEST_F(NotesStepTest, CompaniesAbove9000AndEmptyFilesSendNothing) {
    writeLegacy(legacy::nf(), "nf", {note(1)});
    tav00::glo::id_empresa = 9001;
    sent_.clear();
    conversion::CONVERTEDADOS(402);
    EXPECT_TRUE(sent_.empty());
    tav00::glo::id_empresa = 1;
    writeLegacy(legacy::nf(), "nf", {});
    conversion::CONVERTEDADOS(402);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(value("SELECT count(*) FROM gestao.nf"), "0");
}

// The carriers file is read only by key, one carrier per note: a carrier that cannot be read,
// or a damaged page that no note's carrier is on, halts the step before any note commits,
// instead of converting the notes without their carriers.
TEST_F(NotesStepTest, ADamagedCarriersFileHaltsTheStepAndCommitsNoNote) {
    const std::string carriers = (dados() / "transp.tps").string();
    const std::string shown = "../dados/transp.tps";  // as the directory record names it
    const struct {
        const char* what;
        std::function<void()> damage;
        std::string expected;  // in the halt's text
    } cases[] = {
        {"the page of the note's carrier changed",
         [&] { damagePageHolding(carriers, "Transportadora 150"); }, "Erro 36 ao ler " + shown},
        {"a page no note's carrier is on changed",
         [&] { damagePageHolding(carriers, "Transportadora 010"); },
         "ele está danificado (tavolen rf check " + shown + ")"},
        {"the note's carrier holds a value its field cannot",
         [&] { changeLegacyFile(carriers, "UPDATE tra SET uf = 'XYZ' WHERE id = 150"); },
         "Erro 91 ao ler " + shown + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Fields> records;
        for (int id = 1; id <= 200; ++id) {
            char name[32];
            std::snprintf(name, sizeof name, "Transportadora %03d", id);
            records.push_back({{"ID", std::to_string(id)}, {"NOME", name}, {"UF", "SC"}});
        }
        fs::remove(carriers);
        writeLegacy(legacy::transp(), "transp", records);
        c.damage();
        writeLegacy(legacy::nf(), "nf", {note(1, {{"IDTRANS", "150"}}), note(2)});
        Halted halt = halted([] { conversion::CONVERTEDADOS(402); });
        EXPECT_EQ(halt.code, 1);
        EXPECT_NE(halt.text.find(c.expected), std::string::npos) << halt.text;
        EXPECT_EQ(value("SELECT (SELECT count(*) FROM gestao.nf) + (SELECT count(*) FROM "
                        "tavolen.conversao_etapa)"),
                  "0");
    }
}

// ---- A failing row

// A row the database refuses halts the step naming it and leaves nothing of the step. The tax
// lines are read from a table of the database, a batch at a time, while their rows are in
// flight on the same connection: a refused row aborts the transaction the next batch is read
// in, and the step halts naming that row, not with the failed read. A refused item leaves the
// notes' triggers on and the parts' keys back. Each case drops its constraint afterwards.
TEST_F(NotesStepTest, AFailingRowHaltsNamingItAndLeavesNothingOfTheStep) {
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::vector<std::string> named;                               // parts of the halt's text
        std::vector<std::pair<std::string, std::string>> afterwards;  // query, its value
        std::vector<std::pair<std::string, std::string>> holding;     // query, part of its value
        std::vector<std::string> undo;  // statements that clear the scene for the next case
    };
    const std::vector<Case> cases = {
        {"a tax line, while the lines are read from the database",
         [&] {
             exec("ALTER TABLE gestao.nftributo ADD CONSTRAINT sem_bc_20 CHECK (vl_bc <> 20)");
             writeLegacy(legacy::nf(), "nf", {note(1)});
             std::string taxes;
             for (int id = 1; id <= 40; ++id) {
                 taxes += std::string(taxes.empty() ? "" : ", ") + "(" + std::to_string(id) +
                          ", 1, 1, " + std::to_string(id) + ")";
             }
             exec("INSERT INTO tavolen.nfimp (id_nfimp, id_empresa, id_nf, vl_bc) VALUES " + taxes);
         },
         {"sem_bc_20", "/gestao.nftributo/id_nfimpo: 20"},
         {{"SELECT (SELECT count(*) FROM gestao.nf) + (SELECT count(*) FROM gestao.nftributo) + "
           "(SELECT count(*) FROM tavolen.conversao_etapa)",
           "0"}},
         {},
         {"ALTER TABLE gestao.nftributo DROP CONSTRAINT sem_bc_20", "DELETE FROM tavolen.nfimp"}},
        {"an item",
         [&] {
             exec("ALTER TABLE gestao.nfdet ADD CONSTRAINT sem_item_9 CHECK (num_item <> 9)");
             writeLegacy(legacy::nf(), "nf", {note(1, {{"NUMPED", "350"}})});
             exec("INSERT INTO gestao.nf (id_nf, id_empresa, status, tp_docto, dt_emissao, "
                  "numero, num_pedido) VALUES (77, 1, 'P', 'S', '2008-01-02', '5', 350)");
             writeLegacy(legacy::nfd(), "nfd",
                         {{{"ID_NFDET", "12"}, {"ID_NF", "1"}, {"NUM_ORDEM", "9"}, {"QTD", "1"}}});
         },
         {"/gestao.nfdet/id_nfdet: 12"},
         {{"SELECT count(*) || '/' || max(num_pedido) FROM gestao.nf", "1/350"},
          {"SELECT string_agg(DISTINCT tgenabled::text, '') FROM pg_trigger WHERE tgname = "
           "'valida_nf'",
           "O"}},
         {{kPartKeys, "gestao.nfdet nfdet_id_nf_fkey"}},
         {"ALTER TABLE gestao.nfdet DROP CONSTRAINT sem_item_9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        Halted halt = halted([] { conversion::CONVERTEDADOS(402); });
        EXPECT_EQ(halt.code, 1);
        for (const std::string& part : c.named) {
            EXPECT_NE(halt.text.find(part), std::string::npos) << halt.text;
        }
        for (const auto& [query, expected] : c.afterwards) {
            EXPECT_EQ(value(query), expected) << query;
        }
        for (const auto& [query, part] : c.holding) {
            EXPECT_NE(value(query).find(part), std::string::npos) << query;
        }
        for (const std::string& statement : c.undo) {
            exec(statement);
        }
    }
}

}  // namespace
