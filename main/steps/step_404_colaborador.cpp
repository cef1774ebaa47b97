// Step 404: the legacy service technicians (TEC) into tavolen.colaborador under the running
// company, ids moved past the table's largest id in whole thousands, then the references to
// them moved alike: the technician of the legacy service orders (OS, changed in place, read
// later by the service-order step) and of the company's requisitions in $osreq. The skeleton,
// with the commit order of a step that changes a legacy file, is main/conversion/step.h.
//
// Design notes
//  1. Only the technicians this step converted are moved, and only when it converted any: an
//     order naming a technician the file does not have, or a run with an empty or missing
//     technicians file, keeps its id (moved, it would name a collaborator nobody wrote).
//  2. A run that completes an earlier one (its database side committed, the service-order file
//     perhaps not) writes no collaborator and leaves $osreq alone (both committed with the
//     database); it moves the orders, with the earlier offset, unless the file has them moved.
#include <unordered_set>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"
#include "platform/calendar.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

namespace calendar = platform::calendar;

// Collaborators' ids are moved in thousands, not ten thousands.
constexpr std::int64_t kCollaboratorOffsetBase = 1000;

int tec(std::string_view name) {
    return legacy::ostecnic().fieldIndex(name);
}

void writeCollaborator(const rf::Record& t, std::int64_t offset) {
    const std::int64_t id = t.getInt(tec("ID")) + offset;
    const calendar::DayNumber today = calendar::clock().today();
    RunState& state = runState();
    state.statement =
        "INSERT INTO tavolen.colaborador(id_colaborador, id_empresa, codigo, nome, salario, "
        "encargos, outros, dt_cadastro, dt_baixa, apelido) VALUES (";
    ValueList v(state.statement);
    v.integer(id).integer(tav00::glo::id_empresa).integer(id).text(t.getText(tec("NOME")));
    v.literal("0").literal("0").literal("0").date(today);
    if (t.getInt(tec("ATIVO")) != 0) {
        v.literal("null");
    } else {
        v.date(today);
    }
    v.text(t.getText(tec("N_REDUZIDO")));
    state.statement += "); ";
    executeRow([&] {
        return "/tavolen.colaborador/id_colaborador: " + std::to_string(t.getInt(tec("ID")));
    });
}

// Moves the technician of every legacy order that names a converted one (note 1).
void moveOrders(LegacyChange& orders, const std::unordered_set<std::int64_t>& converted,
                std::int64_t offset) {
    setCaption("Atualizando as Ordem de Serviços...");
    rf::RecordFile& file = orders.file();
    rf::Record& order = file.record();
    const int technician = order.field("ID_TECNICO");
    if (!file.setOrder()) {
        haltOnFile(file, "ler", "/OS-1");
    }
    while (file.next()) {
        const std::int64_t id = order.getInt(technician);
        if (id == 0 || converted.count(id) == 0) {
            continue;
        }
        countRecord();
        std::string why;
        if (!order.setInt(technician, id + offset, 0, &why)) {
            haltStep("Erro " + std::to_string(rf::kInvalidValue) + " ao gravar " + file.name() +
                     ": " + why + "/OS-1");
        }
        if (!file.put()) {
            haltOnFile(file, "gravar", "/OS-1");
        }
    }
    if (rf::errorCode() != rf::kRecordNotAvailable) {
        haltOnFile(file, "ler", "/OS-1");
    }
    paintProgress();
}

// Moves the technician of the company's requisitions that name a converted one (note 1).
void moveRequisitions(const std::unordered_set<std::int64_t>& converted, std::int64_t offset) {
    setCaption("Atualizando as Ordem de Serviços Requisição...");
    rf::RecordFile& file = tav00::osreq().file();
    rf::Record& requisition = file.record();
    const int company = requisition.field("ID_EMPRESA");
    const int technician = requisition.field("ID_TECNICO");
    if (!file.setOrder()) {
        haltOnFile(file, "ler", "/OSREQ-1");
    }
    while (file.next()) {
        const std::int64_t id = requisition.getInt(technician);
        if (requisition.getInt(company) != tav00::glo::id_empresa || id == 0 ||
            converted.count(id) == 0) {
            continue;
        }
        countRecord();
        std::string why;
        if (!requisition.setInt(technician, id + offset, 0, &why)) {
            haltStep("Erro " + std::to_string(rf::kInvalidValue) + " ao gravar " + file.name() +
                     ": " + why + "/OSREQ-1");
        }
        if (!file.put()) {
            haltOnFile(file, "gravar", "/OSREQ-1");
        }
        ++runState().rowsWritten;
    }
    if (rf::errorCode() != rf::kRecordNotAvailable) {
        haltOnFile(file, "ler", "/OSREQ-1");
    }
    paintProgress();
}

}  // namespace

void colaborador() {
    setCaption("Convertendo Técnicos para Colaboradores...");
    const std::optional<UnfinishedRun> earlier = unfinishedRun();
    if (earlier) {
        runState().offset = earlier->offset;
    } else {
        takeIdOffset("tavolen.colaborador", "id_colaborador", kCollaboratorOffsetBase);
    }
    const std::int64_t offset = runState().offset;
    LegacySource technicians("TEC", "ostecnic.tps");
    beginTransaction();
    limitLockWaits();
    LegacyChange orders("OS");
    std::unordered_set<std::int64_t> converted;
    {
        PipelinedRows pipelined;
        while (technicians.next()) {
            const rf::Record& t = technicians.record();
            converted.insert(t.getInt(tec("ID")));
            if (earlier) {
                continue;  // written by the earlier run (note 2)
            }
            countRecord();
            writeCollaborator(t, offset);
        }
    }
    paintProgress();
    if (!earlier) {
        resetSequence("tavolen.colaborador", "id_colaborador", "/tavolen.colaborador");
    }
    if (offset != 0 && !converted.empty()) {
        if (!orders.alreadyChanged()) {
            moveOrders(orders, converted, offset);
        }
        if (!earlier) {
            moveRequisitions(converted, offset);
        }
    }
    commitTransaction("/tavolen.colaborador");
}

}  // namespace conversion::steps
