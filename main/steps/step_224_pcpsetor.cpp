// Step 224: the legacy production-planning sectors (PCPSETOR_OLD) into the shared library's
// sector file $pcpsetor (tavolen.pcpsetor), under the running company, costed per hour and
// without a cost centre. Written with the record-file add inside the step's transaction; the
// database gives each sector its id. The skeleton is main/conversion/step.h.
#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

struct SectorFields {
    int legacyId, legacyDescription, legacyCost;  // PCPSETOR_OLD
    int id, company, code, description, costKind, cost, costCentre;  // $pcpsetor
};

const SectorFields& fields() {
    static const SectorFields f = [] {
        const rf::FileDecl& old = legacy::pcpsetor();
        const rf::FileDecl& sector = tav00::pcpsetor().file().decl();
        return SectorFields{old.fieldIndex("ID"),
                            old.fieldIndex("DESCR"),
                            old.fieldIndex("CUSTO_HORA"),
                            sector.fieldIndex("ID_PCPSETOR"),
                            sector.fieldIndex("ID_EMPRESA"),
                            sector.fieldIndex("CODIGO"),
                            sector.fieldIndex("DESCRICAO"),
                            sector.fieldIndex("TIPO_CUSTO"),
                            sector.fieldIndex("CUSTO"),
                            sector.fieldIndex("ID_CCUSTO")};
    }();
    return f;
}

}  // namespace

void pcpsetor() {
    const SectorFields& f = fields();
    setCaption("Convertendo setores do PCP...");
    beginTransaction();
    restartSequence("tavolen.pcpsetor", "id_pcpsetor", "/pcpsetor");
    LegacySource source("PCPSETOR_OLD", "pcpsetor.tps");
    rf::RecordFile& sectors = tav00::pcpsetor().file();
    rf::Record& sector = sectors.record();
    while (source.next()) {
        countRecord();
        const rf::Record& old = source.record();
        const std::string label = "/pcpsetor-1 /Id: " + std::to_string(old.getInt(f.legacyId));
        // The record is not cleared between sectors, but its key is: the database gives every
        // sector a new id and the add reads it back into the record.
        sector.setInt(f.id, 0);
        std::string why;
        if (!sector.setInt(f.company, tav00::glo::id_empresa.load(), 0, &why) ||
            !sector.setInt(f.code, old.getInt(f.legacyId), 0, &why) ||
            !sector.setText(f.description, old.getText(f.legacyDescription), 0, &why) ||
            !sector.setText(f.costKind, "H", 0, &why) ||
            !sector.setDecimal(f.cost, old.getDecimal(f.legacyCost), 0, &why) ||
            !sector.setNull(f.costCentre)) {
            haltStep(why + label);
        }
        addOrHalt(sectors, label);
    }
    paintProgress();
    commitTransaction("/pcpsetor");
}

}  // namespace conversion::steps
