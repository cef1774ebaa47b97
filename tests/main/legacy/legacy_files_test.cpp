// Tests of the legacy record declarations: every field lands at the byte offset of the old
// record, every key names fields that exist, the directory record puts each path where the old
// one had it, and the paths come from the settings or the default folder. The tables below are
// the old layouts, copied field by field; a failing row means the declaration is wrong.
// Declarations: main/legacy/legacy_files.cpp.
#include "main/legacy/legacy_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/record_file.h"

#include "tests/support/common/scratch_system_folder.h"

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
using ::testing::HasSubstr;

// One field of an old layout: offset in the record and type as the old declaration wrote it
// (DECIMAL(bytes,places), "x4" for a DIM of 4).
struct FieldRow {
    // Prefix of the legacy file, as passed to findLegacyFile through declOf; rows are also counted
    // per prefix so the total can be compared with the declaration's field count.
    const char* prefix;
    // Field name as the declaration spells it, looked up with fieldIndex; a name the declaration
    // lacks stops the test at the ASSERT_GE below.
    const char* field;
    // Byte offset from the start of the record. Each offset is the previous one plus that field's
    // width: in GRU, ID is a LONG at 0, so NOME starts at 4, and NOME's STRING(40) puts TIPO at
    // 44.
    int offset;
    // Expected text of typeText for the field. Sizes are in bytes, so GRU's DECIMAL(4,2) at 66 is
    // followed by the next field at 70. PAUTA's DECIMAL(6,2)x4 at 49 spans 24 bytes, which puts
    // PERC_COMISS at 73.
    const char* type;
};

