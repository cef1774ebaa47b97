// The legacy record declarations and the list of legacy files; see legacy_files.h. Every layout
// here is the old program's byte for byte: a field added, dropped or resized moves the offsets
// that tests/main/legacy/legacy_files_test.cpp holds against the old records, and would make the
// native driver refuse files written under the old declaration (error 47) until the upgrade kit
// converts them.
#include "main/legacy/legacy_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "platform/text.h"

namespace legacy {

namespace {

// A field with the external name (SQL column) its old declaration gave it explicitly.
rf::FieldDecl external(rf::FieldDecl field, std::string column) {
    // The field comes in by value, so the builder's result, such as rf::Long("ID_SUPERVISOR"), is
    // changed here and handed back. Only its column is replaced; the type, size and name the
    // builder set stay as they were, so the record layout does not move.
    field.column = std::move(column);
    return field;
}

// Keys of the old files. The old layouts mark only primary keys, so every other key allows
// duplicates, compares texts with regard to case and keeps blank entries. A key without
// components is a work key the old program built at run time; it orders nothing (reading in
// its order is physical order) and has no index.
rf::KeyDecl key(std::string name, std::vector<std::string> components) {
    // Only the name and the components are set. Every other member keeps the default rf::KeyDecl
    // gives it, and the ordinary keys of the old files rely on those defaults.
    rf::KeyDecl k;
    k.name = std::move(name);
    k.components = std::move(components);
    return k;
}

// Built through key() and then marked both primary and unique. A primary key is therefore always
// unique as well, and this is the only builder here that sets unique at all.
rf::KeyDecl primaryKey(std::string name, std::vector<std::string> components) {
    rf::KeyDecl k = key(std::move(name), std::move(components));
    k.primary = true;
    // unique is set on its own line rather than being left to follow from primary, so the
    // declaration states both flags outright.
    k.unique = true;
    return k;
}

}  // namespace

// No key of GRU is built with primaryKey. Even KEYID on ID is an ordinary key, and as declared it
// may hold duplicates. KEYTMP is the componentless work key described at key().
const rf::FileDecl& grupo() {
    // A function-local static is built on the first call only, and its initialisation is
    // thread-safe under C++11. The returned reference stays valid until the program ends, so
    // callers may keep it; every declaration below works the same way.
    static const rf::FileDecl decl{
        "GRU",
        {
            rf::Long("ID"),
            rf::Str("NOME", 40),
            rf::Byte("TIPO"),
            rf::Long("ESTMI"),
            rf::Long("ESTMA"),
            rf::Long("ESTPE"),
            rf::Date("DA"),
            rf::Long("HA"),  // a time number
            rf::Byte("NAO_IMP_PAUTA"),
            rf::Dec("DESC_PADRAO", 4, 2),
            rf::Dec("DESC_MAX", 4, 2),
            rf::Dec("SOBRE_PRECO", 4, 2),
            rf::Byte("INT_SAPI"),
            rf::Byte("RESULTADO"),
            rf::Long("ID_NATUREZA"),
            rf::Byte("VIP"),
            rf::Str("SUBGRUPO_ACESORIOS", 1),
            rf::Str("MASCARA_REFERENCIA", 20),
            rf::Long("ID_VENDEDOR"),
            rf::Dec("TAXA_COMISSAO", 3, 2),
        },
        {
            key("KEYID", {"ID"}),
            key("KEYNOME", {"NOME"}),
            key("KEYTMP", {}),
        },
    };
    return decl;
}

// Only the last three fields name their column through external(); the others leave column as
// their builder set it. None of the four keys is primary, so KEYLOGIN and KEYNOME may repeat, just
// as KEYID may.
const rf::FileDecl& vendedor() {
    static const rf::FileDecl decl{
        "VEN",
        {
            rf::Long("ID"),
            rf::Byte("ATIVO"),
            rf::Byte("TIPO"),
            rf::Str("NOME", 40),
            rf::Str("ENDER", 40),
            rf::Str("BAIRRO", 25),
            rf::Long("ID_MUNICIPIO"),
            rf::Str("MUNIC", 30),
            rf::Str("UF", 2),
            rf::Str("CEP", 9),
            rf::Str("IE", 20),
            rf::Str("CGCPF", 18),
            rf::Str("CONTATO", 20),
            rf::Str("FONE", 30),
            rf::Str("FAX", 15),
            rf::Str("CELULAR", 15),
            rf::Str("E_MAIL", 40),
            rf::Date("DATA"),
            rf::Long("ID_TIPO"),
            rf::Str("LOGIN", 12),
            rf::Byte("ORIGEM_COM"),
            rf::Dec("TAXA_COM", 6, 2),
            rf::Dec("TAXA_COM2", 6, 2),
            rf::Str("FORMA_PAG", 1),
            rf::Date("DT_NASCIMENTO"),
            rf::CStr("DADOS_ADICIONAIS", 1000),
            rf::Byte("EXP_SAR"),
            external(rf::Long("ID_SUPERVISOR"), "id_supervisor"),
            external(rf::Dec("TAXA_COM_SUPER", 4, 2), "taxa_com_super"),
            external(rf::Str("FORMA_PAG_SUPER", 1), "forma_pag_super"),
        },
        {
            key("KEYID", {"ID"}),
            key("KEYNOME", {"NOME"}),
            key("KEYLOGIN", {"LOGIN"}),
            key("KEYTMP", {}),
        },
    };
    return decl;
}

// SOC has a single key, and it is not primary, so several rows may share one ID_CLIENTE. Reading
// in KEYID_CLIENTE order gathers those rows together.
const rf::FileDecl& socios() {
    static const rf::FileDecl decl{
        "SOC",
        {
            rf::Long("ID_CLIENTE"),
            rf::Str("NOME", 40),
            rf::Str("CPF", 20),
            rf::Str("NACIONA", 20),
            rf::Long("MA_ENTRADA"),  // a date number
            rf::Dec("VL_QUOTAS", 8, 2),
            rf::Str("FUNCAO", 20),
        },
        {
            key("KEYID_CLIENTE", {"ID_CLIENTE"}),
        },
    };
    return decl;
}

// ARRED is the only rf::Real field of all the declarations in this file, and DIAS_ICMS_ANT the
// only rf::Short. Changing ARRED's type would move the offset of every field after it.
const rf::FileDecl& formapag() {
    static const rf::FileDecl decl{
        "FORPAG",
        {
            rf::Long("ID"),
            rf::Str("DESCR", 30),
            rf::Dec("DESCO", 4, 2),
            rf::Dec("ACRESC", 4, 2),
            rf::Byte("NUMPARC"),
            rf::Byte("FRETE"),
            rf::Byte("IPI"),
            rf::Real("ARRED"),
            rf::Byte("COBR_BAN"),
            rf::Byte("INT_SAPI"),
            rf::Byte("LANCAR_FILA_CF"),
            rf::Byte("ATIVA"),
            rf::Long("ID_CARTEIRA"),
            rf::Long("ID_PORTADOR"),
            rf::Byte("FORMA_PAGTO_NORMAL"),
            rf::Long("TIPO_CORRENTISTA"),
            rf::Byte("PAGTO_AVISTA"),
            rf::Byte("ICMS_ANT"),
            rf::Short("DIAS_ICMS_ANT"),
        },
        {
            key("KEYID", {"ID"}),
            key("KEYDESCR", {"DESCR"}),
        },
    };
    return decl;
}

// KEYNUMPARC orders by ID and then by NUMPARC, so reading in its order walks the rows of one ID by
// NUMPARC. KEYID covers the same first component alone.
const rf::FileDecl& prazopag() {
    static const rf::FileDecl decl{
        "PRA",
        {
            rf::Long("ID"),  // the payment form's legacy id
            rf::Byte("NUMPARC"),
            rf::Long("PRAZO"),
            rf::Dec("PORPAG", 5, 2),
        },
        {
            key("KEYID", {"ID"}),
            key("KEYNUMPARC", {"ID", "NUMPARC"}),
        },
    };
    return decl;
}

// PERC_ACRESC and PERC_COMISS pass a third number to rf::Dec, unlike every other decimal here.
// That number is part of their old layout and has to stay with them.
const rf::FileDecl& pauta() {
    static const rf::FileDecl decl{
        "PAUTA",
        {
            rf::Long("ID"),
            rf::Str("NUM_PAUTA", 10),
            rf::Date("DT_CADAST"),
            rf::Str("DESCRICAO", 30),
            rf::Byte("ATIVO"),
            rf::Dec("PERC_ACRESC", 6, 2, 4),
            rf::Dec("PERC_COMISS", 6, 2, 4),
            rf::Byte("BLOQUEAR_PRECO"),
            rf::Date("DT_INI"),
            rf::Date("DT_FIM"),
        },
        {
            key("KEYID", {"ID"}),
            key("KEYNUMERO", {"NUM_PAUTA"}),
            key("KEYDESCR", {"DESCRICAO"}),
        },
    };
    return decl;
}

// KEYPRODUTO puts ID_PROD before ID_PAUTA, so it groups the rows of one product across every
// ID_PAUTA. KEYPAUTA groups by ID_PAUTA alone.
const rf::FileDecl& pauxpro() {
    static const rf::FileDecl decl{
        "PAUXPRO",
        {
            rf::Long("ID_PAUTA"),  // the price list's legacy id
            rf::Long("ID_PROD"),
            rf::Dec("PRECO1", 7, 4),
            rf::Dec("PRECO2", 7, 4),
            rf::Dec("PRECO3", 7, 4),
            rf::Dec("CST_REP", 7, 4),
            rf::Dec("MARGEM1", 6, 4),
            rf::Dec("MARGEM2", 6, 4),
        },
        {
            key("KEYPAUTA", {"ID_PAUTA"}),
            key("KEYPRODUTO", {"ID_PROD", "ID_PAUTA"}),
        },
    };
    return decl;
}

// OBS is the only rf::CStr of CAR. All three keys are ordinary, so as declared even KEYID on ID
// may hold duplicates.
const rf::FileDecl& cargas() {
    static const rf::FileDecl decl{
        "CAR",
        {
            rf::Long("ID"),
            rf::Str("DESTI", 40),
            rf::Dec("CSTFRETE", 7, 2),
            rf::Date("PRSAIDA"),
            rf::Str("SITUACAO", 1),
            rf::Long("ID_TRANSPORTADOR"),
            rf::Long("ID_VEICULO"),
            rf::Str("TIPO_CALCULO", 1),
            rf::Dec("QTD_CALCULO", 5, 2),
            rf::Dec("VALOR_CALCULO", 5, 2),
            rf::Dec("TOTAL_CALCULO", 5, 2),
            rf::CStr("OBS", 500),
        },
        {
            key("KEYID", {"ID"}),
            key("KEYDESTI", {"DESTI"}),
            key("KEYPRSAIDA", {"PRSAIDA"}),
        },
    };
    return decl;
}

// NF declares ten keys. Only KEYID is primary, and KEYTMP is the componentless work key. KEYNUMER
// and KEYDTEMI_CF_NUMERO combine several fields, so their rows order by the first component and
// then by the next.
const rf::FileDecl& nf() {
    static const rf::FileDecl decl{
        "NF",
        {
            rf::Long("ID"),
            rf::Long("NUMER"),
            rf::Str("SERIE", 2),
            rf::Str("SAIENT", 1),
            rf::Long("CFOP"),
            rf::Date("DTEMI"),
            rf::Date("DTSE"),
            rf::Long("HRSAI"),  // a time number
            rf::Long("IDCLIENTE"),
            rf::Str("NOME", 50),
            rf::Str("CGCPF", 18),
            rf::Str("ENDER", 50),
            rf::Str("BAIRR", 25),
            rf::Str("CEP", 9),
            rf::Str("MUNIC", 30),
            rf::Str("FONEFAX", 15),
            rf::Str("UF", 2),
            rf::Str("IE", 20),
            rf::Dec("VLDESCO", 7, 2),
            rf::Dec("VLACRES", 7, 2),
            rf::Dec("BASEICMS", 7, 2),
            rf::Dec("VLICMS", 7, 2),
            rf::Dec("BASEICMSSUB", 7, 2),
            rf::Dec("VLICMSSUB", 7, 2),
            rf::Dec("VLTOTPROD", 7, 2),
            rf::Dec("VLFRETE", 7, 2),
            rf::Dec("VLSEGUR", 7, 2),
            rf::Dec("OUTRDESP", 7, 2),
            rf::Dec("VLTOTIPI", 7, 2),
            rf::Dec("TOT_SERVICOS", 7, 2),
            rf::Dec("BC_ISSQN", 7, 2),
            rf::Dec("ALIQ_ISSQN", 3, 2),
            rf::Dec("TOT_ISSQN", 7, 2),
            rf::Dec("TOT_IRF", 7, 2),
            rf::Dec("VLTOTNF", 7, 2),
            rf::Long("IDTRANS"),  // TRA:ID, 0 for none
            rf::Str("PLACA_VEICULO", 8),
            rf::Byte("FRETE"),
            rf::Str("QUANT", 10),
            rf::Str("ESPEC", 20),
            rf::Str("MARCA", 20),
            rf::Str("NUMERO", 8),
            rf::Long("PESOBRUTO"),
            rf::Long("PESOLIQU"),
            rf::Dec("VLENTRADA", 7, 2),
            rf::Str("OBS_NF1", 75),
            rf::Str("OBS_NF2", 75),
            rf::Long("FORMAP"),
            rf::Long("CTR"),
            rf::Long("NUMPED"),
            rf::Byte("SITUA"),
            rf::Long("NF_V_NO"),
            rf::Date("NF_V_DT"),
            rf::Long("NCF"),
            rf::Dec("VL_CTR", 7, 2),
            rf::Str("MOTIVO_CANCELAMENTO", 40),
            rf::CStr("DADOS_ADIC", 1000),
            rf::Long("NUM_CTC"),
            rf::Long("CF_ID_MAQECF"),
            rf::Long("CF_NUMERO"),
            rf::Dec("NSU", 6, 0),
            rf::Date("NSU_DATA"),
            rf::Time("NSU_HORA"),
            rf::Date("DATA_IMPRESSAO"),
            rf::Time("HORA_IMPRESSAO"),
            rf::Str("RECEITA_EMITIDA", 1),
            rf::Dec("BC_FUNRURAL", 7, 2),
            rf::Dec("ALIQ_FUNRURAL", 4, 2),
            rf::Dec("VL_FUNRURAL", 7, 2),
            rf::Dec("BC_ICMSST_COBRANT", 7, 2),
            rf::Dec("VL_ICMSST_COBRANT", 7, 2),
            rf::Dec("ALIQ_ICMSAPROV", 4, 2),
            rf::Dec("VL_ICMSAPROV", 7, 2),
        },
        {
            primaryKey("KEYID", {"ID"}),
            key("KEYNUMER", {"NUMER", "SERIE"}),
            key("KEYCFOP", {"CFOP"}),
            key("KEYIDCLIEN", {"IDCLIENTE"}),
            key("KEYIDTRANS", {"IDTRANS"}),
            key("KEYNUMPED", {"NUMPED"}),
            key("KEYNCF", {"NCF"}),
            key("KEYDTEMI_CF_NUMERO", {"DTEMI", "CF_ID_MAQECF", "CF_NUMERO"}),
            key("KEYNSU", {"NSU"}),
            key("KEYTMP", {}),
        },
    };
    return decl;
}

// KEYID is primary here, so ID is unique, while KEYNOME and KEYPLACA may repeat. PLACA is declared
// with 7 places, whereas NF's PLACA_VEICULO has 8.
const rf::FileDecl& transp() {
    static const rf::FileDecl decl{
        "TRA",
        {
            rf::Long("ID"),
            rf::Str("NOME", 40),
            rf::Str("ENDER", 40),
            rf::Str("MUNIC", 30),
            rf::Str("UF", 2),
            rf::Str("CGCPF", 18),
            rf::Str("IE", 20),
            rf::Str("PLACA", 7),
            rf::Str("UFPLACA", 2),
            rf::Str("FONE", 30),
            rf::Str("OBS_NF", 50),
            rf::Byte("ATIVO"),
            rf::Long("ID_FORNECEDOR"),
        },
        {
            primaryKey("KEYID", {"ID"}),
            key("KEYNOME", {"NOME"}),
            key("KEYPLACA", {"PLACA"}),
        },
    };
    return decl;
}

// NFD's primary key is named PK_NFDET rather than KEYID. KEYID_NF orders by ID_NF and then
// NUM_ORDEM, so reading in its order lists the lines of one ID_NF by NUM_ORDEM.
const rf::FileDecl& nfd() {
    static const rf::FileDecl decl{
        "NFD",
        {
            rf::Long("ID_NFDET"),
            rf::Long("ID_NF"),  // the legacy NF:ID of the note
            rf::Long("NUM_ORDEM"),
            rf::Str("TIPO", 1),
            rf::Long("CFOP"),
            rf::Long("IDPRODU"),
            rf::Str("DESCR", 120),
            rf::CStr("COMPLEMENTO", 1024),
            rf::Str("CF", 1),
            rf::Str("CST", 3),  // origin digit + two-digit ICMS code
            rf::Str("UNIDA", 3),
            rf::Dec("QTD", 7, 3),
            rf::Dec("VLUNIT", 8, 4),
            rf::Dec("VLTOT", 7, 2),
            rf::Dec("VL_DESC", 7, 2),
            rf::Dec("VL_ACRESC", 7, 2),
            rf::Long("COD_NCM"),
            rf::Long("ID_TES"),
            rf::Long("ID_ST"),  // the legacy ST:ID, 0 for none
            rf::Dec("BASE_ICMS", 7, 2),
            rf::Dec("ALIQICMS", 5, 2),
            rf::Dec("VALOR_ICMS", 7, 2),
            rf::Dec("ISENTAS_ICMS", 4, 2),
            rf::Dec("OUTRAS_ICMS", 7, 2),
            rf::Dec("BASE_IPI", 7, 2),
            rf::Dec("ALIQIPI", 5, 2),
            rf::Dec("VLIPI", 7, 2),
            rf::Dec("ISENTAS_IPI", 7, 2),
            rf::Dec("OUTRAS_IPI", 7, 2),
            rf::Dec("BASE_ICMS_ST", 7, 2),
            rf::Dec("VALOR_ICMS_ST", 7, 2),
            rf::Dec("BASE_PIS", 7, 2),
            rf::Dec("ALIQ_PIS", 4, 2),
            rf::Dec("VALOR_PIS", 7, 2),
            rf::Dec("BASE_COFINS", 7, 2),
            rf::Dec("ALIQ_COFINS", 4, 2),
            rf::Dec("VALOR_COFINS", 7, 2),
            rf::Dec("BC_ISSQN", 8, 2),
            rf::Dec("ALIQ_ISSQN", 3, 2),
            rf::Dec("VL_ISSQN", 8, 2),
            rf::Long("ID_MUNOCO_ISSQN"),
            rf::Long("COD_CLASS_SERVICO"),
        },
        {
            primaryKey("PK_NFDET", {"ID_NFDET"}),
            key("KEYID_NF", {"ID_NF", "NUM_ORDEM"}),
            key("KEYIDPRODU", {"IDPRODU"}),
        },
    };
    return decl;
}

// KEYID is primary here, unlike in GRU or VEN, so ID is unique. The rows of STI carry that ID in
// IDST.
const rf::FileDecl& st() {
    static const rf::FileDecl decl{
        "ST",
        {
            rf::Long("ID"),
            rf::Str("DESCR", 30),
            rf::Dec("BASE_IPI", 4, 2),
            rf::Dec("ALIQIPI", 5, 2),
            rf::Dec("ISENTOS_IPI", 4, 2),
            rf::Dec("OUTROS_IPI", 4, 2),
            rf::Byte("CST_ORIGEM"),
            rf::Str("ECF_COD_ST", 4),
            rf::Str("ECF_ST", 1),
            rf::Dec("ECF_ALIQUOTA", 4, 2),
            rf::Byte("CALC_PIS"),
            rf::Dec("ALIQ_PIS", 4, 2),
            rf::Byte("CALC_COFINS"),
            rf::Dec("ALIQ_COFINS", 4, 2),
            rf::Byte("ATIVO"),
            rf::Dec("TAXA_BC_ISSQN", 4, 2),
            rf::Dec("ALIQ_ISSQN", 3, 2),
            rf::Long("COD_CLASS_SERVICO"),
            rf::Dec("BASE_CSLL", 3, 2),
            rf::Dec("ALIQ_CSLL", 3, 2),
            rf::Dec("BASE_IRPJ", 3, 2),
            rf::Dec("ALIQ_IRPJ", 3, 2),
            rf::Byte("CREDITO_ICMS_SIMPLES"),
        },
        {
            primaryKey("KEYID", {"ID"}),
            key("KEYDESCR", {"DESCR"}),
        },
    };
    return decl;
}

// The ordinary KEYST is listed before the primary KEYID. The primary key spans IDST and UF, so one
// IDST may appear once for each UF, and KEYST on IDST alone gathers those rows.
const rf::FileDecl& sticms() {
    static const rf::FileDecl decl{
        "STI",
        {
            rf::Long("IDST"),  // the legacy ST:ID
            rf::Str("UF", 2),
            rf::Dec("BASEC", 5, 2),
            rf::Dec("ALIQ", 5, 2),
            rf::Dec("ISENT", 5, 2),
            rf::Dec("OUTRA", 5, 2),
            rf::Byte("CST_TRIB_ICMS"),  // the ICMS taxation code as a number
            rf::Dec("ALIQ_ICMS_SUBST", 4, 2),
            rf::Dec("TAXA_MVA_ICMSST", 4, 2),
            rf::Byte("SOMAR_ICMS_ST_NF"),
            rf::Long("COD_MENSAGEMNF1"),
            rf::Long("COD_MENSAGEMNF2"),
        },
        {
            key("KEYST", {"IDST"}),
            primaryKey("KEYID", {"IDST", "UF"}),
        },
    };
    return decl;
}

// OS has no ID field; its primary key KEYNUMERO is on NUMERO. The five other keys are ordinary, so
// many rows may share a client, a date or an ID_TECNICO.
const rf::FileDecl& os() {
    static const rf::FileDecl decl{
        "OS",
        {
            rf::Long("NUMERO"),
            rf::Long("ID_CLIENTE"),
            rf::Date("DT_CHAMADA"),
            rf::Date("DT_AGENDAMENTO"),
            rf::Long("ID_TIPO"),
            rf::Byte("SITUACAO"),
            rf::Long("ID_PRODUTO"),
            rf::Str("PLACA_VEIC", 7),
            rf::Str("NUM_SERIE", 20),
            rf::Date("DT_COMPRA"),
            rf::Str("NUM_NF", 10),
            rf::Long("ID_LOJA"),
            rf::Long("ID_RECLAMACAO"),
            rf::Str("DEF_CONSTATADO", 50),
            rf::Str("PROVIDENCIAS", 60),
            rf::Long("ID_TECNICO"),
            rf::Date("DT_FECHAMENTO"),
            rf::Dec("VL_MAOBRA", 4, 2),
            rf::Dec("VL_PECAS", 4, 2),
            rf::Dec("DESLOCAMENTO", 4, 2),
            rf::Dec("TOTAL", 7, 2),
            rf::Str("OBSERVACAO", 255),
            rf::Long("ID_PRESTADORA"),
            rf::Dec("DESCONT", 5, 2),
            rf::Byte("EMITIR_CONTROLE"),
            rf::Long("NR_VENDA"),
            rf::Str("PROD_DESCRI", 50),
            rf::Str("PROD_MODELO", 20),
            rf::Str("DEFEITO_RECL", 50),
            rf::Long("FORMA_PAG"),
            rf::Dec("DESCP", 6, 2),
            rf::Dec("DESCV", 7, 2),
            rf::Long("KM_VEIC"),
            rf::Str("OBS_COMPL_DEFEITOS", 400),
            rf::Dec("HORA_TECNICO", 4, 2),
            rf::Long("ID_FORNECEDOR"),
            rf::Date("DATA_FORNECEDOR"),
            rf::Dec("VL_FORNECEDOR", 7, 2),
            rf::Str("OBS_GARANTIA", 255),
            rf::Str("ACESSORIO", 60),
            rf::Dec("TAXA_COM_PROD", 3, 2),
            rf::Dec("TAXA_COM_SERV", 3, 2),
        },
        {
            primaryKey("KEYNUMERO", {"NUMERO"}),
            key("KEYID_CLIENTE", {"ID_CLIENTE"}),
            key("KEYDT_CHAMADA", {"DT_CHAMADA"}),
            key("KEYDT_AGENDAMENTO", {"DT_AGENDAMENTO"}),
            key("KEYDT_FECHAMENTO", {"DT_FECHAMENTO"}),
            key("KEYID_TECNICO", {"ID_TECNICO"}),
        },
    };
    return decl;
}

// No key of OSDET is primary. As declared, KEYPROD on NUMERO_OS and ID_PRODUTO admits the same
// product twice under one NUMERO_OS.
const rf::FileDecl& osdet() {
    static const rf::FileDecl decl{
        "OSDET",
        {
            rf::Long("NUMERO_OS"),  // OS:NUMERO of the order
            rf::Long("ID_PRODUTO"),
            rf::Long("ID_OCORRENCIA"),
            rf::Str("SITUACAO", 3),
            rf::Dec("QUANTID", 7, 3),
            rf::Dec("VL_UNIT", 7, 2),
            rf::Dec("DESLOCAMENTO", 6, 2),
            rf::Str("OBSERVACAO", 50),
            rf::Byte("LANCAR_CONTROL"),
            rf::Long("ID_OSREQ"),
        },
        {
            key("KEYNUMERO", {"NUMERO_OS"}),
            key("KEYPROD", {"NUMERO_OS", "ID_PRODUTO"}),
            key("KEY_OSREQ", {"ID_OSREQ"}),
        },
    };
    return decl;
}

// The function is named ostecnic, but its declaration and its kLegacyFiles entry both use the
// prefix TEC. findLegacyFile finds it only by TEC.
const rf::FileDecl& ostecnic() {
    static const rf::FileDecl decl{
        "TEC",
        {
            rf::Long("ID"),
            rf::Str("N_REDUZIDO", 20),
            rf::Str("NOME", 30),
            rf::Long("ID_PRESTADORA"),
            rf::Dec("DESCONT", 5, 2),
            rf::Byte("ATIVO"),
        },
        {
            primaryKey("KEYID", {"ID"}),
            key("KEYNOMEREDUZIDO", {"N_REDUZIDO"}),
            key("KEYNOME", {"NOME"}),
        },
    };
    return decl;
}

// Three keys lead with BANCO, so reading in any of them keeps one BANCO's rows together.
// KEYID_NATUREZA orders by ID_NATUREZA and then DT_MOVTO, and KEYDT_MOVTO by DT_MOVTO across all
// banks.
const rf::FileDecl& lanctos() {
    static const rf::FileDecl decl{
        "LANOLD",
        {
            rf::Long("ID"),
            rf::Long("BANCO"),
            rf::Date("DT_LANCTO"),
            rf::Date("DT_MOVTO"),
            rf::Str("NUMERO", 8),
            rf::Dec("VALOR", 6, 2),
            rf::Str("DEB_CRE", 1),  // "D" debit, "C" credit
            rf::Dec("SALDO", 6, 2),
            rf::Long("ID_NATUREZA"),
            rf::Str("COMPLEMENTO", 30),
            rf::Byte("COMPENSADO"),
            rf::Long("ID_LANCTO_VINCULADO"),  // LANOLD:ID, 0 for none
            rf::Str("ORIGEM", 11),
            rf::Byte("AP_RES_CONSIDERAR"),
        },
        {
            primaryKey("KEYID", {"ID"}),
            key("KEYBANCO_DT_LANCTO", {"BANCO", "DT_LANCTO"}),
            key("KEYBANCO_DT_MOVTO", {"BANCO", "DT_MOVTO"}),
            key("KEYBANCO_NUMERO", {"BANCO", "NUMERO"}),
            key("KEYID_NATUREZA", {"ID_NATUREZA", "DT_MOVTO"}),
            key("KEYORIGEM", {"ORIGEM"}),
            key("KEYDT_MOVTO", {"DT_MOVTO"}),
        },
    };
    return decl;
}

// The declared name PCPSETOR_OLD is also the prefix that kLegacyFiles lists and that
// findLegacyFile compares against.
const rf::FileDecl& pcpsetor() {
    static const rf::FileDecl decl{
        "PCPSETOR_OLD",
        {
            rf::Long("ID"),
            rf::Str("DESCR", 30),
            rf::Dec("CUSTO_HORA", 7, 2),
        },
        {
            primaryKey("KEYID", {"ID"}),
            key("KEYDESCR", {"DESCR"}),
        },
    };
    return decl;
}
// NFIOLD is the only declaration here that passes a driver kind, rf::DriverKind::Sql. Every other
// declaration omits that fourth member and so takes rf::FileDecl's default.
const rf::FileDecl& nfimp() {
    // Every field is bound to the column of the same name; ID_NFIMP is the table's serial key,
    // which the conversion only reads.
    static const rf::FileDecl decl{
        "NFIOLD",
        {
            external(rf::Long("ID_NFIMP"), "id_nfimp"),
            external(rf::Long("ID_EMPRESA"), "id_empresa"),
            external(rf::Long("ID_NF"), "id_nf"),  // the legacy NF:ID of the note
            external(rf::Long("CFOP"), "cfop"),
            external(rf::Long("ID_TES"), "id_tes"),
            external(rf::Long("ID_ST"), "id_st"),
            external(rf::Byte("IMPOSTO"), "imposto"),  // the tax kind
            external(rf::Dec("VL_CONTABIL", 7, 2), "vl_contabil"),
            external(rf::Dec("VL_BC", 7, 2), "vl_bc"),
            external(rf::Dec("ALIQUOTA", 4, 2), "aliquota"),
            external(rf::Dec("VL_IMPOSTO", 7, 2), "vl_imposto"),
            external(rf::Dec("VL_ISENTOS", 7, 2), "vl_isentos"),
            external(rf::Dec("VL_OUTROS", 7, 2), "vl_outros"),
        },
        {
            primaryKey("PK_NFIMP", {"ID_NFIMP"}),
            key("KEYID_NF", {"ID_NF", "CFOP", "ID_TES", "ID_ST", "IMPOSTO"}),
        },
        rf::DriverKind::Sql,
    };
    return decl;
}

namespace {

// The legacy files in the order of their path fields in the directory record.
constexpr std::array<LegacyFile, 18> kLegacyFiles = {{
    {"SOC", "socios", &socios},
    {"VEN", "vendedor", &vendedor},
    {"FORPAG", "formapag", &formapag},
    {"NF", "nf", &nf},
    {"ST", "st", &st},
    {"GRU", "grupo", &grupo},
    {"STI", "sticms", &sticms},
    {"PRA", "prazopag", &prazopag},
    {"TRA", "transp", &transp},
    {"CAR", "cargas", &cargas},
    {"LANOLD", "", &lanctos},
    {"NFD", "nfd", &nfd},
    {"OS", "os", &os},
    {"OSDET", "", &osdet},
    {"TEC", "", &ostecnic},
    {"PAUTA", "pauta", &pauta},
    {"PAUXPRO", "pauxpro", &pauxpro},
    {"PCPSETOR_OLD", "", &pcpsetor},
}};

}  // namespace

// The span views a static constexpr array, so it stays valid for the whole run. It lists all 18
// files in the array's order. Each entry's first string equals the name its declaration gives, and
// four entries have an empty second string: LANOLD, OSDET, TEC and PCPSETOR_OLD.
std::span<const LegacyFile> legacyFiles() {
    return kLegacyFiles;
}

// A linear search over the 18 entries that returns the first match, or nullptr when none matches.
// Whole prefixes are compared through equalsIgnoreCase, so "NF" finds the NF entry and never NFD
// or NFIOLD.
const LegacyFile* findLegacyFile(std::string_view prefix) {
    // The lambda captures prefix by reference; this is sound because find_if uses it only during
    // this call.
    auto found = std::find_if(kLegacyFiles.begin(), kLegacyFiles.end(), [&](const LegacyFile& f) {
        return platform::text::equalsIgnoreCase(f.prefix, prefix);
    });
    // &*found points into the static array, so the returned pointer stays valid after the call.
    // Callers must check for nullptr before dereferencing it.
    return found == kLegacyFiles.end() ? nullptr : &*found;
}

const tav00::DirectoryEntry& directoryEntry(const LegacyFile& file) {
    // The directory table is searched by the same prefix the legacy list holds, so the two tables
    // join on prefix alone.
    const tav00::DirectoryEntry* entry = tav00::findDirectoryEntry(file.prefix);
    if (entry == nullptr) {
        // The two tables are kept together: a legacy file without a path is a mistake in them.
        throw std::logic_error("no directory entry for legacy file " + std::string(file.prefix));
    }
    // The reference is to the entry tav00 returned; this function neither copies it nor owns it.
    return *entry;
}

// Goes through directoryEntry, so it throws std::logic_error for a file that has no directory
// entry. The view refers to the entry's fileName and does not own the text.
std::string_view LegacyFile::fileName() const {
    return directoryEntry(*this).fileName;
}

// Looks up the entry and hands it to tav00::directoryField; as with every helper below, a missing
// entry throws rather than yielding an empty string.
std::string directoryField(const LegacyFile& file) {
    return tav00::directoryField(directoryEntry(file));
}

// The same lookup, forwarded to tav00::defaultPath, which returns a new std::string each call.
std::string defaultPath(const LegacyFile& file) {
    return tav00::defaultPath(directoryEntry(file));
}

// The same lookup, forwarded to tav00::settingPath. It uses the same entry as defaultPath and
// directoryField, so all three always describe one directory record field.
std::string legacyPath(const LegacyFile& file) {
    return tav00::settingPath(directoryEntry(file));
}

}  // namespace legacy
