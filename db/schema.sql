-- The application database: schemas gestao and tavolen with every table, sequence, trigger and
-- constraint the program reads or writes (the conversion targets of the legacy data, the shared
-- library's tables, the system parameter record, options and log). Schema wardex belongs to the
-- security import tool, the temporary table secao to each session; neither is made here.
-- Idempotent: running it on an existing database creates what is missing and replaces the
-- functions and triggers, never data. Table-by-table notes: docs/database.md.

SET client_min_messages = warning;  -- no notice for each object that exists already

CREATE SCHEMA IF NOT EXISTS gestao;
CREATE SCHEMA IF NOT EXISTS tavolen;
CREATE SCHEMA IF NOT EXISTS compat;

-- ---------------------------------------------------------------------------------------------
-- to_ascii on UTF8 databases.
--
-- The municipality lookups compare upper(to_ascii(nome)) = upper(to_ascii('...')). The server's
-- own pg_catalog.to_ascii(text) converts only from single-byte encodings and fails on UTF8 with
-- "encoding conversion from UTF8 to ASCII not supported". compat.to_ascii(text) does the same
-- job with the unaccent dictionary, and drops trailing blanks: the names compared come from
-- blank-padded legacy fields (a 30-character city name is sent whole), and no stored name ends
-- in a blank that matters. An unqualified call finds it only when compat stands before
-- pg_catalog in the search_path (pg_catalog is searched first unless named), so the role that
-- runs this script and, when that role owns it, this database get the path below. The role
-- setting is what survives copying this database as a template (database settings are not
-- copied); the SET makes the running session use it at once.
-- ---------------------------------------------------------------------------------------------
DO $$
DECLARE
    ext_schema name;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'unaccent') THEN
        CREATE EXTENSION unaccent SCHEMA compat;
    END IF;
    SELECT n.nspname INTO ext_schema
      FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace
     WHERE e.extname = 'unaccent';
    EXECUTE format($f$
        CREATE OR REPLACE FUNCTION compat.to_ascii(text) RETURNS text
            LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
            AS $body$ SELECT rtrim(%I.unaccent(%L::regdictionary, $1), ' ') $body$
        $f$, ext_schema, ext_schema || '.unaccent');
END
$$;

-- Written only when not set yet: concurrent writers of one role's settings may fail.
DO $$
DECLARE
    wanted constant text := 'search_path="$user", public, compat, pg_catalog';
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_db_role_setting
                    WHERE setrole = (SELECT oid FROM pg_roles WHERE rolname = current_user)
                      AND setdatabase = 0 AND wanted = ANY (setconfig)) THEN
        ALTER ROLE CURRENT_USER SET search_path = "$user", public, compat, pg_catalog;
    END IF;
    IF (SELECT pg_has_role(current_user, datdba, 'USAGE')
          FROM pg_database WHERE datname = current_database())
       AND NOT EXISTS (SELECT 1 FROM pg_db_role_setting
                        WHERE setrole = 0 AND wanted = ANY (setconfig)
                          AND setdatabase = (SELECT oid FROM pg_database
                                              WHERE datname = current_database())) THEN
        EXECUTE format('ALTER DATABASE %I SET search_path = "$user", public, compat, pg_catalog',
                       current_database());
    END IF;
END
$$;
SET search_path = "$user", public, compat, pg_catalog;
DO $$
BEGIN
    IF (SELECT pg_has_role(current_user, datdba, 'USAGE')
          FROM pg_database WHERE datname = current_database()) THEN
        EXECUTE format('ALTER DATABASE %I SET search_path = "$user", public, compat, pg_catalog',
                       current_database());
    END IF;
END
$$;
SET search_path = "$user", public, compat, pg_catalog;

-- ---------------------------------------------------------------------------------------------
-- Reference data: states, municipalities, companies.
-- ---------------------------------------------------------------------------------------------
CREATE TABLE IF NOT EXISTS gestao.estado (
    sigla varchar(2) PRIMARY KEY,
    nome varchar(30) NOT NULL,
    codigo smallint
);

INSERT INTO gestao.estado (sigla, nome, codigo) VALUES
    ('AC', 'Acre', 12), ('AL', 'Alagoas', 27), ('AP', 'Amapá', 16), ('AM', 'Amazonas', 13),
    ('BA', 'Bahia', 29), ('CE', 'Ceará', 23), ('DF', 'Distrito Federal', 53),
    ('ES', 'Espírito Santo', 32), ('GO', 'Goiás', 52), ('MA', 'Maranhão', 21),
    ('MT', 'Mato Grosso', 51), ('MS', 'Mato Grosso do Sul', 50), ('MG', 'Minas Gerais', 31),
    ('PA', 'Pará', 15), ('PB', 'Paraíba', 25), ('PR', 'Paraná', 41), ('PE', 'Pernambuco', 26),
    ('PI', 'Piauí', 22), ('RJ', 'Rio de Janeiro', 33), ('RN', 'Rio Grande do Norte', 24),
    ('RS', 'Rio Grande do Sul', 43), ('RO', 'Rondônia', 11), ('RR', 'Roraima', 14),
    ('SC', 'Santa Catarina', 42), ('SP', 'São Paulo', 35), ('SE', 'Sergipe', 28),
    ('TO', 'Tocantins', 17), ('EX', 'Exterior', 99)
ON CONFLICT (sigla) DO NOTHING;

-- $municipio of the shared library.
CREATE TABLE IF NOT EXISTS gestao.municipio (
    id_municipio serial PRIMARY KEY,
    codigo integer DEFAULT 0,          -- the municipality code written into the notes
    nome varchar(60) DEFAULT '',
    estado varchar(2) DEFAULT ''
);

-- $empresa of the shared library.
CREATE TABLE IF NOT EXISTS gestao.empresa (
    id_empresa integer PRIMARY KEY,
    id_matriz integer DEFAULT 0,       -- head office (also the accounting company)
    nome varchar(60) DEFAULT '',       -- legal name
    fantasia varchar(30) DEFAULT '',   -- trade name
    cnpj varchar(18) DEFAULT '',
    ie varchar(15) DEFAULT '',         -- state registration
    im varchar(15) DEFAULT '',         -- municipal registration
    id_municipio integer DEFAULT 0,
    integrado_siscon varchar(1) DEFAULT 'N',
    numero_nf integer DEFAULT 0,       -- last note number
    serie_nf varchar(2) DEFAULT ''     -- note series
);

