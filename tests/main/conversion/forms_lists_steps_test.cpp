// Steps 485 (payment forms and their terms) and 486 (price lists and their items) through
// CONVERTEDADOS, on hand-built legacy files and the private PostgreSQL: what each sends for
// empty files and when its guard finds rows, the id offset, terms and items that attach only to
// this run's forms and lists (never to another company's), the duplicate items, the values of
// every column, quotes in texts, and a failing row that halts naming it and leaves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main/conversion/conversion.h"
#include "main/legacy/legacy_files.h"
#include "support/tav00/tav00.h"
#include "tests/main/conversion/conversion_fixture.h"

namespace {

namespace fs = std::filesystem;
using conversion_test::ConversionTest;
using conversion_test::Fields;
using conversion_test::Halted;

// `text` padded with blanks to `chars` characters, as a STRING field gives it whole.
std::string padded(const std::string& text, std::size_t chars) {
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes (top bits 10).
    // "Cheque d'Ávila" is 15 bytes but 14 characters, so padding it to 30 adds 16 blanks. A text
    // already longer than `chars` is returned as it is, not cut.
    std::size_t length = 0;
    for (unsigned char c : text) {
        length += (c & 0xC0) != 0x80;
    }
    // The comparison keeps the unsigned subtraction from wrapping when the text is longer than the
    // field.
    return text + std::string(chars > length ? chars - length : 0, ' ');
}

// Adds helpers that read back what steps 485 and 486 left in the database and where their legacy
// files live.
class FormsListsStepsTest : public ConversionTest {
  protected:
    // Reads the step's completion row as "registros/linhas/ignorados". For 485 below, "7/5/2"
    // means 2 forms and 5 terms read, 2 forms and 3 terms written, and 2 terms skipped.
    std::string counts(int code) {
        return value("SELECT registros || '/' || linhas || '/' || ignorados FROM "
                     "tavolen.conversao_etapa WHERE codigo = " +
                     std::to_string(code));
    }
    // Legacy files are the .tps files under the fixture's data directory, one per table name.
    fs::path legacyPath(const std::string& name) const { return dados() / (name + ".tps"); }
    // Everything the two steps write, as one count.
    std::string rowsOfBothSteps() {
        // A result of "0" means neither step left a form, term, list, item or completion row.
        return value("SELECT (SELECT count(*) FROM gestao.formapag) + (SELECT count(*) FROM "
                     "gestao.prazopag) + (SELECT count(*) FROM gestao.pauta) + (SELECT count(*) "
                     "FROM gestao.pauxpro) + (SELECT count(*) FROM tavolen.conversao_etapa)");
    }
};

// ---- Both steps: empty files, the guard

struct StepCase {
    // The step number passed to CONVERTEDADOS, which also keys its row in tavolen.conversao_etapa.
    int code;
    std::vector<std::string> files;     // the main file, then the sub-step's
    std::vector<std::string> emptyRun;  // everything sent for empty legacy files
    std::string table;                  // the main table and its key
    std::string key;
};

// The statement lists are compared whole and in order, so any added, dropped or reordered
// statement fails. Step 485 sends a second guard on terms joined to their forms before its terms'
// transaction; step 486 sends no guard for items. Both steps reset each table's sequence and write
// a 0/0/0 completion row before COMMIT.
std::vector<StepCase> stepCases() {
    return {
        {485,
         {"formapag", "prazopag"},
         {"SELECT id_formapag FROM gestao.formapag WHERE id_empresa = 1 limit 1",
          "SELECT MAX(id_formapag) FROM gestao.formapag;", "BEGIN;",
          "SELECT setval('gestao.formapag_id_formapag_seq', (SELECT MAX(id_formapag) FROM "
          "gestao.formapag), true);",
          "SELECT id_prazopag FROM gestao.prazopag as A left outer join gestao.formapag as B "
          "on(A.id_formapag=B.id_formapag) where id_empresa=1 limit 1",
          "BEGIN;",
          "SELECT setval(pg_get_serial_sequence('gestao.prazopag', 'id_prazopag'), "
          "COALESCE((SELECT MAX(id_prazopag) FROM gestao.prazopag), 0) + 1, false);",
          "SELECT setval('gestao.prazopag_id_prazopag_seq', (SELECT MAX(id_prazopag) FROM "
          "gestao.prazopag), true);",
          "INSERT INTO tavolen.conversao_etapa (codigo, id_empresa, registros, linhas, ignorados) "
          "VALUES (485, 1, 0, 0, 0);",
          "COMMIT;"},
         "gestao.formapag",
         "id_formapag"},
        {486,
         {"pauta", "pauxpro"},
         {"SELECT id_pauta FROM gestao.pauta WHERE id_empresa = 1 limit 1",
          "SELECT MAX(id_pauta) FROM gestao.pauta;", "BEGIN;",
          "SELECT setval('gestao.pauta_id_pauta_seq', (SELECT MAX(id_pauta) FROM gestao.pauta), "
          "true);",
          "BEGIN;",
          "SELECT setval(pg_get_serial_sequence('gestao.pauxpro', 'id_pauxpro'), "
          "COALESCE((SELECT MAX(id_pauxpro) FROM gestao.pauxpro), 0) + 1, false);",
          "SELECT setval('gestao.pauxpro_id_pauxpro_seq', (SELECT MAX(id_pauxpro) FROM "
          "gestao.pauxpro), true);",
          "INSERT INTO tavolen.conversao_etapa (codigo, id_empresa, registros, linhas, ignorados) "
          "VALUES (486, 1, 0, 0, 0);",
          "COMMIT;"},
         "gestao.pauta",
         "id_pauta"},
    };
}

// Runs both steps in turn on the fixture's empty files and checks that their statements match
// exactly.
TEST_F(FormsListsStepsTest, EmptyFilesSendTheGuardsResetsAndCommitOnly) {
    for (const StepCase& c : stepCases()) {
        SCOPED_TRACE(c.code);
        // Missing files are created empty by the open.
        sent_.clear();
        conversion::CONVERTEDADOS(c.code);
        EXPECT_EQ(sent_, c.emptyRun);
        // The open creates each missing legacy file, so both files of the step exist afterwards.
        for (const std::string& file : c.files) {
            EXPECT_TRUE(fs::exists(legacyPath(file))) << file;
        }
    }
    // Each step wrote its own completion row, even with nothing to convert.
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.conversao_etapa"), "2");
}

TEST_F(FormsListsStepsTest, AHeadOfficeRowEndsTheStepAfterItsGuardAndAnotherCompanysDoesNot) {
    for (const StepCase& c : stepCases()) {
        SCOPED_TRACE(c.code);
        // A row of company 2 must not trip the guard: the step runs on and records its completion.
        exec("INSERT INTO " + c.table + " (" + c.key + ", id_empresa, codigo) VALUES (3, 2, 3)");
        conversion::CONVERTEDADOS(c.code);
        EXPECT_EQ(value("SELECT count(*) FROM tavolen.conversao_etapa WHERE codigo = " +
                        std::to_string(c.code)),
                  "1");
        // Removes the files this first run created, so their absence later shows the second run
        // never opened them.
        for (const std::string& file : c.files) {
            fs::remove(legacyPath(file));
        }

        // A row of the head office (company 1) makes the guard find something.
        exec("INSERT INTO " + c.table + " (" + c.key + ", id_empresa, codigo) VALUES (7, 1, 7)");
        sent_.clear();
        conversion::CONVERTEDADOS(c.code);
        // The step stops after its first statement, the guard, before any reset or transaction.
        EXPECT_EQ(sent_, std::vector<std::string>{c.emptyRun.front()});
        for (const std::string& file : c.files) {
            EXPECT_FALSE(fs::exists(legacyPath(file))) << file << " was opened";
        }
    }
}

// ---- 485

TEST_F(FormsListsStepsTest, TermsAttachOnlyToFormsOfThisRunPastTheOffset) {
    writeLegacy(legacy::formapag(), "formapag",
                {{{"ID", "3"}, {"DESCR", "30/60"}}, {{"ID", "0"}, {"DESCR", "Sem prazo"}}});
    // The terms for forms 3 and 0 attach. The term for 4 has no form in this run and is skipped.
    writeLegacy(legacy::prazopag(), "prazopag",
                {
                    {{"ID", "3"}, {"NUMPARC", "1"}, {"PRAZO", "30"}, {"PORPAG", "50"}},
                    {{"ID", "3"}, {"NUMPARC", "2"}, {"PRAZO", "60"}, {"PORPAG", "50"}},
                    {{"ID", "0"}, {"NUMPARC", "1"}, {"PRAZO", "0"}, {"PORPAG", "100"}},
                    {{"ID", "4"}, {"NUMPARC", "1"}, {"PRAZO", "30"}, {"PORPAG", "100"}},
                    // After the offset of 30000 this is the other company's form 25000.
                    {{"ID", "-5000"}, {"NUMPARC", "1"}, {"PRAZO", "15"}, {"PORPAG", "100"}},
                });
    struct Case {
        std::string existing;  // other companies' forms (and terms) before the step
        std::vector<std::string> forms;  // id_formapag|codigo of the head office
        std::vector<std::string> terms;  // id_prazopag|id_formapag|numparc|prazo|porpag
    };
    // As these cases show, the forms' id offset is 0 with no forms, 10000 when MAX(id_formapag) is
    // 9999, and 30000 when it is 25000. Legacy ids 0 and 3 then become 0/3, 10000/10003 or
    // 30000/30003.
    const std::vector<Case> cases = {
        {"",
         {"0|0", "3|3"},
         {"1|3|1|30|50.00", "2|3|2|60|50.00", "3|0|1|0|100.00"}},
        {"INSERT INTO gestao.formapag (id_formapag, id_empresa, codigo) VALUES (9999, 2, 1)",
         {"10000|0", "10003|3"},
         {"1|10003|1|30|50.00", "2|10003|2|60|50.00", "3|10000|1|0|100.00"}},
        // The terms' sequence ran ahead of the table (a killed run): numbering goes on from the
        // largest id all the same.
        {"INSERT INTO gestao.formapag (id_formapag, id_empresa, codigo) VALUES (25000, 2, 1); "
         "INSERT INTO gestao.prazopag (id_prazopag, id_formapag, numparc) VALUES (7, 25000, 1); "
         "SELECT setval('gestao.prazopag_id_prazopag_seq', 50)",
         {"30000|0", "30003|3"},
         {"8|30003|1|30|50.00", "9|30003|2|60|50.00", "10|30000|1|0|100.00"}},
    };
    // Each case starts from empty tables with restarted sequences, so ids and counts depend only
    // on that case's existing rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        // Truncating conversao_etapa also leaves counts(485) one row to read.
        exec("TRUNCATE gestao.prazopag, gestao.formapag, tavolen.conversao_etapa RESTART IDENTITY");
        if (!c.existing.empty()) {
            exec(c.existing);
        }
        conversion::CONVERTEDADOS(485);
        EXPECT_EQ(lines("SELECT id_formapag, codigo FROM gestao.formapag WHERE id_empresa = 1 "
                        "ORDER BY id_formapag"),
                  c.forms);
        // Only terms of head-office forms are listed. Term ids go on from MAX(id_prazopag): 7
        // gives 8, 9 and 10, though the sequence stood at 50.
        EXPECT_EQ(lines("SELECT id_prazopag, id_formapag, numparc, prazo, porpag FROM "
                        "gestao.prazopag WHERE id_formapag IN (SELECT id_formapag FROM "
                        "gestao.formapag WHERE id_empresa = 1) ORDER BY id_prazopag"),
                  c.terms);
        // The other company's forms received nothing.
        EXPECT_EQ(value("SELECT count(*) FROM gestao.prazopag p JOIN gestao.formapag f USING "
                        "(id_formapag) WHERE f.id_empresa <> 1"),
                  c.existing.find("prazopag") == std::string::npos ? "0" : "1");
        // The counts are the same in every case: the offset changes ids, not what is read, written
        // or skipped.
        EXPECT_EQ(counts(485), "7/5/2");
        // The forms' sequence is set to the largest form id written: 3, 10003 or 30003.
        EXPECT_EQ(value("SELECT last_value FROM gestao.formapag_id_formapag_seq"),
                  c.forms.back().substr(0, c.forms.back().find('|')));
    }
}

