// Step 483: the legacy sellers (VEN) into gestao.vendedor, one row per seller under the head
// office, ids moved past the table's largest id (over every company). The city and state texts
// of the old record are not converted: the municipality id stands for them. The skeleton is
// main/conversion/step.h; the source layout main/legacy/legacy_files.h.
#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"

namespace conversion::steps {

namespace {

std::string rowLabel(const rf::Record& record) {
    static const int id = legacy::vendedor().fieldIndex("ID");
    return "/gestao.vendedor /Id: " + std::to_string(record.getInt(id));
}

const TableStep kVendedor{
    .caption = "Convertendo Vendedor...",
    .table = "gestao.vendedor",
    .keyColumn = "id_vendedor",
    .guard = Guard::Company,
    .source = "VEN",
    .columns =
        {
            {"id_vendedor", Value::NewId, "ID"},
            {"id_empresa", Value::HeadOffice},
            {"codigo", Value::Integer, "ID"},
            {"ativo", Value::Integer, "ATIVO"},
            {"tipo", Value::Integer, "TIPO"},
            {"nome", Value::Text, "NOME"},
            {"ender", Value::Text, "ENDER"},
            {"num_endereco", Value::Null},
            {"bairro", Value::Text, "BAIRRO"},
            {"id_municipio", Value::Integer, "ID_MUNICIPIO"},
            {"cep", Value::Text, "CEP"},
            {"ie", Value::Text, "IE"},
            {"cnpj_cpf", Value::Text, "CGCPF"},
            {"contato", Value::Text, "CONTATO"},
            {"fone", Value::Text, "FONE"},
            {"fax", Value::Text, "FAX"},
            {"celular", Value::Text, "CELULAR"},
            {"e_mail", Value::Text, "E_MAIL"},
            {"data", Value::Date, "DATA"},
            {"id_tipo", Value::Integer, "ID_TIPO"},
            {"\"login\"", Value::Text, "LOGIN"},
            {"origem_com", Value::Integer, "ORIGEM_COM"},
            {"taxa_com", Value::Decimal, "TAXA_COM"},
            {"taxa_com2", Value::Decimal, "TAXA_COM2"},
            {"forma_pag", Value::Text, "FORMA_PAG"},
            {"dt_nascimento", Value::Date, "DT_NASCIMENTO"},
            {"dados_adicionais", Value::Text, "DADOS_ADICIONAIS"},
            {"exp_sar", Value::Integer, "EXP_SAR"},
            {"cod_supervisor", Value::ZeroIsNull, "ID_SUPERVISOR"},
            {"taxa_com_super", Value::ZeroIsNull, "TAXA_COM_SUPER"},
            // A one-letter code: NULL for blank or "0", else quoted (never a bare character).
            {"forma_pag_super", Value::ZeroIsNullCode, "FORMA_PAG_SUPER"},
        },
    .statementEnd = ")",
    .rowLabel = &rowLabel,
    .resetLabel = "/gestao.vendedor",
};

}  // namespace

void vendedor() {
    runTableStep(kVendedor);
}

}  // namespace conversion::steps
