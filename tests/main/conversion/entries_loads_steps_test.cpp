// Steps 436, 439 and 446 (the TES codes of the purchase entries, their stock movements and
// their items) and 481 (loads with their vehicle and driver) through CONVERTEDADOS, on database
// rows and hand-built legacy files in the private PostgreSQL: each step's cases as tables, the
// entries counted as skipped, the items of every entry reached whatever their numbers, vehicle
// and driver 0 as none, and halts that name the step's table and ids and leave nothing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "main/conversion/conversion.h"
#include "main/legacy/legacy_files.h"
#include "support/tav00/tav00.h"
#include "tests/main/conversion/conversion_fixture.h"

namespace {

using conversion_test::ConversionTest;
using conversion_test::Fields;
using conversion_test::Halted;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class EntriesLoadsStepsTest : public ConversionTest {
  protected:
    // "records read/rows written/records skipped" of the step's record, "" when it has none.
    std::string recorded(int code) {
        return value("SELECT string_agg(registros || '/' || linhas || '/' || ignorados, ',') "
                     "FROM tavolen.conversao_etapa WHERE codigo = " +
                     std::to_string(code));
    }

    // The TES table of the entries' cases: id 12 has code 5102, id 3 code 1102, id 7 no code,
    // id 8 the code 0.
    void tes() {
        exec("INSERT INTO tavolen.tes (id_tes, codigo, descricao) VALUES (12, 5102, 'Venda'), "
             "(3, 1102, 'Compra'), (7, NULL, 'Sem código'), (8, 0, 'Código zero')");
    }
};

// ---- 436: TES ids of the entries become codes

TEST_F(EntriesLoadsStepsTest, EntriesTakeTheCodeOfTheirTesAndKeepAnIdWithoutOne) {
    tes();
    struct Case {
        int tes;        // the entry's TES id
        int expected;   // its TES field afterwards
        bool skipped;   // counted as skipped: no TES row with a code
    };
    const std::vector<Case> cases = {
        {12, 5102, false},
        {99, 99, true},  // no such TES: unchanged
        {3, 1102, false},
        {0, 0, true},
        {7, 7, true},    // a TES without a code reads as none
        {8, 0, false},   // a code of 0 is still the TES's code
        {12, 5102, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        exec("INSERT INTO tavolen.entradas (id_entrada, id_empresa, numero_nf, serie_nf, tes, "
             "cfop, vl_total) VALUES (" +
             std::to_string(i + 1) + ", 1, 4711, 'd''1', " + std::to_string(cases[i].tes) +
             ", 1102, 10.5)");
    }
    conversion::CONVERTEDADOS(436);
    const std::vector<std::string> got =
        lines("SELECT tes FROM tavolen.entradas ORDER BY id_entrada");
    ASSERT_EQ(got.size(), cases.size());
    long skipped = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i], std::to_string(cases[i].expected)) << "entry " << i + 1;
        skipped += cases[i].skipped;
    }
    // Only the TES field changes: the rest of every entry is written back as it was read.
    EXPECT_EQ(lines("SELECT DISTINCT id_empresa, numero_nf, serie_nf, dt_entrada, cfop, vl_total "
                    "FROM tavolen.entradas"),
              std::vector<std::string>{"1|4711|d'1|null|1102|10.50"});
    EXPECT_EQ(recorded(436), std::to_string(cases.size()) + "/" +
                                 std::to_string(cases.size() - skipped) + "/" +
                                 std::to_string(skipped));
    // The codes are read once, at the first entry.
    EXPECT_EQ(std::count(sent_.begin(), sent_.end(), "SELECT id_tes, codigo FROM tavolen.tes;"),
              1);
}

// An entry the record-file driver cannot read must not end the step as if the file ended there:
// the entries before it would be committed with codes and those after it keep their ids.
TEST_F(EntriesLoadsStepsTest, AnEntryThatCannotBeReadHaltsAndNoEntryChanges) {
    tes();
    exec("ALTER TABLE tavolen.entradas ALTER COLUMN numero_nf TYPE bigint");
    exec("INSERT INTO tavolen.entradas (id_entrada, tes, numero_nf) VALUES (1, 12, 1), "
         "(2, 12, 9999999999), (3, 12, 3)");
    Halted halt = halted([] { conversion::CONVERTEDADOS(436); });
    EXPECT_EQ(halt.code, 1);
    EXPECT_TRUE(contains(halt.text, "Erro 91 ao ler tavolen.entradas: ")) << halt.text;
    EXPECT_TRUE(contains(halt.text, "NUMERO_NF")) << halt.text;
    EXPECT_EQ(lines("SELECT tes FROM tavolen.entradas ORDER BY id_entrada"),
              (std::vector<std::string>{"12", "12", "12"}));
    EXPECT_EQ(recorded(436), "");
}