-- ---------------------------------------------------------------------------------------------
-- System: parameter record, options, application log.
-- ---------------------------------------------------------------------------------------------

-- $tavolenp: the one-record system parameter file.
CREATE TABLE IF NOT EXISTS tavolen.tavolenp (
    id_tavolenp serial PRIMARY KEY,
    versao_bd integer DEFAULT 0,           -- data version: the last version step applied
    atualiza_pedidos smallint DEFAULT 0,   -- 1: the automatic order update is enabled
    cidade varchar(30) DEFAULT '',
    uf varchar(2) DEFAULT '',
    numero_nf integer DEFAULT 0,           -- last note number
    serie_nf varchar(2) DEFAULT '',        -- note series
    id_empresa integer DEFAULT 0
);

-- The conversion steps that committed, one row per commit, written in the step's own
-- transaction: `tavolen migrate --step` and the version update read it before running a step
-- again, and `tavolen migrate --check` lists it.
CREATE TABLE IF NOT EXISTS tavolen.conversao_etapa (
    id serial PRIMARY KEY,
    codigo integer NOT NULL,                        -- the step's code (version number)
    aplicada_em timestamptz NOT NULL DEFAULT now(), -- when it committed
    id_empresa integer NOT NULL,                    -- the company it converted for
    registros bigint NOT NULL DEFAULT 0,            -- legacy records read
    linhas bigint NOT NULL DEFAULT 0,               -- rows written
    ignorados bigint NOT NULL DEFAULT 0,            -- records a check left out
    legado_pendente boolean NOT NULL DEFAULT false, -- a legacy file it changes may not have
                                                    -- committed yet: the next run completes it
    deslocamento bigint NOT NULL DEFAULT 0          -- the id offset it used (to complete it)
);
CREATE INDEX IF NOT EXISTS conversao_etapa_codigo ON tavolen.conversao_etapa (codigo);

-- System options read with CFGSISTEMA: a missing option reads as 0 (off).
CREATE TABLE IF NOT EXISTS tavolen.cfgsistema (
    opcao integer PRIMARY KEY,
    valor smallint NOT NULL DEFAULT 0 CHECK (valor BETWEEN 0 AND 255),
    descricao varchar(60) DEFAULT ''
);

-- Entries written with GRAVALOG.
CREATE TABLE IF NOT EXISTS tavolen.log (
    id_log bigserial PRIMARY KEY,
    data_hora timestamp(0) NOT NULL DEFAULT localtimestamp(0),
    estacao varchar(30) NOT NULL DEFAULT '',   -- workstation name
    login varchar(30) NOT NULL DEFAULT '',
    tipo varchar(10) NOT NULL DEFAULT '',      -- "LOG"
    origem varchar(60) NOT NULL DEFAULT '',
    referencia varchar(60) NOT NULL DEFAULT '',
    evento varchar(250) NOT NULL DEFAULT ''
);

-- ---------------------------------------------------------------------------------------------
-- Tables of the shared library that the conversion reads or writes as record files. Columns
-- are in the order of the records' fields; every column has a blank or zero default so that a
-- record declaring only some of them can still be added.
-- ---------------------------------------------------------------------------------------------

-- $forne: suppliers (carriers become suppliers).
CREATE TABLE IF NOT EXISTS tavolen.fornecedores (
    id_fornecedor integer PRIMARY KEY,
    nome varchar(50) DEFAULT '',
    tipo_pessoa smallint DEFAULT 0,      -- 1 company, 2 person
    cnpj_cpf varchar(18) DEFAULT '',
    ie varchar(15) DEFAULT '',
    endereco varchar(50) DEFAULT '',
    id_municipio integer DEFAULT 0,
    cidade varchar(20) DEFAULT '',
    uf varchar(2) DEFAULT '',
    fone varchar(20) DEFAULT '',
    ativo smallint DEFAULT 0,
    transportador smallint DEFAULT 0,    -- 1: also a carrier
    obs_nf varchar(50) DEFAULT '',       -- text printed on notes
    obs varchar(500) DEFAULT ''
);

-- $motorista: drivers. Column order and sizes give the record's byte positions (id 0, name 4,
-- phone 145).
CREATE TABLE IF NOT EXISTS tavolen.motorista (
    id_motorista serial PRIMARY KEY,
    nome varchar(40) DEFAULT '',
    cpf varchar(14) DEFAULT '',
    rg varchar(20) DEFAULT '',
    cnh varchar(20) DEFAULT '',
    categoria_cnh varchar(2) DEFAULT '',
    validade_cnh date,
    endereco varchar(40) DEFAULT '',
    ativo smallint DEFAULT 1,
    fone varchar(20) DEFAULT ''
);

-- $veiculo: vehicles (id 0, plate 68, driver 154).
CREATE TABLE IF NOT EXISTS tavolen.veiculo (
    id_veiculo serial PRIMARY KEY,
    descricao varchar(40) DEFAULT '',
    marca varchar(24) DEFAULT '',
    placa varchar(10) DEFAULT '',
    uf_placa varchar(2) DEFAULT '',
    renavam varchar(20) DEFAULT '',
    modelo varchar(20) DEFAULT '',
    cor varchar(14) DEFAULT '',
    ano_fabricacao smallint DEFAULT 0,
    ano_modelo smallint DEFAULT 0,
    capacidade_kg integer DEFAULT 0,
    tara_kg integer DEFAULT 0,
    id_empresa integer DEFAULT 0,
    id_transportador integer DEFAULT 0,
    id_motorista integer DEFAULT 0
);

