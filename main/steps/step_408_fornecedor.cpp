// Step 408: the legacy carriers (TRA) into the shared library's suppliers ($forne,
// tavolen.fornecedores), ids moved past the highest supplier id, then every reference to a
// carrier moved alike: the carrier of the legacy loads (CAR, changed in place, read later by the
// loads step), the carrier and redispatch carrier of the orders of the company (and of its id +
// 9000), and the carrier of its notes. The skeleton, with the commit order of a step that
// changes a legacy file, is main/conversion/step.h.
//
// Design notes
//  1. Only the carriers this step converted are moved, and only when it converted any, in the
//     loads, the orders and the notes alike: a reference to a carrier the file does not have (a
//     negative id, a carrier deleted long ago) keeps its id, as a reference to none keeps 0.
//  2. A carrier whose id is 0 or less is not converted (and counted as skipped): added past the
//     highest supplier it would take that supplier's id (or one below it) and halt every start,
//     and 0 is how loads, orders and notes say "no carrier" anyway.
//  3. A run that completes an earlier one (its database side committed, the loads file perhaps
//     not) adds no supplier and sends no update; it moves the loads, with the earlier offset,
//     unless the file has them moved.
#include <map>
#include <set>
#include <utility>

#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"
#include "platform/text.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

namespace text = platform::text;

// Companies above this id are not converted here.
constexpr std::int32_t kLastCompany = 9000;
// The company id + this number holds the company's orders of the old second series.
constexpr std::int64_t kSecondSeries = 9000;

int tra(std::string_view name) {
    return legacy::transp().fieldIndex(name);
}

// The id of the last supplier in file order (the highest), 0 for none.
std::int64_t supplierOffset() {
    rf::RecordFile& suppliers = tav00::forne().file();
    if (!suppliers.setOrder()) {
        haltOnFile(suppliers, "ler", "/fornecedor");
    }
    if (suppliers.previous()) {
        return suppliers.record().integer("ID_FORNECEDOR");
    }
    if (rf::errorCode() != rf::kRecordNotAvailable) {
        haltOnFile(suppliers, "ler", "/fornecedor");
    }
    return 0;
}

// The answers of the municipality query by city and state, for the run: the step changes no
// municipality, so carriers of the same city ask once (step.h note 11).
std::map<std::pair<std::string, std::string>, std::int64_t>& municipalities() {
    thread_local std::map<std::pair<std::string, std::string>, std::int64_t> answers;
    return answers;
}

// The municipality of a carrier: by name without accents or case, preferring one in the
// carrier's own state (a name exists in several states); 0 when none has the name. The name is
// compared by the server's own to_ascii().
std::int64_t municipality(const rf::Record& t) {
    std::pair<std::string, std::string> key{text::clip(t.getText(tra("MUNIC"))),
                                            t.getText(tra("UF"))};
    if (const auto known = municipalities().find(key); known != municipalities().end()) {
        return known->second;
    }
    const std::int64_t id =
        platform::Decimal::fromText(
            queryOrHalt("SELECT id_municipio FROM gestao.municipio WHERE upper(to_ascii(nome)) "
                        "= upper(to_ascii(" +
                            tav00::TXTSQL(key.first) + ")) ORDER BY (estado = " +
                            tav00::TXTSQL(key.second) + ") DESC, id_municipio LIMIT 1;",
                        "/fornecedor/transportador: " + std::to_string(t.getInt(tra("ID")))))
            .integerPart();
    municipalities().emplace(std::move(key), id);
    return id;
}