// The entries are not created when missing (their table belongs to the purchases): the guarded
// open reports it and ends the program with the file-error exit code, before anything is sent.
TEST_F(EntriesLoadsStepsTest, AMissingEntriesTableEndsWithTheFileErrorCodeAndSendsNothing) {
    exec("DROP TABLE tavolen.entradas");
    std::size_t reported = 0;  // the messages about the table so far, one per run
    for (int code : {436, 439, 446}) {
        SCOPED_TRACE(code);
        sent_.clear();
        ui_.answer(platform::ui::kOk);
        Halted halt = halted([code] { conversion::CONVERTEDADOS(code); });
        EXPECT_EQ(halt.code, 3) << halt.text;
        const std::vector<std::string> events = ui_.events();
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const std::string& event) {
                                    return contains(event, "message File Creation Error: ") &&
                                           contains(event, "tavolen.entradas");
                                }),
                  ++reported)
            << testing::PrintToString(events);
        EXPECT_TRUE(sent_.empty()) << sent_.front();
        EXPECT_EQ(tav00::entradas().uses(), 0);
    }
}

// ---- 439: the stock movements of the entries take the code

TEST_F(EntriesLoadsStepsTest, MovementsOfTheEntriesOfTheParameterCompanyTakeTheirCode) {
    // The parameter record's company (2) decides, not the running one (1).
    exec("INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (438, 2)");
    exec("INSERT INTO tavolen.entradas (id_entrada, tes) VALUES (1, 5102), (2, 1102), (3, 99)");
    struct Case {
        int company;
        const char* origin;
        int entry;
        int expected;  // cod_tes afterwards (each starts at 12)
    };
    const std::vector<Case> cases = {
        {2, "EN", 1, 5102}, {2, "EN", 1, 5102},
        {1, "EN", 1, 12},   // another company's movement
        {2, "NF", 1, 12},   // a note's movement with the same origin id
        {2, "EN", 2, 1102},
        {2, "EN", 77, 12},  // an entry that does not exist
        // Entry 3 has no movement: its update changes no row and goes on.
    };
    for (const Case& c : cases) {
        exec("INSERT INTO gestao.estmovto (id_empresa, tipo, cod_tes, origem_prefixo, origem_id) "
             "VALUES (" +
             std::to_string(c.company) + ", 'E', 12, '" + c.origin + "', " +
             std::to_string(c.entry) + ")");
    }
    conversion::CONVERTEDADOS(439);
    const std::vector<std::string> got =
        lines("SELECT cod_tes FROM gestao.estmovto ORDER BY id_estmovto");
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i], std::to_string(cases[i].expected)) << "movement " << i + 1;
    }
    // Three entries read, three movements changed.
    EXPECT_EQ(recorded(439), "3/3/0");
    EXPECT_NE(std::find(sent_.begin(), sent_.end(),
                        "UPDATE gestao.estmovto SET cod_tes=99 WHERE id_empresa=2 AND "
                        "origem_prefixo='EN' AND origem_id=3;"),
              sent_.end());
}

// ---- 446: the items take the code and the CFOP of their entry

