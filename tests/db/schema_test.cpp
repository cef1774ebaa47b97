// Tests of the application schema (db/schema.sql) on the private cluster: it loads again over
// itself, holds every column, sequence and constraint the conversion statements name with the
// types the legacy fields need, its note triggers really move stock and reject invalid rows until
// switched off, and to_ascii works on a UTF8 database. Every test database is a copy of the
// template built from the schema (tests/support/common/test_database.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sql.h"
#include "tests/support/common/test_database.h"

namespace {

using tavolen_test::DatabaseTest;

// Read in binary so the text goes to the server unchanged; a missing file gives an empty string,
// which the reload test rejects before running anything.
std::string schemaText() {
    const std::filesystem::path file =
        std::filesystem::path(TAVOLEN_SOURCE_DIR) / "db" / "schema.sql";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on any whitespace, so a column list may wrap over several string literals. Adjacent
// literals are joined with nothing between them, which is why each literal that continues ends
// with a blank: without it two names would merge into one and be reported as a missing column.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

class Schema : public DatabaseTest {
  protected:
    // The first value of the query's result as text; a query that finds no row gives an empty
    // string (see the SP lookup below).
    std::string value(const std::string& query) { return db().QUERYSQL(query); }
    // The leading "0" turns an empty result into 0 instead of making std::stoi throw; a result of
    // "28" becomes "028", which is still 28.
    int count(const std::string& query) { return std::stoi("0" + value(query)); }

    // Runs `statement` expecting the server to refuse it with `sqlstate`.
    void expectRefused(const std::string& statement, const std::string& sqlstate) {
        // The sqlstate values used in this file are PostgreSQL's codes for a check violation
        // (23514), a foreign key violation (23503) and a unique violation (23505).
        platform::sql::Status status = db().execute(statement);
        EXPECT_FALSE(status.ok) << statement;
        EXPECT_EQ(status.sqlstate, sqlstate) << status.message;
    }
};

TEST_F(Schema, LoadsAgainOverItselfKeepingTheData) {
    const std::string schema = schemaText();
    ASSERT_FALSE(schema.empty());
    // A new row and a changed seeded name: a reload that recreated the tables or seeded the states
    // again would lose the first or reset the second.
    exec("INSERT INTO gestao.grupo (id_grupo, id_empresa, codigo, nome) VALUES (7, 1, 7, 'G')");
    exec("UPDATE gestao.estado SET nome = 'Santa Catarina (SC)' WHERE sigla = 'SC'");
    // The template was built from it once; twice more must change nothing.
    for (int run = 0; run < 2; ++run) {
        platform::sql::Status status = db().execute(schema);
        ASSERT_TRUE(status.ok) << "run " << run << ": " << status.message;
    }
    EXPECT_EQ(value("SELECT nome FROM gestao.grupo WHERE id_grupo = 7"), "G");
    EXPECT_EQ(value("SELECT nome FROM gestao.estado WHERE sigla = 'SC'"), "Santa Catarina (SC)");
    // A reload that inserted the states again would raise this count.
    EXPECT_EQ(count("SELECT count(*) FROM gestao.estado"), 28);
    // The count stays at five only if reloading neither adds a second copy of these triggers nor
    // drops one.
    EXPECT_EQ(count("SELECT count(*) FROM pg_trigger WHERE tgname IN ('valida_nf', "
                    "'valida_nfdet', 'valida_nfendereco', 'gera_estmovto_nf', "
                    "'gera_estmovto_nfdet')"),
              5);
    EXPECT_EQ(count("SELECT count(*) FROM pg_constraint WHERE conname IN "
                    "('fk_lanctos_vinculado', 'key_servico_os')"),
              2);
}

// Every column the conversion statements write, and those the program reads, by table.
TEST_F(Schema, HoldsEveryColumnTheStatementsName) {
    // Each pair is a schema-qualified table and its column names separated by blanks, split by
    // words() below.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"gestao.grupo",
         "id_grupo id_empresa codigo nome tipo estmi estma estpe da ha nao_imp_pauta desc_padrao "
         "desc_max sobre_preco int_sar resultado id_natureza vip subgrupo_acessorios "
         "mascara_referencia cod_vendedor taxa_comissao taxa_contrib gerar_cod_ean cod_ean1 "
         "cod_ean2 ordem_pauta id_ctbconta id_ctbconta_desp"},
        {"gestao.vendedor",
         "id_vendedor id_empresa codigo ativo tipo nome ender num_endereco bairro id_municipio cep "
         "ie cnpj_cpf contato fone fax celular e_mail data id_tipo login origem_com taxa_com "
         "taxa_com2 forma_pag dt_nascimento dados_adicionais exp_sar cod_supervisor taxa_com_super "
         "forma_pag_super"},
        {"gestao.socios", "id_cliente nome cpf naciona ma_entrada vl_quotas funcao"},
        {"gestao.formapag",
         "id_formapag id_empresa codigo descr desco acresc numparc frete ipi arred cobr_ban "
         "integrar_sar lancar_fila_cf ativa id_carteira id_portador forma_pagto_normal "
         "tipo_correntista ind_formapag icms_ant dias_icms_ant"},
        {"gestao.prazopag", "id_formapag numparc prazo porpag"},
        {"gestao.pauta",
         "id_pauta id_empresa codigo num_pauta dt_cadast descricao ativo perc_acresc1 perc_comiss1 "
         "bloquear_preco dt_ini dt_fim"},
        {"gestao.pauxpro",
         "id_pauta id_prod preco1 preco2 preco3 cst_rep margem1 margem2 id_acabamento id_vidro "
         "largura altura valor_pauta_icms_st"},
        {"gestao.carga",
         "id_carga id_empresa data desti id_transportador cstfrete prsaida motorista "
         "fone_motorista id_fornecedor placa_veiculo obs situacao id_veiculo tipo_calculo "
         "qtd_calculo valor_calculo total_calculo"},
        {"gestao.nf",
         "id_nf id_empresa status modelo serie numero dt_emissao dt_saient hr_saida nat_op "
         "tp_docto ind_formapag cod_mun_ocorrencia motivo_cancelamento cnpj_emitente nome_emitente "
         "fantasia_emitente ie_emitente iest_emitente im_emitente cnae_emitente id_desrem "
         "nome_desrem tipo_inscr_desrem inscr_desrem ie_desrem inscr_suframa_desrem bc_icms "
         "vl_icms bc_icmsst vl_icmsst vl_ii vl_ipi vl_pis vl_cofins vl_serv_nt_icms bc_iss vl_iss "
         "vl_pis_serv vl_cofins_serv vl_ret_pis vl_ret_cofins vl_ret_csll bc_irrf vl_irrf "
         "bc_ret_prev aliq_ret_prev vl_ret_prev vl_produtos vl_frete vl_seguro vl_desconto "
         "vl_outras vl_nf id_transp mod_frete tipo_inscr_transp inscr_transp nome_transp ie_transp "
         "ender_transp munic_transp uf_transp vl_servico_transp bc_icms_transp aliq_icms_transp "
         "vl_icms_retido_transp cfop_transp cod_mun_transp num_fatura vl_orig_fatura "
         "vl_desc_fatura vl_liqu_fatura rec_antecipado cod_condpagto uf_emb_exp local_emb_exp "
         "inf_nota_empenho inf_pedido inf_contrato tp_amb forma_emissao finalidade_emissao "
         "tp_imp_danfe danfe_impresso cod_uf_emitente codigo_chave_nfe chave_acesso_nfe "
         "digest_value num_protocolo dt_protocolo hr_protocolo cod_status_nfe desc_status_nfe "
         "num_protocolo_canc_nfe dt_protocolo_canc_nfe hr_protocolo_canc_nfe cod_status_canc_nfe "
         "desc_status_canc_nfe nsu nsu_data nsu_hora dt_impressao hr_impressao especie_docto "
         "num_pedido num_entrega id_maqecf num_cupom_fiscal num_contr_form vol_m3 "
         "bc_icms_antecipado vl_icms_antecipado receita_emitida contabilizado vl_entrada "
         "bc_icmsst_cobrant vl_icmsst_cobrant"},
        {"gestao.nfendereco",
         "id_nfendereco id_nf tipo cnpj logradouro numero complemento bairro cod_municipio "
         "nome_municipio uf cep cod_pais nome_pais telefone"},
        {"gestao.obsfiscal", "id_nf id_empresa tipo descr_compl"},
        {"gestao.nfdet",
         "id_nfdet id_nf num_item cod_produto cod_ean descricao cod_ncm ex_tipi genero cfop "
         "und_comercial qtd_comercial vl_unit_comercial vl_total_bruto cod_ean_tributavel "
         "und_tributavel qtd_tributavel vl_unit_tributavel vl_frete vl_seguro vl_desconto "
         "produto_especifico cst_icms origem modal_bc_icms perc_red_bc_icms bc_icms aliq_icms "
         "vl_icms isentas_icms outras_icms modal_bc_icmsst perc_marg_vl_icmsst perc_red_bc_icmsst "
         "bc_icmsst aliq_icmsst vl_icmsst cst_ipi classe_enq_ipi codigo_enq_ipi cnpj_produtor "
         "codigo_selo qtd_selo tp_calc_ipi bc_ipi aliq_ipi qtd_trib_ipi vl_unid_trib_ipi vl_ipi "
         "isentas_ipi outras_ipi cst_pis tp_calc_pis bc_pis aliq_pis aliq_vl_pis qtd_trib_pis "
         "vl_pis tp_calc_pisst bc_pisst aliq_pisst aliq_vl_pisst qtd_trib_pisst vl_pisst "
         "cst_cofins tp_calc_cofins bc_cofins aliq_cofins aliq_vl_cofins qtd_trib_cofins vl_cofins "
         "tp_calc_cofinsst bc_cofinsst aliq_cofinsst aliq_vl_cofinsst qtd_trib_cofinsst "
         "vl_cofinsst bc_issqn aliq_issqn vl_issqn cod_mun_issqn cod_servico bc_ii vl_desp_aduana "
         "vl_iof_ii vl_ii tipo id_tes id_st id_estlocal volumes inf_adicionais bc_icms_antecipado "
         "vl_icms_antecipado gerar_estoque"},
        {"gestao.nftributo",
         "id_nftributo id_empresa id_nf cfop id_tes id_st tributo vl_contabil vl_bc aliquota "
         "vl_imposto vl_isentos vl_outros"},
        {"gestao.st",
         "id_st id_empresa codigo descricao tp_operacao ativa cst_ipi classe_enq_ipi "
         "codigo_enq_ipi tp_calc_ipi aliq_ipi lancar_ipi calc_pis cst_pis tp_calc_pis aliq_pis "
         "tp_calc_pisst aliq_pisst calc_cofins cst_cofins tp_calc_cofins aliq_cofins "
         "tp_calc_cofinsst aliq_cofinsst taxa_bc_issqn aliq_issqn base_csll aliq_csll base_irpj "
         "aliq_irpj ecf_cod_st ecf_st ecf_aliquota"},
        {"gestao.sticms",
         "id_st uf cst_icms modal_bc_icms perc_red_bc_icms perc_bc_icms aliq_icms modal_bc_icmsst "
         "aliq_icmsst perc_red_bc_icmsst perc_marg_vl_icmsst somar_icmsst_nf cod_mensagemnf1 "
         "cod_mensagemnf2 lancar_icms"},
        {"gestao.os",
         "id_os id_empresa numero id_cliente dt_chamada dt_agendamento id_tipo situacao id_produto "
         "placa_veic num_serie dt_compra num_nf id_loja id_reclamacao def_constatado providencias "
         "id_tecnico dt_fechamento vl_maobra vl_pecas deslocamento total observacao id_prestadora "
         "descont emitir_controle nr_venda prod_descri prod_modelo defeito_recl cod_formapag descp "
         "descv km_veic obs_compl_defeitos hora_tecnico id_fornecedor data_fornecedor "
         "vl_fornecedor obs_garantia acessorio taxa_com_prod taxa_com_serv"},
        {"gestao.osdet",
         "id_empresa numero_os id_produto id_ocorrencia situacao quantid vl_unit deslocamento "
         "observacao lancar_control id_osreq"},
        {"tavolen.colaborador",
         "id_colaborador id_empresa codigo nome salario encargos outros dt_cadastro dt_baixa "
         "apelido"},
        {"gestao.lanctos",
         "id id_empresa banco dt_lancto dt_movto numero valor tipo saldo id_natureza complemento "
         "compensado id_lancto_vinculado origem ap_res_considerar"},
        {"gestao.estmovto", "id_empresa cod_tes origem_prefixo origem_id"},
        {"gestao.empresa",
         "id_empresa id_matriz integrado_siscon nome fantasia cnpj ie im id_municipio numero_nf "
         "serie_nf"},
        {"gestao.municipio", "id_municipio codigo nome estado"},
        {"gestao.estado", "sigla nome"},
        {"gestao.ccusto", "id_empresa codigo classificacao descricao"},
        {"tavolen.tavolenp", "versao_bd id_empresa atualiza_pedidos cidade uf numero_nf serie_nf"},
        {"tavolen.cfgsistema", "opcao valor"},
        {"tavolen.log", "data_hora estacao login tipo evento"},
        {"tavolen.clientes", "id_cliente"},
        {"tavolen.pedidos", "id_empresa transp redesp"},
        {"tavolen.peditens", "preco_com_ipi"},
        {"tavolen.servico", "id_servico origem id_os id_empresa ordem"},
        {"tavolen.tes", "id_tes codigo"},
        {"tavolen.nfimp",
         "id_nfimp id_empresa id_nf cfop id_tes id_st imposto vl_contabil vl_bc aliquota "
         "vl_imposto vl_isentos vl_outros"},
    };
    // Each entry has the form "schema.table column", the same form the check below builds from a
    // pair.
    std::set<std::string> present;
    for (const auto& row : db().query("SELECT table_schema || '.' || table_name || ' ' || "
                                      "column_name FROM information_schema.columns WHERE "
                                      "table_schema IN ('gestao', 'tavolen')")
                               .rows) {
        present.insert(*row[0]);
    }
    for (const auto& [table, columns] : tables) {
        for (const std::string& column : words(columns)) {
            // Each missing column fails on its own with its name, so one run lists every column
            // that is absent.
            EXPECT_TRUE(present.count(table + " " + column)) << table << "." << column;
        }
    }
}

