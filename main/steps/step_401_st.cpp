// Step 401: the legacy tax situations (ST) into gestao.st under the running company, then, as
// its sub-step in the same transaction, their per-state ICMS settings (STI) into gestao.sticms.
// The situation codes the new tables need are derived from the rates (IPI, PIS, COFINS) and from
// the ICMS taxation code. The skeleton is main/conversion/step.h; layouts main/legacy.
#include <cstdio>
#include <unordered_set>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"

namespace conversion::steps {

namespace {

using platform::Decimal;

// The situations this run wrote (their new ids). A per-state row attaches only to one of them:
// the id its legacy situation has after the offset may also be an older situation's (a
// negative legacy id, a situation that was never converted), whose rows it must not touch.
std::unordered_set<std::int64_t>& writtenSituations() {
    thread_local std::unordered_set<std::int64_t> ids;
    return ids;
}

void noteWritten(std::int64_t id) {
    writtenSituations().insert(id);
}

int field(const rf::FileDecl& decl, std::string_view name) {
    return decl.fieldIndex(name);
}

bool positive(const rf::Record& record, int f) {
    return record.getDecimal(f) > Decimal();
}

// cst_ipi and tp_calc_ipi: taxed ("50", 'P') when an IPI rate is set, else "53" and null.
void ipiSituation(const rf::Record& record, int f, ValueList& values) {
    values.literal(positive(record, f) ? "'50'" : "'53'");
}
void ipiKind(const rf::Record& record, int f, ValueList& values) {
    values.literal(positive(record, f) ? "'P'" : "Null");
}
// lancar_ipi and lancar_icms: 1 when an exempt share is set, else 2.
void posting(const rf::Record& record, int f, ValueList& values) {
    values.integer(positive(record, f) ? 1 : 2);
}
// cst_pis and cst_cofins: "01" when a rate is set, else "99".
void contributionSituation(const rf::Record& record, int f, ValueList& values) {
    values.literal(positive(record, f) ? "'01'" : "'99'");
}

std::string situationLabel(const rf::Record& record) {
    static const int id = field(legacy::st(), "ID");
    return "/gestao.st-1 /Id: " + std::to_string(record.getInt(id));
}

const TableStep kSticms{
    .caption = "Convertendo ST ICMS...",
    .table = "gestao.sticms",
    .guard = Guard::None,
    .subStepBegins = false,
    .resetsSequence = false,
    .source = "STI",
    .columns = {},  // set below: they need the derivations
};

int cstField() {
    static const int index = field(legacy::sticms(), "CST_TRIB_ICMS");
    return index;
}

int stateCode(const rf::Record& record) {
    return static_cast<int>(record.getInt(cstField()));
}

// The taxation code with two digits, quoted ('00', '10').
void taxationCode(const rf::Record& record, int, ValueList& values) {
    char text[8];
    std::snprintf(text, sizeof text, "'%02d'", stateCode(record));
    values.literal(text);
}
void baseMode(const rf::Record& record, int, ValueList& values) {
    const int code = stateCode(record);
    values.literal(code == 0 || code == 10 || code == 20 || code == 70 ? "'3'" : "Null");
}
void substitutionBaseMode(const rf::Record& record, int, ValueList& values) {
    const int code = stateCode(record);
    values.literal(code == 10 || code == 30 || code == 70 ? "'4'" : "Null");
}
// perc_red_bc_icms: what the base leaves out, for the codes with a reduced base.
void baseReduction(const rf::Record& record, int f, ValueList& values) {
    const int code = stateCode(record);
    if (code == 20 || code == 70) {
        // A 5-byte DECIMAL holds at most 9 digits: 100 minus it always fits.
        values.decimal(Decimal::fromInteger(100).subtract(record.getDecimal(f)).value_or(Decimal()));
    } else {
        values.integer(0);
    }
}

std::int64_t situationOffset() {
    return runState().offset;
}

// A per-state record is written only for a situation of this run (see writtenSituations).
bool ofThisRun(const rf::Record& record) {
    static const int idst = field(legacy::sticms(), "IDST");
    return writtenSituations().count(record.getInt(idst) + situationOffset()) > 0;
}

std::string stateLabel(const rf::Record& record) {
    static const int idst = field(legacy::sticms(), "IDST");
    static const int uf = field(legacy::sticms(), "UF");
    return "/gestao.sticms-1 /Id: " + std::to_string(record.getInt(idst)) + " /UF: " +
           record.getText(uf);
}

TableStep makeSticms() {
    TableStep step = kSticms;
    step.columns = {
        {"id_st", Value::NewId, "IDST"},
        {"uf", Value::Text, "UF"},
        {"cst_icms", Value::Custom, {}, &taxationCode},
        {"modal_bc_icms", Value::Custom, {}, &baseMode},
        {"perc_red_bc_icms", Value::Custom, "BASEC", &baseReduction},
        {"perc_bc_icms", Value::Decimal, "BASEC"},
        {"aliq_icms", Value::Decimal, "ALIQ"},
        {"modal_bc_icmsst", Value::Custom, {}, &substitutionBaseMode},
        {"aliq_icmsst", Value::Decimal, "ALIQ_ICMS_SUBST"},
        {"perc_red_bc_icmsst", Value::Zero},
        {"perc_marg_vl_icmsst", Value::Decimal, "TAXA_MVA_ICMSST"},
        {"somar_icmsst_nf", Value::Integer, "SOMAR_ICMS_ST_NF"},
        {"cod_mensagemnf1", Value::Integer, "COD_MENSAGEMNF1"},
        {"cod_mensagemnf2", Value::Integer, "COD_MENSAGEMNF2"},
        {"lancar_icms", Value::Custom, "ISENT", &posting},
    };
    step.statementEnd = "); ";
    step.accept = &ofThisRun;
    step.skipWhy = "no situation of this run";
    step.rowLabel = &stateLabel;
    return step;
}

const TableStep& sticmsStep() {
    static const TableStep step = makeSticms();
    return step;
}

const TableStep& stStep() {
    static const TableStep step{
        .caption = "Convertendo ST...",
        .table = "gestao.st",
        .keyColumn = "id_st",
        .guard = Guard::None,
        .beginBeforeOpen = true,
        .source = "ST",
        .columns =
            {
                {"id_st", Value::NewId, "ID"},
                {"id_empresa", Value::Company},
                {"codigo", Value::Integer, "ID"},
                {"descricao", Value::Text, "DESCR"},
                {"tp_operacao", Value::Custom, {}, [](const rf::Record&, int, ValueList& v) {
                     v.constant("'S'");
                 }},
                {"ativa", Value::Integer, "ATIVO"},
                {"cst_ipi", Value::Custom, "ALIQIPI", &ipiSituation},
                {"classe_enq_ipi", Value::Custom, {}, [](const rf::Record&, int, ValueList& v) {
                     v.constant("' '");
                 }},
                {"codigo_enq_ipi", Value::Custom, {}, [](const rf::Record&, int, ValueList& v) {
                     v.constant("'999'");
                 }},
                {"tp_calc_ipi", Value::Custom, "ALIQIPI", &ipiKind},
                {"aliq_ipi", Value::Decimal, "ALIQIPI"},
                {"lancar_ipi", Value::Custom, "ISENTOS_IPI", &posting},
                {"calc_pis", Value::Integer, "CALC_PIS"},
                {"cst_pis", Value::Custom, "ALIQ_PIS", &contributionSituation},
                {"tp_calc_pis", Value::Null},
                {"aliq_pis", Value::Decimal, "ALIQ_PIS"},
                {"tp_calc_pisst", Value::Custom, {}, [](const rf::Record&, int, ValueList& v) {
                     v.constant("' '");
                 }},
                {"aliq_pisst", Value::Zero},
                {"calc_cofins", Value::Integer, "CALC_COFINS"},
                {"cst_cofins", Value::Custom, "ALIQ_COFINS", &contributionSituation},
                {"tp_calc_cofins", Value::Null},
                {"aliq_cofins", Value::Decimal, "ALIQ_COFINS"},
                {"tp_calc_cofinsst", Value::Custom, {}, [](const rf::Record&, int, ValueList& v) {
                     v.constant("' '");
                 }},
                {"aliq_cofinsst", Value::Zero},
                {"taxa_bc_issqn", Value::Decimal, "TAXA_BC_ISSQN"},
                {"aliq_issqn", Value::Decimal, "ALIQ_ISSQN"},
                {"base_csll", Value::Decimal, "BASE_CSLL"},
                {"aliq_csll", Value::Decimal, "ALIQ_CSLL"},
                {"base_irpj", Value::Decimal, "BASE_IRPJ"},
                {"aliq_irpj", Value::Decimal, "ALIQ_IRPJ"},
                {"ecf_cod_st", Value::Text, "ECF_COD_ST"},
                {"ecf_st", Value::Text, "ECF_ST"},
                {"ecf_aliquota", Value::Decimal, "ECF_ALIQUOTA"},
            },
        .statementEnd = "); ",
        .written = &noteWritten,
        .rowLabel = &situationLabel,
        .resetLabel = "/gestao.st-2",
        .subSteps = {&sticmsStep()},
    };
    return step;
}

}  // namespace

void st() {
    writtenSituations().clear();
    runTableStep(stStep());
    writtenSituations().clear();
}

}  // namespace conversion::steps