TEST_F(EntriesLoadsStepsTest, ItemsLackingTheCodeOrTheCfopTakeTheirEntrysWhateverTheirNumbers) {
    exec("INSERT INTO tavolen.entradas (id_entrada, tes, cfop) VALUES (1, 5102, 1102), "
         "(2, 1949, 2102), (4, 5405, 1403)");
    struct Case {
        int entry;
        const char* item;  // its number ("NULL" for none)
        int cfop, tes;     // as it stands
        std::string expected;  // cfop|cod_tes afterwards
    };
    const std::vector<Case> cases = {
        {1, "1", 7, 0, "7|5102"},  // only the code is filled
        {1, "2", 0, 9, "1102|9"},
        {1, "3", 0, 0, "1102|5102"},
        {1, "4", 5, 6, "5|6"},  // both set: neither counted nor written
        // Items of an entry that does not exist: left alone. Entry 2 has no items: the first
        // item found is one of these, and nothing is written.
        {3, "5", 0, 0, "0|0"},
        // Entry 4's items are numbered below the item read last (3/5): each is reached all the
        // same, since an entry's items are read from its first.
        {4, "-1", 0, 0, "1403|5405"},
        {4, "NULL", 0, 7, "1403|7"},
        {4, "1", 3, 0, "3|5405"},
        {4, "2", 8, 9, "8|9"},
    };
    int written = 0;
    for (const Case& c : cases) {
        exec("INSERT INTO tavolen.itens_e (id_entrada, item, cfop, cod_tes) VALUES (" +
             std::to_string(c.entry) + ", " + c.item + ", " + std::to_string(c.cfop) + ", " +
             std::to_string(c.tes) + ")");
        written += c.entry != 3 && (c.cfop == 0 || c.tes == 0);
    }
    conversion::CONVERTEDADOS(446);
    const std::vector<std::string> got =
        lines("SELECT cfop, cod_tes FROM tavolen.itens_e ORDER BY id_item_e");
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i], cases[i].expected)
            << "entry " << cases[i].entry << " item " << cases[i].item;
    }
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.itens_e WHERE item IS NULL"), "1");
    EXPECT_EQ(recorded(446), "3/" + std::to_string(written) + "/0");
}

// ---- 481: loads

class LoadsStepTest : public EntriesLoadsStepsTest {
  protected:
    void SetUp() override {
        EntriesLoadsStepsTest::SetUp();
        // Rows with id 0 are nobody's: a load or vehicle naming 0 must not find them.
        exec("INSERT INTO tavolen.motorista (id_motorista, nome, fone) VALUES "
             "(0, 'Ninguém', '0000'), (1, 'José d''Ávila', '(47) 3333-0001')");
        exec("INSERT INTO tavolen.veiculo (id_veiculo, placa, id_motorista) VALUES "
             "(0, 'ZER-0000', 1), (1, 'MCX-1234', 1), (2, 'AB''C-1D23', 0), (3, 'QQQ-0003', 77)");
    }

    Fields load(int id, int vehicle, Fields extra = {}) {
        Fields fields = {{"ID", std::to_string(id)}, {"ID_VEICULO", std::to_string(vehicle)}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        return fields;
    }
};

TEST_F(LoadsStepTest, LoadsTakeTheirVehiclesPlateAndItsDriverAndZeroIsNone) {
    exec("INSERT INTO gestao.carga (id_carga, id_empresa) VALUES (9999, 2)");
    const std::string blankDriver = std::string(40, ' ') + "|" + std::string(20, ' ');
    const std::string blankPlate(10, ' ');
    const std::string jose = "José d'Ávila" + std::string(28, ' ') + "|(47) 3333-0001" +
                             std::string(6, ' ');
    struct Case {
        int vehicle;
        std::string expected;  // motorista|fone_motorista|placa_veiculo
    };
    const std::vector<Case> cases = {
        {0, blankDriver + "|" + blankPlate},    // none: vehicle row 0 is not looked up
        {55, blankDriver + "|" + blankPlate},   // a vehicle that does not exist
        {2, blankDriver + "|AB'C-1D23 "},       // its driver is 0: driver row 0 is not looked up
        {3, blankDriver + "|QQQ-0003  "},       // its driver does not exist
        {-1, blankDriver + "|" + blankPlate},
        {1, jose + "|MCX-1234  "},
    };
    std::vector<Fields> loads;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        loads.push_back(load(static_cast<int>(i + 1), cases[i].vehicle));
    }
    writeLegacy(legacy::cargas(), "cargas", loads);
    conversion::CONVERTEDADOS(481);
    // MAX(id_carga) 9999 gives the offset 10000.
    const std::vector<std::string> got =
        lines("SELECT id_carga, id_veiculo, motorista, fone_motorista, placa_veiculo FROM "
              "gestao.carga WHERE id_carga > 9999 ORDER BY id_carga");
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i], std::to_string(10001 + i) + "|" + std::to_string(cases[i].vehicle) +
                              "|" + cases[i].expected)
            << "vehicle " << cases[i].vehicle;
    }
    // The shared records keep the last load's vehicle and driver.
    EXPECT_EQ(tav00::veiculo().file().record().text("PLACA"), "MCX-1234  ");
    EXPECT_EQ(tav00::motorista().file().record().integer("ID_MOTORISTA"), 1);
    EXPECT_EQ(value("SELECT last_value FROM gestao.carga_id_carga_seq"), "10006");
    EXPECT_EQ(recorded(481), "6/6/0");
}

