// Step 485: the legacy payment forms (FORPAG) into gestao.formapag under the head office, ids
// moved past the table's largest id, then, as its sub-step in the same transaction, their
// instalment terms (PRA) into gestao.prazopag, numbered by the table's sequence. A term attaches
// only to a form this run wrote. The skeleton is main/conversion/step.h; the source layouts
// main/legacy/legacy_files.h.
#include <string>
#include <unordered_set>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

// The forms this run wrote (their new ids). A term attaches only to one of them: the id its
// legacy form has after the offset can also be an older form's of any company (a legacy id of
// 0 or less, a form that was never converted), which must not receive this company's terms.
std::unordered_set<std::int64_t>& writtenForms() {
    thread_local std::unordered_set<std::int64_t> ids;
    return ids;
}

void noteWritten(std::int64_t id) {
    writtenForms().insert(id);
}

// ind_formapag: 0 for a cash form (PAGTO_AVISTA 1), 1 for any other value.
void paymentKind(const rf::Record& record, int field, ValueList& values) {
    values.integer(record.getInt(field) == 1 ? 0 : 1);
}

std::string formLabel(const rf::Record& record) {
    static const int id = legacy::formapag().fieldIndex("ID");
    return "/gestao.formapag /Id formapag: " + std::to_string(record.getInt(id));
}

int termFormField() {
    static const int index = legacy::prazopag().fieldIndex("ID");
    return index;
}

bool formOfThisRun(const rf::Record& record) {
    return writtenForms().count(record.getInt(termFormField()) + runState().offset) > 0;
}

std::string termLabel(const rf::Record& record) {
    return "/gestao.prazopag /Id formapag: " + std::to_string(record.getInt(termFormField()));
}

const TableStep kPrazopag{
    .caption = "Convertendo Prazo Pagamento...",
    .table = "gestao.prazopag",
    .keyColumn = "id_prazopag",
    .guard = Guard::Numeric,  // its statement names the head office: set per run
    .numbersRows = true,
    .source = "PRA",
    .columns =
        {
            {"id_formapag", Value::NewId, "ID"},
            {"numparc", Value::Integer, "NUMPARC"},
            {"prazo", Value::Integer, "PRAZO"},
            {"porpag", Value::Decimal, "PORPAG"},
        },
    .accept = &formOfThisRun,
    .skipWhy = "no payment form of this run",
    .rowLabel = &termLabel,
    .resetLabel = "/gestao.prazopag",
};

const TableStep kFormapag{
    .caption = "Convertendo Forma Pagamento...",
    .table = "gestao.formapag",
    .keyColumn = "id_formapag",
    .guard = Guard::Company,
    .source = "FORPAG",
    .columns =
        {
            {"id_formapag", Value::NewId, "ID"},
            {"id_empresa", Value::HeadOffice},
            {"codigo", Value::Integer, "ID"},
            {"descr", Value::Text, "DESCR"},
            {"desco", Value::Decimal, "DESCO"},
            {"acresc", Value::Decimal, "ACRESC"},
            {"numparc", Value::Integer, "NUMPARC"},
            {"frete", Value::Integer, "FRETE"},
            {"ipi", Value::Integer, "IPI"},
            {"arred", Value::Decimal, "ARRED"},
            {"cobr_ban", Value::Integer, "COBR_BAN"},
            {"integrar_sar", Value::Integer, "INT_SAPI"},
            {"lancar_fila_cf", Value::Integer, "LANCAR_FILA_CF"},
            {"ativa", Value::Integer, "ATIVA"},
            {"id_carteira", Value::Integer, "ID_CARTEIRA"},
            {"id_portador", Value::Integer, "ID_PORTADOR"},
            {"forma_pagto_normal", Value::Integer, "FORMA_PAGTO_NORMAL"},
            {"tipo_correntista", Value::Integer, "TIPO_CORRENTISTA"},
            {"ind_formapag", Value::Custom, "PAGTO_AVISTA", &paymentKind},
            {"icms_ant", Value::Integer, "ICMS_ANT"},
            {"dias_icms_ant", Value::Integer, "DIAS_ICMS_ANT"},
        },
    .written = &noteWritten,
    .rowLabel = &formLabel,
    .resetLabel = "/gestao.formapag",
};

}  // namespace

void formapag() {
    // The terms' guard: any term of a head-office form.
    const std::string termGuard =
        "SELECT id_prazopag FROM gestao.prazopag as A left outer join gestao.formapag as B "
        "on(A.id_formapag=B.id_formapag) where id_empresa=" +
        std::to_string(tav00::glo::id_empmatriz.load()) + " limit 1";
    TableStep terms = kPrazopag;
    terms.guardStatement = termGuard;
    TableStep forms = kFormapag;
    forms.subSteps = {&terms};
    writtenForms().clear();
    runTableStep(forms);
    writtenForms().clear();
}

}  // namespace conversion::steps
