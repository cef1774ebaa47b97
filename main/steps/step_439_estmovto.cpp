// Step 439: the stock movements that the purchase entries generated (gestao.estmovto, origin
// "EN") take their entry's TES code, which step 436 put into the entries. Only the movements of
// the company of the system parameter record are changed. One checked update per entry inside
// the step's transaction, pipelined with the others (step.h note 10: a refused one halts naming
// its entry); the skeleton is main/conversion/step.h.
#include <cstdint>
#include <optional>

#include "main/conversion/step.h"
#include "main/steps/steps.h"
#include "platform/decimal.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

void estmovtoTes() {
    setCaption("Atualizando código do TES no movimento do estoque das entradas...");
    const std::int64_t companyId = parameterRecord().integer("ID_EMPRESA");
    const std::string company = std::to_string(companyId);
    SharedSource entries(tav00::entradas());
    beginTransaction();
    limitLockWaits();
    const rf::Record& entry = entries.record();
    static const int idField = entry.field("ID_ENTRADA");
    static const int tesField = entry.field("TES");
    RowStatement& statement = runState().statement;
    std::optional<PipelinedRows> pipelined(std::in_place);
    while (entries.next()) {
        countRecord();
        const std::int64_t id = entry.getInt(idField);
        // An entry without movements updates no row, and that is a success too.
        statement = "UPDATE gestao.estmovto SET cod_tes=";
        ValueList(statement).integer(entry.getInt(tesField));
        statement += " WHERE id_empresa=";
        ValueList(statement).integer(companyId);
        statement += " AND origem_prefixo='EN' AND origem_id=";
        ValueList(statement).integer(id);
        statement += ";";
        executeStatement(
            [id] { return "/gestao.estmovto /Origem: EN /Id entrada: " + std::to_string(id); });
    }
    pipelined.reset();
    paintProgress();
    // The rows written are the movements changed: those of every entry read, as the updates
    // found them.
    runState().rowsWritten = static_cast<long>(
        platform::Decimal::fromText(
            queryOrHalt("SELECT count(*) FROM gestao.estmovto WHERE id_empresa=" + company +
                            " AND origem_prefixo='EN' AND origem_id IN (SELECT id_entrada FROM "
                            "tavolen.entradas);",
                        "/gestao.estmovto"))
            .integerPart());
    commitTransaction("/gestao.estmovto");
}

}  // namespace conversion::steps