-- $colaborador: collaborators (technicians become collaborators).
CREATE TABLE IF NOT EXISTS tavolen.colaborador (
    id_colaborador serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    codigo integer DEFAULT 0,
    nome varchar(50) DEFAULT '',
    salario numeric(15,2) DEFAULT 0,
    encargos numeric(15,2) DEFAULT 0,
    outros numeric(15,2) DEFAULT 0,
    dt_cadastro date,
    dt_baixa date,                       -- set when the collaborator leaves
    apelido varchar(20) DEFAULT ''
);

-- $osreq: service-order requisitions.
CREATE TABLE IF NOT EXISTS tavolen.osreq (
    id_osreq serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    id_tecnico integer DEFAULT 0,        -- a collaborator id
    numero_os integer DEFAULT 0,
    dt_requisicao date,
    id_produto integer DEFAULT 0,
    quantidade numeric(13,3) DEFAULT 0
);

-- $ctp: accounts payable, with up to three natures each.
CREATE TABLE IF NOT EXISTS tavolen.ctp (
    id_ctp serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    id_fornecedor integer DEFAULT 0,
    documento varchar(20) DEFAULT '',
    dt_vencimento date,
    valor numeric(13,2) DEFAULT 0,
    id_natureza1 integer DEFAULT 0,
    valor_natureza1 numeric(13,2) DEFAULT 0,
    id_natureza2 integer DEFAULT 0,
    valor_natureza2 numeric(13,2) DEFAULT 0,
    id_natureza3 integer DEFAULT 0,
    valor_natureza3 numeric(13,2) DEFAULT 0
);

-- $detnatureza: a document's value broken down by nature and cost centre.
CREATE TABLE IF NOT EXISTS tavolen.detnatureza (
    id_detnatureza serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    origem_tabela varchar(20) DEFAULT '',   -- "CTP"
    origem_id varchar(20) DEFAULT '',       -- the document's id as text
    item integer DEFAULT 0,                 -- slot 1..3 of the document
    cod_ccusto integer DEFAULT 0,
    id_natureza integer DEFAULT 0,
    valor numeric(13,2) DEFAULT 0
);

-- $ccusto: cost centres.
CREATE TABLE IF NOT EXISTS gestao.ccusto (
    id_ccusto serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    codigo integer DEFAULT 0,
    classificacao varchar(14) DEFAULT '',
    descricao varchar(40) DEFAULT '',
    tipo varchar(1) DEFAULT '',          -- "A": analytic
    natureza varchar(2) DEFAULT '',      -- "PR"
    ativo smallint DEFAULT 0,
    id_ctbconta integer,                 -- accounting account, NULL for none
    rateio varchar(1) DEFAULT ''         -- "V": apportioned by value
);

-- $pcpsetor: production-planning sectors.
CREATE TABLE IF NOT EXISTS tavolen.pcpsetor (
    id_pcpsetor serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    codigo integer DEFAULT 0,
    descricao varchar(30) DEFAULT '',
    tipo_custo varchar(1) DEFAULT '',    -- "H": cost per hour
    custo numeric(13,2) DEFAULT 0,
    id_ccusto integer                    -- NULL for none
);

-- $entradas: purchase entries. tes holds the TES id until the version step that turns it into
-- the TES code; cfop is the field the entry's items inherit.
CREATE TABLE IF NOT EXISTS tavolen.entradas (
    id_entrada serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    id_fornecedor integer DEFAULT 0,
    numero_nf integer DEFAULT 0,
    serie_nf varchar(3) DEFAULT '',
    dt_entrada date,
    tes integer DEFAULT 0,
    cfop integer DEFAULT 0,
    vl_total numeric(13,2) DEFAULT 0
);

-- $itens_e: items of the purchase entries.
CREATE TABLE IF NOT EXISTS tavolen.itens_e (
    id_entrada integer NOT NULL DEFAULT 0,
    item integer DEFAULT 0,
    id_produto integer DEFAULT 0,
    quantidade numeric(13,3) DEFAULT 0,
    vl_unit numeric(15,4) DEFAULT 0,
    cfop integer DEFAULT 0,
    cod_tes integer DEFAULT 0,
    id_item_e serial PRIMARY KEY
);
CREATE INDEX IF NOT EXISTS itens_e_keyid ON tavolen.itens_e (id_entrada, item);

-- Other tables of schema tavolen the conversion and the version update touch.
CREATE TABLE IF NOT EXISTS tavolen.tes (
    id_tes serial PRIMARY KEY,
    codigo integer DEFAULT 0,
    descricao varchar(40) DEFAULT '',
    tipo varchar(1) DEFAULT ''
);

CREATE TABLE IF NOT EXISTS tavolen.clientes (
    id_cliente serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    nome varchar(60) DEFAULT '',
    cnpj_cpf varchar(18) DEFAULT ''
);

CREATE TABLE IF NOT EXISTS tavolen.pedidos (
    id_pedido serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    numero integer DEFAULT 0,
    id_cliente integer DEFAULT 0,
    dt_pedido date,
    transp integer DEFAULT 0,            -- carrier (a supplier id)
    redesp integer DEFAULT 0             -- redispatch carrier (a supplier id)
);

CREATE TABLE IF NOT EXISTS tavolen.peditens (
    id_peditem serial PRIMARY KEY,
    id_pedido integer DEFAULT 0,
    id_produto integer DEFAULT 0,
    quantidade numeric(13,3) DEFAULT 0,
    preco numeric(15,4) DEFAULT 0,
    preco_com_ipi smallint               -- 1: the price includes IPI; NULL in old rows
);

-- Service lines; origem 'O' lines belong to a service order (id_os).
CREATE TABLE IF NOT EXISTS tavolen.servico (
    id_servico serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    origem varchar(1) DEFAULT '',
    id_os integer,
    ordem integer DEFAULT 0,
    descricao varchar(60) DEFAULT '',
    valor numeric(13,2) DEFAULT 0,
    CONSTRAINT key_servico_os UNIQUE (id_os, ordem)
);

