// Step 220: a general cost centre ("GERAL", "09.999") for the running company in $ccusto, then
// every payable of $ctp broken down by nature into $detnatureza (one row per nature it carries,
// equal natures merged first), each row under the payable's company with that company's new
// general cost centre. Record-file adds inside the step's transaction; the skeleton is
// main/conversion/step.h.
#include <map>

#include "main/conversion/step.h"
#include "main/steps/steps.h"
#include "support/tav00/tav00.h"

namespace conversion::steps {

namespace {

using platform::Decimal;

constexpr int kSlots = 3;

// A payable's natures as read, merged in memory (the payable is not written back).
struct Slots {
    std::int64_t nature[kSlots] = {};
    Decimal value[kSlots] = {};
};

// Merges equal natures in the order 1-2, 1-3, 2-3: the first slot takes the sum, the second is
// emptied. Natures of 0 are equal too, so a payable with only values (no natures) keeps one
// row. nullopt when a sum does not fit.
bool merge(Slots& s) {
    constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& [a, b] : kPairs) {
        if (s.nature[a] == s.nature[b]) {
            std::optional<Decimal> sum = s.value[a].add(s.value[b]);
            if (!sum) {
                return false;
            }
            s.value[a] = *sum;
            s.nature[b] = 0;
            s.value[b] = Decimal();
        }
    }
    return true;
}

// The general cost centres this run created, by company (see costCentreOf).
using CostCentres = std::map<std::int64_t, std::int64_t>;

// Creates the general cost centre of `company` in $ccusto: the next code of that company.
std::int64_t createCostCentre(std::int64_t company) {
    rf::RecordFile& file = tav00::ccusto().file();
    rf::Record& r = file.record();
    const std::string id = std::to_string(company);
    const std::int64_t code =
        Decimal::fromText(queryOrHalt("SELECT MAX(codigo) FROM gestao.ccusto WHERE id_empresa=" +
                                          id + ";",
                                      "/ccusto /Empresa: " + id))
            .integerPart() +
        1;
    r.clear();
    std::string why;
    if (!r.setInt(r.field("ID_EMPRESA"), company, 0, &why) ||
        !r.setInt(r.field("CODIGO"), code, 0, &why) ||
        !r.setText(r.field("CLASSIFICACAO"), "09.999", 0, &why) ||
        !r.setText(r.field("DESCRICAO"), "GERAL", 0, &why) ||
        !r.setText(r.field("TIPO"), "A", 0, &why) || !r.setText(r.field("NATUREZA"), "PR", 0, &why) ||
        !r.setInt(r.field("ATIVO"), 1, 0, &why) || !r.setNull(r.field("ID_CTBCONTA")) ||
        !r.setText(r.field("RATEIO"), "V", 0, &why)) {
        haltStep(why + "/ccusto /Empresa: " + id);
    }
    addOrHalt(file, "/ccusto /Empresa: " + id);
    return code;
}

// The cost centre a payable of `company` is detailed under: the general one this run made for
// that company, made at its first payable. A payable without a company (0) belongs to the
// running company; with the running company 0 there is no cost centre (code 0).
std::int64_t costCentreOf(std::int64_t company, CostCentres& made) {
    if (company == 0) {
        company = tav00::glo::id_empresa;
    }
    if (company == 0) {
        return 0;
    }
    auto found = made.find(company);
    if (found == made.end()) {
        found = made.emplace(company, createCostCentre(company)).first;
    }
    return found->second;
}

}  // namespace

void detnatureza() {
    setCaption("Lançando o detalhamento das naturezas...");
    beginTransaction();
    restartSequence("gestao.ccusto", "id_ccusto", "/ccusto");
    restartSequence("tavolen.detnatureza", "id_detnatureza", "/detnatureza");
    CostCentres made;
    if (tav00::glo::id_empresa != 0) {
        costCentreOf(tav00::glo::id_empresa, made);
    }
    rf::RecordFile& payables = tav00::ctp().file();
    rf::RecordFile& details = tav00::detnatureza().file();
    const rf::Record& payable = payables.record();
    rf::Record& detail = details.record();
    static const int payableId = payable.field("ID_CTP");
    static const int payableCompany = payable.field("ID_EMPRESA");
    static const int natureField[kSlots] = {payable.field("ID_NATUREZA1"),
                                            payable.field("ID_NATUREZA2"),
                                            payable.field("ID_NATUREZA3")};
    static const int valueField[kSlots] = {payable.field("VALOR_NATUREZA1"),
                                           payable.field("VALOR_NATUREZA2"),
                                           payable.field("VALOR_NATUREZA3")};
    // The third slot's label repeats the first's, as the support staff's notes know it.
    static constexpr std::string_view kSlotLabel[kSlots] = {"/detnatureza-1", "/detnatureza-2",
                                                            "/detnatureza-1"};
    if (!payables.setOrder()) {
        haltOnFile(payables, "ler", "/ctp");
    }
    while (true) {
        if (!payables.next()) {
            if (rf::errorCode() == rf::kRecordNotAvailable) {
                break;
            }
            haltOnFile(payables, "ler", "/ctp");
        }
        ++runState().recordsRead;
        countRecord();
        const std::string id = std::to_string(payable.getInt(payableId));
        Slots slots;
        for (int i = 0; i < kSlots; ++i) {
            slots.nature[i] = payable.getInt(natureField[i]);
            slots.value[i] = payable.getDecimal(valueField[i]);
        }
        if (!merge(slots)) {
            haltStep("A soma das naturezas não cabe no valor/ctp /Id: " + id);
        }
        std::int64_t company = payable.getInt(payableCompany);
        const std::int64_t costCentre = costCentreOf(company, made);
        if (company == 0) {
            company = tav00::glo::id_empresa;
        }
        for (int i = 0; i < kSlots; ++i) {
            if (slots.nature[i] == 0 && slots.value[i].isZero()) {
                continue;
            }
            const std::string label = std::string(kSlotLabel[i]) + " /Id: " + id;
            detail.clear();
            std::string why;
            if (!detail.setInt(detail.field("ID_EMPRESA"), company, 0, &why) ||
                !detail.setText(detail.field("ORIGEM_TABELA"), "CTP", 0, &why) ||
                !detail.setText(detail.field("ORIGEM_ID"), id, 0, &why) ||
                !detail.setInt(detail.field("ITEM"), i + 1, 0, &why) ||
                !detail.setInt(detail.field("COD_CCUSTO"), costCentre, 0, &why) ||
                !detail.setInt(detail.field("ID_NATUREZA"), slots.nature[i], 0, &why) ||
                !detail.setDecimal(detail.field("VALOR"), slots.value[i], 0, &why)) {
                haltStep(why + label);
            }
            addOrHalt(details, label);
        }
    }
    paintProgress();
    commitTransaction("/detnatureza");
}

}  // namespace conversion::steps