void addSupplier(const rf::Record& t, std::int64_t offset) {
    rf::RecordFile& suppliers = tav00::forne().file();
    rf::Record& s = suppliers.record();
    s.clear();
    countRecord();
    const std::string cgcpf = t.getText(tra("CGCPF"));
    const std::string observation = "Transportador, placa: " + text::clip(t.getText(tra("PLACA"))) +
                                    " " + t.getText(tra("UFPLACA")) + "\r\n" + "CPF/CNPJ: " + cgcpf;
    const std::int64_t id = t.getInt(tra("ID")) + offset;
    std::string why;
    const bool filled =
        s.setInt(s.field("ID_FORNECEDOR"), id, 0, &why) &&
        s.setText(s.field("NOME"), text::clip(t.getText(tra("NOME"))), 0, &why) &&
        s.setInt(s.field("TIPO_PESSOA"), text::clip(cgcpf).size() == 14 ? 2 : 1, 0, &why) &&
        s.setText(s.field("IE"), text::cut(t.getText(tra("IE")), 15), 0, &why) &&
        s.setText(s.field("ENDERECO"), text::clip(t.getText(tra("ENDER"))), 0, &why) &&
        s.setInt(s.field("ID_MUNICIPIO"), municipality(t), 0, &why) &&
        s.setText(s.field("CIDADE"), text::cut(text::clip(t.getText(tra("MUNIC"))), 20), 0,
                  &why) &&
        s.setText(s.field("UF"), t.getText(tra("UF")), 0, &why) &&
        s.setText(s.field("FONE"), text::cut(t.getText(tra("FONE")), 20), 0, &why) &&
        s.setInt(s.field("ATIVO"), t.getInt(tra("ATIVO")), 0, &why) &&
        s.setInt(s.field("TRANSPORTADOR"), 1, 0, &why) &&
        s.setText(s.field("OBS_NF"), t.getText(tra("OBS_NF")), 0, &why) &&
        s.setText(s.field("OBS"), observation, 0, &why);
    const std::string who = " fornecedor/transportador: " + std::to_string(id) + " " +
                            s.text("NOME") + " " + s.text("CNPJ_CPF");
    if (!filled) {
        haltStep("Erro: " + std::to_string(rf::kInvalidValue) + " " + why + who);
    }
    if (!suppliers.add()) {
        haltStep("Erro: " + std::to_string(rf::errorCode()) + " " + tav00::fileErrorMessage() +
                 who);
    }
    ++runState().rowsWritten;
}

// Moves the carrier of every load that names a converted one; every load is written back.
void moveLoads(LegacyChange& loads, const std::set<std::int64_t>& converted, std::int64_t offset) {
    setCaption("Atualizando as Cargas...");
    rf::RecordFile& file = loads.file();
    rf::Record& load = file.record();
    const int carrier = load.field("ID_TRANSPORTADOR");
    auto halt = [&file](std::string_view doing) {
        haltOnFile(file, doing, "/carga-1  - erro: " + std::to_string(rf::errorCode()));
    };
    if (!file.setOrder()) {
        halt("ler");
    }
    while (file.next()) {
        countRecord();
        const std::int64_t id = load.getInt(carrier);
        if (converted.count(id) > 0) {
            load.setInt(carrier, id + offset);
        }
        if (!file.put()) {
            halt("gravar");
        }
    }
    if (rf::errorCode() != rf::kRecordNotAvailable) {
        halt("ler");
    }
    paintProgress();
}

// "(1,2,3)": the converted ids, for the updates of orders and notes.
std::string idList(const std::set<std::int64_t>& ids) {
    std::string list = "(";
    for (std::int64_t id : ids) {
        list += (list.size() > 1 ? "," : "") + std::to_string(id);
    }
    return list + ")";
}

void moveOrdersAndNotes(const std::set<std::int64_t>& converted, std::int64_t offset) {
    const std::string o = std::to_string(offset);
    const std::string ids = idList(converted);
    const std::string companies =
        "(id_empresa=" + std::to_string(tav00::glo::id_empresa.load()) + " or id_empresa=" +
        std::to_string(tav00::glo::id_empresa + kSecondSeries) + ");";
    executeOrHalt("update tavolen.pedidos set transp=transp+" + o + " where transp in " + ids +
                      " and " + companies,
                  "/pedidos-transp");
    executeOrHalt("update tavolen.pedidos set redesp=redesp+" + o + " where redesp in " + ids +
                      " and " + companies,
                  "/pedidos-redesp");
    executeOrHalt("update gestao.nf set id_transp=id_transp+" + o + " where id_transp in " + ids +
                      " and " + companies,
                  "/gestao.nf-transp");
}

}  // namespace

void fornecedor() {
    if (tav00::glo::id_empresa > kLastCompany) {
        return;
    }
    setCaption("Convertendo Transportadores para Fornecedores...");
    municipalities().clear();
    const std::optional<UnfinishedRun> earlier = unfinishedRun();
    const std::int64_t offset = earlier ? earlier->offset : supplierOffset();
    runState().offset = offset;
    LegacySource carriers("TRA", "transp.tps");
    beginTransaction();
    limitLockWaits();
    LegacyChange loads("CAR");
    std::set<std::int64_t> converted;
    while (carriers.next()) {
        const rf::Record& t = carriers.record();
        if (t.getInt(tra("ID")) <= 0) {
            skipRecord("carrier id 0 or less");  // note 2
            continue;
        }
        converted.insert(t.getInt(tra("ID")));
        if (!earlier) {
            addSupplier(t, offset);
        }
    }
    paintProgress();
    if (offset != 0 && !converted.empty()) {
        if (!loads.alreadyChanged()) {
            moveLoads(loads, converted, offset);
        }
        if (!earlier) {
            moveOrdersAndNotes(converted, offset);
        }
    }
    commitTransaction("/fornecedor");
}

}  // namespace conversion::steps