-- Tax lines of the notes of the earlier generation (read as record file NFIOLD).
CREATE TABLE IF NOT EXISTS tavolen.nfimp (
    id_nfimp serial PRIMARY KEY,
    id_empresa integer DEFAULT 0,
    id_nf integer DEFAULT 0,
    cfop integer DEFAULT 0,
    id_tes integer DEFAULT 0,
    id_st integer DEFAULT 0,
    imposto smallint DEFAULT 0,
    vl_contabil numeric(13,2) DEFAULT 0,
    vl_bc numeric(13,2) DEFAULT 0,
    aliquota numeric(7,2) DEFAULT 0,
    vl_imposto numeric(13,2) DEFAULT 0,
    vl_isentos numeric(13,2) DEFAULT 0,
    vl_outros numeric(13,2) DEFAULT 0
);
CREATE INDEX IF NOT EXISTS nfimp_keyid_nf ON tavolen.nfimp (id_nf, cfop, id_tes, id_st, imposto);

-- ---------------------------------------------------------------------------------------------
-- Conversion targets. Columns a legacy field is copied into have the field's type: DECIMAL of n
-- bytes and p places is numeric(2n-1, p), STRING(n) varchar(n), CSTRING(n) varchar(n-1), BYTE
-- smallint, SHORT smallint, LONG integer, DATE date, a time of day time. Keys whose sequence
-- the conversion resets are serial (sequence <table>_<column>_seq).
-- ---------------------------------------------------------------------------------------------

-- Product groups.
CREATE TABLE IF NOT EXISTS gestao.grupo (
    id_grupo serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    codigo integer,
    nome varchar(40),
    tipo smallint,
    estmi integer,
    estma integer,
    estpe integer,
    da date,
    ha time,
    nao_imp_pauta smallint,
    desc_padrao numeric(7,2),
    desc_max numeric(7,2),
    sobre_preco numeric(7,2),
    int_sar smallint,
    resultado smallint,
    id_natureza integer,
    vip smallint,
    subgrupo_acessorios varchar(1),
    mascara_referencia varchar(20),
    cod_vendedor integer,
    taxa_comissao numeric(5,2),
    taxa_contrib numeric(7,2),
    gerar_cod_ean smallint,
    cod_ean1 varchar(14),
    cod_ean2 varchar(14),
    ordem_pauta integer,
    id_ctbconta integer,
    id_ctbconta_desp integer
);

-- Sellers.
CREATE TABLE IF NOT EXISTS gestao.vendedor (
    id_vendedor serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    codigo integer,
    ativo smallint,
    tipo smallint,
    nome varchar(40),
    ender varchar(40),
    num_endereco varchar(10),
    bairro varchar(25),
    id_municipio integer,
    cep varchar(9),
    ie varchar(20),
    cnpj_cpf varchar(18),
    contato varchar(20),
    fone varchar(30),
    fax varchar(15),
    celular varchar(15),
    e_mail varchar(40),
    data date,
    id_tipo integer,
    "login" varchar(12),
    origem_com smallint,
    taxa_com numeric(11,2),
    taxa_com2 numeric(11,2),
    forma_pag varchar(1),
    dt_nascimento date,
    dados_adicionais varchar(999),
    exp_sar smallint,
    cod_supervisor integer,
    taxa_com_super numeric(7,2),
    forma_pag_super varchar(1)
);

-- Company partners; id_socio is numbered by its sequence.
CREATE TABLE IF NOT EXISTS gestao.socios (
    id_socio serial PRIMARY KEY,
    id_cliente integer NOT NULL,
    nome varchar(40),
    cpf varchar(20),
    naciona varchar(20),
    ma_entrada date,
    vl_quotas numeric(15,2),
    funcao varchar(20)
);

-- Payment forms and their terms.
CREATE TABLE IF NOT EXISTS gestao.formapag (
    id_formapag serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    codigo integer,
    descr varchar(30),
    desco numeric(7,2),
    acresc numeric(7,2),
    numparc smallint,
    frete smallint,
    ipi smallint,
    arred double precision,
    cobr_ban smallint,
    integrar_sar smallint,
    lancar_fila_cf smallint,
    ativa smallint,
    id_carteira integer,
    id_portador integer,
    forma_pagto_normal smallint,
    tipo_correntista integer,
    ind_formapag smallint,
    icms_ant smallint,
    dias_icms_ant smallint
);

CREATE TABLE IF NOT EXISTS gestao.prazopag (
    id_prazopag serial PRIMARY KEY,
    id_formapag integer NOT NULL REFERENCES gestao.formapag (id_formapag),
    numparc smallint,
    prazo integer,
    porpag numeric(9,2)
);

-- Price lists and their items.
CREATE TABLE IF NOT EXISTS gestao.pauta (
    id_pauta serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    codigo integer,
    num_pauta varchar(10),
    dt_cadast date,
    descricao varchar(30),
    ativo smallint,
    perc_acresc1 numeric(11,2),
    perc_comiss1 numeric(11,2),
    bloquear_preco smallint,
    dt_ini date,
    dt_fim date
);

CREATE TABLE IF NOT EXISTS gestao.pauxpro (
    id_pauxpro serial PRIMARY KEY,
    id_pauta integer NOT NULL REFERENCES gestao.pauta (id_pauta),
    id_prod integer NOT NULL,
    preco1 numeric(13,4),
    preco2 numeric(13,4),
    preco3 numeric(13,4),
    cst_rep numeric(13,4),
    margem1 numeric(11,4),
    margem2 numeric(11,4),
    id_acabamento integer,
    id_vidro integer,
    largura numeric(11,3),
    altura numeric(11,3),
    valor_pauta_icms_st numeric(13,4)
);
CREATE INDEX IF NOT EXISTS pauxpro_pauta_prod ON gestao.pauxpro (id_pauta, id_prod);

-- Delivery loads.
CREATE TABLE IF NOT EXISTS gestao.carga (
    id_carga serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    data date,
    desti varchar(40),
    id_transportador integer,
    cstfrete numeric(13,2),
    prsaida date,
    motorista varchar(40),
    fone_motorista varchar(20),
    id_fornecedor integer,
    placa_veiculo varchar(10),
    obs varchar(499),
    situacao varchar(1),
    id_veiculo integer,
    tipo_calculo varchar(1),
    qtd_calculo numeric(9,2),
    valor_calculo numeric(9,2),
    total_calculo numeric(9,2)
);

