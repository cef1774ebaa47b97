// Step 482: the legacy product groups (GRU) into gestao.grupo, one row per group under the head
// office, ids moved past the table's largest id. A group without a date takes the date and time
// of the conversion. The skeleton (guard, offset, transaction, halts) is main/conversion/step.h;
// the source layout main/legacy/legacy_files.h.
#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"

namespace conversion::steps {

namespace {

namespace calendar = platform::calendar;

int dateField() {
    static const int index = legacy::grupo().fieldIndex("DA");
    return index;
}

// da: the group's date, or today when it has none.
void dateOrToday(const rf::Record& record, int field, ValueList& values) {
    const auto day = static_cast<calendar::DayNumber>(record.getInt(field));
    values.date(day != 0 ? day : calendar::clock().today());
}

// ha: the group's time (not tested itself) when it has a date, else the time now. A time of 0
// gives '00:00'.
void timeOrNow(const rf::Record& record, int field, ValueList& values) {
    const bool dated = record.getInt(dateField()) != 0;
    values.timeOfDay(dated ? static_cast<calendar::TimeNumber>(record.getInt(field))
                           : calendar::clock().now());
}

std::string rowLabel(const rf::Record& record) {
    static const int id = legacy::grupo().fieldIndex("ID");
    return "/gestao.grupo /Id: " + std::to_string(record.getInt(id));
}

const TableStep kGrupo{
    .caption = "Convertendo Grupo...",
    .table = "gestao.grupo",
    .keyColumn = "id_grupo",
    .guard = Guard::Company,
    .source = "GRU",
    .columns =
        {
            {"id_grupo", Value::NewId, "ID"},
            {"id_empresa", Value::HeadOffice},
            {"codigo", Value::Integer, "ID"},
            {"nome", Value::Text, "NOME"},
            {"tipo", Value::Integer, "TIPO"},
            {"estmi", Value::Integer, "ESTMI"},
            {"estma", Value::Integer, "ESTMA"},
            {"estpe", Value::Integer, "ESTPE"},
            {"da", Value::Custom, "DA", &dateOrToday},
            {"ha", Value::Custom, "HA", &timeOrNow},
            {"nao_imp_pauta", Value::Integer, "NAO_IMP_PAUTA"},
            {"desc_padrao", Value::Decimal, "DESC_PADRAO"},
            {"desc_max", Value::Decimal, "DESC_MAX"},
            {"sobre_preco", Value::Decimal, "SOBRE_PRECO"},
            {"int_sar", Value::Integer, "INT_SAPI"},
            {"resultado", Value::Integer, "RESULTADO"},
            {"id_natureza", Value::Integer, "ID_NATUREZA"},
            {"vip", Value::Integer, "VIP"},
            {"subgrupo_acessorios", Value::Text, "SUBGRUPO_ACESORIOS"},
            {"mascara_referencia", Value::Text, "MASCARA_REFERENCIA"},
            {"cod_vendedor", Value::Integer, "ID_VENDEDOR"},
            {"taxa_comissao", Value::Decimal, "TAXA_COMISSAO"},
            {"taxa_contrib", Value::Null},
            {"gerar_cod_ean", Value::Null},
            {"cod_ean1", Value::Null},
            {"cod_ean2", Value::Null},
            {"ordem_pauta", Value::Null},
            {"id_ctbconta", Value::Null},
            {"id_ctbconta_desp", Value::Null},
        },
    .rowLabel = &rowLabel,
    .resetLabel = "/gestao.grupo",
};

}  // namespace

void grupo() {
    runTableStep(kGrupo);
}

}  // namespace conversion::steps