// Rows are grouped by prefix in the old field order. Each test row is checked on its own, so the
// order of rows within a group matters only to the reader; the per-prefix count must still equal
// the number of declared fields.
const std::vector<FieldRow> kFieldRows = {
    {"GRU", "ID", 0, "LONG"},
    {"GRU", "NOME", 4, "STRING(40)"},
    {"GRU", "TIPO", 44, "BYTE"},
    {"GRU", "ESTMI", 45, "LONG"},
    {"GRU", "ESTMA", 49, "LONG"},
    {"GRU", "ESTPE", 53, "LONG"},
    {"GRU", "DA", 57, "DATE"},
    {"GRU", "HA", 61, "LONG"},
    {"GRU", "NAO_IMP_PAUTA", 65, "BYTE"},
    {"GRU", "DESC_PADRAO", 66, "DECIMAL(4,2)"},
    {"GRU", "DESC_MAX", 70, "DECIMAL(4,2)"},
    {"GRU", "SOBRE_PRECO", 74, "DECIMAL(4,2)"},
    {"GRU", "INT_SAPI", 78, "BYTE"},
    {"GRU", "RESULTADO", 79, "BYTE"},
    {"GRU", "ID_NATUREZA", 80, "LONG"},
    {"GRU", "VIP", 84, "BYTE"},
    {"GRU", "SUBGRUPO_ACESORIOS", 85, "STRING(1)"},
    {"GRU", "MASCARA_REFERENCIA", 86, "STRING(20)"},
    {"GRU", "ID_VENDEDOR", 106, "LONG"},
    {"GRU", "TAXA_COMISSAO", 110, "DECIMAL(3,2)"},
    {"VEN", "ID", 0, "LONG"},
    {"VEN", "ATIVO", 4, "BYTE"},
    {"VEN", "TIPO", 5, "BYTE"},
    {"VEN", "NOME", 6, "STRING(40)"},
    {"VEN", "ENDER", 46, "STRING(40)"},
    {"VEN", "BAIRRO", 86, "STRING(25)"},
    {"VEN", "ID_MUNICIPIO", 111, "LONG"},
    {"VEN", "MUNIC", 115, "STRING(30)"},
    {"VEN", "UF", 145, "STRING(2)"},
    {"VEN", "CEP", 147, "STRING(9)"},
    {"VEN", "IE", 156, "STRING(20)"},
    {"VEN", "CGCPF", 176, "STRING(18)"},
    {"VEN", "CONTATO", 194, "STRING(20)"},
    {"VEN", "FONE", 214, "STRING(30)"},
    {"VEN", "FAX", 244, "STRING(15)"},
    {"VEN", "CELULAR", 259, "STRING(15)"},
    {"VEN", "E_MAIL", 274, "STRING(40)"},
    {"VEN", "DATA", 314, "DATE"},
    {"VEN", "ID_TIPO", 318, "LONG"},
    {"VEN", "LOGIN", 322, "STRING(12)"},
    {"VEN", "ORIGEM_COM", 334, "BYTE"},
    {"VEN", "TAXA_COM", 335, "DECIMAL(6,2)"},
    {"VEN", "TAXA_COM2", 341, "DECIMAL(6,2)"},
    {"VEN", "FORMA_PAG", 347, "STRING(1)"},
    {"VEN", "DT_NASCIMENTO", 348, "DATE"},
    {"VEN", "DADOS_ADICIONAIS", 352, "CSTRING(1000)"},
    {"VEN", "EXP_SAR", 1352, "BYTE"},
    {"VEN", "ID_SUPERVISOR", 1353, "LONG"},
    {"VEN", "TAXA_COM_SUPER", 1357, "DECIMAL(4,2)"},
    {"VEN", "FORMA_PAG_SUPER", 1361, "STRING(1)"},
    {"SOC", "ID_CLIENTE", 0, "LONG"},
    {"SOC", "NOME", 4, "STRING(40)"},
    {"SOC", "CPF", 44, "STRING(20)"},
    {"SOC", "NACIONA", 64, "STRING(20)"},
    {"SOC", "MA_ENTRADA", 84, "LONG"},
    {"SOC", "VL_QUOTAS", 88, "DECIMAL(8,2)"},
    {"SOC", "FUNCAO", 96, "STRING(20)"},
    {"FORPAG", "ID", 0, "LONG"},
    {"FORPAG", "DESCR", 4, "STRING(30)"},
    {"FORPAG", "DESCO", 34, "DECIMAL(4,2)"},
    {"FORPAG", "ACRESC", 38, "DECIMAL(4,2)"},
    {"FORPAG", "NUMPARC", 42, "BYTE"},
    {"FORPAG", "FRETE", 43, "BYTE"},
    {"FORPAG", "IPI", 44, "BYTE"},
    {"FORPAG", "ARRED", 45, "REAL"},
    {"FORPAG", "COBR_BAN", 53, "BYTE"},
    {"FORPAG", "INT_SAPI", 54, "BYTE"},
    {"FORPAG", "LANCAR_FILA_CF", 55, "BYTE"},
    {"FORPAG", "ATIVA", 56, "BYTE"},
    {"FORPAG", "ID_CARTEIRA", 57, "LONG"},
    {"FORPAG", "ID_PORTADOR", 61, "LONG"},
    {"FORPAG", "FORMA_PAGTO_NORMAL", 65, "BYTE"},
    {"FORPAG", "TIPO_CORRENTISTA", 66, "LONG"},
    {"FORPAG", "PAGTO_AVISTA", 70, "BYTE"},
    {"FORPAG", "ICMS_ANT", 71, "BYTE"},
    {"FORPAG", "DIAS_ICMS_ANT", 72, "SHORT"},
    {"PRA", "ID", 0, "LONG"},
    {"PRA", "NUMPARC", 4, "BYTE"},
    {"PRA", "PRAZO", 5, "LONG"},
    {"PRA", "PORPAG", 9, "DECIMAL(5,2)"},
    {"PAUTA", "ID", 0, "LONG"},
    {"PAUTA", "NUM_PAUTA", 4, "STRING(10)"},
    {"PAUTA", "DT_CADAST", 14, "DATE"},
    {"PAUTA", "DESCRICAO", 18, "STRING(30)"},
    {"PAUTA", "ATIVO", 48, "BYTE"},
    {"PAUTA", "PERC_ACRESC", 49, "DECIMAL(6,2)x4"},
    {"PAUTA", "PERC_COMISS", 73, "DECIMAL(6,2)x4"},
    {"PAUTA", "BLOQUEAR_PRECO", 97, "BYTE"},
    {"PAUTA", "DT_INI", 98, "DATE"},
    {"PAUTA", "DT_FIM", 102, "DATE"},
    {"PAUXPRO", "ID_PAUTA", 0, "LONG"},
    {"PAUXPRO", "ID_PROD", 4, "LONG"},
    {"PAUXPRO", "PRECO1", 8, "DECIMAL(7,4)"},
    {"PAUXPRO", "PRECO2", 15, "DECIMAL(7,4)"},
    {"PAUXPRO", "PRECO3", 22, "DECIMAL(7,4)"},
    {"PAUXPRO", "CST_REP", 29, "DECIMAL(7,4)"},
    {"PAUXPRO", "MARGEM1", 36, "DECIMAL(6,4)"},
    {"PAUXPRO", "MARGEM2", 42, "DECIMAL(6,4)"},
    {"CAR", "ID", 0, "LONG"},
    {"CAR", "DESTI", 4, "STRING(40)"},
    {"CAR", "CSTFRETE", 44, "DECIMAL(7,2)"},
    {"CAR", "PRSAIDA", 51, "DATE"},
    {"CAR", "SITUACAO", 55, "STRING(1)"},
    {"CAR", "ID_TRANSPORTADOR", 56, "LONG"},
    {"CAR", "ID_VEICULO", 60, "LONG"},
    {"CAR", "TIPO_CALCULO", 64, "STRING(1)"},
    {"CAR", "QTD_CALCULO", 65, "DECIMAL(5,2)"},
    {"CAR", "VALOR_CALCULO", 70, "DECIMAL(5,2)"},
    {"CAR", "TOTAL_CALCULO", 75, "DECIMAL(5,2)"},
    {"CAR", "OBS", 80, "CSTRING(500)"},
    {"NF", "ID", 0, "LONG"},
    {"NF", "NUMER", 4, "LONG"},
    {"NF", "SERIE", 8, "STRING(2)"},
    {"NF", "SAIENT", 10, "STRING(1)"},
    {"NF", "CFOP", 11, "LONG"},
    {"NF", "DTEMI", 15, "DATE"},
    {"NF", "DTSE", 19, "DATE"},
    {"NF", "HRSAI", 23, "LONG"},
    {"NF", "IDCLIENTE", 27, "LONG"},
    {"NF", "NOME", 31, "STRING(50)"},
    {"NF", "CGCPF", 81, "STRING(18)"},
    {"NF", "ENDER", 99, "STRING(50)"},
    {"NF", "BAIRR", 149, "STRING(25)"},
    {"NF", "CEP", 174, "STRING(9)"},
    {"NF", "MUNIC", 183, "STRING(30)"},
    {"NF", "FONEFAX", 213, "STRING(15)"},
    {"NF", "UF", 228, "STRING(2)"},
    {"NF", "IE", 230, "STRING(20)"},
    {"NF", "VLDESCO", 250, "DECIMAL(7,2)"},
    {"NF", "VLACRES", 257, "DECIMAL(7,2)"},
    {"NF", "BASEICMS", 264, "DECIMAL(7,2)"},
    {"NF", "VLICMS", 271, "DECIMAL(7,2)"},
    {"NF", "BASEICMSSUB", 278, "DECIMAL(7,2)"},
    {"NF", "VLICMSSUB", 285, "DECIMAL(7,2)"},
    {"NF", "VLTOTPROD", 292, "DECIMAL(7,2)"},
    {"NF", "VLFRETE", 299, "DECIMAL(7,2)"},
    {"NF", "VLSEGUR", 306, "DECIMAL(7,2)"},
    {"NF", "OUTRDESP", 313, "DECIMAL(7,2)"},
    {"NF", "VLTOTIPI", 320, "DECIMAL(7,2)"},
    {"NF", "TOT_SERVICOS", 327, "DECIMAL(7,2)"},
    {"NF", "BC_ISSQN", 334, "DECIMAL(7,2)"},
    {"NF", "ALIQ_ISSQN", 341, "DECIMAL(3,2)"},
    {"NF", "TOT_ISSQN", 344, "DECIMAL(7,2)"},
    {"NF", "TOT_IRF", 351, "DECIMAL(7,2)"},
    {"NF", "VLTOTNF", 358, "DECIMAL(7,2)"},
    {"NF", "IDTRANS", 365, "LONG"},
    {"NF", "PLACA_VEICULO", 369, "STRING(8)"},
    {"NF", "FRETE", 377, "BYTE"},
    {"NF", "QUANT", 378, "STRING(10)"},
    {"NF", "ESPEC", 388, "STRING(20)"},
    {"NF", "MARCA", 408, "STRING(20)"},
    {"NF", "NUMERO", 428, "STRING(8)"},
    {"NF", "PESOBRUTO", 436, "LONG"},
    {"NF", "PESOLIQU", 440, "LONG"},
    {"NF", "VLENTRADA", 444, "DECIMAL(7,2)"},
    {"NF", "OBS_NF1", 451, "STRING(75)"},
    {"NF", "OBS_NF2", 526, "STRING(75)"},
    {"NF", "FORMAP", 601, "LONG"},
    {"NF", "CTR", 605, "LONG"},
    {"NF", "NUMPED", 609, "LONG"},
    {"NF", "SITUA", 613, "BYTE"},
    {"NF", "NF_V_NO", 614, "LONG"},
    {"NF", "NF_V_DT", 618, "DATE"},
    {"NF", "NCF", 622, "LONG"},
    {"NF", "VL_CTR", 626, "DECIMAL(7,2)"},
    {"NF", "MOTIVO_CANCELAMENTO", 633, "STRING(40)"},
    {"NF", "DADOS_ADIC", 673, "CSTRING(1000)"},
    {"NF", "NUM_CTC", 1673, "LONG"},
    {"NF", "CF_ID_MAQECF", 1677, "LONG"},
    {"NF", "CF_NUMERO", 1681, "LONG"},
    {"NF", "NSU", 1685, "DECIMAL(6,0)"},
    {"NF", "NSU_DATA", 1691, "DATE"},
    {"NF", "NSU_HORA", 1695, "TIME"},
    {"NF", "DATA_IMPRESSAO", 1699, "DATE"},
    {"NF", "HORA_IMPRESSAO", 1703, "TIME"},
    {"NF", "RECEITA_EMITIDA", 1707, "STRING(1)"},
    {"NF", "BC_FUNRURAL", 1708, "DECIMAL(7,2)"},
    {"NF", "ALIQ_FUNRURAL", 1715, "DECIMAL(4,2)"},
    {"NF", "VL_FUNRURAL", 1719, "DECIMAL(7,2)"},
    {"NF", "BC_ICMSST_COBRANT", 1726, "DECIMAL(7,2)"},
    {"NF", "VL_ICMSST_COBRANT", 1733, "DECIMAL(7,2)"},
    {"NF", "ALIQ_ICMSAPROV", 1740, "DECIMAL(4,2)"},
    {"NF", "VL_ICMSAPROV", 1744, "DECIMAL(7,2)"},
    {"TRA", "ID", 0, "LONG"},
    {"TRA", "NOME", 4, "STRING(40)"},
    {"TRA", "ENDER", 44, "STRING(40)"},
    {"TRA", "MUNIC", 84, "STRING(30)"},
    {"TRA", "UF", 114, "STRING(2)"},
    {"TRA", "CGCPF", 116, "STRING(18)"},
    {"TRA", "IE", 134, "STRING(20)"},
    {"TRA", "PLACA", 154, "STRING(7)"},
    {"TRA", "UFPLACA", 161, "STRING(2)"},
    {"TRA", "FONE", 163, "STRING(30)"},
    {"TRA", "OBS_NF", 193, "STRING(50)"},
    {"TRA", "ATIVO", 243, "BYTE"},
    {"TRA", "ID_FORNECEDOR", 244, "LONG"},
    {"NFD", "ID_NFDET", 0, "LONG"},
    {"NFD", "ID_NF", 4, "LONG"},
    {"NFD", "NUM_ORDEM", 8, "LONG"},
    {"NFD", "TIPO", 12, "STRING(1)"},
    {"NFD", "CFOP", 13, "LONG"},
    {"NFD", "IDPRODU", 17, "LONG"},
    {"NFD", "DESCR", 21, "STRING(120)"},
    {"NFD", "COMPLEMENTO", 141, "CSTRING(1024)"},
    {"NFD", "CF", 1165, "STRING(1)"},
    {"NFD", "CST", 1166, "STRING(3)"},
    {"NFD", "UNIDA", 1169, "STRING(3)"},
    {"NFD", "QTD", 1172, "DECIMAL(7,3)"},
    {"NFD", "VLUNIT", 1179, "DECIMAL(8,4)"},
    {"NFD", "VLTOT", 1187, "DECIMAL(7,2)"},
    {"NFD", "VL_DESC", 1194, "DECIMAL(7,2)"},
    {"NFD", "VL_ACRESC", 1201, "DECIMAL(7,2)"},
    {"NFD", "COD_NCM", 1208, "LONG"},
    {"NFD", "ID_TES", 1212, "LONG"},
    {"NFD", "ID_ST", 1216, "LONG"},
    {"NFD", "BASE_ICMS", 1220, "DECIMAL(7,2)"},
    {"NFD", "ALIQICMS", 1227, "DECIMAL(5,2)"},
    {"NFD", "VALOR_ICMS", 1232, "DECIMAL(7,2)"},
    {"NFD", "ISENTAS_ICMS", 1239, "DECIMAL(4,2)"},
    {"NFD", "OUTRAS_ICMS", 1243, "DECIMAL(7,2)"},
    {"NFD", "BASE_IPI", 1250, "DECIMAL(7,2)"},
    {"NFD", "ALIQIPI", 1257, "DECIMAL(5,2)"},
    {"NFD", "VLIPI", 1262, "DECIMAL(7,2)"},
    {"NFD", "ISENTAS_IPI", 1269, "DECIMAL(7,2)"},
    {"NFD", "OUTRAS_IPI", 1276, "DECIMAL(7,2)"},
    {"NFD", "BASE_ICMS_ST", 1283, "DECIMAL(7,2)"},
    {"NFD", "VALOR_ICMS_ST", 1290, "DECIMAL(7,2)"},
    {"NFD", "BASE_PIS", 1297, "DECIMAL(7,2)"},
    {"NFD", "ALIQ_PIS", 1304, "DECIMAL(4,2)"},
    {"NFD", "VALOR_PIS", 1308, "DECIMAL(7,2)"},
    {"NFD", "BASE_COFINS", 1315, "DECIMAL(7,2)"},
    {"NFD", "ALIQ_COFINS", 1322, "DECIMAL(4,2)"},
    {"NFD", "VALOR_COFINS", 1326, "DECIMAL(7,2)"},
    {"NFD", "BC_ISSQN", 1333, "DECIMAL(8,2)"},
    {"NFD", "ALIQ_ISSQN", 1341, "DECIMAL(3,2)"},
    {"NFD", "VL_ISSQN", 1344, "DECIMAL(8,2)"},
    {"NFD", "ID_MUNOCO_ISSQN", 1352, "LONG"},
    {"NFD", "COD_CLASS_SERVICO", 1356, "LONG"},
    {"ST", "ID", 0, "LONG"},
    {"ST", "DESCR", 4, "STRING(30)"},
    {"ST", "BASE_IPI", 34, "DECIMAL(4,2)"},
    {"ST", "ALIQIPI", 38, "DECIMAL(5,2)"},
    {"ST", "ISENTOS_IPI", 43, "DECIMAL(4,2)"},
    {"ST", "OUTROS_IPI", 47, "DECIMAL(4,2)"},
    {"ST", "CST_ORIGEM", 51, "BYTE"},
    {"ST", "ECF_COD_ST", 52, "STRING(4)"},
    {"ST", "ECF_ST", 56, "STRING(1)"},
    {"ST", "ECF_ALIQUOTA", 57, "DECIMAL(4,2)"},
    {"ST", "CALC_PIS", 61, "BYTE"},
    {"ST", "ALIQ_PIS", 62, "DECIMAL(4,2)"},
    {"ST", "CALC_COFINS", 66, "BYTE"},
    {"ST", "ALIQ_COFINS", 67, "DECIMAL(4,2)"},
    {"ST", "ATIVO", 71, "BYTE"},
    {"ST", "TAXA_BC_ISSQN", 72, "DECIMAL(4,2)"},
    {"ST", "ALIQ_ISSQN", 76, "DECIMAL(3,2)"},
    {"ST", "COD_CLASS_SERVICO", 79, "LONG"},
    {"ST", "BASE_CSLL", 83, "DECIMAL(3,2)"},
    {"ST", "ALIQ_CSLL", 86, "DECIMAL(3,2)"},
    {"ST", "BASE_IRPJ", 89, "DECIMAL(3,2)"},
    {"ST", "ALIQ_IRPJ", 92, "DECIMAL(3,2)"},
    {"ST", "CREDITO_ICMS_SIMPLES", 95, "BYTE"},
    {"STI", "IDST", 0, "LONG"},
    {"STI", "UF", 4, "STRING(2)"},
    {"STI", "BASEC", 6, "DECIMAL(5,2)"},
    {"STI", "ALIQ", 11, "DECIMAL(5,2)"},
    {"STI", "ISENT", 16, "DECIMAL(5,2)"},
    {"STI", "OUTRA", 21, "DECIMAL(5,2)"},
    {"STI", "CST_TRIB_ICMS", 26, "BYTE"},
    {"STI", "ALIQ_ICMS_SUBST", 27, "DECIMAL(4,2)"},
    {"STI", "TAXA_MVA_ICMSST", 31, "DECIMAL(4,2)"},
    {"STI", "SOMAR_ICMS_ST_NF", 35, "BYTE"},
    {"STI", "COD_MENSAGEMNF1", 36, "LONG"},
    {"STI", "COD_MENSAGEMNF2", 40, "LONG"},
    {"OS", "NUMERO", 0, "LONG"},
    {"OS", "ID_CLIENTE", 4, "LONG"},
    {"OS", "DT_CHAMADA", 8, "DATE"},
    {"OS", "DT_AGENDAMENTO", 12, "DATE"},
    {"OS", "ID_TIPO", 16, "LONG"},
    {"OS", "SITUACAO", 20, "BYTE"},
    {"OS", "ID_PRODUTO", 21, "LONG"},
    {"OS", "PLACA_VEIC", 25, "STRING(7)"},
    {"OS", "NUM_SERIE", 32, "STRING(20)"},
    {"OS", "DT_COMPRA", 52, "DATE"},
    {"OS", "NUM_NF", 56, "STRING(10)"},
    {"OS", "ID_LOJA", 66, "LONG"},
    {"OS", "ID_RECLAMACAO", 70, "LONG"},
    {"OS", "DEF_CONSTATADO", 74, "STRING(50)"},
    {"OS", "PROVIDENCIAS", 124, "STRING(60)"},
    {"OS", "ID_TECNICO", 184, "LONG"},
    {"OS", "DT_FECHAMENTO", 188, "DATE"},
    {"OS", "VL_MAOBRA", 192, "DECIMAL(4,2)"},
    {"OS", "VL_PECAS", 196, "DECIMAL(4,2)"},
    {"OS", "DESLOCAMENTO", 200, "DECIMAL(4,2)"},
    {"OS", "TOTAL", 204, "DECIMAL(7,2)"},
    {"OS", "OBSERVACAO", 211, "STRING(255)"},
    {"OS", "ID_PRESTADORA", 466, "LONG"},
    {"OS", "DESCONT", 470, "DECIMAL(5,2)"},
    {"OS", "EMITIR_CONTROLE", 475, "BYTE"},
    {"OS", "NR_VENDA", 476, "LONG"},
    {"OS", "PROD_DESCRI", 480, "STRING(50)"},
    {"OS", "PROD_MODELO", 530, "STRING(20)"},
    {"OS", "DEFEITO_RECL", 550, "STRING(50)"},
    {"OS", "FORMA_PAG", 600, "LONG"},
    {"OS", "DESCP", 604, "DECIMAL(6,2)"},
    {"OS", "DESCV", 610, "DECIMAL(7,2)"},
    {"OS", "KM_VEIC", 617, "LONG"},
    {"OS", "OBS_COMPL_DEFEITOS", 621, "STRING(400)"},
    {"OS", "HORA_TECNICO", 1021, "DECIMAL(4,2)"},
    {"OS", "ID_FORNECEDOR", 1025, "LONG"},
    {"OS", "DATA_FORNECEDOR", 1029, "DATE"},
    {"OS", "VL_FORNECEDOR", 1033, "DECIMAL(7,2)"},
    {"OS", "OBS_GARANTIA", 1040, "STRING(255)"},
    {"OS", "ACESSORIO", 1295, "STRING(60)"},
    {"OS", "TAXA_COM_PROD", 1355, "DECIMAL(3,2)"},
    {"OS", "TAXA_COM_SERV", 1358, "DECIMAL(3,2)"},
    {"OSDET", "NUMERO_OS", 0, "LONG"},
    {"OSDET", "ID_PRODUTO", 4, "LONG"},
    {"OSDET", "ID_OCORRENCIA", 8, "LONG"},
    {"OSDET", "SITUACAO", 12, "STRING(3)"},
    {"OSDET", "QUANTID", 15, "DECIMAL(7,3)"},
    {"OSDET", "VL_UNIT", 22, "DECIMAL(7,2)"},
    {"OSDET", "DESLOCAMENTO", 29, "DECIMAL(6,2)"},
    {"OSDET", "OBSERVACAO", 35, "STRING(50)"},
    {"OSDET", "LANCAR_CONTROL", 85, "BYTE"},
    {"OSDET", "ID_OSREQ", 86, "LONG"},
    {"TEC", "ID", 0, "LONG"},
    {"TEC", "N_REDUZIDO", 4, "STRING(20)"},
    {"TEC", "NOME", 24, "STRING(30)"},
    {"TEC", "ID_PRESTADORA", 54, "LONG"},
    {"TEC", "DESCONT", 58, "DECIMAL(5,2)"},
    {"TEC", "ATIVO", 63, "BYTE"},
    {"LANOLD", "ID", 0, "LONG"},
    {"LANOLD", "BANCO", 4, "LONG"},
    {"LANOLD", "DT_LANCTO", 8, "DATE"},
    {"LANOLD", "DT_MOVTO", 12, "DATE"},
    {"LANOLD", "NUMERO", 16, "STRING(8)"},
    {"LANOLD", "VALOR", 24, "DECIMAL(6,2)"},
    {"LANOLD", "DEB_CRE", 30, "STRING(1)"},
    {"LANOLD", "SALDO", 31, "DECIMAL(6,2)"},
    {"LANOLD", "ID_NATUREZA", 37, "LONG"},
    {"LANOLD", "COMPLEMENTO", 41, "STRING(30)"},
    {"LANOLD", "COMPENSADO", 71, "BYTE"},
    {"LANOLD", "ID_LANCTO_VINCULADO", 72, "LONG"},
    {"LANOLD", "ORIGEM", 76, "STRING(11)"},
    {"LANOLD", "AP_RES_CONSIDERAR", 87, "BYTE"},
    {"PCPSETOR_OLD", "ID", 0, "LONG"},
    {"PCPSETOR_OLD", "DESCR", 4, "STRING(30)"},
    {"PCPSETOR_OLD", "CUSTO_HORA", 34, "DECIMAL(7,2)"},
};