-- Tax situations and their ICMS settings per state.
CREATE TABLE IF NOT EXISTS gestao.st (
    id_st serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    codigo integer,
    descricao varchar(30),
    tp_operacao varchar(1),
    ativa smallint,
    cst_ipi varchar(2),
    classe_enq_ipi varchar(5),
    codigo_enq_ipi varchar(3),
    tp_calc_ipi varchar(1),
    aliq_ipi numeric(9,2),
    lancar_ipi smallint,
    calc_pis smallint,
    cst_pis varchar(2),
    tp_calc_pis varchar(1),
    aliq_pis numeric(7,2),
    tp_calc_pisst varchar(1),
    aliq_pisst numeric(7,2),
    calc_cofins smallint,
    cst_cofins varchar(2),
    tp_calc_cofins varchar(1),
    aliq_cofins numeric(7,2),
    tp_calc_cofinsst varchar(1),
    aliq_cofinsst numeric(7,2),
    taxa_bc_issqn numeric(7,2),
    aliq_issqn numeric(5,2),
    base_csll numeric(5,2),
    aliq_csll numeric(5,2),
    base_irpj numeric(5,2),
    aliq_irpj numeric(5,2),
    ecf_cod_st varchar(4),
    ecf_st varchar(1),
    ecf_aliquota numeric(7,2)
);

CREATE TABLE IF NOT EXISTS gestao.sticms (
    id_st integer NOT NULL REFERENCES gestao.st (id_st),
    uf varchar(2) NOT NULL,
    cst_icms varchar(3),                 -- the taxation code, two digits (a byte: up to three)
    modal_bc_icms varchar(1),
    perc_red_bc_icms numeric(11,2),      -- 100 - perc_bc_icms
    perc_bc_icms numeric(9,2),
    aliq_icms numeric(9,2),
    modal_bc_icmsst varchar(1),
    aliq_icmsst numeric(7,2),
    perc_red_bc_icmsst numeric(7,2),
    perc_marg_vl_icmsst numeric(7,2),
    somar_icmsst_nf smallint,
    cod_mensagemnf1 integer,
    cod_mensagemnf2 integer,
    lancar_icms smallint,
    PRIMARY KEY (id_st, uf)
);

-- Fiscal notes: header, delivery address, additional data, items, tax lines.
CREATE TABLE IF NOT EXISTS gestao.nf (
    id_nf serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    status varchar(1),                   -- P pending, E emitted, C cancelled
    modelo varchar(2),
    serie varchar(3),
    numero varchar(11),
    dt_emissao date,
    dt_saient date,
    hr_saida time,
    nat_op varchar(60),
    tp_docto varchar(1),                 -- E entry, S exit
    ind_formapag smallint,
    cod_mun_ocorrencia integer,
    motivo_cancelamento varchar(40),
    cnpj_emitente varchar(18),
    nome_emitente varchar(60),
    fantasia_emitente varchar(30),
    ie_emitente varchar(15),
    iest_emitente varchar(14),
    im_emitente varchar(15),
    cnae_emitente varchar(7),
    id_desrem integer,
    nome_desrem varchar(50),
    tipo_inscr_desrem smallint,
    inscr_desrem varchar(18),
    ie_desrem varchar(20),
    inscr_suframa_desrem varchar(9),
    bc_icms numeric(13,2),
    vl_icms numeric(13,2),
    bc_icmsst numeric(13,2),
    vl_icmsst numeric(13,2),
    vl_ii numeric(13,2),
    vl_ipi numeric(13,2),
    vl_pis numeric(13,2),
    vl_cofins numeric(13,2),
    vl_serv_nt_icms numeric(13,2),
    bc_iss numeric(13,2),
    vl_iss numeric(13,2),
    vl_pis_serv numeric(13,2),
    vl_cofins_serv numeric(13,2),
    vl_ret_pis numeric(13,2),
    vl_ret_cofins numeric(13,2),
    vl_ret_csll numeric(13,2),
    bc_irrf numeric(13,2),
    vl_irrf numeric(13,2),
    bc_ret_prev numeric(13,2),
    aliq_ret_prev numeric(7,2),
    vl_ret_prev numeric(13,2),
    vl_produtos numeric(13,2),
    vl_frete numeric(13,2),
    vl_seguro numeric(13,2),
    vl_desconto numeric(13,2),
    vl_outras numeric(13,2),
    vl_nf numeric(13,2),
    id_transp integer,                   -- carrier (a supplier id once carriers are suppliers)
    mod_frete smallint,
    tipo_inscr_transp smallint,
    inscr_transp varchar(18),
    nome_transp varchar(40),
    ie_transp varchar(20),
    ender_transp varchar(40),
    munic_transp varchar(30),
    uf_transp varchar(2),
    vl_servico_transp numeric(13,2),
    bc_icms_transp numeric(13,2),
    aliq_icms_transp numeric(7,2),
    vl_icms_retido_transp numeric(13,2),
    cfop_transp integer,
    cod_mun_transp integer,
    num_fatura integer,
    vl_orig_fatura numeric(13,2),
    vl_desc_fatura numeric(13,2),
    vl_liqu_fatura numeric(13,2),
    rec_antecipado smallint,
    cod_condpagto integer,
    uf_emb_exp varchar(2),
    local_emb_exp varchar(60),
    inf_nota_empenho varchar(22),
    inf_pedido varchar(60),
    inf_contrato varchar(60),
    tp_amb smallint,
    forma_emissao smallint,
    finalidade_emissao smallint,
    tp_imp_danfe smallint,
    danfe_impresso varchar(1),
    cod_uf_emitente smallint,
    codigo_chave_nfe integer,
    chave_acesso_nfe varchar(44),
    digest_value varchar(28),
    num_protocolo varchar(15),
    dt_protocolo date,
    hr_protocolo time,
    cod_status_nfe smallint,
    desc_status_nfe varchar(255),
    num_protocolo_canc_nfe varchar(15),
    dt_protocolo_canc_nfe date,
    hr_protocolo_canc_nfe time,
    cod_status_canc_nfe smallint,
    desc_status_canc_nfe varchar(255),
    nsu numeric(11,0),
    nsu_data date,
    nsu_hora time,
    dt_impressao date,
    hr_impressao time,
    especie_docto varchar(5),
    num_pedido integer,
    num_entrega integer,
    id_maqecf integer,
    num_cupom_fiscal integer,
    num_contr_form integer,
    vol_m3 numeric(13,4),
    bc_icms_antecipado numeric(13,2),
    vl_icms_antecipado numeric(13,2),
    receita_emitida varchar(1),
    contabilizado varchar(1),
    vl_entrada numeric(13,2),
    bc_icmsst_cobrant numeric(13,2),
    vl_icmsst_cobrant numeric(13,2)
);
CREATE INDEX IF NOT EXISTS nf_empresa_pedido ON gestao.nf (id_empresa, num_pedido);

