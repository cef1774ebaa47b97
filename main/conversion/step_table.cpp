// The TableStep runner: a step given as a table of columns, run on the skeleton's pieces (guard,
// id offset, open, "BEGIN;", one row per record, sequence reset, sub-steps, checked COMMIT).
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/conversion/step_internal.h"
#include "support/tav00/tav00.h"

namespace conversion {

namespace calendar = platform::calendar;

// ---- Table steps --------------------------------------------------------------------------------

std::string insertHead(std::string_view table, const std::vector<Column>& columns) {
    // Builds the fixed head of every row statement: for table "t" and columns a and b it yields
    // "INSERT INTO t (a, b) VALUES (", and the values and statementEnd follow it.
    std::string head = "INSERT INTO " + std::string(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            head += ", ";
        }
        head += columns[i].name;
    }
    return head + ") VALUES (";
}

std::string insertHead(const TableStep& step) {
    return insertHead(step.table, step.columns);
}

// Maps each column to its field index in the source's declaration, in column order, so
// appendValues can pair columns[i] with fields[i]. A named field the declaration lacks throws
// std::logic_error at the first run, before any row is sent.
std::vector<int> resolveFields(std::string_view table, const std::vector<Column>& columns,
                               const rf::FileDecl& decl) {
    std::vector<int> fields;
    fields.reserve(columns.size());
    for (const Column& column : columns) {
        int index = -1;
        if (!column.field.empty()) {
            index = decl.fieldIndex(column.field);
            if (index < 0) {
                throw std::logic_error("column " + std::string(column.name) + " of " +
                                       std::string(table) + " names field " +
                                       std::string(column.field) + ", which " + decl.prefix +
                                       " does not have");
            }
        }
        // A column with no field keeps -1 so the vector stays parallel to columns; the value kinds
        // that ignore the field (HeadOffice, Company, Null, Zero) never read it.
        fields.push_back(index);
    }
    return fields;
}

// Appends one value per column to `out` and returns the id of the first NewId column, which is the
// field plus the run's offset: field 42 with offset 1000 gives 1042. Returns 0 when no column is
// NewId.
std::int64_t appendValues(const std::vector<Column>& columns, const std::vector<int>& fields,
                          const rf::Record& record, std::int64_t offset, RowStatement& out) {
    ValueList values(out);
    std::int64_t newId = 0;
    bool haveId = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        const int field = fields[i];
        switch (column.value) {
            case Value::NewId:
                values.integer(record.getInt(field) + offset);
                if (!haveId) {
                    newId = record.getInt(field) + offset;
                    haveId = true;
                }
                break;
            case Value::Integer:
                values.integer(record.getInt(field));
                break;
            case Value::Decimal:
                // A Decimal column accepts both kinds of field: a Real field is written as a
                // double and any other as a decimal.
                if (record.decl().fields[static_cast<std::size_t>(field)].type ==
                    rf::FieldType::Real) {
                    values.real(record.getReal(field));
                } else {
                    values.decimal(record.getDecimal(field));
                }
                break;
            case Value::Text:
                values.text(record.getText(field));
                break;
            case Value::Date:
                values.date(static_cast<calendar::DayNumber>(record.getInt(field)));
                break;
            case Value::Time:
                values.timeOfDay(static_cast<calendar::TimeNumber>(record.getInt(field)));
                break;
            case Value::TimeOrNull:
                values.timeOrNull(static_cast<calendar::TimeNumber>(record.getInt(field)));
                break;
            case Value::ZeroIsNull:
                values.zeroIsNull(record.getText(field));
                break;
            case Value::ZeroIsNullCode:
                values.zeroIsNullCode(record.getText(field));
                break;
            case Value::HeadOffice:
                values.integer(tav00::glo::id_empmatriz);
                break;
            case Value::Company:
                values.integer(tav00::glo::id_empresa);
                break;
            case Value::Null:
                values.constant("null");
                break;
            case Value::Zero:
                values.constant("0");
                break;
            // The custom writer gets the resolved index, -1 when the column names no field.
            case Value::Custom:
                column.custom(record, field, values);
                break;
        }
    }
    return newId;
}