// The columns the first steps copy legacy fields into: DECIMAL(n bytes, p places) is
// numeric(2n-1, p), STRING(n) varchar(n), CSTRING(n) varchar(n-1), BYTE smallint, LONG integer,
// DATE and date numbers date, time numbers time.
TEST_F(Schema, ColumnTypesHoldTheLegacyFields) {
    struct Row {
        const char* table;
        const char* column;
        const char* type;
    };
    // Following the mapping above, a 4-byte DECIMAL with 2 places would be numeric(7,2) and a
    // 7-byte one with 4 places numeric(13,4); the names are as format_type spells them, so varchar
    // appears as character varying.
    const std::vector<Row> rows = {
        {"gestao.grupo", "id_grupo", "integer"},
        {"gestao.grupo", "codigo", "integer"},
        {"gestao.grupo", "nome", "character varying(40)"},
        {"gestao.grupo", "tipo", "smallint"},
        {"gestao.grupo", "estmi", "integer"},
        {"gestao.grupo", "estma", "integer"},
        {"gestao.grupo", "estpe", "integer"},
        {"gestao.grupo", "nao_imp_pauta", "smallint"},
        {"gestao.grupo", "desc_padrao", "numeric(7,2)"},
        {"gestao.grupo", "desc_max", "numeric(7,2)"},
        {"gestao.grupo", "sobre_preco", "numeric(7,2)"},
        {"gestao.grupo", "int_sar", "smallint"},
        {"gestao.grupo", "resultado", "smallint"},
        {"gestao.grupo", "id_natureza", "integer"},
        {"gestao.grupo", "vip", "smallint"},
        {"gestao.grupo", "subgrupo_acessorios", "character varying(1)"},
        {"gestao.grupo", "mascara_referencia", "character varying(20)"},
        {"gestao.grupo", "cod_vendedor", "integer"},
        {"gestao.grupo", "taxa_comissao", "numeric(5,2)"},
        {"gestao.vendedor", "id_vendedor", "integer"},
        {"gestao.vendedor", "codigo", "integer"},
        {"gestao.vendedor", "ativo", "smallint"},
        {"gestao.vendedor", "tipo", "smallint"},
        {"gestao.vendedor", "nome", "character varying(40)"},
        {"gestao.vendedor", "ender", "character varying(40)"},
        {"gestao.vendedor", "bairro", "character varying(25)"},
        {"gestao.vendedor", "id_municipio", "integer"},
        {"gestao.vendedor", "cep", "character varying(9)"},
        {"gestao.vendedor", "ie", "character varying(20)"},
        {"gestao.vendedor", "cnpj_cpf", "character varying(18)"},
        {"gestao.vendedor", "contato", "character varying(20)"},
        {"gestao.vendedor", "fone", "character varying(30)"},
        {"gestao.vendedor", "fax", "character varying(15)"},
        {"gestao.vendedor", "celular", "character varying(15)"},
        {"gestao.vendedor", "e_mail", "character varying(40)"},
        {"gestao.vendedor", "data", "date"},
        {"gestao.vendedor", "id_tipo", "integer"},
        {"gestao.vendedor", "login", "character varying(12)"},
        {"gestao.vendedor", "origem_com", "smallint"},
        {"gestao.vendedor", "taxa_com", "numeric(11,2)"},
        {"gestao.vendedor", "taxa_com2", "numeric(11,2)"},
        {"gestao.vendedor", "forma_pag", "character varying(1)"},
        {"gestao.vendedor", "dt_nascimento", "date"},
        {"gestao.vendedor", "dados_adicionais", "character varying(999)"},
        {"gestao.vendedor", "exp_sar", "smallint"},
        {"gestao.vendedor", "cod_supervisor", "integer"},
        {"gestao.vendedor", "taxa_com_super", "numeric(7,2)"},
        {"gestao.vendedor", "forma_pag_super", "character varying(1)"},
        {"gestao.socios", "id_cliente", "integer"},
        {"gestao.socios", "nome", "character varying(40)"},
        {"gestao.socios", "cpf", "character varying(20)"},
        {"gestao.socios", "naciona", "character varying(20)"},
        {"gestao.socios", "ma_entrada", "date"},
        {"gestao.socios", "vl_quotas", "numeric(15,2)"},
        {"gestao.socios", "funcao", "character varying(20)"},
        {"gestao.formapag", "id_formapag", "integer"},
        {"gestao.formapag", "codigo", "integer"},
        {"gestao.formapag", "descr", "character varying(30)"},
        {"gestao.formapag", "desco", "numeric(7,2)"},
        {"gestao.formapag", "acresc", "numeric(7,2)"},
        {"gestao.formapag", "numparc", "smallint"},
        {"gestao.formapag", "frete", "smallint"},
        {"gestao.formapag", "ipi", "smallint"},
        {"gestao.formapag", "arred", "double precision"},
        {"gestao.formapag", "cobr_ban", "smallint"},
        {"gestao.formapag", "integrar_sar", "smallint"},
        {"gestao.formapag", "lancar_fila_cf", "smallint"},
        {"gestao.formapag", "ativa", "smallint"},
        {"gestao.formapag", "id_carteira", "integer"},
        {"gestao.formapag", "id_portador", "integer"},
        {"gestao.formapag", "forma_pagto_normal", "smallint"},
        {"gestao.formapag", "tipo_correntista", "integer"},
        {"gestao.formapag", "icms_ant", "smallint"},
        {"gestao.formapag", "dias_icms_ant", "smallint"},
        {"gestao.prazopag", "id_formapag", "integer"},
        {"gestao.prazopag", "numparc", "smallint"},
        {"gestao.prazopag", "prazo", "integer"},
        {"gestao.prazopag", "porpag", "numeric(9,2)"},
        {"gestao.pauta", "id_pauta", "integer"},
        {"gestao.pauta", "codigo", "integer"},
        {"gestao.pauta", "num_pauta", "character varying(10)"},
        {"gestao.pauta", "dt_cadast", "date"},
        {"gestao.pauta", "descricao", "character varying(30)"},
        {"gestao.pauta", "ativo", "smallint"},
        {"gestao.pauta", "perc_acresc1", "numeric(11,2)"},
        {"gestao.pauta", "perc_comiss1", "numeric(11,2)"},
        {"gestao.pauta", "bloquear_preco", "smallint"},
        {"gestao.pauta", "dt_ini", "date"},
        {"gestao.pauta", "dt_fim", "date"},
        {"gestao.pauxpro", "id_pauta", "integer"},
        {"gestao.pauxpro", "id_prod", "integer"},
        {"gestao.pauxpro", "preco1", "numeric(13,4)"},
        {"gestao.pauxpro", "preco2", "numeric(13,4)"},
        {"gestao.pauxpro", "preco3", "numeric(13,4)"},
        {"gestao.pauxpro", "cst_rep", "numeric(13,4)"},
        {"gestao.pauxpro", "margem1", "numeric(11,4)"},
        {"gestao.pauxpro", "margem2", "numeric(11,4)"},
        {"gestao.carga", "id_carga", "integer"},
        {"gestao.carga", "data", "date"},
        {"gestao.carga", "desti", "character varying(40)"},
        {"gestao.carga", "id_transportador", "integer"},
        {"gestao.carga", "cstfrete", "numeric(13,2)"},
        {"gestao.carga", "prsaida", "date"},
        {"gestao.carga", "obs", "character varying(499)"},
        {"gestao.carga", "situacao", "character varying(1)"},
        {"gestao.carga", "id_veiculo", "integer"},
        {"gestao.carga", "tipo_calculo", "character varying(1)"},
        {"gestao.carga", "qtd_calculo", "numeric(9,2)"},
        {"gestao.carga", "valor_calculo", "numeric(9,2)"},
        {"gestao.carga", "total_calculo", "numeric(9,2)"},
    };
    for (const Row& row : rows) {
        // The '...'::regclass cast resolves the schema-qualified table name; format_type with the
        // type modifier gives lengths and scales such as numeric(7,2). A misspelled column finds
        // no row, so the comparison fails with the table and column in the message.
        EXPECT_EQ(value(std::string("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                                    "WHERE attrelid = '") +
                        row.table + "'::regclass AND attname = '" + row.column + "'"),
                  row.type)
            << row.table << "." << row.column;
    }
}

// The sequences the conversion resets: each is the serial key's own, and the reset statement
// works on an empty table (MAX is NULL: nothing changes) and on a filled one.
TEST_F(Schema, EverySequenceTheStepsResetBelongsToItsKey) {
    struct Row {
        const char* sequence;
        const char* table;
        const char* key;
    };
    const std::vector<Row> rows = {
        {"gestao.grupo_id_grupo_seq", "gestao.grupo", "id_grupo"},
        {"gestao.vendedor_id_vendedor_seq", "gestao.vendedor", "id_vendedor"},
        {"gestao.socios_id_socio_seq", "gestao.socios", "id_socio"},
        {"gestao.formapag_id_formapag_seq", "gestao.formapag", "id_formapag"},
        {"gestao.prazopag_id_prazopag_seq", "gestao.prazopag", "id_prazopag"},
        {"gestao.pauta_id_pauta_seq", "gestao.pauta", "id_pauta"},
        {"gestao.pauxpro_id_pauxpro_seq", "gestao.pauxpro", "id_pauxpro"},
        {"gestao.carga_id_carga_seq", "gestao.carga", "id_carga"},
        {"gestao.nf_id_nf_seq", "gestao.nf", "id_nf"},
        {"gestao.nfendereco_id_nfendereco_seq", "gestao.nfendereco", "id_nfendereco"},
        {"gestao.nfdet_id_nfdet_seq", "gestao.nfdet", "id_nfdet"},
        {"gestao.nftributo_id_nftributo_seq", "gestao.nftributo", "id_nftributo"},
        {"gestao.st_id_st_seq", "gestao.st", "id_st"},
        {"gestao.os_id_os_seq", "gestao.os", "id_os"},
        {"gestao.osdet_id_osdet_seq", "gestao.osdet", "id_osdet"},
        {"gestao.lanctos_id_seq", "gestao.lanctos", "id"},
        {"tavolen.colaborador_id_colaborador_seq", "tavolen.colaborador", "id_colaborador"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sequence);
        // pg_get_serial_sequence returns the schema-qualified sequence owned by that column, so a
        // sequence with the right name that is not the key's own would not match.
        EXPECT_EQ(value(std::string("SELECT pg_get_serial_sequence('") + row.table + "', '" +
                        row.key + "')"),
                  row.sequence);
        // The reset as the steps send it, with is_called true, so the next nextval gives MAX plus
        // one.
        const std::string reset = std::string("SELECT setval('") + row.sequence +
                                  "', (SELECT MAX(" + row.key + ") FROM " + row.table + "), true);";
        platform::sql::Status status;
        // The status is passed so that a failing reset, on an empty table or a filled one, is
        // reported rather than read as an empty value.
        db().QUERYSQL(reset, &status);
        EXPECT_TRUE(status.ok) << status.message;
    }
    // The id is given explicitly, so the sequence itself is not advanced by this insert.
    exec("INSERT INTO gestao.grupo (id_grupo, id_empresa) VALUES (10005, 1)");
    // setval returns the value it set, 10005, and because is_called is true, nextval then
    // continues at 10006.
    EXPECT_EQ(value("SELECT setval('gestao.grupo_id_grupo_seq', (SELECT MAX(id_grupo) FROM "
                    "gestao.grupo), true);"),
              "10005");
    EXPECT_EQ(value("SELECT nextval('gestao.grupo_id_grupo_seq')"), "10006");
}

TEST_F(Schema, ToAsciiComparesWithoutAccentsOnUtf8) {
    // Checked first, because the rest of the test is only meaningful on a UTF8 database.
    ASSERT_EQ(value("SELECT current_setting('server_encoding')"), "UTF8");
    EXPECT_EQ(value("SELECT upper(to_ascii('São José')) = upper(to_ascii('SAO JOSE'))"), "t");
    // Compared as exact text: each accented letter becomes its plain letter, one for one, and
    // commas and blanks stay as they are.
    EXPECT_EQ(value("SELECT to_ascii('Açaí, Ñandú, Hé')"), "Acai, Nandu, He");
    exec(
        "INSERT INTO gestao.municipio (id_municipio, codigo, nome, estado) VALUES "
        "(8, 4216602, 'São José', 'SC'), (9, 3549904, 'São José dos Campos', 'SP')");
    // The lookups as the conversion sends them: the whole blank-padded 30-character city field
    // as a TXTSQL literal, with the state; and a clipped name in plain quotes, without it.
    const std::vector<std::pair<std::string, std::string>> lookups = {
        {"SAO JOSE                      ", "SC"},
        {"sao josé", "SC"},
        {"São José", "SC"},
    };
    // All three forms must find id 8, so trailing blanks, case and accents must not change the
    // match as these statements send it.
    for (const auto& [city, state] : lookups) {
        EXPECT_EQ(value("SELECT id_municipio FROM gestao.municipio WHERE upper(to_ascii(nome))="
                        "upper(to_ascii(" +
                        platform::sql::TXTSQL(city) + ")) AND estado='" + state + "';"),
                  "8")
            << city;
    }
    // The only SP city is "São José dos Campos", so the name alone does not match there and no row
    // comes back.
    EXPECT_EQ(value("SELECT id_municipio FROM gestao.municipio WHERE upper(to_ascii(nome))="
                    "upper(to_ascii(" +
                    platform::sql::TXTSQL("SAO JOSE") + ")) AND estado='SP';"),
              "")
        << "the state counts";
    // Without a state the full name is enough to tell the two cities apart.
    EXPECT_EQ(value("SELECT id_municipio FROM gestao.municipio WHERE upper(to_ascii(nome)) = "
                    "upper(to_ascii('Sao Jose dos Campos'))"),
              "9");
}

// A note of company 1 with one item that moves stock.
class StockAndValidation : public Schema {
  protected:
    // The id is also used as the note number, and the note is valid by every rule the validation
    // test checks: issued status 'E', type 'S' and an issue date.
    void insertNote(int id) {
        exec(
            "INSERT INTO gestao.nf (id_nf, id_empresa, status, tp_docto, dt_emissao, numero) "
            "VALUES (" +
            std::to_string(id) + ", 1, 'E', 'S', DATE '2024-03-01', '" + std::to_string(id) + "')");
    }
    // One item of quantity 3 at 1.5 with gerar_estoque 'S', valid by the item rules the validation
    // test checks.
    void insertItem(int note, int item) {
        exec(
            "INSERT INTO gestao.nfdet (id_nfdet, id_nf, num_item, cod_produto, cfop, "
            "qtd_comercial, vl_unit_comercial, gerar_estoque) VALUES (" +
            std::to_string(item) + ", " + std::to_string(note) +
            ", 1, '000042', 5102, 3, 1.5, 'S')");
    }
    int movements() { return count("SELECT count(*) FROM gestao.estmovto"); }
};

// Inside an open transaction, so the first count shows what the item's trigger writes before
// COMMIT.
TEST_F(StockAndValidation, ItemOfANoteBecomesAStockMovement) {
    exec("BEGIN");
    insertNote(1);
    insertItem(1, 11);
    EXPECT_EQ(movements(), 1) << "the item's own trigger writes at once";
    exec("COMMIT");
    // The movement's type, product and quantity come from the item, shown with three places; its
    // origin is "NF" with the note id 1 and item id 11; its company and date are the note's.
    EXPECT_EQ(value("SELECT tipo || ' ' || cod_produto || ' ' || quantidade || ' ' || "
                    "origem_prefixo || ' ' || origem_id || ' ' || origem_item || ' ' || "
                    "id_empresa || ' ' || dt_movto FROM gestao.estmovto"),
              "S 000042 3.000 NF 1 11 1 2024-03-01");
    // Setting the note's status to 'C' afterwards leaves no movement in the table.
    exec("UPDATE gestao.nf SET status = 'C' WHERE id_nf = 1");
    EXPECT_EQ(movements(), 0) << "a cancelled note moves no stock";
}

// Each stock trigger works alone, and a disabled one does nothing.
TEST_F(StockAndValidation, EachStockTriggerWritesUntilDisabled) {
    // Counts with one of the two stock triggers off. With the note's trigger off, the item's
    // trigger writes its row at once; with the item's trigger off, the note's trigger writes it
    // only when the transaction commits.
    struct Case {
        const char* disable;  // ALTER TABLE ... DISABLE TRIGGER ...
        int beforeCommit;
        int afterCommit;
    };
    const std::vector<Case> cases = {
        {"ALTER TABLE gestao.nf DISABLE TRIGGER gera_estmovto_nf", 1, 1},
        {"ALTER TABLE gestao.nfdet DISABLE TRIGGER gera_estmovto_nfdet", 0, 1},
    };
    // Each case uses new ids, note 1 with item 10 and then note 2 with item 20, so the second does
    // not collide with the first.
    int note = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disable);
        ++note;
        // Emptied so the counts belong to this case alone.
        exec("DELETE FROM gestao.estmovto");
        exec(c.disable);
        exec("BEGIN");
        insertNote(note);
        insertItem(note, note * 10);
        EXPECT_EQ(movements(), c.beforeCommit);
        exec("COMMIT");
        EXPECT_EQ(movements(), c.afterCommit);
        // Both are switched on again so the next case starts with both triggers on; enabling a
        // trigger that is already on changes nothing.
        exec("ALTER TABLE gestao.nf ENABLE TRIGGER gera_estmovto_nf");
        exec("ALTER TABLE gestao.nfdet ENABLE TRIGGER gera_estmovto_nfdet");
    }
}

