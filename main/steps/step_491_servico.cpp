// Step 491: the service lines of tavolen.servico that name a service order by its number (origin
// 'O') are pointed at the order's id in gestao.os, where system option 90000 is 2; the unique
// key over (id_os, ordem) is dropped for the move and added back. No legacy file. The skeleton is
// main/conversion/step.h; the orders are written by step 415 (step_415_os.cpp).
#include "main/conversion/step.h"
#include "main/steps/steps.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

// The option that says service lines name their orders by number.
constexpr long kServiceLinesOption = 90000;
constexpr int kByNumber = 2;

}  // namespace

void servico() {
    setCaption("Atualizando Id_os do Serviço...");
    if (tav00::CFGSISTEMA(kServiceLinesOption) != kByNumber) {
        return;
    }
    if (queryOrHalt("select id_servico from tavolen.servico where origem='O';", "/tavolen.servico")
            .empty()) {
        return;
    }
    beginTransaction();
    // IF EXISTS: a key already missing must not stop every start of the program.
    executeOrHalt("ALTER TABLE tavolen.servico DROP CONSTRAINT IF EXISTS key_servico_os;",
                  "/tavolen.servico1");
    // Only lines of origin 'O' name an order: the others keep their id_os.
    executeOrHalt(
        "UPDATE tavolen.servico SET id_os=(select id_os from gestao.os where "
        "numero=tavolen.servico.id_os and id_empresa=tavolen.servico.id_empresa order by ordem) "
        "where origem='O' and id_os=(select numero from gestao.os where "
        "numero=tavolen.servico.id_os and id_empresa=tavolen.servico.id_empresa order by ordem);",
        "/tavolen.servico2");
    executeOrHalt(
        "ALTER TABLE tavolen.servico ADD CONSTRAINT key_servico_os UNIQUE(id_os, ordem);",
        "/tavolen.servico3");
    commitTransaction("/tavolen.servico");
}

}  // namespace conversion::steps