namespace {

// Steps 1 to 10 (without 3 and 10 for a sub-step); the file closes (step 11) when `source`
// goes out of scope.
void runBody(const TableStep& step, bool mainStep) {
    setCaption(step.caption);
    // When the guard finds rows, the step does nothing more: no offset, no transaction, no open,
    // and no sub-steps.
    if ((step.guard == Guard::Company && companyGuardFinds(step.table, step.keyColumn)) ||
        (step.guard == Guard::Numeric && numericGuardFinds(step.guardStatement)) ||
        (step.guard == Guard::AnyRow && !tav00::QUERYSQL(step.guardStatement).empty())) {
        return;
    }
    // A sub-step takes an id offset only when it has one of its own.
    if ((mainStep || step.ownOffset) && step.idOffset) {
        takeIdOffset(step.table, step.keyColumn, step.offsetBase);
    }
    // A main step always begins a transaction. A sub-step begins one only when it asks to, and
    // otherwise it runs inside its caller's transaction.
    const bool begins = mainStep || step.subStepBegins;
    if (begins && step.beginBeforeOpen) {
        beginTransaction();
    }
    // The optional chooses between the two LegacySource constructors. Its destruction at the end
    // of runBody closes the file.
    std::optional<LegacySource> declared;
    if (step.sourceDecl != nullptr) {
        declared.emplace(step.sourceDecl(), step.sourceName, step.openName);
    } else {
        declared.emplace(step.source, step.openName);
    }
    LegacySource& source = *declared;
    const std::string head = insertHead(step);
    // The fields are resolved against the file actually opened, and with a late BEGIN this happens
    // before the transaction starts.
    const std::vector<int> fields =
        resolveFields(step.table, step.columns, source.record().decl());
    if (begins && !step.beginBeforeOpen) {
        beginTransaction();
    }
    if (step.numbersRows) {
        restartSequence(step.table, step.keyColumn, step.resetLabel);
    }
    for (const StepStatement& statement : step.before) {
        executeOrHalt(statement.sql, statement.label);
    }
    if (step.beforeRows != nullptr) {
        step.beforeRows();
    }
    RunState& state = runState();
    // The rows in flight (note 10) live while this PipelinedRows exists. Resetting it at the end
    // of the loop comes before the after statements, the progress paint and the sequence reset.
    std::optional<PipelinedRows> pipelined(std::in_place);
    while (source.next()) {
        rf::Record& record = source.record();
        // A record that does not belong is not counted at all, while one refused by accept is
        // counted and then skipped.
        if (step.belongs != nullptr && !step.belongs(record)) {
            continue;
        }
        countRecord();
        if (step.prepare != nullptr) {
            step.prepare(record);
        }
        if (step.accept != nullptr && !step.accept(record)) {
            // The reason given by refuseBecause() wins over the step's fixed skipWhy. Clearing it
            // keeps the next refused record from inheriting it.
            skipRecord(refusal.empty() ? step.skipWhy : std::string_view(refusal));
            refusal.clear();
            continue;
        }
        // The same statement is reused for every row, and assigning the head resets its text and
        // its parameter count.
        state.statement.assign(head);
        const std::int64_t newId =
            appendValues(step.columns, fields, record, state.offset, state.statement);
        state.statement += step.statementEnd;
        // The label is built only when executeRow calls the lambda.
        executeRow([&] { return step.rowLabel ? step.rowLabel(record) : std::string(); });
        if (step.written != nullptr) {
            step.written(newId);
        }
    }
    pipelined.reset();
    paintProgress();
    for (const StepStatement& statement : step.after) {
        executeOrHalt(statement.sql, statement.label);
    }
    // With no label set, the default is "/" plus the table, so "clientes" gives "/clientes".
    std::string resetLabel(step.resetLabel);
    if (resetLabel.empty()) {
        resetLabel.assign(1, '/').append(step.table);
    }
    if (step.resetsSequence) {
        resetSequence(step.table, step.keyColumn, resetLabel);
    }
    for (const TableStep* subStep : step.subSteps) {
        runSubStep(*subStep);
    }
    // Only the main step commits, so its sub-steps' rows commit or fail together with it.
    if (mainStep) {
        commitTransaction(resetLabel);
    }
}

}  // namespace

void runTableStep(const TableStep& step) {
    runBody(step, true);
}

void runSubStep(const TableStep& step) {
    runBody(step, false);
}

}  // namespace conversion