// The conversion's own sequence: triggers off right after BEGIN, rows written, triggers on again
// before COMMIT. Rows that break today's rules are accepted and no stock moves.
TEST_F(StockAndValidation, SwitchedOffInsideTheTransactionNothingFires) {
    // Each entry is the table, then " TRIGGER " and the trigger name, so the loops below can build
    // both ALTER statements from it.
    const std::vector<std::string> triggers = {
        "gestao.nfendereco TRIGGER valida_nfendereco", "gestao.nf TRIGGER gera_estmovto_nf",
        "gestao.nfdet TRIGGER gera_estmovto_nfdet", "gestao.nfdet TRIGGER valida_nfdet",
        "gestao.nf TRIGGER valida_nf"};
    exec("BEGIN");
    for (const std::string& t : triggers) {
        // Splits at the first blank: "gestao.nf TRIGGER valida_nf" gives "ALTER TABLE gestao.nf
        // DISABLE TRIGGER valida_nf;".
        std::string table = t.substr(0, t.find(' '));
        exec("ALTER TABLE " + table + " DISABLE" + t.substr(t.find(' ')) + ";");
    }
    // These rows break the same kinds of rule the validation test shows refused: status 'P', a
    // blank document type and no issue date; an item with cfop, quantity and price of 0; an
    // address with CEP 0.
    exec(
        "INSERT INTO gestao.nf (id_nf, id_empresa, status, tp_docto, numero) "
        "VALUES (5, 1, 'P', ' ', '5')");
    exec(
        "INSERT INTO gestao.nfdet (id_nfdet, id_nf, cfop, qtd_comercial, vl_unit_comercial, "
        "gerar_estoque) VALUES (50, 5, 0, 0, 0, 'S')");
    exec(
        "INSERT INTO gestao.nfendereco (id_nfendereco, id_nf, tipo, uf, cep) "
        "VALUES (5, 5, 'D', 'SC', 0)");
    for (const std::string& t : triggers) {
        std::string table = t.substr(0, t.find(' '));
        exec("ALTER TABLE " + table + " ENABLE" + t.substr(t.find(' ')) + ";");
    }
    // The triggers are on again at COMMIT, yet the rows written while they were off cause no
    // movement and are not refused.
    exec("COMMIT");
    EXPECT_EQ(movements(), 0);
    EXPECT_EQ(count("SELECT count(*) FROM gestao.nfdet"), 1);
    // Counts disabled triggers in the whole database, not only these five.
    EXPECT_EQ(count("SELECT count(*) FROM pg_trigger WHERE tgenabled = 'D'"), 0)
        << "all switched on again";
}

