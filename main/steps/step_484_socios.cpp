// Step 484: the legacy company partners (SOC) into gestao.socios, once for the whole database
// (any row there means it was done), skipping partners of clients the database does not know.
// id_socio is left to its sequence. The skeleton is main/conversion/step.h; the source layout
// main/legacy/legacy_files.h.
#include <optional>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

int clientField() {
    static const int index = legacy::socios().fieldIndex("ID_CLIENTE");
    return index;
}

// The clients' ids, read once at the first partner: the step writes no client (step.h
// note 11).
std::optional<LookupSet>& clients() {
    thread_local std::optional<LookupSet> set;
    return set;
}

// A partner is converted only when its client exists.
bool clientExists(const rf::Record& record) {
    if (!clients()) {
        clients().emplace("SELECT id_cliente, id_cliente FROM tavolen.clientes",
                          "/tavolen.clientes");
    }
    return !clients()->find(std::to_string(record.getInt(clientField()))).empty();
}

std::string rowLabel(const rf::Record& record) {
    return "/gestao.socios /Id cliente: " + std::to_string(record.getInt(clientField()));
}

const TableStep kSocios{
    .caption = "Convertendo Socios...",
    .table = "gestao.socios",
    .keyColumn = "id_socio",
    // Any row stops the step, also one whose id is 0 or less (read as a number it would not).
    .guard = Guard::AnyRow,
    .guardStatement = "SELECT id_socio FROM gestao.socios limit 1",
    .idOffset = false,
    .numbersRows = true,
    .source = "SOC",
    .columns =
        {
            {"id_cliente", Value::Integer, "ID_CLIENTE"},
            {"nome", Value::Text, "NOME"},
            {"cpf", Value::Text, "CPF"},
            {"naciona", Value::Text, "NACIONA"},
            {"ma_entrada", Value::Date, "MA_ENTRADA"},
            {"vl_quotas", Value::ZeroIsNull, "VL_QUOTAS"},
            {"funcao", Value::Text, "FUNCAO"},
        },
    .accept = &clientExists,
    .skipWhy = "client not in tavolen.clientes",
    .rowLabel = &rowLabel,
    .resetLabel = "/gestao.socios",
};

}  // namespace

void socios() {
    clients().reset();
    runTableStep(kSocios);
    clients().reset();
}

}  // namespace conversion::steps