CREATE TABLE IF NOT EXISTS gestao.nfendereco (
    id_nfendereco serial PRIMARY KEY,
    id_nf integer NOT NULL REFERENCES gestao.nf (id_nf),
    tipo varchar(1),                     -- D delivery
    cnpj varchar(18),
    logradouro varchar(50),
    numero varchar(60),
    complemento varchar(60),
    bairro varchar(25),
    cod_municipio integer,
    nome_municipio varchar(30),
    uf varchar(2),
    cep integer,
    cod_pais integer,
    nome_pais varchar(60),
    telefone varchar(14)
);

CREATE TABLE IF NOT EXISTS gestao.obsfiscal (
    id_obsfiscal serial PRIMARY KEY,
    id_nf integer NOT NULL REFERENCES gestao.nf (id_nf),
    id_empresa integer NOT NULL,
    tipo varchar(1),                     -- I additional information
    descr_compl varchar(999)
);

CREATE TABLE IF NOT EXISTS gestao.nfdet (
    id_nfdet serial PRIMARY KEY,
    id_nf integer NOT NULL REFERENCES gestao.nf (id_nf),
    num_item integer,
    cod_produto varchar(60),
    cod_ean varchar(14),
    descricao varchar(120),
    cod_ncm integer,
    ex_tipi varchar(3),
    genero smallint,
    cfop integer,
    und_comercial varchar(3),
    qtd_comercial numeric(13,3),
    vl_unit_comercial numeric(15,4),
    vl_total_bruto numeric(15,2),        -- total plus additions: one digit more than each
    cod_ean_tributavel varchar(14),
    und_tributavel varchar(3),
    qtd_tributavel numeric(13,3),
    vl_unit_tributavel numeric(15,4),
    vl_frete numeric(13,2),
    vl_seguro numeric(13,2),
    vl_desconto numeric(13,2),
    produto_especifico varchar(1),
    cst_icms varchar(2),
    origem varchar(1),
    modal_bc_icms varchar(1),
    perc_red_bc_icms numeric(7,2),
    bc_icms numeric(13,2),
    aliq_icms numeric(9,2),
    vl_icms numeric(13,2),
    isentas_icms numeric(7,2),
    outras_icms numeric(13,2),
    modal_bc_icmsst varchar(1),
    perc_marg_vl_icmsst numeric(7,2),
    perc_red_bc_icmsst numeric(7,2),
    bc_icmsst numeric(13,2),
    aliq_icmsst numeric(7,2),
    vl_icmsst numeric(13,2),
    cst_ipi varchar(2),
    classe_enq_ipi varchar(5),
    codigo_enq_ipi varchar(3),
    cnpj_produtor varchar(14),
    codigo_selo varchar(60),
    qtd_selo integer,
    tp_calc_ipi varchar(1),
    bc_ipi numeric(13,2),
    aliq_ipi numeric(9,2),
    qtd_trib_ipi numeric(15,4),
    vl_unid_trib_ipi numeric(15,4),
    vl_ipi numeric(13,2),
    isentas_ipi numeric(13,2),
    outras_ipi numeric(13,2),
    cst_pis varchar(2),
    tp_calc_pis varchar(1),
    bc_pis numeric(13,2),
    aliq_pis numeric(7,2),
    aliq_vl_pis numeric(15,4),
    qtd_trib_pis numeric(15,4),
    vl_pis numeric(13,2),
    tp_calc_pisst varchar(1),
    bc_pisst numeric(13,2),
    aliq_pisst numeric(7,2),
    aliq_vl_pisst numeric(15,4),
    qtd_trib_pisst numeric(15,4),
    vl_pisst numeric(13,2),
    cst_cofins varchar(2),
    tp_calc_cofins varchar(1),
    bc_cofins numeric(13,2),
    aliq_cofins numeric(7,2),
    aliq_vl_cofins numeric(15,4),
    qtd_trib_cofins numeric(15,4),
    vl_cofins numeric(13,2),
    tp_calc_cofinsst varchar(1),
    bc_cofinsst numeric(13,2),
    aliq_cofinsst numeric(7,2),
    aliq_vl_cofinsst numeric(15,4),
    qtd_trib_cofinsst numeric(15,4),
    vl_cofinsst numeric(13,2),
    bc_issqn numeric(15,2),
    aliq_issqn numeric(5,2),
    vl_issqn numeric(15,2),
    cod_mun_issqn integer,
    cod_servico integer,
    bc_ii numeric(13,2),
    vl_desp_aduana numeric(13,2),
    vl_iof_ii numeric(13,2),
    vl_ii numeric(13,2),
    tipo varchar(1),                     -- P product, S service
    id_tes integer,
    id_st integer,
    id_estlocal integer,
    volumes numeric(13,3),
    inf_adicionais varchar(500),
    bc_icms_antecipado numeric(13,2),
    vl_icms_antecipado numeric(13,2),
    gerar_estoque varchar(1)             -- S: the item moves stock
);
CREATE INDEX IF NOT EXISTS nfdet_nf ON gestao.nfdet (id_nf);

