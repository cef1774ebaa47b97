// Rows sent with their values as parameters and pipelined (main/conversion/step.h notes 9-11):
// a failing row in any place of a batch halts naming that row and leaves nothing of the step, a
// parameter stores what its literal stored, and a look-up set answers as its per-record query.
// The steps' own rows and halts are checked in the other conversion tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "platform/sql.h"
#include "tests/main/conversion/conversion_fixture.h"

namespace {

using conversion_test::ConversionTest;
using conversion_test::Fields;
using conversion_test::Halted;
using conversion::ValueList;

class RowPipelineTest : public ConversionTest {};

// Enough groups for three syncs, so that a failure can sit in the first batch, on either side
// of a sync, in a later batch or in the last one, which only the step's end reads.
constexpr int kGroups = static_cast<int>(platform::sql::kPipelineBatch) * 2 + 100;

TEST_F(RowPipelineTest, AFailingRowAnywhereInTheBatchesHaltsNamingItAndLeavesNoRow) {
    std::vector<Fields> groups;
    for (int id = 1; id <= kGroups; ++id) {
        groups.push_back({{"ID", std::to_string(id)}, {"NOME", "Grupo " + std::to_string(id)}});
    }
    writeLegacy(legacy::grupo(), "grupo", groups);
    const int batch = static_cast<int>(platform::sql::kPipelineBatch);
    for (const int failing : {1, batch, batch + 1, 2 * batch + 1, kGroups}) {
        SCOPED_TRACE(failing);
        exec("ALTER TABLE gestao.grupo ADD CONSTRAINT sem_este CHECK (id_grupo <> " +
             std::to_string(failing) + ")");
        sent_.clear();
        Halted halt = halted([] { conversion::CONVERTEDADOS(482); });
        EXPECT_EQ(halt.code, 1);
        EXPECT_NE(halt.text.find("sem_este"), std::string::npos) << halt.text;
        EXPECT_TRUE(halt.text.ends_with("/gestao.grupo /Id: " + std::to_string(failing)))
            << halt.text;
        ASSERT_FALSE(sent_.empty());
        EXPECT_EQ(sent_.back(), "ROLLBACK;");
        EXPECT_EQ(tav00::transactionState(), tav00::TransactionState::Idle);
        EXPECT_EQ(value("SELECT count(*) FROM gestao.grupo"), "0");
        EXPECT_EQ(value("SELECT count(*) FROM tavolen.conversao_etapa WHERE codigo = 482"), "0");
        exec("ALTER TABLE gestao.grupo DROP CONSTRAINT sem_este");
    }
    // The session is usable again: the next run converts every group.
    conversion::CONVERTEDADOS(482);
    EXPECT_EQ(value("SELECT count(*) FROM gestao.grupo"), std::to_string(kGroups));
}

// Each value written as a parameter and as a literal into a column of the same type: the rows
// must be the same, including where the server converts (a numeric into an integer rounds).
TEST_F(RowPipelineTest, AParameterStoresWhatItsLiteralStored) {
    struct Case {
        const char* type;                  // the column's type
        std::vector<void (*)(ValueList&)> rows;  // one value per row, in order
    };
    const Case cases[] = {
        {"integer",
         {[](ValueList& v) { v.decimal(*platform::Decimal::parse("12.5")); },
          [](ValueList& v) { v.decimal(*platform::Decimal::parse("12.4")); },
          [](ValueList& v) { v.integer(-7); }, [](ValueList& v) { v.literal("'01'"); },
          [](ValueList& v) { v.literal("1+1"); }}},
        // The same place holds NULL, an integer and a numeric in turn: three shapes of one text.
        {"integer",
         {[](ValueList& v) { v.zeroIsNull("0"); }, [](ValueList& v) { v.zeroIsNull("5"); },
          [](ValueList& v) { v.zeroIsNull("2.5"); }, [](ValueList& v) { v.literal("null"); },
          [](ValueList& v) { v.zeroIsNull("7"); }}},
        // A constant of the step is part of the text: the server reads it as the literal.
        {"numeric(7,2)",
         {[](ValueList& v) { v.constant("0"); }, [](ValueList& v) { v.constant("null"); },
          [](ValueList& v) { v.constant("1.005"); }}},
        {"varchar(2)", {[](ValueList& v) { v.constant("' '"); }, [](ValueList& v) { v.constant("0"); }}},
        {"bigint", {[](ValueList& v) { v.integer(5000000000); }}},
        {"smallint", {[](ValueList& v) { v.integer(5); }}},
        {"numeric(10,2)",
         {[](ValueList& v) { v.zeroIsNull("7"); }, [](ValueList& v) { v.real(0.1); },
          [](ValueList& v) { v.decimal(*platform::Decimal::parse("-3.75")); }}},
        {"double precision", {[](ValueList& v) { v.real(0.1); }}},
        {"text",
         {[](ValueList& v) { v.integer(7); },
          [](ValueList& v) { v.decimal(*platform::Decimal::parse("1.50")); },
          [](ValueList& v) { v.text("D'Ávila \\ fim  "); },
          [](ValueList& v) { v.text(std::string("a\0b", 3)); },
          [](ValueList& v) { v.literal("'01'"); }, [](ValueList& v) { v.zeroIsNullCode("A"); },
          [](ValueList& v) { v.zeroIsNullCode("0"); },
          [](ValueList& v) { v.literal("E'x''y\\\\z'"); }}},
        {"char(3)", {[](ValueList& v) { v.text("a"); }, [](ValueList& v) { v.literal("' '"); }}},
        {"varchar(5)", {[](ValueList& v) { v.text("ab'c"); }}},
        {"date", {[](ValueList& v) { v.date(*platform::calendar::dayNumber(2012, 8, 16)); }, [](ValueList& v) { v.date(0); }}},
        {"time", {[](ValueList& v) { v.timeOfDay(*platform::calendar::timeNumber(14, 5, 30)); }, [](ValueList& v) { v.timeOrNull(0); }}},
        {"boolean", {[](ValueList& v) { v.literal("'t'"); }}},
    };
    conversion::RunScope run(482, nullptr);
    conversion::beginTransaction();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ++index;
        const std::string asParameter = "pipeline_p" + std::to_string(index);
        const std::string asLiteral = "pipeline_l" + std::to_string(index);
        ASSERT_TRUE(tav00::passThrough("CREATE TABLE " + asParameter + " (n serial, c " +
                                       c.type + "); CREATE TABLE " + asLiteral +
                                       " (n serial, c " + c.type + ");"));
        {
            conversion::PipelinedRows pipelined;
            for (const auto write : c.rows) {
                conversion::RowStatement& row = conversion::runState().statement;
                row = "INSERT INTO " + asParameter + " (c) VALUES (";
                ValueList values(row);
                write(values);
                row += ");";
                conversion::executeRow([] { return std::string("/row"); });
            }
        }
        for (const auto write : c.rows) {
            std::string literal = "INSERT INTO " + asLiteral + " (c) VALUES (";
            ValueList values(literal);
            write(values);
            literal += ");";
            ASSERT_TRUE(tav00::passThrough(literal)) << literal;
        }
        const std::string read = "SELECT n, c::text FROM ";
        const auto expected =
            tav00::connection().query(read + asLiteral + " ORDER BY n").rows;
        ASSERT_EQ(expected.size(), c.rows.size());
        EXPECT_EQ(tav00::connection().query(read + asParameter + " ORDER BY n").rows, expected);
    }
    conversion::commitTransaction("/rows");
}