TEST_F(FormsListsStepsTest, FormsCarryEveryColumnUnderTheHeadOffice) {
    // The company (5) differs from its head office (4), so the guard and the rows must use the
    // head office.
    tav00::glo::id_empresa = 5;
    tav00::glo::id_empmatriz = 4;
    writeLegacy(legacy::formapag(), "formapag",
                {
                    {{"ID", "1"}, {"DESCR", "Cheque d'Ávila"}, {"DESCO", "3.5"},
                     {"ACRESC", "-1.25"}, {"NUMPARC", "3"}, {"FRETE", "1"}, {"IPI", "1"},
                     {"ARRED", "0.05"}, {"COBR_BAN", "1"}, {"INT_SAPI", "1"},
                     {"LANCAR_FILA_CF", "1"}, {"ATIVA", "1"}, {"ID_CARTEIRA", "4"},
                     {"ID_PORTADOR", "5"}, {"FORMA_PAGTO_NORMAL", "1"},
                     {"TIPO_CORRENTISTA", "2"}, {"PAGTO_AVISTA", "0"}, {"ICMS_ANT", "1"},
                     {"DIAS_ICMS_ANT", "-15"}},
                    {{"ID", "2"}, {"DESCR", "À vista"}, {"PAGTO_AVISTA", "1"}},
                    {{"ID", "3"}, {"PAGTO_AVISTA", "2"}, {"NUMPARC", "255"}},
                });
    conversion::CONVERTEDADOS(485);
    // The guard asks about company 4, the head office, not company 5.
    EXPECT_EQ(sent_.front(), "SELECT id_formapag FROM gestao.formapag WHERE id_empresa = 4 limit 1");
    // SELECT * puts the columns in table order. Decimals come back with two places (3.5 gives
    // 3.50), and NUMPARC 255 is kept whole. In these rows the third column from the end is 1 for
    // PAGTO_AVISTA 0 and 2, and 0 for PAGTO_AVISTA 1.
    EXPECT_EQ(lines("SELECT * FROM gestao.formapag ORDER BY id_formapag"),
              (std::vector<std::string>{
                  // Texts keep their whole field, blanks included.
                  "1|4|1|" + padded("Cheque d'Ávila", 30) +
                      "|3.50|-1.25|3|1|1|0.05|1|1|1|1|4|5|1|2|1|1|-15",
                  "2|4|2|" + padded("À vista", 30) + "|0.00|0.00|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0",
                  "3|4|3|" + padded("", 30) + "|0.00|0.00|255|0|0|0|0|0|0|0|0|0|0|0|1|0|0",
              }));
}