// Total record width per prefix: the last field's offset plus its width. GRU ends with
// TAXA_COMISSAO, a DECIMAL(3,2) at 110, so 110 + 3 = 113; VEN ends with a STRING(1) at 1361,
// giving 1362. The table's keys also drive the field-count loop of the first test.
const std::map<std::string, int> kRecordBytes = {
    {"GRU", 113},   {"VEN", 1362},   {"SOC", 116},         {"FORPAG", 74}, {"PRA", 14},
    {"PAUTA", 106}, {"PAUXPRO", 48}, {"CAR", 580},         {"NF", 1751},   {"TRA", 248},
    {"NFD", 1360},  {"ST", 96},      {"STI", 44},          {"OS", 1361},   {"OSDET", 90},
    {"TEC", 64},    {"LANOLD", 88},  {"PCPSETOR_OLD", 41},
};

// One key of an old declaration: its name, the fields it sorts by in order, and whether it was the
// primary key.
struct KeyRow {
    const char* prefix;
    const char* key;
    std::vector<std::string> components;
    // Only NF, TRA, NFD, ST, STI, OS, TEC, LANOLD and PCPSETOR_OLD have a row with primary set; in
    // the other files every key is non-primary.
    bool primary;
};

// Rows with an empty component list are work keys (every KEYTMP row here). Component order
// matters, since the test compares whole vectors: PAUXPRO's KEYPRODUTO must list ID_PROD before
// ID_PAUTA.
const std::vector<KeyRow> kKeyRows = {
    {"GRU", "KEYID", {"ID"}, false},
    {"GRU", "KEYNOME", {"NOME"}, false},
    {"GRU", "KEYTMP", {}, false},
    {"VEN", "KEYID", {"ID"}, false},
    {"VEN", "KEYNOME", {"NOME"}, false},
    {"VEN", "KEYLOGIN", {"LOGIN"}, false},
    {"VEN", "KEYTMP", {}, false},
    {"SOC", "KEYID_CLIENTE", {"ID_CLIENTE"}, false},
    {"FORPAG", "KEYID", {"ID"}, false},
    {"FORPAG", "KEYDESCR", {"DESCR"}, false},
    {"PRA", "KEYID", {"ID"}, false},
    {"PRA", "KEYNUMPARC", {"ID", "NUMPARC"}, false},
    {"PAUTA", "KEYID", {"ID"}, false},
    {"PAUTA", "KEYNUMERO", {"NUM_PAUTA"}, false},
    {"PAUTA", "KEYDESCR", {"DESCRICAO"}, false},
    {"PAUXPRO", "KEYPAUTA", {"ID_PAUTA"}, false},
    {"PAUXPRO", "KEYPRODUTO", {"ID_PROD", "ID_PAUTA"}, false},
    {"CAR", "KEYID", {"ID"}, false},
    {"CAR", "KEYDESTI", {"DESTI"}, false},
    {"CAR", "KEYPRSAIDA", {"PRSAIDA"}, false},
    {"NF", "KEYID", {"ID"}, true},
    {"NF", "KEYNUMER", {"NUMER", "SERIE"}, false},
    {"NF", "KEYCFOP", {"CFOP"}, false},
    {"NF", "KEYIDCLIEN", {"IDCLIENTE"}, false},
    {"NF", "KEYIDTRANS", {"IDTRANS"}, false},
    {"NF", "KEYNUMPED", {"NUMPED"}, false},
    {"NF", "KEYNCF", {"NCF"}, false},
    {"NF", "KEYDTEMI_CF_NUMERO", {"DTEMI", "CF_ID_MAQECF", "CF_NUMERO"}, false},
    {"NF", "KEYNSU", {"NSU"}, false},
    {"NF", "KEYTMP", {}, false},
    {"TRA", "KEYID", {"ID"}, true},
    {"TRA", "KEYNOME", {"NOME"}, false},
    {"TRA", "KEYPLACA", {"PLACA"}, false},
    {"NFD", "PK_NFDET", {"ID_NFDET"}, true},
    {"NFD", "KEYID_NF", {"ID_NF", "NUM_ORDEM"}, false},
    {"NFD", "KEYIDPRODU", {"IDPRODU"}, false},
    {"ST", "KEYID", {"ID"}, true},
    {"ST", "KEYDESCR", {"DESCR"}, false},
    {"STI", "KEYST", {"IDST"}, false},
    {"STI", "KEYID", {"IDST", "UF"}, true},
    {"OS", "KEYNUMERO", {"NUMERO"}, true},
    {"OS", "KEYID_CLIENTE", {"ID_CLIENTE"}, false},
    {"OS", "KEYDT_CHAMADA", {"DT_CHAMADA"}, false},
    {"OS", "KEYDT_AGENDAMENTO", {"DT_AGENDAMENTO"}, false},
    {"OS", "KEYDT_FECHAMENTO", {"DT_FECHAMENTO"}, false},
    {"OS", "KEYID_TECNICO", {"ID_TECNICO"}, false},
    {"OSDET", "KEYNUMERO", {"NUMERO_OS"}, false},
    {"OSDET", "KEYPROD", {"NUMERO_OS", "ID_PRODUTO"}, false},
    {"OSDET", "KEY_OSREQ", {"ID_OSREQ"}, false},
    {"TEC", "KEYID", {"ID"}, true},
    {"TEC", "KEYNOMEREDUZIDO", {"N_REDUZIDO"}, false},
    {"TEC", "KEYNOME", {"NOME"}, false},
    {"LANOLD", "KEYID", {"ID"}, true},
    {"LANOLD", "KEYBANCO_DT_LANCTO", {"BANCO", "DT_LANCTO"}, false},
    {"LANOLD", "KEYBANCO_DT_MOVTO", {"BANCO", "DT_MOVTO"}, false},
    {"LANOLD", "KEYBANCO_NUMERO", {"BANCO", "NUMERO"}, false},
    {"LANOLD", "KEYID_NATUREZA", {"ID_NATUREZA", "DT_MOVTO"}, false},
    {"LANOLD", "KEYORIGEM", {"ORIGEM"}, false},
    {"LANOLD", "KEYDT_MOVTO", {"DT_MOVTO"}, false},
    {"PCPSETOR_OLD", "KEYID", {"ID"}, true},
    {"PCPSETOR_OLD", "KEYDESCR", {"DESCR"}, false},
};