TEST_F(LoadsStepTest, LoadsKeepTheirTextsAndDatesWhole) {
    const std::string obs(499, 'x');
    writeLegacy(legacy::cargas(), "cargas",
                {load(7, 1,
                      {{"DESTI", "Entrega d'Oeste"}, {"CSTFRETE", "1234.5"},
                       {"PRSAIDA", "05/03/2009"}, {"SITUACAO", "'"}, {"ID_TRANSPORTADOR", "4"},
                       {"TIPO_CALCULO", "P"}, {"QTD_CALCULO", "10.5"}, {"VALOR_CALCULO", "-2"},
                       {"TOTAL_CALCULO", "-21"}, {"OBS", obs}}),
                 load(8, 0, {{"DESTI", ""}, {"OBS", "Ligar antes.\r\nFrágil"}})});
    conversion::CONVERTEDADOS(481);
    EXPECT_EQ(lines("SELECT id_carga, id_empresa, data, rtrim(desti), id_transportador, cstfrete, "
                    "prsaida, id_fornecedor, situacao, tipo_calculo, qtd_calculo, "
                    "valor_calculo, total_calculo, length(obs) FROM gestao.carga ORDER BY "
                    "id_carga"),
              (std::vector<std::string>{
                  "7|1|2009-03-05|Entrega d'Oeste|4|1234.50|2009-03-05|null|'|P|10.50|-2.00|"
                  "-21.00|499",
                  "8|1|null||0|0.00|null|null| | |0.00|0.00|0.00|20"}));
    EXPECT_EQ(value("SELECT obs FROM gestao.carga WHERE id_carga = 7"), obs);
    EXPECT_EQ(value("SELECT obs FROM gestao.carga WHERE id_carga = 8"),
              "Ligar antes.\r\nFrágil");
}

TEST_F(LoadsStepTest, TheHeadOfficesLoadsEndTheStepAfterTheGuardAlone) {
    exec("INSERT INTO gestao.carga (id_carga, id_empresa) VALUES (3, 1)");
    writeLegacy(legacy::cargas(), "cargas", {load(1, 1)});
    conversion::CONVERTEDADOS(481);
    EXPECT_EQ(sent_, std::vector<std::string>{
                         "SELECT id_carga FROM gestao.carga WHERE id_empresa = 1 limit 1"});
    EXPECT_EQ(value("SELECT count(*) FROM gestao.carga"), "1");
}

// A vehicle that is there but cannot be read is not a missing vehicle: taking it for one would
// write the load without its plate and driver as if that were the data.
TEST_F(LoadsStepTest, AVehicleThatCannotBeReadHaltsNamingTheLoad) {
    exec("ALTER TABLE tavolen.veiculo ALTER COLUMN id_motorista TYPE bigint");
    exec("INSERT INTO tavolen.veiculo (id_veiculo, placa, id_motorista) VALUES "
         "(5, 'BIG-0005', 9999999999)");
    writeLegacy(legacy::cargas(), "cargas", {load(1, 1), load(2, 5)});
    Halted halt = halted([] { conversion::CONVERTEDADOS(481); });
    EXPECT_EQ(halt.code, 1);
    EXPECT_TRUE(contains(halt.text, "Erro 91 ao ler tavolen.veiculo: ")) << halt.text;
    EXPECT_TRUE(contains(halt.text, "ID_MOTORISTA")) << halt.text;
    EXPECT_TRUE(contains(halt.text, "/gestao.carga /Id: 2")) << halt.text;
    EXPECT_EQ(value("SELECT count(*) FROM gestao.carga"), "0");

    // A vehicle no load names stops nothing, however it is stored.
    writeLegacy(legacy::cargas(), "cargas", {load(1, 1), load(2, 3)});
    conversion::CONVERTEDADOS(481);
    EXPECT_EQ(lines("SELECT id_carga, placa_veiculo, rtrim(motorista) FROM gestao.carga ORDER BY "
                    "id_carga"),
              (std::vector<std::string>{"1|MCX-1234  |José d'Ávila", "2|QQQ-0003  |"}));
}

// ---- A failing row

