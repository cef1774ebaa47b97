// Step 436: the purchase entries of the shared library ($entradas, tavolen.entradas) come to
// name their TES by its code instead of its id: each entry's TES id is replaced in place by the
// code tavolen.tes gives that id. An entry whose TES id has no row there keeps it and is counted
// as skipped. The entries change inside the step's transaction (step.h note 8); steps 439 and
// 446 then carry the codes into the stock movements and the items. The skeleton is
// main/conversion/step.h.
#include <optional>

#include "main/conversion/step.h"
#include "main/steps/steps.h"
#include "platform/decimal.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

void entradasTes() {
    setCaption("Convertendo Id/Código TES nas Entradas...");
    SharedSource entries(tav00::entradas());
    beginTransaction();
    limitLockWaits();
    rf::Record& entry = entries.record();
    static const int idField = entry.field("ID_ENTRADA");
    static const int tesField = entry.field("TES");
    // The TES codes by id, read at the first entry: the step changes no TES (step.h note 11).
    std::optional<LookupSet> codes;
    while (entries.next()) {
        countRecord();
        const std::string label = "/tavolen.entradas /Id: " + std::to_string(entry.getInt(idField));
        if (!codes) {
            codes.emplace("SELECT id_tes, codigo FROM tavolen.tes;", "/tavolen.tes");
        }
        // The code comes from the query's own answer (a TES without a code reads as none). The
        // application read it from the first field of the pass-through's record, where its
        // platform's QUERYSQL left the row read.
        const std::string code(codes->find(std::to_string(entry.getInt(tesField))));
        if (code.empty()) {
            skipRecord("no TES with that id");  // (or none with a code): kept as it is
            continue;
        }
        std::string why;
        if (!entry.setInt(tesField, platform::Decimal::fromText(code).integerPart(), 0, &why)) {
            haltStep(why + label);
        }
        putOrHalt(entries.file(), "entrada", label);
    }
    paintProgress();
    commitTransaction("/tavolen.entradas");
}

}  // namespace conversion::steps