// Maps a table prefix to its declaration. An unknown prefix throws instead of returning null, so a
// mistyped row fails with a message naming the prefix rather than dereferencing nothing.
const rf::FileDecl& declOf(const std::string& prefix) {
    const legacy::LegacyFile* file = legacy::findLegacyFile(prefix);
    if (!file) {
        throw std::out_of_range("no legacy file " + prefix);
    }
    return file->declaration();
}

// Rebuilds the table's type notation from a declared field. typeName gives the base word, decimals
// add "(size,places)", text types add "(size)" and arrays add "x" plus the dim. PERC_ACRESC, with
// size 6, places 2 and dim 4, reads "DECIMAL(6,2)x4".
std::string typeText(const rf::FieldDecl& f) {
    std::string text(rf::typeName(f.type));
    if (f.type == rf::FieldType::Decimal) {
        // Decimal is checked before isText, so a decimal always gets the two-number form.
        text += "(" + std::to_string(f.size) + "," + std::to_string(f.places) + ")";
    } else if (f.isText()) {
        // Text fields such as STRING and CSTRING show only their byte size, for example
        // "CSTRING(1000)".
        text += "(" + std::to_string(f.size) + ")";
    }
    // A dim of 0 or 1 is a plain field and gets no suffix; only real arrays get one.
    return f.dim > 1 ? text + "x" + std::to_string(f.dim) : text;
}

