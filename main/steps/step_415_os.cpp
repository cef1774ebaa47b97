// Step 415: the legacy service orders (OS) into gestao.os under the running company, each with
// its legacy number as id and number, and, as a sub-step in the same transaction, their detail
// lines (OSDET) into gestao.osdet for the orders of the company. Step 491 (step_491_servico.cpp)
// later points the service lines at these ids. The skeleton is main/conversion/step.h.
#include <unordered_set>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

// Looks up a field's position in the legacy OSDET layout by name, so the lines' label and filter
// functions can read their columns.
int osdet(std::string_view name) {
    return legacy::osdet().fieldIndex(name);
}

// Builds the text that names an order in the step's messages, from the order's legacy number; the
// field index is looked up once and then reused on every call.
std::string orderLabel(const rf::Record& record) {
    static const int number = legacy::os().fieldIndex("NUMERO");
    return "/gestao.os /numero: " + std::to_string(record.getInt(number));
}

// The numbers of the company's orders, read once when the detail lines start: the lines do not
// change gestao.os, so a set answers as the per-line count would.
std::unordered_set<std::int64_t>& companyOrders() {
    // One set per thread, shared by readCompanyOrders, which fills it, and ofCompanyOrder, which
    // queries it.
    thread_local std::unordered_set<std::int64_t> numbers;
    return numbers;
}

void readCompanyOrders() {
    // Emptied first, so numbers from an earlier run or another company cannot let a line through.
    companyOrders().clear();
    platform::sql::Status status;
    // Asks for the company's distinct non-null order numbers, one query for the whole sub-step,
    // instead of one count per line.
    platform::sql::Rows rows = tav00::connection().query(
        "SELECT DISTINCT numero FROM gestao.os WHERE numero IS NOT NULL AND id_empresa = " +
            std::to_string(tav00::glo::id_empresa.load()),
        &status);
    // A failed query halts the step under the osdet label, before any line is tested against a set
    // that is empty or only partly filled.
    if (!status) {
        haltStep(status.message + "/gestao.osdet");
    }
    for (const auto& row : rows.rows) {
        // Each row's first column is read as text, parsed as a decimal, and its integer part kept,
        // so a number such as "57" becomes 57 in the set.
        companyOrders().insert(platform::Decimal::fromText(row[0].value_or("")).integerPart());
    }
}

// A line of order 0 is no line: not counted at all.
bool hasOrder(const rf::Record& record) {
    // The index is static, so the layout is looked up only on the first call.
    static const int number = osdet("NUMERO_OS");
    return record.getInt(number) != 0;
}

// The accept filter: a line with NUMERO_OS 57 passes only if 57 is in the set; otherwise the line
// is skipped for "no order of the company". A line with order 0 has already been dropped by
// hasOrder, before this filter runs.
bool ofCompanyOrder(const rf::Record& record) {
    static const int number = osdet("NUMERO_OS");
    return companyOrders().count(record.getInt(number)) > 0;
}

std::string lineLabel(const rf::Record& record) {
    static const int number = osdet("NUMERO_OS");
    static const int product = osdet("ID_PRODUTO");
    return "/gestao.osdet /numero: " + std::to_string(record.getInt(number)) +
           "produto: " + std::to_string(record.getInt(product));
}

// Describes the detail-line sub-step. It is built once, as a static, and handed to the orders step
// through subSteps.
const TableStep& linesStep() {
    // id_osdet is not listed among the columns, because numbersRows lets the database number the
    // lines. readCompanyOrders runs as the beforeRows hook, so the set is filled before any line
    // is filtered.
    static const TableStep step{
        .caption = "Convertendo Ordem de Serviços Detalhe...",
        .table = "gestao.osdet",
        .keyColumn = "id_osdet",
        .guard = Guard::None,
        .subStepBegins = false,
        // The database numbers the lines: a rerun after a kill numbers them alike.
        .numbersRows = true,
        .source = "OSDET",
        .beforeRows = &readCompanyOrders,
        .columns =
            {
                {"id_empresa", Value::Company},
                {"numero_os", Value::Integer, "NUMERO_OS"},
                {"id_produto", Value::Integer, "ID_PRODUTO"},
                {"id_ocorrencia", Value::Integer, "ID_OCORRENCIA"},
                {"situacao", Value::Text, "SITUACAO"},
                {"quantid", Value::Decimal, "QUANTID"},
                {"vl_unit", Value::Decimal, "VL_UNIT"},
                {"deslocamento", Value::Decimal, "DESLOCAMENTO"},
                {"observacao", Value::Text, "OBSERVACAO"},
                {"lancar_control", Value::Integer, "LANCAR_CONTROL"},
                {"id_osreq", Value::Integer, "ID_OSREQ"},
            },
        .belongs = &hasOrder,
        .accept = &ofCompanyOrder,
        .skipWhy = "no order of the company",
        .rowLabel = &lineLabel,
        .resetLabel = "/gestao.osdet",
    };
    return step;
}

