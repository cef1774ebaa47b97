// Step 251: the legacy cash and bank entries (LANOLD) into gestao.lanctos under the running
// company. The link between entries (fk_lanctos_vinculado) is dropped for the copy, links are
// moved by the id offset, links that point nowhere are cleared, and the key is added back,
// deferred to the commit. Entries of value 0 are not converted. The skeleton is
// main/conversion/step.h; the layout main/legacy/legacy_files.h.
#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"

namespace conversion::steps {

namespace {

int field(std::string_view name) {
    return legacy::lanctos().fieldIndex(name);
}

// An entry without a launch date takes its movement date; D (debit) and C (credit) become S
// (saída) and E (entrada), any other letter stays.
void prepare(rf::Record& record) {
    static const int launched = field("DT_LANCTO");
    static const int moved = field("DT_MOVTO");
    static const int direction = field("DEB_CRE");
    if (record.getInt(launched) == 0) {
        record.setInt(launched, record.getInt(moved));
    }
    const std::string letter = record.getText(direction);
    if (letter == "D") {
        record.setText(direction, "S");
    } else if (letter == "C") {
        record.setText(direction, "E");
    }
}

bool hasValue(const rf::Record& record) {
    static const int value = field("VALOR");
    return !record.getDecimal(value).isZero();
}

// id_lancto_vinculado: the linked entry's new id; null for none (0 or a negative id).
void link(const rf::Record& record, int f, ValueList& values) {
    const std::int64_t linked = record.getInt(f);
    values.zeroIsNull(std::to_string(linked > 0 ? linked + runState().offset : 0));
}

std::string rowLabel(const rf::Record& record) {
    static const int id = field("ID");
    return "/gestao.lanctos-1  Id: " + std::to_string(record.getInt(id));
}

const TableStep kLanctos{
    .caption = "Convertendo lançamentos caixa/bancos...",
    .table = "gestao.lanctos",
    .keyColumn = "id",
    .guard = Guard::None,
    .beginBeforeOpen = true,
    .source = "LANOLD",
    // IF EXISTS: a key that is missing already (dropped by hand, or by a run the server cut
    // off before its statement took effect) must not stop every start of the program.
    .before = {{"ALTER TABLE gestao.lanctos DROP CONSTRAINT IF EXISTS fk_lanctos_vinculado;",
                "/gestao.lanctos-1"}},
    .columns =
        {
            {"id", Value::NewId, "ID"},
            {"id_empresa", Value::Company},
            {"banco", Value::Integer, "BANCO"},
            {"dt_lancto", Value::Date, "DT_LANCTO"},
            {"dt_movto", Value::Date, "DT_MOVTO"},
            {"numero", Value::Text, "NUMERO"},
            {"valor", Value::Decimal, "VALOR"},
            {"tipo", Value::Text, "DEB_CRE"},
            {"saldo", Value::Decimal, "SALDO"},
            {"id_natureza", Value::Integer, "ID_NATUREZA"},
            {"complemento", Value::Text, "COMPLEMENTO"},
            {"compensado", Value::Integer, "COMPENSADO"},
            {"id_lancto_vinculado", Value::Custom, "ID_LANCTO_VINCULADO", &link},
            {"origem", Value::Text, "ORIGEM"},
            {"ap_res_considerar", Value::Integer, "AP_RES_CONSIDERAR"},
        },
    .accept = &hasValue,
    .skipWhy = "value 0",
    .prepare = &prepare,
    .rowLabel = &rowLabel,
    .after =
        {
            {"UPDATE gestao.lanctos SET id_lancto_vinculado=NULL WHERE id_lancto_vinculado=0;",
             "/gestao.lanctos-3"},
            {"UPDATE gestao.lanctos SET id_lancto_vinculado=NULL  WHERE id IN    (SELECT a.id      "
             "FROM gestao.lanctos A      LEFT OUTER JOIN gestao.lanctos B ON "
             "(a.id_lancto_vinculado=b.id)      WHERE a.id_lancto_vinculado IS NOT NULL AND b.id "
             "IS NULL); ",
             "/gestao.lanctos-4"},
            {"ALTER TABLE gestao.lanctos  ADD CONSTRAINT fk_lanctos_vinculado FOREIGN KEY "
             "(id_lancto_vinculado)  REFERENCES gestao.lanctos (id) INITIALLY DEFERRED;",
             "/gestao.lanctos-5"},
        },
    .resetLabel = "/gestao.lanctos-1",
};

}  // namespace

void lanctos() {
    runTableStep(kLanctos);
}

}  // namespace conversion::steps