// Checks every table row for position and type, then checks that each file has no extra fields and
// the same total width.
TEST(LegacyDeclarations, EveryFieldSitsAtItsOldOffsetWithItsOldType) {
    std::map<std::string, std::size_t> rowsPerFile;
    for (const FieldRow& row : kFieldRows) {
        // Failures then name the row, for example "NF:NSU", instead of only the loop position.
        SCOPED_TRACE(std::string(row.prefix) + ":" + row.field);
        const rf::FileDecl& decl = declOf(row.prefix);
        int index = decl.fieldIndex(row.field);
        // ASSERT rather than EXPECT: a -1 index would be cast to size_t and used to index fields
        // on the next lines.
        ASSERT_GE(index, 0);
        EXPECT_EQ(decl.fieldOffset(index), row.offset);
        EXPECT_EQ(typeText(decl.fields[static_cast<std::size_t>(index)]), row.type);
        // Counts only rows whose field was found; the loop stops at the first missing field, so it
        // never reaches the count comparisons.
        ++rowsPerFile[row.prefix];
    }
    // No field beyond the old ones, and the records end where the old ones did.
    for (const auto& [prefix, bytes] : kRecordBytes) {
        // Names the file in failures of the two comparisons below.
        SCOPED_TRACE(prefix);
        // A declared field with no table row makes this count larger than the rows seen.
        // operator[] reads 0 for a prefix that has no rows at all.
        EXPECT_EQ(declOf(prefix).fields.size(), rowsPerFile[prefix]);
        // recordBytes must equal the old record width, which catches padding or a wrong width in
        // the last field.
        EXPECT_EQ(declOf(prefix).recordBytes(), bytes);
    }
}