// ---- 486

TEST_F(FormsListsStepsTest, ItemsAttachOnlyToListsOfThisRunAndOncePerProduct) {
    writeLegacy(legacy::pauta(), "pauta", {{{"ID", "7"}}, {{"ID", "0"}}});
    // Only the first price of product 12 in list 7 is kept. The row for list 8 has no list, and
    // the two rows for -10000 land on another company's list, so all three are skipped.
    writeLegacy(legacy::pauxpro(), "pauxpro",
                {
                    {{"ID_PAUTA", "7"}, {"ID_PROD", "12"}, {"PRECO1", "12.3456"}},
                    {{"ID_PAUTA", "7"}, {"ID_PROD", "12"}, {"PRECO1", "99"}},  // a second price
                    {{"ID_PAUTA", "7"}, {"ID_PROD", "13"}, {"PRECO1", "1"}},
                    {{"ID_PAUTA", "0"}, {"ID_PROD", "12"}, {"PRECO1", "2"}},
                    {{"ID_PAUTA", "8"}, {"ID_PROD", "12"}, {"PRECO1", "3"}},  // no such list
                    // After the offset of 20000 this is the other company's list 10000, which
                    // already prices product 14.
                    {{"ID_PAUTA", "-10000"}, {"ID_PROD", "15"}, {"PRECO1", "4"}},
                    {{"ID_PAUTA", "-10000"}, {"ID_PROD", "14"}, {"PRECO1", "5"}},
                });
    struct Case {
        std::string existing;  // other companies' lists (and items) before the step
        std::vector<std::string> lists;  // id_pauta|codigo of the head office
        std::vector<std::string> items;  // id_pauxpro|id_pauta|id_prod|preco1
    };
    // With another company's list 10000, the offset is 20000. Item ids go on from MAX(id_pauxpro)
    // 40, giving 41 to 43, not from the sequence's 90.
    const std::vector<Case> cases = {
        {"",
         {"0|0", "7|7"},
         {"1|7|12|12.3456", "2|7|13|1.0000", "3|0|12|2.0000"}},
        {"INSERT INTO gestao.pauta (id_pauta, id_empresa, codigo) VALUES (10000, 2, 1); "
         "INSERT INTO gestao.pauxpro (id_pauxpro, id_pauta, id_prod, preco1) VALUES "
         "(40, 10000, 14, 8); "
         "SELECT setval('gestao.pauxpro_id_pauxpro_seq', 90)",
         {"20000|0", "20007|7"},
         {"41|20007|12|12.3456", "42|20007|13|1.0000", "43|20000|12|2.0000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        // This restarts the sequences and clears completion rows, so each case is measured alone.
        exec("TRUNCATE gestao.pauxpro, gestao.pauta, tavolen.conversao_etapa RESTART IDENTITY");
        if (!c.existing.empty()) {
            exec(c.existing);
        }
        conversion::CONVERTEDADOS(486);
        EXPECT_EQ(lines("SELECT id_pauta, codigo FROM gestao.pauta WHERE id_empresa = 1 ORDER BY "
                        "id_pauta"),
                  c.lists);
        EXPECT_EQ(lines("SELECT id_pauxpro, id_pauta, id_prod, preco1 FROM gestao.pauxpro WHERE "
                        "id_pauta IN (SELECT id_pauta FROM gestao.pauta WHERE id_empresa = 1) "
                        "ORDER BY id_pauxpro"),
                  c.items);
        // The other company's list keeps only its item 40. Neither product 15 nor a second price
        // for 14 was added to it.
        EXPECT_EQ(lines("SELECT id_pauxpro, id_prod, preco1 FROM gestao.pauxpro p JOIN "
                        "gestao.pauta l USING (id_pauta) WHERE l.id_empresa <> 1"),
                  c.existing.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{"40|14|8.0000"});
        // "9/5/4" is 2 lists and 7 items read, 2 lists and 3 items written, and 4 items skipped:
        // the second price, list 8 and both rows for -10000.
        EXPECT_EQ(counts(486), "9/5/4");
    }
}

TEST_F(FormsListsStepsTest, ListsAndItemsCarryEveryColumn) {
    // The rows must carry id_empresa 4, the head office.
    tav00::glo::id_empmatriz = 4;
    {
        // Written by hand: the rates are arrays, of which only the first element is converted.
        platform::rf::RecordFile file(legacy::pauta(), legacyPath("pauta").string());
        // The file must be created before it can be opened. The adds are then made inside one
        // transaction committed before close.
        ASSERT_TRUE(file.create() && file.open());
        platform::rf::Transaction transaction;
        ASSERT_TRUE(transaction.begin(10, {&file}));
        platform::rf::Record& r = file.record();
        r.clear();
        for (const auto& [field, text] : Fields{
                 {"ID", "1"}, {"NUM_PAUTA", "d'Oeste-01"}, {"DT_CADAST", "15/03/2008"},
                 {"DESCRICAO", "Revendas, região d'Oeste"}, {"ATIVO", "1"},
                 {"BLOQUEAR_PRECO", "1"}, {"DT_INI", "01/01/2009"}, {"DT_FIM", "31/12/2009"}}) {
            ASSERT_TRUE(r.setFromText(r.field(field), text)) << field;
        }
        // Every element is filled, so taking any element other than the first (-5.25 and 2.5)
        // would show in the row.
        const char* rates[][2] = {{"-5.25", "2.5"}, {"77", "88"}, {"1", "2"}, {"3", "4"}};
        for (int element = 0; element < 4; ++element) {
            ASSERT_TRUE(r.setFromText(r.field("PERC_ACRESC"), rates[element][0], element));
            ASSERT_TRUE(r.setFromText(r.field("PERC_COMISS"), rates[element][1], element));
        }
        ASSERT_TRUE(file.add());
        // The record is cleared so that nothing of the first list carries into the second.
        r.clear();
        // With only ID set, the second list shows how blank fields convert: null dates,
        // blank-padded texts and zero numbers.
        r.setInt(r.field("ID"), 2);  // no dates, blank texts
        ASSERT_TRUE(file.add());
        ASSERT_TRUE(transaction.commit());
        file.close();
    }
    // Extreme prices check that four decimals and nine integer digits survive: -0.0001 and
    // 999999999.9999 are kept exactly, and CST_REP 7 becomes 7.0000.
    writeLegacy(legacy::pauxpro(), "pauxpro",
                {{{"ID_PAUTA", "1"}, {"ID_PROD", "31"}, {"PRECO1", "12.3456"},
                  {"PRECO2", "-0.0001"}, {"PRECO3", "999999999.9999"}, {"CST_REP", "7"},
                  {"MARGEM1", "-12.5"}, {"MARGEM2", "1234567.8901"}}});
    conversion::CONVERTEDADOS(486);
    // Dates arrive as ISO (15/03/2008 becomes 2008-03-15). "d'Oeste-01" has exactly 10 characters,
    // so it fills its field without blanks, while the empty one is padded to 10.
    EXPECT_EQ(lines("SELECT * FROM gestao.pauta ORDER BY id_pauta"),
              (std::vector<std::string>{
                  "1|4|1|d'Oeste-01|2008-03-15|" + padded("Revendas, região d'Oeste", 30) +
                      "|1|-5.25|2.50|1|2009-01-01|2009-12-31",
                  "2|4|2|" + padded("", 10) + "|null|" + padded("", 30) +
                      "|0|0.00|0.00|0|null|null",
              }));
    EXPECT_EQ(lines("SELECT * FROM gestao.pauxpro"),
              (std::vector<std::string>{"1|1|31|12.3456|-0.0001|999999999.9999|7.0000|-12.5000|"
                                        "1234567.8901|0|0|0.000|0.000|0.0000"}));
}

// ---- A failing row

TEST_F(FormsListsStepsTest, AFailingRowHaltsNamingItAndLeavesNothingOfTheStep) {
    // Each table gets two rows, ids 1 and 7, so the refused row 7 comes after one that succeeds.
    writeLegacy(legacy::formapag(), "formapag", {{{"ID", "1"}}, {{"ID", "7"}}});
    writeLegacy(legacy::prazopag(), "prazopag",
                {{{"ID", "1"}, {"PRAZO", "30"}}, {{"ID", "7"}, {"PRAZO", "99"}}});
    writeLegacy(legacy::pauta(), "pauta", {{{"ID", "1"}}, {{"ID", "7"}}});
    writeLegacy(legacy::pauxpro(), "pauxpro",
                {{{"ID_PAUTA", "1"}, {"ID_PROD", "3"}}, {{"ID_PAUTA", "7"}, {"ID_PROD", "12"},
                                                         {"PRECO1", "9.99"}}});
    struct Case {
        int code;
        std::string constraint;  // "ALTER TABLE <table> ADD CONSTRAINT recusa CHECK (...)"
        std::string label;
    };
    // Each constraint refuses only the row of legacy id 7 in one table. The term's label names its
    // form (Id formapag: 7) and the item's label names its list and product.
    const std::vector<Case> cases = {
        {485, "gestao.formapag ADD CONSTRAINT recusa CHECK (codigo <> 7)",
         "/gestao.formapag /Id formapag: 7"},
        {485, "gestao.prazopag ADD CONSTRAINT recusa CHECK (prazo <> 99)",
         "/gestao.prazopag /Id formapag: 7"},
        {486, "gestao.pauta ADD CONSTRAINT recusa CHECK (codigo <> 7)",
         "/gestao.pauta /Id Pauta: 7"},
        {486, "gestao.pauxpro ADD CONSTRAINT recusa CHECK (preco1 <> 9.99)",
         "/gestao.pauxpro /Id Pauta: 7 Produto: 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The case text starts at the table name, so it serves both to add the constraint here and
        // to drop it below.
        exec("ALTER TABLE " + c.constraint);
        // Captures the exit code and text of the halt instead of letting it end the test.
        Halted halt = halted([&] { conversion::CONVERTEDADOS(c.code); });
        EXPECT_EQ(halt.code, 1);
        EXPECT_NE(halt.text.find("recusa"), std::string::npos) << halt.text;
        EXPECT_TRUE(halt.text.ends_with(c.label)) << halt.text;
        // Nothing of the halted step remains, not even the forms or lists written before the
        // failing term or item.
        EXPECT_EQ(rowsOfBothSteps(), "0");
        // Cutting at " ADD" leaves the table name, from which the constraint is dropped so the
        // next case starts clean.
        exec("ALTER TABLE " + c.constraint.substr(0, c.constraint.find(" ADD")) +
             " DROP CONSTRAINT recusa");
    }
    // With the cause removed, both steps convert at the next run.
    conversion::CONVERTEDADOS(485);
    conversion::CONVERTEDADOS(486);
    // Both steps now read and write all four rows and skip none.
    EXPECT_EQ(counts(485), "4/4/0");
    EXPECT_EQ(counts(486), "4/4/0");
}

}  // namespace