// The states a note names, answered from the set read once and by the per-record query. The
// last keys are of states added after the set was read, as a step changing the table would:
// the set does not see them, which is why a set serves only tables the step leaves alone.
TEST_F(RowPipelineTest, ALookUpSetAnswersAsThePerRecordQuery) {
    exec("INSERT INTO gestao.estado (sigla, nome) VALUES ('Z ', 'Zeta com branco'), "
         "('E', ''), ('q', 'Minúscula')");
    struct Case {
        std::string key;
        bool addedAfter;  // inserted after the set was read
    };
    const std::vector<Case> cases = {
        {"SC", false}, {"sc", false},  {"S", false},       {"SC ", false},
        {"Z ", false}, {"Z", false},   {"E", false},       {"q", false},
        {"Q", false},  {"", false},    {"  ", false},      {std::string("Z\0", 2), false},
        {"XX", false}, {"Ç", false},   {"N1", true},       {"N2", true},
    };
    conversion::RunScope run(402, nullptr);
    conversion::beginTransaction();
    const conversion::LookupSet states("SELECT sigla, nome FROM gestao.estado;", "/estado");
    conversion::executeOrHalt("INSERT INTO gestao.estado (sigla, nome) VALUES ('N1', 'Novo'), "
                              "('N2', 'Outro');",
                              "/estado");
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.key + "]");
        const std::string perRecord = conversion::queryOrHalt(
            "SELECT nome FROM gestao.estado WHERE sigla=" + tav00::TXTSQL(c.key) + ";", "/estado");
        if (c.addedAfter) {
            EXPECT_EQ(states.find(c.key), "");
            EXPECT_NE(perRecord, "");
        } else {
            EXPECT_EQ(states.find(c.key), perRecord);
        }
    }
    tav00::QUERYSQL("ROLLBACK;");
}

}  // namespace
