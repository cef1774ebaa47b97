// Step 481: the legacy delivery loads (CAR) into gestao.carga under the head office, ids moved
// past the table's largest id, each with its vehicle's plate and that vehicle's driver's name
// and phone looked up in the shared library's $veiculo and $motorista (kept open by the run). A
// vehicle or driver id of 0 means none; one that is not found leaves those texts blank. The
// skeleton is main/conversion/step.h; the layout main/legacy/legacy_files.h.
#include <unordered_map>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

int loadField(std::string_view name) {
    return legacy::cargas().fieldIndex(name);
}

std::string rowLabel(const rf::Record& record) {
    static const int id = loadField("ID");
    return "/gestao.carga /Id: " + std::to_string(record.getInt(id));
}

// The vehicles and drivers by id, read once before the rows: the step changes neither table
// (step.h note 11). `whole` says both were read to their end; when a read fails (a row the
// driver cannot decode, say) the loads look them up one by one, as a get by the primary key,
// so that a bad row no load names stops nothing.
struct Known {
    std::unordered_map<std::int64_t, rf::Record> vehicles;
    std::unordered_map<std::int64_t, rf::Record> drivers;
    bool whole = false;
};

Known& known() {
    thread_local Known state;
    return state;
}

// Every record of `file` by its `idField` (the primary key, so one record per id); false when
// the file could not be read to its end. The file is left at the start of its order.
bool readWhole(rf::RecordFile& file, std::string_view idField,
               std::unordered_map<std::int64_t, rf::Record>& into) {
    into.clear();
    const int id = file.record().field(idField);
    bool whole = file.setOrder();
    while (whole && file.next()) {
        into.emplace(file.record().getInt(id), file.record());
    }
    whole = whole && rf::errorCode() == rf::kRecordNotAvailable;
    file.setOrder();
    return whole;
}

void readVehiclesAndDrivers() {
    settleRows();
    Known& k = known();
    k.whole = readWhole(tav00::veiculo().file(), "ID_VEICULO", k.vehicles) &&
              readWhole(tav00::motorista().file(), "ID_MOTORISTA", k.drivers);
    if (!k.whole) {
        k = Known{};
    }
}

// Puts the record of `id` into `file`'s buffer as a get by `key` would, from the records read
// once when there are; true when found.
bool find(rf::RecordFile& file, std::string_view key, int idField, std::int64_t id,
          const std::unordered_map<std::int64_t, rf::Record>& records, const rf::Record& load) {
    if (!known().whole) {
        file.record().setInt(idField, id);
        return getOrHalt(file, key, rowLabel(load));
    }
    const auto found = records.find(id);
    if (found == records.end()) {
        return false;
    }
    file.record() = found->second;
    return true;
}

// Looks up the load's vehicle, then that vehicle's driver, into the shared record buffers,
// which keep the last load's after the step. A record not found is cleared; an id of 0 is none
// and is not looked up (a row with id 0 is nobody's vehicle or driver).
void lookUpVehicleAndDriver(rf::Record& load) {
    static const int loadVehicle = loadField("ID_VEICULO");
    rf::RecordFile& vehicles = tav00::veiculo().file();
    rf::RecordFile& drivers = tav00::motorista().file();
    rf::Record& vehicle = vehicles.record();
    rf::Record& driver = drivers.record();
    static const int vehicleId = vehicle.field("ID_VEICULO");
    static const int vehicleDriver = vehicle.field("ID_MOTORISTA");
    static const int driverId = driver.field("ID_MOTORISTA");
    const std::int64_t wanted = load.getInt(loadVehicle);
    if (wanted == 0 ||
        !find(vehicles, "PK_VEICULO", vehicleId, wanted, known().vehicles, load)) {
        vehicle.clear();
    }
    const std::int64_t itsDriver = vehicle.getInt(vehicleDriver);
    if (itsDriver == 0 ||
        !find(drivers, "PK_MOTORISTA", driverId, itsDriver, known().drivers, load)) {
        driver.clear();
    }
}

void driverName(const rf::Record&, int, ValueList& values) {
    const rf::Record& driver = tav00::motorista().file().record();
    static const int name = driver.field("NOME");
    values.text(driver.getText(name));
}

void driverPhone(const rf::Record&, int, ValueList& values) {
    const rf::Record& driver = tav00::motorista().file().record();
    static const int phone = driver.field("FONE");
    values.text(driver.getText(phone));
}

void plate(const rf::Record&, int, ValueList& values) {
    const rf::Record& vehicle = tav00::veiculo().file().record();
    static const int number = vehicle.field("PLACA");
    values.text(vehicle.getText(number));
}

const TableStep kCarga{
    .caption = "Convertendo Carga...",
    .table = "gestao.carga",
    .keyColumn = "id_carga",
    .guard = Guard::Company,
    .source = "CAR",
    .beforeRows = &readVehiclesAndDrivers,
    .columns =
        {
            {"id_carga", Value::NewId, "ID"},
            {"id_empresa", Value::HeadOffice},
            {"data", Value::Date, "PRSAIDA"},  // a load has no date of its own
            {"desti", Value::Text, "DESTI"},
            {"id_transportador", Value::Integer, "ID_TRANSPORTADOR"},
            {"cstfrete", Value::Decimal, "CSTFRETE"},
            {"prsaida", Value::Date, "PRSAIDA"},
            {"motorista", Value::Custom, {}, &driverName},
            {"fone_motorista", Value::Custom, {}, &driverPhone},
            {"id_fornecedor", Value::Null},
            {"placa_veiculo", Value::Custom, {}, &plate},
            {"obs", Value::Text, "OBS"},
            {"situacao", Value::Text, "SITUACAO"},
            {"id_veiculo", Value::Integer, "ID_VEICULO"},
            {"tipo_calculo", Value::Text, "TIPO_CALCULO"},
            {"qtd_calculo", Value::Decimal, "QTD_CALCULO"},
            {"valor_calculo", Value::Decimal, "VALOR_CALCULO"},
            {"total_calculo", Value::Decimal, "TOTAL_CALCULO"},
        },
    .prepare = &lookUpVehicleAndDriver,
    .rowLabel = &rowLabel,
    .resetLabel = "/gestao.carga",
};

}  // namespace

void carga() {
    runTableStep(kCarga);
    known() = Known{};
}

}  // namespace conversion::steps