// Each listed key must exist with the same components and primary flag and refer only to declared
// fields. Each legacy file must then have exactly the listed number of keys, be accepted, use the
// native driver and carry its own prefix.
TEST(LegacyDeclarations, KeysAreTheOldKeysOnExistingFields) {
    std::map<std::string, std::size_t> keysPerFile;
    for (const KeyRow& row : kKeyRows) {
        SCOPED_TRACE(std::string(row.prefix) + ":" + row.key);
        const rf::FileDecl& decl = declOf(row.prefix);
        // Keys are looked up by name, so their order in the declaration is not tested.
        int index = decl.keyIndex(row.key);
        ASSERT_GE(index, 0);
        const rf::KeyDecl& key = decl.keys[static_cast<std::size_t>(index)];
        // Whole-vector equality: both order and count of components must match.
        EXPECT_EQ(key.components, row.components);
        EXPECT_EQ(key.primary, row.primary);
        // Work keys have no components, so this loop does nothing for them.
        for (const std::string& component : key.components) {
            EXPECT_GE(decl.fieldIndex(component), 0) << component;
        }
        // Per-prefix count of listed keys, compared with the declared count below.
        ++keysPerFile[row.prefix];
    }
    // Runs over every registered legacy file, not just the prefixes in the table. A file with keys
    // but no rows reads 0 from the map and fails the size check.
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        SCOPED_TRACE(std::string(file.prefix));
        const rf::FileDecl& decl = file.declaration();
        EXPECT_EQ(decl.keys.size(), keysPerFile[std::string(file.prefix)]);
        // problem() returning nullopt is how the declaration reports that it is consistent; any
        // text it returns fails here and shows in the output.
        EXPECT_EQ(decl.problem(), std::nullopt);
        // Every legacy file here is expected on the native record driver; the SQL-bound note table
        // is tested separately below.
        EXPECT_EQ(decl.driver, rf::DriverKind::Native);
        // The declaration's prefix must be the registered one, since lookups and directory entries
        // go by the file's prefix.
        EXPECT_EQ(decl.prefix, file.prefix);
    }
}

// The three supervisor fields of VEN carry an explicit column name, which columnName() must return
// unchanged. PAUTA's array keeps its dim and numbers its columns.
TEST(LegacyDeclarations, ExternalNamesAndArraysAreKept) {
    const rf::FileDecl& ven = legacy::vendedor();
    for (const char* name : {"ID_SUPERVISOR", "TAXA_COM_SUPER", "FORMA_PAG_SUPER"}) {
        const rf::FieldDecl& f = ven.fields[static_cast<std::size_t>(ven.fieldIndex(name))];
        // A non-empty column is what separates these fields from ones whose column name is derived
        // from the field name.
        EXPECT_FALSE(f.column.empty()) << name;
        EXPECT_EQ(f.columnName(), f.column) << name;
    }
    const rf::FileDecl& pauta = legacy::pauta();
    const rf::FieldDecl& acresc =
        pauta.fields[static_cast<std::size_t>(pauta.fieldIndex("PERC_ACRESC"))];
    // Four elements, matching the "x4" in the field table.
    EXPECT_EQ(acresc.dim, 4);
    // Element index 0 maps to the suffix _1, so element numbering in column names starts at one.
    EXPECT_EQ(acresc.columnName(0), "perc_acresc_1");
}

