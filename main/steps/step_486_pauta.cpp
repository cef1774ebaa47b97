// Step 486: the legacy price lists (PAUTA) into gestao.pauta under the head office, ids moved
// past the table's largest id, then, as its sub-step in the same transaction, the products' prices
// on each list (PAUXPRO) into gestao.pauxpro, numbered by the table's sequence. An item attaches
// only to a list this run wrote, and a product's second item on one list is left out. The
// skeleton is main/conversion/step.h; the source layouts main/legacy/legacy_files.h.
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"

namespace conversion::steps {

namespace {

// The lists this run wrote (their new ids). An item attaches only to one of them: the id its
// legacy list has after the offset can also be an older list's of any company (a legacy id of 0
// or less, a list that was never converted), which must not receive this company's prices.
std::unordered_set<std::int64_t>& writtenLists() {
    thread_local std::unordered_set<std::int64_t> ids;
    return ids;
}

void noteWritten(std::int64_t id) {
    writtenLists().insert(id);
}

// The (list, product) pairs this run wrote into gestao.pauxpro.
std::set<std::pair<std::int64_t, std::int64_t>>& writtenItems() {
    thread_local std::set<std::pair<std::int64_t, std::int64_t>> pairs;
    return pairs;
}

std::string listLabel(const rf::Record& record) {
    static const int id = legacy::pauta().fieldIndex("ID");
    return "/gestao.pauta /Id Pauta: " + std::to_string(record.getInt(id));
}

int itemListField() {
    static const int index = legacy::pauxpro().fieldIndex("ID_PAUTA");
    return index;
}

int itemProductField() {
    static const int index = legacy::pauxpro().fieldIndex("ID_PROD");
    return index;
}

std::string itemLabel(const rf::Record& record) {
    return "/gestao.pauxpro /Id Pauta: " + std::to_string(record.getInt(itemListField())) +
           " Produto: " + std::to_string(record.getInt(itemProductField()));
}

// An item is written when its list is one of this run's and the list has no price of that
// product yet. Only this run can have given the list a price: the list's row is this run's
// (a new id, its insert would fail on an old one) and gestao.pauxpro refers to gestao.pauta, so
// no older item can name it. The pairs this run wrote therefore answer exactly what asking
// the table would ("SELECT id_pauta FROM gestao.pauxpro WHERE id_pauta=.. and id_prod=.."),
// without a round trip that would stop the pipelined rows (step.h note 11).
bool newItemOfThisRun(const rf::Record& record) {
    const std::int64_t list = record.getInt(itemListField()) + runState().offset;
    if (writtenLists().count(list) == 0) {
        refuseBecause("no price list of this run");
        return false;
    }
    const bool first = writtenItems().insert({list, record.getInt(itemProductField())}).second;
    if (!first) {
        refuseBecause("product listed twice");
    }
    return first;
}

const TableStep kPauxpro{
    .caption = "Convertendo Pauta X Produto...",
    .table = "gestao.pauxpro",
    .keyColumn = "id_pauxpro",
    .guard = Guard::None,
    .numbersRows = true,
    .source = "PAUXPRO",
    .columns =
        {
            {"id_pauta", Value::NewId, "ID_PAUTA"},
            {"id_prod", Value::Integer, "ID_PROD"},
            {"preco1", Value::Decimal, "PRECO1"},
            {"preco2", Value::Decimal, "PRECO2"},
            {"preco3", Value::Decimal, "PRECO3"},
            {"cst_rep", Value::Decimal, "CST_REP"},
            {"margem1", Value::Decimal, "MARGEM1"},
            {"margem2", Value::Decimal, "MARGEM2"},
            {"id_acabamento", Value::Zero},
            {"id_vidro", Value::Zero},
            {"largura", Value::Zero},
            {"altura", Value::Zero},
            {"valor_pauta_icms_st", Value::Zero},
        },
    .accept = &newItemOfThisRun,
    .rowLabel = &itemLabel,
    .resetLabel = "/gestao.pauxpro",
};

const TableStep kPauta{
    .caption = "Convertendo Pauta...",
    .table = "gestao.pauta",
    .keyColumn = "id_pauta",
    .guard = Guard::Company,
    .source = "PAUTA",
    .columns =
        {
            {"id_pauta", Value::NewId, "ID"},
            {"id_empresa", Value::HeadOffice},
            {"codigo", Value::Integer, "ID"},
            {"num_pauta", Value::Text, "NUM_PAUTA"},
            {"dt_cadast", Value::Date, "DT_CADAST"},
            {"descricao", Value::Text, "DESCRICAO"},
            {"ativo", Value::Integer, "ATIVO"},
            // The first of the four rates only: the others have no column.
            {"perc_acresc1", Value::Decimal, "PERC_ACRESC"},
            {"perc_comiss1", Value::Decimal, "PERC_COMISS"},
            {"bloquear_preco", Value::Integer, "BLOQUEAR_PRECO"},
            {"dt_ini", Value::Date, "DT_INI"},
            {"dt_fim", Value::Date, "DT_FIM"},
        },
    .statementEnd = "); ",
    .written = &noteWritten,
    .rowLabel = &listLabel,
    .resetLabel = "/gestao.pauta",
    .subSteps = {&kPauxpro},
};

}  // namespace

void pauta() {
    writtenLists().clear();
    writtenItems().clear();
    runTableStep(kPauta);
    writtenLists().clear();
    writtenItems().clear();
}

}  // namespace conversion::steps