CREATE TABLE IF NOT EXISTS gestao.nftributo (
    id_nftributo serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    id_nf integer NOT NULL REFERENCES gestao.nf (id_nf),
    cfop integer,
    id_tes integer,
    id_st integer,
    tributo smallint,
    vl_contabil numeric(13,2),
    vl_bc numeric(13,2),
    aliquota numeric(7,2),
    vl_imposto numeric(13,2),
    vl_isentos numeric(13,2),
    vl_outros numeric(13,2)
);

-- Service orders and their detail lines. gestao.os has no column ordem: the service-line
-- update refers to tavolen.servico.ordem from inside a subquery on gestao.os.
CREATE TABLE IF NOT EXISTS gestao.os (
    id_os serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    numero integer,
    id_cliente integer,
    dt_chamada date,
    dt_agendamento date,
    id_tipo integer,
    situacao smallint,
    id_produto integer,
    placa_veic varchar(7),
    num_serie varchar(20),
    dt_compra date,
    num_nf varchar(10),
    id_loja integer,
    id_reclamacao integer,
    def_constatado varchar(50),
    providencias varchar(60),
    id_tecnico integer,
    dt_fechamento date,
    vl_maobra numeric(7,2),
    vl_pecas numeric(7,2),
    deslocamento numeric(7,2),
    total numeric(13,2),
    observacao varchar(255),
    id_prestadora integer,
    descont numeric(9,2),
    emitir_controle smallint,
    nr_venda integer,
    prod_descri varchar(50),
    prod_modelo varchar(20),
    defeito_recl varchar(50),
    cod_formapag integer,
    descp numeric(11,2),
    descv numeric(13,2),
    km_veic integer,
    obs_compl_defeitos varchar(400),
    hora_tecnico numeric(7,2),
    id_fornecedor integer,
    data_fornecedor date,
    vl_fornecedor numeric(13,2),
    obs_garantia varchar(255),
    acessorio varchar(60),
    taxa_com_prod numeric(5,2),
    taxa_com_serv numeric(5,2)
);
CREATE INDEX IF NOT EXISTS os_empresa_numero ON gestao.os (id_empresa, numero);

CREATE TABLE IF NOT EXISTS gestao.osdet (
    id_osdet serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    numero_os integer NOT NULL,
    id_produto integer,
    id_ocorrencia integer,
    situacao varchar(3),
    quantid numeric(13,3),
    vl_unit numeric(13,2),
    deslocamento numeric(11,2),
    observacao varchar(50),
    lancar_control smallint,
    id_osreq integer
);

-- Cash and bank entries. An entry may name the entry it is linked to; the link is checked at
-- the end of the transaction, so linked entries can be written in any order.
CREATE TABLE IF NOT EXISTS gestao.lanctos (
    id serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    banco integer,
    dt_lancto date,
    dt_movto date,
    numero varchar(8),
    valor numeric(11,2),
    tipo varchar(1),                     -- E credit (entrada), S debit (saida)
    saldo numeric(11,2),
    id_natureza integer,
    complemento varchar(30),
    compensado smallint,
    id_lancto_vinculado integer,
    origem varchar(11),
    ap_res_considerar smallint,
    CONSTRAINT fk_lanctos_vinculado FOREIGN KEY (id_lancto_vinculado)
        REFERENCES gestao.lanctos (id) INITIALLY DEFERRED
);

-- Stock movements: one row per item that moves stock, generated by the note triggers below,
-- and by other modules for their own documents (origem_prefixo 'EN' for purchase entries).
CREATE TABLE IF NOT EXISTS gestao.estmovto (
    id_estmovto serial PRIMARY KEY,
    id_empresa integer NOT NULL,
    dt_movto date,
    tipo varchar(1) NOT NULL,            -- E into stock, S out of stock
    cod_produto varchar(60),
    quantidade numeric(13,3) NOT NULL DEFAULT 0,
    vl_unit numeric(15,4) NOT NULL DEFAULT 0,
    cod_tes integer,                     -- the TES code (tavolen.tes codigo)
    origem_prefixo varchar(3) NOT NULL,  -- NF fiscal note, EN purchase entry
    origem_id integer NOT NULL,          -- id of the originating document
    origem_item integer                  -- id of the document's item
);
CREATE INDEX IF NOT EXISTS estmovto_origem ON gestao.estmovto (origem_prefixo, origem_id);

-- Constraints the conversion drops and adds back: present after every run of this script.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conname = 'fk_lanctos_vinculado'
                      AND conrelid = 'gestao.lanctos'::regclass) THEN
        ALTER TABLE gestao.lanctos ADD CONSTRAINT fk_lanctos_vinculado
            FOREIGN KEY (id_lancto_vinculado) REFERENCES gestao.lanctos (id) INITIALLY DEFERRED;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conname = 'key_servico_os'
                      AND conrelid = 'tavolen.servico'::regclass) THEN
        ALTER TABLE tavolen.servico ADD CONSTRAINT key_servico_os UNIQUE (id_os, ordem);
    END IF;
END
$$;

