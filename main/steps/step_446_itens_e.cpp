// Step 446: the items of the purchase entries ($itens_e, tavolen.itens_e) that still lack the
// TES code or the CFOP take their entry's (the entry's TES field holds the code since step
// 436). Items that have both are left alone and not counted. The items change inside the step's
// transaction (step.h note 8); the skeleton is main/conversion/step.h.
#include <cstdint>
#include <limits>

#include "main/conversion/step.h"
#include "main/steps/steps.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

// The item part of the key an entry's items are positioned at: below every item number, so
// that the first item is read whatever its number (a number left from the previous read would
// pass over the items numbered below it).
constexpr std::int64_t kBeforeEveryItem = std::numeric_limits<std::int32_t>::min();

}  // namespace

void itensTes() {
    setCaption("Atualizando código do TES no itens das entradas...");
    SharedSource entries(tav00::entradas());
    SharedSource items(tav00::itens_e());
    beginTransaction();
    limitLockWaits();
    const rf::Record& entry = entries.record();
    rf::Record& item = items.record();
    static const int entryId = entry.field("ID_ENTRADA");
    static const int entryTes = entry.field("TES");
    static const int entryCfop = entry.field("CFOP");
    static const int itemEntry = item.field("ID_ENTRADA");
    static const int itemNumber = item.field("ITEM");
    static const int itemTes = item.field("COD_TES");
    static const int itemCfop = item.field("CFOP");
    while (entries.next()) {
        const std::int64_t id = entry.getInt(entryId);
        const std::string entryLabel = "/tavolen.itens_e /Id entrada: " + std::to_string(id);
        item.setInt(itemEntry, id);
        item.setInt(itemNumber, kBeforeEveryItem);
        if (!items.file().setPosition("KEYID")) {
            haltStep("Erro " + std::to_string(rf::errorCode()) + " ao ler " +
                     items.file().name() + ": " + tav00::fileErrorMessage() + entryLabel);
        }
        while (nextOrHalt(items.file(), entryLabel) && item.getInt(itemEntry) == id) {
            const bool lacksTes = item.getInt(itemTes) == 0;
            const bool lacksCfop = item.getInt(itemCfop) == 0;
            if (!lacksTes && !lacksCfop) {
                continue;
            }
            countRecord();
            if (lacksTes) {
                item.setInt(itemTes, entry.getInt(entryTes));
            }
            if (lacksCfop) {
                item.setInt(itemCfop, entry.getInt(entryCfop));
            }
            putOrHalt(items.file(), "Itens da Entrada",
                      entryLabel + " /Item: " + std::to_string(item.getInt(itemNumber)));
        }
    }
    paintProgress();
    commitTransaction("/tavolen.itens_e");
}

}  // namespace conversion::steps