// A row the database refuses halts its step with the server's text and the row's ids, and leaves
// nothing of the step: every row as it was and no record of the step. Each case undoes its
// scene afterwards (the loads' vehicles and drivers of the fixture touch no other case).
TEST_F(LoadsStepTest, AFailingRowHaltsNamingItAndLeavesNothingOfTheStep) {
    struct Case {
        int code;
        std::function<void()> arrange;
        std::vector<std::string> named;  // parts of the halt's text
        std::vector<std::pair<std::string, std::vector<std::string>>> unchanged;  // query, lines
        std::vector<std::string> undo;  // statements that clear the scene for the next case
    };
    const std::vector<Case> cases = {
        {436,
         [&] {
             tes();
             exec("INSERT INTO tavolen.entradas (id_entrada, tes) VALUES (1, 12), (2, 3), (3, 12)");
             exec("ALTER TABLE tavolen.entradas ADD CONSTRAINT sem_compra CHECK (tes <> 1102)");
         },
         {"Erro (90) ao gravar entrada! ", "sem_compra", "/tavolen.entradas /Id: 2"},
         {{"SELECT tes FROM tavolen.entradas ORDER BY id_entrada", {"12", "3", "12"}}},
         {"ALTER TABLE tavolen.entradas DROP CONSTRAINT sem_compra", "DELETE FROM tavolen.entradas",
          "DELETE FROM tavolen.tes"}},
        {439,
         [&] {
             exec("INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (438, 1)");
             exec("INSERT INTO tavolen.entradas (id_entrada, tes) VALUES (1, 5102), (2, 1102)");
             exec("INSERT INTO gestao.estmovto (id_empresa, tipo, cod_tes, origem_prefixo, "
                  "origem_id) VALUES (1, 'E', 12, 'EN', 1), (1, 'E', 3, 'EN', 2)");
             exec("CREATE FUNCTION recusa() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
                  "NEW.cod_tes = 1102 THEN RAISE EXCEPTION 'movimento fechado'; END IF; RETURN "
                  "NEW; END $$");
             exec("CREATE TRIGGER recusa BEFORE UPDATE ON gestao.estmovto FOR EACH ROW EXECUTE "
                  "FUNCTION recusa()");
         },
         {"movimento fechado", "/gestao.estmovto /Origem: EN /Id entrada: 2"},
         {{"SELECT cod_tes FROM gestao.estmovto ORDER BY id_estmovto", {"12", "3"}}},
         {"DROP TRIGGER recusa ON gestao.estmovto", "DROP FUNCTION recusa()",
          "DELETE FROM gestao.estmovto", "DELETE FROM tavolen.entradas",
          "DELETE FROM tavolen.tavolenp"}},
        {446,
         [&] {
             exec("INSERT INTO tavolen.entradas (id_entrada, tes, cfop) VALUES (1, 5102, 1102), "
                  "(2, 5405, 1403)");
             exec("INSERT INTO tavolen.itens_e (id_entrada, item, cfop, cod_tes) VALUES (1, 1, 0, "
                  "0), (2, 1, 5, 0)");
             exec("ALTER TABLE tavolen.itens_e ADD CONSTRAINT sem_st CHECK (cod_tes <> 5405)");
         },
         {"Erro (90) ao gravar Itens da Entrada! ", "sem_st",
          "/tavolen.itens_e /Id entrada: 2 /Item: 1"},
         {{"SELECT cfop, cod_tes FROM tavolen.itens_e ORDER BY id_item_e", {"0|0", "5|0"}}},
         {"ALTER TABLE tavolen.itens_e DROP CONSTRAINT sem_st", "DELETE FROM tavolen.itens_e",
          "DELETE FROM tavolen.entradas"}},
        {481,
         [&] {
             exec("ALTER TABLE gestao.carga ADD CONSTRAINT sem_x CHECK (situacao <> 'X')");
             writeLegacy(legacy::cargas(), "cargas",
                         {load(1, 1, {{"SITUACAO", "A"}}), load(2, 2, {{"SITUACAO", "X"}})});
         },
         {"sem_x", "/gestao.carga /Id: 2"},
         {{"SELECT count(*) FROM gestao.carga", {"0"}}},
         {"ALTER TABLE gestao.carga DROP CONSTRAINT sem_x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        c.arrange();
        Halted halt = halted([&] { conversion::CONVERTEDADOS(c.code); });
        EXPECT_EQ(halt.code, 1);
        for (const std::string& part : c.named) {
            EXPECT_TRUE(contains(halt.text, part)) << halt.text;
        }
        for (const auto& [query, expected] : c.unchanged) {
            EXPECT_EQ(lines(query), expected) << query;
        }
        EXPECT_EQ(recorded(c.code), "");
        for (const std::string& statement : c.undo) {
            exec(statement);
        }
    }
}

}  // namespace