// The tax lines of the notes are read from tavolen.nfimp through the SQL driver, each field
// bound to its column.
TEST(LegacyDeclarations, NoteTaxLinesAreBoundToTheirColumns) {
    // Declaration of the note tax lines; it has no entry in the legacy file list (see the lookup
    // test below).
    const rf::FileDecl& decl = legacy::nfimp();
    // Prefix NFIOLD, which findLegacyFile does not find even though the declaration exists.
    EXPECT_EQ(decl.prefix, "NFIOLD");
    // Bound to the SQL driver, unlike the legacy files, whose driver is checked to be Native.
    EXPECT_EQ(decl.driver, rf::DriverKind::Sql);
    EXPECT_EQ(decl.problem(), std::nullopt);
    // Fields in declaration order with their types; the loop compares by position, so the order is
    // part of the check.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ID_NFIMP", "LONG"},
        {"ID_EMPRESA", "LONG"},
        {"ID_NF", "LONG"},
        {"CFOP", "LONG"},
        {"ID_TES", "LONG"},
        {"ID_ST", "LONG"},
        {"IMPOSTO", "BYTE"},
        {"VL_CONTABIL", "DECIMAL(7,2)"},
        {"VL_BC", "DECIMAL(7,2)"},
        {"ALIQUOTA", "DECIMAL(4,2)"},
        {"VL_IMPOSTO", "DECIMAL(7,2)"},
        {"VL_ISENTOS", "DECIMAL(7,2)"},
        {"VL_OUTROS", "DECIMAL(7,2)"},
    };
    // ASSERT keeps the positional loop from indexing past the declared fields.
    ASSERT_EQ(decl.fields.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(decl.fields[i].name, expected[i].first);
        EXPECT_EQ(typeText(decl.fields[i]), expected[i].second);
        // The expected column is the field name in lower case: "VL_BC" becomes "vl_bc".
        std::string lower = expected[i].first;
        for (char& c : lower) {
            // The cast to unsigned char keeps tolower defined for bytes above 127.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(decl.fields[i].columnName(), lower);
    }
    // Exactly two keys; only the first one's primary flag is checked.
    ASSERT_EQ(decl.keys.size(), 2u);
    EXPECT_TRUE(decl.keys[0].primary);
    // The second key sorts by note, CFOP, TES, ST and tax kind, in that order.
    EXPECT_EQ(decl.keys[1].components,
              (std::vector<std::string>{"ID_NF", "CFOP", "ID_TES", "ID_ST", "IMPOSTO"}));
}

// The file list: prefix, label for the upgrade kit, offset of the path in the directory record
// and the default file name.
TEST(LegacyDirectory, EveryPathFieldSitsAtItsOldOffset) {
    // One directory slot: file prefix, upgrade-kit label (empty when the file has none), byte
    // offset of its path in the directory record, and default file name without extension.
    struct Row {
        const char* prefix;
        const char* label;
        int offset;
        const char* fileName;
    };
    // Rows must follow the order of legacyFiles(), since row i is compared with file i. File names
    // can differ from prefixes: TEC is ostecnic and LANOLD is lanctos.
    const std::vector<Row> rows = {
        {"SOC", "socios", 100, "socios"},
        {"VEN", "vendedor", 500, "vendedor"},
        {"FORPAG", "formapag", 600, "formapag"},
        {"NF", "nf", 700, "nf"},
        {"ST", "st", 800, "st"},
        {"GRU", "grupo", 900, "grupo"},
        {"STI", "sticms", 1000, "sticms"},
        {"PRA", "prazopag", 1100, "prazopag"},
        {"TRA", "transp", 1699, "transp"},
        {"CAR", "cargas", 1799, "cargas"},
        {"LANOLD", "", 7799, "lanctos"},
        {"NFD", "nfd", 8699, "nfd"},
        {"OS", "os", 9299, "os"},
        {"OSDET", "", 9499, "osdet"},
        {"TEC", "", 9899, "ostecnic"},
        {"PAUTA", "pauta", 10499, "pauta"},
        {"PAUXPRO", "pauxpro", 10649, "pauxpro"},
        {"PCPSETOR_OLD", "", 11999, "pcpsetor"},
    };
    // The directory record declaration must itself be accepted before its fields are looked up.
    const rf::FileDecl& dir = tav00::directoryDecl();
    ASSERT_EQ(dir.problem(), std::nullopt);
    // Equal sizes make the positional pairing below cover every legacy file exactly once.
    ASSERT_EQ(legacy::legacyFiles().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.prefix);
        // Taken by position, so reordering the file list fails this test even if every entry is
        // right.
        const legacy::LegacyFile& file = legacy::legacyFiles()[i];
        EXPECT_EQ(file.prefix, row.prefix);
        EXPECT_EQ(file.label, row.label);
        // The entry and the declared directory field must agree on the offset; both are checked
        // against the same row.
        const tav00::DirectoryEntry& entry = legacy::directoryEntry(file);
        EXPECT_EQ(entry.prefix, row.prefix);
        EXPECT_EQ(entry.offset, row.offset);
        EXPECT_EQ(entry.fileName, row.fileName);
        // directoryField gives the name of the path field in the directory record; ASSERT guards
        // the index used below.
        int field = dir.fieldIndex(legacy::directoryField(file));
        ASSERT_GE(field, 0);
        // The path field sits at the entry's offset, so a record read from the old directory
        // layout finds each path in place.
        EXPECT_EQ(dir.fieldOffset(field), row.offset);
        // Every path slot is a CString of kPathBytes, the limit that fillDirectory enforces in the
        // too-long-path test.
        EXPECT_EQ(dir.fields[static_cast<std::size_t>(field)].type, rf::FieldType::CString);
        EXPECT_EQ(dir.fields[static_cast<std::size_t>(field)].size, tav00::kPathBytes);
    }
}

// Lookup ignores case, returns the same declaration object as the named accessors (compared by
// address), and finds nothing for table-only prefixes or an empty prefix.
TEST(LegacyDirectory, FilesAreFoundByPrefixIgnoringCase) {
    ASSERT_NE(legacy::findLegacyFile("pcpsetor_old"), nullptr);
    // Comparing addresses checks identity: the list and pcpsetor() share one declaration rather
    // than copies.
    EXPECT_EQ(&legacy::findLegacyFile("pcpsetor_old")->declaration(), &legacy::pcpsetor());
    EXPECT_EQ(&legacy::findLegacyFile("Gru")->declaration(), &legacy::grupo());
    // NFIOLD is declared (see nfimp above) but is not a legacy file, so lookup must not reach it.
    EXPECT_EQ(legacy::findLegacyFile("NFIOLD"), nullptr) << "a table, not a legacy file";
    EXPECT_EQ(legacy::findLegacyFile(""), nullptr);
}

// A private system folder (where tavolen.ini lives) and working folder for each test.
class LegacyPaths : public ::testing::Test {
  protected:
    // Each test gets a fresh scratch system folder, and root_ is where tavolen.ini and the record
    // files go.
    void SetUp() override {
        systemFolder_.emplace("legacy_files_test");
        root_ = systemFolder_->path();
    }
    // Resetting the optional ends the scratch folder at the close of every test, so no settings
    // leak into the next one.
    void TearDown() override { systemFolder_.reset(); }

    // Writes tavolen.ini with CRLF line ends, kept as written by binary mode. The [Outros] section
    // holds GRU=nada ahead of [Dados], so a reader that ignored sections would pick up "nada" for
    // GRU.
    void writeSettings(const std::string& lines) {
        std::ofstream out(root_ / "tavolen.ini", std::ios::binary);
        // The lines passed in are placed under [Dados], the section the per-file path settings are
        // read from.
        out << "[Outros]\r\nGRU=nada\r\n[Dados]\r\n" << lines;
    }

    // Dereferences the lookup result directly; every prefix used in these tests is in the file
    // list.
    const legacy::LegacyFile& file(const char* prefix) { return *legacy::findLegacyFile(prefix); }

