// Step 481: the legacy delivery loads (CAR) into gestao.carga under the head office, ids moved
// past the table's largest id, each with its vehicle's plate and that vehicle's driver's name
// and phone looked up in the shared library's $veiculo and $motorista (kept open by the run). A
// vehicle or driver id of 0 means none; one that is not found leaves those texts blank. The
// skeleton is main/conversion/step.h; the layout main/legacy/legacy_files.h.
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
    vehicle.setInt(vehicleId, wanted);
    if (wanted == 0 || !getOrHalt(vehicles, "PK_VEICULO", rowLabel(load))) {
        vehicle.clear();
    }
    const std::int64_t itsDriver = vehicle.getInt(vehicleDriver);
    driver.setInt(driverId, itsDriver);
    if (itsDriver == 0 || !getOrHalt(drivers, "PK_MOTORISTA", rowLabel(load))) {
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
}

}  // namespace conversion::steps