TEST_F(StockAndValidation, ValidationTriggersRejectInvalidRowsUntilDisabled) {
    // A valid note with id 1, so the item and address rows below have an existing note to refer
    // to.
    insertNote(1);
    struct Case {
        const char* table;
        const char* trigger;
        const char* insert;
    };
    // Each row breaks one rule: a blank document type, no issue date, status 'X', item quantity 0,
    // item cfop 0, state 'XX', CEP 0.
    const std::vector<Case> cases = {
        {"gestao.nf", "valida_nf",
         "INSERT INTO gestao.nf (id_nf, id_empresa, status, tp_docto, dt_emissao, numero) "
         "VALUES (2, 1, 'E', ' ', DATE '2024-03-01', '2')"},
        {"gestao.nf", "valida_nf",
         "INSERT INTO gestao.nf (id_nf, id_empresa, status, tp_docto, numero) "
         "VALUES (2, 1, 'E', 'S', '2')"},
        {"gestao.nf", "valida_nf",
         "INSERT INTO gestao.nf (id_nf, id_empresa, status, tp_docto, dt_emissao, numero) "
         "VALUES (2, 1, 'X', 'S', DATE '2024-03-01', '2')"},
        {"gestao.nfdet", "valida_nfdet",
         "INSERT INTO gestao.nfdet (id_nfdet, id_nf, cfop, qtd_comercial, vl_unit_comercial) "
         "VALUES (2, 1, 5102, 0, 1)"},
        {"gestao.nfdet", "valida_nfdet",
         "INSERT INTO gestao.nfdet (id_nfdet, id_nf, cfop, qtd_comercial, vl_unit_comercial) "
         "VALUES (2, 1, 0, 1, 1)"},
        {"gestao.nfendereco", "valida_nfendereco",
         "INSERT INTO gestao.nfendereco (id_nfendereco, id_nf, tipo, uf, cep) "
         "VALUES (2, 1, 'D', 'XX', 88000000)"},
        {"gestao.nfendereco", "valida_nfendereco",
         "INSERT INTO gestao.nfendereco (id_nfendereco, id_nf, tipo, uf, cep) "
         "VALUES (2, 1, 'D', 'SC', 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.insert);
        // Outside a transaction the row is refused with a check violation while its trigger is on.
        expectRefused(c.insert, "23514");
        // With its trigger off the same row is accepted; ROLLBACK then undoes both the row and the
        // DISABLE, since ALTER TABLE takes part in the transaction, so the next case finds the
        // trigger on and id 2 free again.
        exec("BEGIN");
        exec(std::string("ALTER TABLE ") + c.table + " DISABLE TRIGGER " + c.trigger);
        exec(c.insert);
        exec("ROLLBACK");
    }
    // With every trigger on again, a valid address and a valid item are still accepted.
    exec(
        "INSERT INTO gestao.nfendereco (id_nfendereco, id_nf, tipo, uf, cep) "
        "VALUES (1, 1, 'D', 'SC', 88000000)");
    insertItem(1, 10);
}

// fk_lanctos_vinculado and key_servico_os are dropped and added back by the conversion with
// the statements below; both must exist under those names and accept the round trip.
TEST_F(Schema, ConstraintsTheStepsDropAndAddBack) {
    // condeferred true means the key is checked only at the end of a transaction (INITIALLY
    // DEFERRED).
    EXPECT_EQ(value("SELECT condeferred FROM pg_constraint WHERE conname = "
                    "'fk_lanctos_vinculado'"),
              "t");
    // Run outside a transaction, the deferred check happens as the statement commits, so a link to
    // the missing id 99 is still refused.
    expectRefused(
        "INSERT INTO gestao.lanctos (id, id_empresa, valor, id_lancto_vinculado) "
        "VALUES (1, 1, 5, 99)",
        "23503");
    // The drop, the changes and the re-add run in one transaction, in the conversion's order.
    exec("BEGIN");
    exec("ALTER TABLE gestao.lanctos DROP CONSTRAINT fk_lanctos_vinculado;");
    // With the key dropped, 20010 may name 20004 before that row exists; 20011 names 0 and 20012
    // the missing 20099.
    exec(
        "INSERT INTO gestao.lanctos (id, id_empresa, valor, id_lancto_vinculado) VALUES "
        "(20010, 1, 5, 20004), (20011, 1, 5, 0), (20012, 1, 5, 20099), (20004, 1, 5, NULL)");
    // A link of 0 means no link and becomes NULL.
    exec("UPDATE gestao.lanctos SET id_lancto_vinculado=NULL WHERE id_lancto_vinculado=0;");
    // The left join finds links whose target row does not exist (20012 to 20099) and clears them;
    // 20010 keeps its link because 20004 now exists.
    exec(
        "UPDATE gestao.lanctos SET id_lancto_vinculado=NULL  WHERE id IN    (SELECT a.id      "
        "FROM gestao.lanctos A      LEFT OUTER JOIN gestao.lanctos B ON "
        "(a.id_lancto_vinculado=b.id)      WHERE a.id_lancto_vinculado IS NOT NULL AND b.id "
        "IS NULL); ");
    // Adding the key back checks the rows already there, so it only succeeds after both updates.
    exec(
        "ALTER TABLE gestao.lanctos  ADD CONSTRAINT fk_lanctos_vinculado FOREIGN KEY "
        "(id_lancto_vinculado)  REFERENCES gestao.lanctos (id) INITIALLY DEFERRED;");
    exec("COMMIT");
    EXPECT_EQ(value("SELECT string_agg(id || '>' || coalesce(id_lancto_vinculado::text, '-'), "
                    "' ' ORDER BY id) FROM gestao.lanctos"),
              "20004>- 20010>20004 20011>- 20012>-");

    // Service lines of order number 1520 come to name the order's id; the subquery's "order
    // by ordem" is the service line's column (gestao.os has none).
    exec("INSERT INTO gestao.os (id_os, id_empresa, numero) VALUES (300, 1, 1520)");
    // Before the conversion, id_os holds the order number, 1520, not the order's id.
    exec(
        "INSERT INTO tavolen.servico (id_empresa, origem, id_os, ordem) VALUES "
        "(1, 'O', 1520, 1), (1, 'O', 1520, 2)");
    // A second line with the same id_os and ordem is refused by key_servico_os.
    expectRefused(
        "INSERT INTO tavolen.servico (id_empresa, origem, id_os, ordem) VALUES "
        "(1, 'O', 1520, 1)",
        "23505");
    exec("BEGIN");
    exec("ALTER TABLE tavolen.servico DROP CONSTRAINT key_servico_os;");
    // For each line whose id_os equals a number of an order of the same company, id_os becomes
    // that order's id: here 1520 becomes 300 on both lines.
    exec(
        "UPDATE tavolen.servico SET id_os=(select id_os from gestao.os where "
        "numero=tavolen.servico.id_os and id_empresa=tavolen.servico.id_empresa order by ordem) "
        "where id_os=(select numero from gestao.os where numero=tavolen.servico.id_os and "
        "id_empresa=tavolen.servico.id_empresa order by ordem);");
    // Added back after the update, so the pair check runs on the new ids.
    exec("ALTER TABLE tavolen.servico ADD CONSTRAINT key_servico_os UNIQUE(id_os, ordem);");
    exec("COMMIT");
    EXPECT_EQ(value("SELECT string_agg(id_os || '/' || ordem, ' ' ORDER BY ordem) FROM "
                    "tavolen.servico"),
              "300/1 300/2");
}

}  // namespace