    // Optional so the folder is created in SetUp and ended in TearDown, not built with the
    // fixture.
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;
    fs::path root_;
};

TEST_F(LegacyPaths, DefaultPathIsInTheOldDataFolder) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"GRU", "../dados/grupo.tps"},      {"TEC", "../dados/ostecnic.tps"},
        {"TRA", "../dados/transp.tps"},     {"PCPSETOR_OLD", "../dados/pcpsetor.tps"},
        {"LANOLD", "../dados/lanctos.tps"},
    };
    for (const auto& [prefix, path] : cases) {
        // The default uses the directory file name, not the prefix: TEC gives ostecnic.tps.
        EXPECT_EQ(legacy::defaultPath(file(prefix)), path);
        EXPECT_EQ(legacy::legacyPath(file(prefix)), path) << "no tavolen.ini at all";
    }
}

// Settings keys match regardless of case and surrounding spaces, values are trimmed, and a blank
// or absent key falls back to the default.
TEST_F(LegacyPaths, SettingOverridesTheDefaultPerFile) {
    writeSettings(
        "gru =  /srv/antigo/GRUPO.TPS  \r\n"
        "TEC=..\\dados2\\tecnicos.tps\r\n"
        "VEN=   \r\n");
    // "gru =  /srv/antigo/GRUPO.TPS  " matches GRU and yields the trimmed value, with the value's
    // case kept and the [Outros] entry ignored.
    EXPECT_EQ(legacy::legacyPath(file("GRU")), "/srv/antigo/GRUPO.TPS");
    // Backslashes stay in the returned path; per the message, separators are converted later by
    // the driver.
    EXPECT_EQ(legacy::legacyPath(file("TEC")), "..\\dados2\\tecnicos.tps")
        << "kept as written: the driver converts separators";
    // "VEN=   " trims to empty, which counts as not set.
    EXPECT_EQ(legacy::legacyPath(file("VEN")), "../dados/vendedor.tps") << "blank value";
    EXPECT_EQ(legacy::legacyPath(file("SOC")), "../dados/socios.tps") << "no key";
}

// fillDirectory writes each legacy file's effective path, settings override included, into that
// file's field of the directory record.
TEST_F(LegacyPaths, DirectoryRecordReceivesEveryPath) {
    writeSettings("NF=/dados/notas.tps\r\n");
    rf::Record dir(tav00::directoryDecl());
    std::string error;
    ASSERT_TRUE(tav00::fillDirectory(dir, &error)) << error;
    for (const legacy::LegacyFile& f : legacy::legacyFiles()) {
        // Every field must equal legacyPath, so defaults and overrides both reach the record.
        EXPECT_EQ(dir.text(legacy::directoryField(f)), legacy::legacyPath(f)) << f.prefix;
    }
    // The NF override from the settings line lands in the field named NF.
    EXPECT_EQ(dir.text("NF"), "/dados/notas.tps");
}

// An over-long path makes fillDirectory fail, report the prefix and the path, and leave the whole
// record as it was.
TEST_F(LegacyPaths, PathTooLongForItsFieldIsRefusedAndNothingChanges) {
    // Length is 1 + kPathBytes + 4, so it exceeds the path field by 5 bytes whatever kPathBytes
    // is.
    const std::string longPath = "/" + std::string(tav00::kPathBytes, 'x') + ".tps";
    writeSettings("PAUXPRO=" + longPath + "\r\n");
    rf::Record dir(tav00::directoryDecl());
    // A known value placed beforehand, so the comparison shows that nothing was cleared or
    // overwritten, including fields that come before PAUXPRO in the file list.
    ASSERT_TRUE(dir.setText(dir.field("GRUPO"), "antes"));
    // Copy taken before the call; operator== below compares the full record.
    const rf::Record before = dir;
    std::string error;
    EXPECT_FALSE(tav00::fillDirectory(dir, &error));
    EXPECT_THAT(error, HasSubstr("PAUXPRO"));
    EXPECT_THAT(error, HasSubstr(longPath));
    // All-or-nothing: no path is written when any path is refused.
    EXPECT_TRUE(dir == before) << "the directory record is left as it was";
}

// Every declaration is accepted by the native driver: created, written and read back, the work
// keys without components included.
TEST_F(LegacyPaths, EveryLegacyFileIsUsableByTheNativeDriver) {
    for (const legacy::LegacyFile& f : legacy::legacyFiles()) {
        SCOPED_TRACE(std::string(f.prefix));
        rf::RecordFile file(f.declaration(), (root_ / (std::string(f.fileName()) + ".tps")).string());
        // On failure, the driver's error code and text are added to the message.
        ASSERT_TRUE(file.create()) << rf::errorCode() << " " << rf::driverErrorText();
        ASSERT_TRUE(file.open()) << rf::errorCode() << " " << rf::driverErrorText();
        // Clears the record so only field 0 holds a value when it is added.
        file.record().clear();
        // Field 0 is a LONG at offset 0 in every file of the field table, so an integer write fits
        // each one.
        ASSERT_TRUE(file.record().setInt(0, 7));
        ASSERT_TRUE(file.add()) << rf::errorCode() << " " << rf::driverErrorText();
        // setOrder with no key name, after which next() returns the single added record.
        ASSERT_TRUE(file.setOrder());
        ASSERT_TRUE(file.next());
        EXPECT_EQ(file.record().getInt(0), 7);
        // Closed before the next iteration builds another RecordFile.
        file.close();
    }
}

// Inserts 30, 10, 20, then reopens the file. The component-less work key returns records in
// insertion order, while KEYID returns them sorted.
TEST_F(LegacyPaths, WorkKeyWithoutComponentsReadsInPhysicalOrder) {
    rf::RecordFile file(legacy::grupo(), (root_ / "grupo.tps").string());
    ASSERT_TRUE(file.create());
    ASSERT_TRUE(file.open());
    // Out-of-order ids make insertion order and key order differ, so the two reads below can tell
    // them apart.
    for (int id : {30, 10, 20}) {
        file.record().clear();
        file.record().setInt(file.record().field("ID"), id);
        ASSERT_TRUE(file.add());
    }
    // Closing and reopening checks that the declaration stored in the file matches and that every
    // index, including the empty work key, is present.
    file.close();
    ASSERT_TRUE(file.open()) << "reopens: the stored declaration matches, no index is missing";
    // KEYTMP has no components, so reading follows physical order: 30, 10, 20.
    ASSERT_TRUE(file.setOrder("KEYTMP"));
    std::vector<std::int64_t> ids;
    while (file.next()) {
        ids.push_back(file.record().integer("ID"));
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{30, 10, 20}));
    // Switching to KEYID restarts the scan and sorts by ID: 10, 20, 30.
    ASSERT_TRUE(file.setOrder("KEYID"));
    // Cleared so the second scan is compared on its own.
    ids.clear();
    while (file.next()) {
        ids.push_back(file.record().integer("ID"));
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{10, 20, 30}));
}

}  // namespace