-- ---------------------------------------------------------------------------------------------
-- Triggers of the note tables. The conversion switches all five off while it writes notes of
-- the earlier generation (which follow neither today's rules nor may move stock again) and on
-- again before it commits.
--
-- Stock: an item that moves stock (gerar_estoque 'S') of a note that is not cancelled has one
-- movement row (origem_prefixo 'NF', origem_id the note, origem_item the item). The item
-- trigger keeps its own row as items are written; the note trigger rebuilds all rows of the
-- note once the note is complete, at commit (a note is written before its items), and whenever
-- its status, direction or dates change later.
--
-- Validation raises check_violation (SQLSTATE 23514) for a value no current note may hold.
-- ---------------------------------------------------------------------------------------------

-- Inserts the movement of one item from the note's current header; nothing when the item does
-- not move stock or the note is cancelled or gone.
CREATE OR REPLACE FUNCTION gestao.estmovto_insere_item(p_id_nf integer, p_id_nfdet integer)
RETURNS void LANGUAGE sql AS $$
    INSERT INTO gestao.estmovto (id_empresa, dt_movto, tipo, cod_produto, quantidade, vl_unit,
                                 cod_tes, origem_prefixo, origem_id, origem_item)
    SELECT n.id_empresa, coalesce(n.dt_saient, n.dt_emissao),
           CASE WHEN n.tp_docto = 'E' THEN 'E' ELSE 'S' END,
           d.cod_produto, coalesce(d.qtd_comercial, 0), coalesce(d.vl_unit_comercial, 0),
           (SELECT t.codigo FROM tavolen.tes t WHERE t.id_tes = d.id_tes),
           'NF', n.id_nf, d.id_nfdet
      FROM gestao.nfdet d JOIN gestao.nf n ON n.id_nf = d.id_nf
     WHERE d.id_nfdet = p_id_nfdet AND n.id_nf = p_id_nf
       AND d.gerar_estoque = 'S' AND coalesce(n.status, '') <> 'C';
$$;

CREATE OR REPLACE FUNCTION gestao.gera_estmovto_nfdet() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        DELETE FROM gestao.estmovto
         WHERE origem_prefixo = 'NF' AND origem_id = OLD.id_nf AND origem_item = OLD.id_nfdet;
    END IF;
    IF TG_OP IN ('INSERT', 'UPDATE') THEN
        PERFORM gestao.estmovto_insere_item(NEW.id_nf, NEW.id_nfdet);
        RETURN NEW;
    END IF;
    RETURN OLD;
END
$$;

CREATE OR REPLACE FUNCTION gestao.gera_estmovto_nf() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    item record;
BEGIN
    DELETE FROM gestao.estmovto WHERE origem_prefixo = 'NF' AND origem_id = NEW.id_nf;
    FOR item IN SELECT id_nfdet FROM gestao.nfdet WHERE id_nf = NEW.id_nf ORDER BY id_nfdet LOOP
        PERFORM gestao.estmovto_insere_item(NEW.id_nf, item.id_nfdet);
    END LOOP;
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION gestao.valida_nf() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.status IS NULL OR NEW.status NOT IN ('P', 'E', 'C') THEN
        RAISE EXCEPTION 'Nota fiscal % com situação inválida: "%"', NEW.id_nf, NEW.status
            USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.tp_docto IS NULL OR NEW.tp_docto NOT IN ('E', 'S') THEN
        RAISE EXCEPTION 'Nota fiscal % com tipo de documento inválido: "%"', NEW.id_nf,
            NEW.tp_docto USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.dt_emissao IS NULL THEN
        RAISE EXCEPTION 'Nota fiscal % sem data de emissão', NEW.id_nf
            USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.numero IS NULL OR btrim(NEW.numero) = '' THEN
        RAISE EXCEPTION 'Nota fiscal % sem número', NEW.id_nf USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END
$$;

CREATE OR REPLACE FUNCTION gestao.valida_nfdet() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.qtd_comercial IS NULL OR NEW.qtd_comercial <= 0 THEN
        RAISE EXCEPTION 'Item % da nota fiscal % com quantidade inválida: %', NEW.num_item,
            NEW.id_nf, NEW.qtd_comercial USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.vl_unit_comercial IS NULL OR NEW.vl_unit_comercial < 0 THEN
        RAISE EXCEPTION 'Item % da nota fiscal % com valor unitário inválido: %', NEW.num_item,
            NEW.id_nf, NEW.vl_unit_comercial USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.cfop IS NULL OR NEW.cfop NOT BETWEEN 1000 AND 7999 THEN
        RAISE EXCEPTION 'Item % da nota fiscal % com CFOP inválido: %', NEW.num_item, NEW.id_nf,
            NEW.cfop USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END
$$;

CREATE OR REPLACE FUNCTION gestao.valida_nfendereco() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.tipo IS NULL OR NEW.tipo NOT IN ('D', 'E', 'R') THEN
        RAISE EXCEPTION 'Endereço da nota fiscal % com tipo inválido: "%"', NEW.id_nf, NEW.tipo
            USING ERRCODE = 'check_violation';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM gestao.estado WHERE sigla = NEW.uf) THEN
        RAISE EXCEPTION 'Endereço da nota fiscal % com UF inexistente: "%"', NEW.id_nf, NEW.uf
            USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.cep IS NULL OR NEW.cep NOT BETWEEN 1 AND 99999999 THEN
        RAISE EXCEPTION 'Endereço da nota fiscal % com CEP inválido: %', NEW.id_nf, NEW.cep
            USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS gera_estmovto_nf ON gestao.nf;
CREATE CONSTRAINT TRIGGER gera_estmovto_nf
    AFTER INSERT OR UPDATE OF status, tp_docto, dt_emissao, dt_saient ON gestao.nf
    DEFERRABLE INITIALLY DEFERRED
    FOR EACH ROW EXECUTE FUNCTION gestao.gera_estmovto_nf();

DROP TRIGGER IF EXISTS valida_nf ON gestao.nf;
CREATE TRIGGER valida_nf
    BEFORE INSERT OR UPDATE OF status, tp_docto, dt_emissao, numero ON gestao.nf
    FOR EACH ROW EXECUTE FUNCTION gestao.valida_nf();

DROP TRIGGER IF EXISTS gera_estmovto_nfdet ON gestao.nfdet;
CREATE TRIGGER gera_estmovto_nfdet
    AFTER INSERT OR UPDATE OR DELETE ON gestao.nfdet
    FOR EACH ROW EXECUTE FUNCTION gestao.gera_estmovto_nfdet();

DROP TRIGGER IF EXISTS valida_nfdet ON gestao.nfdet;
CREATE TRIGGER valida_nfdet
    BEFORE INSERT OR UPDATE OF qtd_comercial, vl_unit_comercial, cfop ON gestao.nfdet
    FOR EACH ROW EXECUTE FUNCTION gestao.valida_nfdet();

DROP TRIGGER IF EXISTS valida_nfendereco ON gestao.nfendereco;
CREATE TRIGGER valida_nfendereco
    BEFORE INSERT OR UPDATE OF tipo, uf, cep ON gestao.nfendereco
    FOR EACH ROW EXECUTE FUNCTION gestao.valida_nfendereco();