// Describes the orders step: each OS record becomes one gestao.os row, with its detail lines as a
// sub-step.
const TableStep& ordersStep() {
    // With idOffset false, id_os takes the legacy NUMERO unchanged, the same as numero. Step 491
    // depends on these ids. id_tecnico is read from OS as step 404 left it, that is, moved by that
    // step's offset.
    static const TableStep step{
        .caption = "Convertendo Ordem de Serviços...",
        .table = "gestao.os",
        .keyColumn = "id_os",
        .guard = Guard::None,
        .idOffset = false,
        .source = "OS",
        .columns =
            {
                {"id_os", Value::Integer, "NUMERO"},
                {"id_empresa", Value::Company},
                {"numero", Value::Integer, "NUMERO"},
                {"id_cliente", Value::Integer, "ID_CLIENTE"},
                {"dt_chamada", Value::Date, "DT_CHAMADA"},
                {"dt_agendamento", Value::Date, "DT_AGENDAMENTO"},
                {"id_tipo", Value::Integer, "ID_TIPO"},
                {"situacao", Value::Integer, "SITUACAO"},
                {"id_produto", Value::Integer, "ID_PRODUTO"},
                {"placa_veic", Value::Text, "PLACA_VEIC"},
                {"num_serie", Value::Text, "NUM_SERIE"},
                {"dt_compra", Value::Date, "DT_COMPRA"},
                {"num_nf", Value::Text, "NUM_NF"},
                {"id_loja", Value::Integer, "ID_LOJA"},
                {"id_reclamacao", Value::Integer, "ID_RECLAMACAO"},
                {"def_constatado", Value::Text, "DEF_CONSTATADO"},
                {"providencias", Value::Text, "PROVIDENCIAS"},
                {"id_tecnico", Value::Integer, "ID_TECNICO"},
                {"dt_fechamento", Value::Date, "DT_FECHAMENTO"},
                {"vl_maobra", Value::Decimal, "VL_MAOBRA"},
                {"vl_pecas", Value::Decimal, "VL_PECAS"},
                {"deslocamento", Value::Decimal, "DESLOCAMENTO"},
                {"total", Value::Decimal, "TOTAL"},
                {"observacao", Value::Text, "OBSERVACAO"},
                {"id_prestadora", Value::Integer, "ID_PRESTADORA"},
                {"descont", Value::Decimal, "DESCONT"},
                {"emitir_controle", Value::Integer, "EMITIR_CONTROLE"},
                {"nr_venda", Value::Integer, "NR_VENDA"},
                {"prod_descri", Value::Text, "PROD_DESCRI"},
                {"prod_modelo", Value::Text, "PROD_MODELO"},
                {"defeito_recl", Value::Text, "DEFEITO_RECL"},
                {"cod_formapag", Value::Integer, "FORMA_PAG"},
                {"descp", Value::Decimal, "DESCP"},
                {"descv", Value::Decimal, "DESCV"},
                {"km_veic", Value::Integer, "KM_VEIC"},
                {"obs_compl_defeitos", Value::Text, "OBS_COMPL_DEFEITOS"},
                {"hora_tecnico", Value::Decimal, "HORA_TECNICO"},
                {"id_fornecedor", Value::Integer, "ID_FORNECEDOR"},
                {"data_fornecedor", Value::Date, "DATA_FORNECEDOR"},
                {"vl_fornecedor", Value::Decimal, "VL_FORNECEDOR"},
                {"obs_garantia", Value::Text, "OBS_GARANTIA"},
                {"acessorio", Value::Text, "ACESSORIO"},
                {"taxa_com_prod", Value::Decimal, "TAXA_COM_PROD"},
                {"taxa_com_serv", Value::Decimal, "TAXA_COM_SERV"},
            },
        .rowLabel = &orderLabel,
        .resetLabel = "/gestao.os",
        .subSteps = {&linesStep()},
    };
    return step;
}

}  // namespace

// The step's entry point: runTableStep carries out the orders step and, through its sub-step, the
// detail lines.
void os() {
    runTableStep(ordersStep());
}

}  // namespace conversion::steps
