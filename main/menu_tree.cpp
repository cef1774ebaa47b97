// The menu tree's rows and the look-ups over them. The table below is the one place the menu is
// written down: texts, shortcuts and messages exactly as the user sees them (UTF-8), actions as
// the frame dispatches them. It must stay plain data: no toolkit, no database, no globals read.
// The table's shape (levels, ids, actions) is checked when this file compiles, see validTable().

#include "main/menu_tree.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

namespace menu_tree {

namespace {

// Builds one row; each modifier returns a changed copy so that a row reads as one expression.
class R {
  public:
    // Sets only level, kind, id and text; every other field keeps MenuRow's own default. A
    // separator is built from this constructor alone and must still pass validRow(), so those
    // defaults have to be the "absent" values that validRow() accepts: no action kind, option 0
    // paired with OptionRule::None, right 0, and no message or shortcut.
    constexpr R(int level, RowKind kind, std::string_view id, std::string_view text) {
        row_.level = level;
        row_.kind = kind;
        row_.id = id;
        row_.text = text;
    }

    // Sets the stack size of a procedure started on its own thread. validRow() accepts only
    // kDefaultStackBytes or kLargeStackBytes here, so any other number stops the build at the
    // static_assert below. "sistema.configuracoes.sistema" is the row that asks for the large
    // stack.
    constexpr R stack(int bytes) const {
        R r = *this;
        r.row_.action.procedure.stackBytes = bytes;
        return r;
    }
    // Zeroes the stack size because validRow() requires 0 for a frame-thread procedure. Order
    // matters: a .stack() call placed after .onFrameThread() would set the bytes again and fail
    // the compile-time check.
    constexpr R onFrameThread() const {
        R r = *this;
        r.row_.action.procedure.run = Run::FrameThread;
        r.row_.action.procedure.stackBytes = 0;
        return r;
    }
    // Records which arguments the procedure is started with, such as Arguments::OneEmptyText.
    // validRow() does not look at this field, so any value passes the table check.
    constexpr R args(Arguments arguments) const {
        R r = *this;
        r.row_.action.procedure.arguments = arguments;
        return r;
    }
    // Only raises the flag; no check ties it to other fields. In the table it appears only on the
    // two "Emitir" rows, together with .args(Arguments::OneEmptyText).
    constexpr R clearsChoice() const {
        R r = *this;
        r.row_.action.procedure.clearsChoice = true;
        return r;
    }
    // Defaults the rule to RemoveWhenZero, so a bare .option(n) always pairs a number with a rule.
    // validRow() rejects a nonzero option with OptionRule::None and option 0 with any other rule,
    // so .option(0) fails the build. Example: menu("tabelas", ...).option(10000) yields option
    // 10000 with RemoveWhenZero, and rowsWithOption(10000) then returns that menu row.
    constexpr R option(int number, OptionRule rule = OptionRule::RemoveWhenZero) const {
        R r = *this;
        r.row_.option = number;
        r.row_.optionRule = rule;
        return r;
    }
    // Stores the condition without any check. It is used on a submenu ("cadastros.wsiscon") as
    // well as on an entry ("faturamento.consultas.ultimo_pedido").
    constexpr R when(Condition condition) const {
        R r = *this;
        r.row_.condition = condition;
        return r;
    }
    // Takes a bit number, not a mask: rightsNeeded() shifts 1 left by it. validRow() requires
    // kAccessRight < bit <= kLastRight, and 0 means that no right is asked.
    constexpr R right(int bit) const {
        R r = *this;
        r.row_.right = bit;
        return r;
    }
    // Any row except a separator may carry a message; validRow() rejects a separator that has one.
    constexpr R message(std::string_view text) const {
        R r = *this;
        r.row_.message = text;
        return r;
    }
    // Must come together with a tab in the row's text, or validRow() fails. Example: "Trocar
    // &Usuário\t(F5)" with .shortcut("F5"); label() then cuts the text back to "Trocar &Usuário".
    constexpr R shortcut(std::string_view key) const {
        R r = *this;
        r.row_.shortcut = key;
        return r;
    }
    // hidden() and disabled() set independent flags that no check relates.
    // "estoque.outras_operacoes.lanctos_producao_estoque" uses both, and the "Planejamento" rows
    // combine hidden() with OptionRule::ShowWhenNonZero.
    constexpr R hidden() const {
        R r = *this;
        r.row_.hidden = true;
        return r;
    }
    constexpr R disabled() const {
        R r = *this;
        r.row_.disabled = true;
        return r;
    }
    // checkItem() and windowList() are flags with no check. In the table, one is used on
    // "janela.barra_trabalho" and the other on the "janela" menu.
    constexpr R checkItem() const {
        R r = *this;
        r.row_.checkItem = true;
        return r;
    }
    constexpr R windowList() const {
        R r = *this;
        r.row_.windowList = true;
        return r;
    }

    // Mutable access for the builders proc(), cmd(), sec() and builtin(), which fill in the action
    // of a freshly built row in place. The modifiers above copy the row instead, so a chain of
    // calls never changes an earlier value.
    constexpr MenuRow& row() { return row_; }
    // Implicit conversion, so that kRows can list builder expressions directly as MenuRow
    // elements.
    constexpr operator MenuRow() const { return row_; }

  private:
    // The row under construction; it is copied out as a whole through the conversion above.
    MenuRow row_;
};

// A menu of the menu bar.
constexpr R menu(std::string_view id, std::string_view text) {
    // Level 0 is what validTable() requires of the first row, and only submenus may sit at that
    // level.
    return R(0, RowKind::Submenu, id, text);
}

// validTable() requires the row right after a submenu to be exactly one level deeper, so every
// submenu has at least one child.
constexpr R sub(int level, std::string_view id, std::string_view text) {
    return R(level, RowKind::Submenu, id, text);
}

// Empty id and text are the only form validRow() accepts for a separator, which must also have
// level > 0. validTable() never records a separator as a parent, so no row can be nested under
// one.
constexpr R sep(int level) {
    return R(level, RowKind::Separator, "", "");
}

// An entry that starts `name` of module `library` on a new thread with the default stack.
constexpr R proc(int level, std::string_view id, std::string_view text, std::string_view library,
                 std::string_view name) {
    // The procedure keeps MenuRow's default run mode and stack size. validRow() then requires that
    // size to be kDefaultStackBytes unless .stack() or .onFrameThread() changes it.
    R r(level, RowKind::Entry, id, text);
    r.row().action.kind = ActionKind::Procedure;
    r.row().action.procedure.library = library;
    r.row().action.procedure.name = name;
    return r;
}

// validRow() rejects FrameCommand::None, so the command must name a real frame action.
constexpr R cmd(int level, std::string_view id, std::string_view text, FrameCommand command) {
    R r(level, RowKind::Entry, id, text);
    r.row().action.kind = ActionKind::Frame;
    r.row().action.frame = command;
    return r;
}

// validRow() rejects SecurityCall::None, so the call must name a real security action.
constexpr R sec(int level, std::string_view id, std::string_view text, SecurityCall call) {
    R r(level, RowKind::Entry, id, text);
    r.row().action.kind = ActionKind::Security;
    r.row().action.security = call;
    return r;
}

// validRow() rejects StandardAction::None, so the action must name a real standard action.
constexpr R builtin(int level, std::string_view id, std::string_view text, StandardAction action) {
    R r(level, RowKind::Entry, id, text);
    r.row().action.kind = ActionKind::Standard;
    r.row().action.standard = action;
    return r;
}

// Row order is both the on-screen order and the tree: a row's parent is the nearest row above it
// one level up (see parentOf()). Moving a row can therefore move it under another parent, and its
// id must then change too, or the static_assert fails. Option numbers may repeat: 65000, 55000,
// 851000, 11000 and 30000 each appear on two rows. The same library and name can also appear more
// than once, as "RELCOMISSAO" does.
constexpr MenuRow kRows[] = {
    // ------------------------------------------------------------------------------------------
    menu("sistema", "&Sistema"),
    sub(1, "sistema.configuracoes", "&Configurações"),
    proc(2, "sistema.configuracoes.sistema", "&Sistema", "tav91", "CONFIGSIS")
        .stack(kLargeStackBytes)
        .right(1)
        .message("Atualiza dados do usuario e configuracoes do sistema"),
    proc(2, "sistema.configuracoes.cadastro", "&Cadastro", "tav91", "UPDCFGCADASTRO"),
    proc(1, "sistema.impressoras", "&Impressoras", "printer", "BROWSEIMPRESS")
        .message("Abre janela de configuracao da impressora"),
    sep(1),
    sub(1, "sistema.utilitarios", "&Utilitários").right(2),
    cmd(2, "sistema.utilitarios.copia_seguranca", "&Cópia de Segurança", FrameCommand::Backup),
    cmd(2, "sistema.utilitarios.converte_bd", "Converte &BD", FrameCommand::ConvertDatabase),
    cmd(2, "sistema.utilitarios.manutencao_bd", "&Manutenção BD (Vacuum)",
        FrameCommand::DatabaseMaintenance),
    proc(2, "sistema.utilitarios.limpeza_movimento", "&Limpeza Movimento", "tav09", "LIMPEZAMOVTO")
        .onFrameThread(),
    proc(2, "sistema.utilitarios.inativar_produto", "&Inativar Produto", "tav01", "INATIVAPRODUTO"),
    sep(2),
    sub(2, "sistema.utilitarios.seguranca", "&Segurança"),
    sec(3, "sistema.utilitarios.seguranca.manutencao_usuarios", "&Manutenção de Usuários",
        SecurityCall::OperatorBrowse),
    sec(3, "sistema.utilitarios.seguranca.trocar_senha", "&Trocar Senha",
        SecurityCall::ChangePassword),
    sec(3, "sistema.utilitarios.seguranca.usuarios_no_sistema", "&Usuários no Sistema",
        SecurityCall::CurrentlyLoggedIn),
    cmd(3, "sistema.utilitarios.seguranca.trocar_usuario", "Trocar &Usuário\t(F5)",
        FrameCommand::SwitchUser)
        .shortcut("F5"),
    sep(2),
    sub(2, "sistema.utilitarios.pdv", "P&DV"),
    proc(3, "sistema.utilitarios.pdv.exportar_produtos_clientes", "&Exportar Produtos e Clientes",
         "tav91", "EXPORTAPRODUTOS"),
    proc(3, "sistema.utilitarios.pdv.exportar_vendrix", "E&xportar Tabelas VENDRIX", "tav92",
         "ATUALIZAVENDRIX"),
    proc(3, "sistema.utilitarios.pdv.importar_vendrix", "&Importar Tabelas VENDRIX", "tav92",
         "IMPORTARVENDRIX"),
    sep(2),
    sub(2, "sistema.utilitarios.escrita_fiscal", "&Arquivos Escrita Fiscal/Contabilidade"),
    proc(3, "sistema.utilitarios.escrita_fiscal.sped_fiscal", "&SPED Fiscal", "tav92",
         "ARQUIVOSPEDFISCAL"),
    proc(3, "sistema.utilitarios.escrita_fiscal.arquivo_escrita_fiscal",
         "&Arquivo p/Escrita Fiscal", "tav91", "EXPEF"),
    proc(3, "sistema.utilitarios.escrita_fiscal.exportacao_siscon", "&Exportação p/SISCON", "tav91",
         "EXPORTASISCON"),
    sep(3),
    sub(3, "sistema.utilitarios.escrita_fiscal.contabilidade", "Co&ntabilidade"),
    proc(4, "sistema.utilitarios.escrita_fiscal.contabilidade.contas", "&Contas", "tav91",
         "BROWSECTB"),
    proc(4, "sistema.utilitarios.escrita_fiscal.contabilidade.gerar_diskette", "&Gerar diskette",
         "tav91", "DISKCTB"),
    proc(4, "sistema.utilitarios.escrita_fiscal.contabilidade.exportar_contabilidade",
         "&Exportar Contabilidade", "tav92", "EXPCONTABIL"),
    sub(2, "sistema.utilitarios.integracao", "&Arquivos/Integração"),
    proc(3, "sistema.utilitarios.integracao.sci_serasa", "&SCI/Serasa", "tav61",
         "GERAARQUIVOCLIENTES")
        .option(74000, OptionRule::HideWhenZero)
        .message("Gerar arquivo de informações de clientes"),
    proc(3, "sistema.utilitarios.integracao.sar_palm", "SAR.&Palm ", "tav91", "SARPALM")
        .option(903000),
    proc(3, "sistema.utilitarios.integracao.lavendere", "&Lavendere", "tav91", "LAVENDERE"),
    proc(3, "sistema.utilitarios.integracao.pegasus", "&Pegasus", "tav91", "GERAMOVTOPEGASUS"),
    proc(3, "sistema.utilitarios.integracao.syngenta", "S&yngenta", "tav91", "GERAMOVTOSYNGENTA"),
    proc(3, "sistema.utilitarios.integracao.importa_tabelas_texto", "Importa &Tabelas (Texto)",
         "tav92", "IMPORTATEXTO"),
    sep(1),
    builtin(1, "sistema.fim", "&Fim", StandardAction::Close).message("Finalizar esta aplicacao"),

    // ------------------------------------------------------------------------------------------
    menu("editar", "E&ditar"),
    builtin(1, "editar.recortar", "&Recortar", StandardAction::Cut)
        .message("Recortar item para area de transferencia"),
    builtin(1, "editar.copiar", "&Copiar", StandardAction::Copy)
        .message("Copiar item para area de transferencia"),
    builtin(1, "editar.colar", "Co&lar", StandardAction::Paste)
        .message("Colar item da area de transferencia"),

    // ------------------------------------------------------------------------------------------
    menu("tabelas", "&Tabelas").option(10000).right(3),
    proc(1, "tabelas.empresas", "&Empresas", "tav01", "BROWSEEMPRESA"),
    proc(1, "tabelas.grupo_subgrupo", "&Grupo/Sub-grupo", "tav01", "BROWSEGRUPOS").option(11000),
    proc(1, "tabelas.grade", "Gra&de", "tav01", "BROWSEGRADE"),
    proc(1, "tabelas.situacao_tributaria", "&Situação Tributária", "tav01", "BROWSEST"),
    proc(1, "tabelas.tipo_correntistas", "&Tipo Correntistas", "tav01", "BRWTIPOCOR"),
    proc(1, "tabelas.locais_estoque", "&Locais de Estoque", "tav21", "BROWSELOCALESTOQUE"),
    proc(1, "tabelas.cfop", "C F &O P", "tav09", "BROWSECFOP2003")
        .message("Código Fiscal de Operações e de Prestações"),
    proc(1, "tabelas.tipos_entradas_saidas", "Tipos de &Entradas/Saídas", "tav03", "BRWTES"),
    proc(1, "tabelas.acessorios", "&Acessórios", "tav01", "BROWSEACESSORIOS")
        .message("Cadastro de Acessorios"),
    proc(1, "tabelas.classificacao_fiscal", "Classificação &Fiscal", "tav01", "BROWSECLASSFISCAL")
        .message("Cadastro Classificação Fiscal"),
    proc(1, "tabelas.centro_custo", "&Centro de Custo", "tav03", "BROWSECCUSTO"),
    proc(1, "tabelas.colaborador", "&Colaborador", "tav31", "BROWSECOLABORADOR"),
    proc(1, "tabelas.especie_documento", "Especie de &Documento", "tav91", "BROWSEESPECIE"),
    proc(1, "tabelas.unidades_medida", "&Unidades de Medida", "tav01", "BROWSEUNIDADE"),
    proc(1, "tabelas.informacao_complementar", "&Informação Complementar", "tav01",
         "BROWSEINFCOMP"),
    proc(1, "tabelas.classe_correntista", "C&lasse de Corretista", "tav91", "BROWSECLASSECOR"),
    proc(1, "tabelas.pais", "&País", "tav03", "BROWSEPAIS"),
    proc(1, "tabelas.maquina_ecf", "&Máquina ECF", "pdv01", "BRWMAQECF"),
    sep(1),
    sub(1, "tabelas.relatorios", "&Relatórios"),
    proc(2, "tabelas.relatorios.situacao_tributaria", "&Situação Tributária", "tav02",
         "REPORTICMS"),
    proc(2, "tabelas.relatorios.grupo_subgrupo", "&Grupo/Sub-grupo", "tav02", "REPORTGRUPOS"),
    proc(2, "tabelas.relatorios.colaborador", "&Colaborador", "tav42", "RELCOLABORADOR"),

    // ------------------------------------------------------------------------------------------
    menu("cadastros", "&Cadastros"),
    proc(1, "cadastros.portadores", "P&ortadores", "tav01", "BROWSEPORTADOR").option(15000),
    proc(1, "cadastros.produtos", "&Produtos", "tav01", "BROWSEPRODUTOS").option(11000),
    proc(1, "cadastros.pauta_precos", "Pau&ta de Preços", "tav01", "BROWSEPAUTA").right(12),
    proc(1, "cadastros.base_calculo_comissao", "&Base Cálculo Comissão", "tav03",
         "BROWSEBCCOMISSAO"),
    proc(1, "cadastros.municipios", "&Municípios", "tav03", "BROWSEMUNIC"),
    proc(1, "cadastros.fornecedores", "&Fornecedores/Credores", "tav11", "BROWSEFORNECEDORES")
        .option(12500),
    proc(1, "cadastros.representantes", "R&epresentantes", "tav01", "BROWSEVENDEDOR").option(13000),
    proc(1, "cadastros.correntistas", "&Corrrentistas", "tav41", "BROWSECLIENTES").option(14000),
    sep(1),
    sub(1, "cadastros.wsiscon", "w&SISCON").when(Condition::SisconIntegrated),
    proc(2, "cadastros.wsiscon.historicos", "&Históricos", "tav09", "BROWSECTBHISTO")
        .args(Arguments::AccountingCompany),
    proc(2, "cadastros.wsiscon.plano_contas", "&Plano de Contas", "tav09", "BROWSECTBCONTA")
        .args(Arguments::AccountingCompany),
    sep(1),
    sub(1, "cadastros.relatorios", "&Relatórios"),
    proc(2, "cadastros.relatorios.produtos", "&Produtos", "tav02", "RELPRODUTOS"),
    proc(2, "cadastros.relatorios.pauta_precos", "P&auta de Preços", "tav42", "P_PRECOS"),
    proc(2, "cadastros.relatorios.portador", "P&ortador", "tav02", "REPORTPORTADOR"),
    proc(2, "cadastros.relatorios.fornecedores", "&Fornecedores/Credores", "tav12", "RELFORNE"),
    proc(2, "cadastros.relatorios.representantes", "R&epresentantes", "tav42", "RELVENDEDORES"),
    proc(2, "cadastros.relatorios.correntistas", "&Correntistas", "tav42", "RELCLIENTES"),
    proc(2, "cadastros.relatorios.endereco_eletronico", "E&ndereço Eletrônico", "tav42",
         "RELENDELETRONICO"),
    sep(2),
    proc(2, "cadastros.relatorios.endereco_correspondencia", "En&dereço p/Correspondencia", "tav43",
         "IMPENDER"),
    proc(2, "cadastros.relatorios.etiquetas_produtos", "&Etiquetas Produtos", "tav02",
         "IMPETIQPRODUTOS"),

    // ------------------------------------------------------------------------------------------
    menu("compras", "Co&mpras").option(20000).right(4),
    proc(1, "compras.solicitacao_compra", "&Solicitação de Compra", "tav11", "BROWSESC"),
    proc(1, "compras.ordem_compra", "&Ordem de Compra", "tav11", "BRWOC").option(20300),
    proc(1, "compras.entradas", "&Entradas", "tav11", "BROWSEENTRADAS"),
    proc(1, "compras.entradas_resumidas", "E&ntradas Resumidas", "tav11", "BROWSEENTRADARESUMIDA"),
    sep(1),
    proc(1, "compras.consulta_compras_produto", "&Consulta compras p/produto", "tav11",
         "CONSCOMPRAS"),
    sep(1),
    sub(1, "compras.relatorios", "&Relatórios"),
    proc(2, "compras.relatorios.projecao_compra", "&Projeção para Compra", "tav12",
         "RELPROJCOMPRA"),
    proc(2, "compras.relatorios.solicitacao_compra", "&Solicitação de Compra", "tav12",
         "RELSOLICITACAOCOMPRA"),
    proc(2, "compras.relatorios.ordem_compra", "&Ordem de Compra", "tav12", "RELOCPRODUTO"),
    proc(2, "compras.relatorios.entradas", "E&ntradas", "tav12", "RELENTRADAS")
        .args(Arguments::OneEmptyText),
    proc(2, "compras.relatorios.entradas_grupo", "Entradas por &Grupo", "tav12", "RELENTGRUPO"),
    proc(2, "compras.relatorios.entradas_consignacao", "Entradas/&Consignação", "tav12",
         "RELENTRCONSIG")
        .message("Relatorio de Consignação das Entradas"),
    proc(2, "compras.relatorios.compras_fornecedor", "Compras por &Fornecedor", "tav12",
         "RELCOMPFORNE"),
    proc(2, "compras.relatorios.entradas_resumido", "Entradas &Resumido", "tav12", "RELENTRARES"),

    // ------------------------------------------------------------------------------------------
    menu("producao", "Pr&odução").option(30000).right(5),
    proc(1, "producao.estruturas", "&Estruturas", "tav31", "BROWSEESTRUTURA"),
    proc(1, "producao.maquinas", "&Maquinas", "tav03", "BROWSEIMOBIL"),
    proc(1, "producao.ordem_producao", "&Ordem de Produção", "tav31", "BROWSEOP")
        .message("Ordem de Produção"),
    cmd(1, "producao.producao", "&Produção", FrameCommand::Production)
        .option(30000, OptionRule::SelectsProcedure),
    proc(1, "producao.previsao_producao", "P&revisão de Produção", "tav31", "UPDATEPREVPRODSETOR"),
    proc(1, "producao.expedicao_conferencia", "E&xpedição/Conferência", "tav31",
         "EXPEDICAOLEITURASSCC"),
    sep(1),
    sub(1, "producao.relatorios", "&Relatórios"),
    proc(2, "producao.relatorios.producao", "&Produção", "tav32", "RELPRODUCAO"),
    proc(2, "producao.relatorios.produzido_requisitado", "Produzido x &Requisitado", "tav32",
         "RELPRODXREQ"),
    proc(2, "producao.relatorios.programacao_producao", "Pr&ogramação da Produção", "tav32",
         "PROGRPRODUCAO"),
    proc(2, "producao.relatorios.estruturas", "&Estruturas", "tav32", "RELESTRUTURA"),
    proc(2, "producao.relatorios.consumo_carga", "Co&nsumo por Carga", "tav32", "RELCONSCARGA"),
    proc(2, "producao.relatorios.custo_setor", "Relatório de custo p/setor", "tav31", "RELRATEIO"),

    // ------------------------------------------------------------------------------------------
    menu("receitas", "&Receitas").option(700100),
    sub(1, "receitas.tabelas", "&Tabelas"),
    proc(2, "receitas.tabelas.tecnicos", "&Tecnicos", "tav46", "BROWSETECNICOS"),
    proc(2, "receitas.tabelas.produtos", "&Produtos", "tav46", "BROWSERECPROD"),
    proc(2, "receitas.tabelas.culturas", "&Culturas", "tav46", "BRWCULTURA"),
    proc(2, "receitas.tabelas.art", "&ART", "tav46", "BRWART"),
    sub(2, "receitas.tabelas.relatorio", "&Relatorio"),
    proc(3, "receitas.tabelas.relatorio.tecnicos", "&Tecnicos", "tav46", "RELTECNICOS"),
    proc(3, "receitas.tabelas.relatorio.produtos", "&Produtos", "tav46", "RELRECPROD"),
    sub(1, "receitas.receitas", "&Receitas"),
    proc(2, "receitas.receitas.receitas", "&Receitas", "tav46", "BROWSERECEITAS"),
    proc(2, "receitas.receitas.gera_receita_nf", "&Gera Receita de NF", "tav46", "GERARECEITA"),
    sep(2),
    proc(2, "receitas.receitas.consulta_produtos", "&Consulta Produtos", "tav46",
         "BROWSEREC_ITENS"),
    sep(2),
    sub(2, "receitas.receitas.relatorio", "&Relatorio"),
    proc(3, "receitas.receitas.relatorio.receitas", "&Receitas", "tav46", "RELRECEITAS"),
    sep(1),
    proc(1, "receitas.configurar", "&Configurar", "tav46", "CFGSIS"),
    sep(1),
    sub(1, "receitas.relatorios", "R&elatórios"),
    proc(2, "receitas.relatorios.cidasc", "&CIDASC", "tav46", "RELCIDASC"),

    // ------------------------------------------------------------------------------------------
    menu("estoque", "&Estoque").option(40000).right(6),
    proc(1, "estoque.requisicoes", "R&equisições", "tav21", "BROWSEREQ").right(13),
    proc(1, "estoque.movimento", "&Movimento", "tav21", "BROWSEMOVESTOQ"),
    proc(1, "estoque.requisicao_acessorios", "Re&quisição de Acessórios", "tav21",
         "REQUISITAACESSORIOS")
        .message("Requisição de Acessórios"),
    proc(1, "estoque.inventario", "&Inventário", "tav21", "BROWSEESTINVENTARIO"),
    sep(1),
    sub(1, "estoque.outras_operacoes", "&Outras Operações"),
    proc(2, "estoque.outras_operacoes.bloquear_lanctos", "&Bloquear Lançtos Estoque", "tav21",
         "BLOQESTOQUE"),
    proc(2, "estoque.outras_operacoes.zerar_saldos", "&Zerar Saldos em Estoque", "tav21",
         "ZERARESTOQUE"),
    proc(2, "estoque.outras_operacoes.transferencia", "&Transferência de Estoque", "tav21",
         "TRANSFEREESTOQUE"),
    proc(2, "estoque.outras_operacoes.lanctos_producao_estoque", "&Lançamentos Produção/Estoque",
         "tav31", "LANCTOSMOVIMENTO")
        .hidden()
        .disabled(),
    proc(2, "estoque.outras_operacoes.gerar_inventario_siscon", "&Gerar Inventário - SISCON",
         "tav21", "GERAINVENTARIOSISCON"),
    sep(1),
    sub(1, "estoque.consulta_estoque", "&Consulta Estoque"),
    proc(2, "estoque.consulta_estoque.minimo_maximo_saldo", "&Mínimo, Máximo e Saldo", "tav21",
         "CONSULTAESTOQUE1"),
    proc(2, "estoque.consulta_estoque.empenhado_disponivel", "&Empenhado, Pedidos e Disponível",
         "tav21", "CONSULTAESTOQUE2"),
    proc(2, "estoque.consulta_estoque.numero_serie", "&Número de Série", "tav21",
         "CONSMOVTONSERIE"),
    proc(2, "estoque.consulta_estoque.estoque_numero_serie", "E&stoque por Nº de Série", "tav21",
         "ESTNUMSERIE"),
    proc(2, "estoque.consulta_estoque.transferencias", "&Transferências", "tav21",
         "CONSTRANSFERENCIAS"),
    sep(1),
    sub(1, "estoque.medidas", "Estoque por Me&didas").disabled(),
    proc(2, "estoque.medidas.romaneio_medidas", "&Romaneio de Medidas", "tav21", "BRWROMMEDIDAS"),
    proc(2, "estoque.medidas.consulta_estoque", "&Consulta Estoque", "tav21",
         "CONSULTAESTOQUEMEDIDAS"),
    sep(1),
    sub(1, "estoque.relatorios", "&Relatórios"),
    proc(2, "estoque.relatorios.requisicoes", "R&equisições", "tav22", "RELREQ"),
    proc(2, "estoque.relatorios.saldos", "&Saldos", "tav22", "RELATORIOESTOQUE"),
    proc(2, "estoque.relatorios.ficha", "&Ficha", "tav22", "FICHAESTOQUE"),
    proc(2, "estoque.relatorios.movimento", "&Movimento estoque", "tav22", "RELMOVEST"),
    proc(2, "estoque.relatorios.custo_medio", "&Custo Médio do Estoque", "tav22", "RELCME"),
    proc(2, "estoque.relatorios.estoque_projetado", "Estoque Pro&jetado", "tav22",
         "REL_EST_PROJETADO")
        .message("Relatório de estoque projetado"),
    proc(2, "estoque.relatorios.rotatividade", "&Rotatividade", "tav22", "RELROTATIVIDADE"),
    proc(2, "estoque.relatorios.produtos_agrupados", "&Produtos Agrupados", "tav22",
         "RELPRODAGRUP"),
    proc(2, "estoque.relatorios.estoque_vendedor", "Estoque &Vendedor", "tav22", "ESTOQVENDEDOR")
        .option(53585),
    proc(2, "estoque.relatorios.disponibilidade", "&Disponibilidade do Estoque", "tav22",
         "DISPESTOQUE"),
    proc(2, "estoque.relatorios.conferencia", "Con&ferencia de Estoque", "tav22", "RELCONFERENCIA"),
    proc(2, "estoque.relatorios.pedidos_acessorios", "Pedidos com &Acessórios", "tav22",
         "RELACESSORIOS"),

    // ------------------------------------------------------------------------------------------
    menu("faturamento", "&Faturamento").option(50000).right(7),
    proc(1, "faturamento.formas_pagto", "For&mas Pagto", "tav41", "BROWSEFORMAPAG").option(50500),
    proc(1, "faturamento.carga", "&Carga/Carregamento", "tav41", "BROWSECARGA"),
    proc(1, "faturamento.planejamento", "Planejamento de &Faturamento", "tav03", "BROWSEPLANEJA")
        .hidden()
        .option(55000, OptionRule::ShowWhenNonZero)
        .message("Planejamento de Faturamento"),
    proc(1, "faturamento.promocao", "P&romoção", "tav01", "BROWSEPROMOCAO"),
    proc(1, "faturamento.contrato", "Con&trato", "tav46", "BROWSECONTRATO").option(54600),
    sep(1),
    proc(1, "faturamento.pedidos", "&Pedidos", "tav41", "BROWSEPEDIDO").option(53500),
    sub(1, "faturamento.nota_fiscal", "&Nota Fiscal").option(54500),
    proc(2, "faturamento.nota_fiscal.emissao_nf", "&Emissão NF / NFe", "tav44", "EMINFFATURA"),
    proc(2, "faturamento.nota_fiscal.emissao_nf_cupom", "Emissão NF de &Cupom Fiscal", "tav44",
         "EMITIRNFDECF2"),
    sep(2),
    proc(2, "faturamento.nota_fiscal.notas_fiscais", "&Notas Fiscais", "tav44", "BROWSENF"),
    cmd(2, "faturamento.nota_fiscal.servicos_nfe", "&Serviços NFe", FrameCommand::NfeServices),
    proc(2, "faturamento.nota_fiscal.danfe", "&DANFE - Emissão e Compartilhamento", "tav44",
         "EMISSAODANFE"),
    sep(2),
    proc(2, "faturamento.nota_fiscal.gnre", "&GNRE", "tav44", "BROWSEGNRE"),
    proc(2, "faturamento.nota_fiscal.nfs", "N&FS", "tav45", "BROWSENFS"),
    sep(2),
    sub(2, "faturamento.nota_fiscal.relatorios", "&Relatórios"),
    proc(3, "faturamento.nota_fiscal.relatorios.notas_fiscais", "&Notas Fiscais", "tav44", "RELNF"),
    proc(3, "faturamento.nota_fiscal.relatorios.movimento_produtos", "&Movimento Produtos (NF's)",
         "tav44", "RELNFPRODUTO"),
    proc(3, "faturamento.nota_fiscal.relatorios.impostos", "&Impostos", "tav44", "RELIMPOSTOS"),
    proc(3, "faturamento.nota_fiscal.relatorios.apuracao_icms", "&Apuração ICMS", "tav44",
         "RELAPURACAOICMS"),
    proc(3, "faturamento.nota_fiscal.relatorios.icmsst", "Nota fiscal ICMSST", "tav44",
         "RELNOTAFISCALICMSST"),
    sub(1, "faturamento.cupom_fiscal", "C&upom Fiscal"),
    proc(2, "faturamento.cupom_fiscal.vendas_cf", "Relatório de &Vendas(CF)", "pdv01",
         "RELCFISCAL"),
    proc(2, "faturamento.cupom_fiscal.comissao", "&Relatório de Comissão", "tav62", "RELCOMISSAO"),
    proc(2, "faturamento.cupom_fiscal.movimento", "Relatório de &Movimento", "pdv01",
         "RELRESUMOMOVTOCF"),
    sub(1, "faturamento.exportacao", "E&xportação").option(53599),
    proc(2, "faturamento.exportacao.relatorios", "&Relatorios", "tav42", "RELEXPORTACAO"),
    sep(1),
    sub(1, "faturamento.consultas", "C&onsultas"),
    proc(2, "faturamento.consultas.ficha_cliente", "&Ficha Cliente", "tav41", "FICHACLIENTE"),
    proc(2, "faturamento.consultas.historico_cliente", "&Histórico do Cliente", "tav43",
         "HISTORICOCLIENTE"),
    proc(2, "faturamento.consultas.ultimo_pedido", "&Último Pedido do Cliente", "tav43",
         "CONSPEDIDOS")
        .when(Condition::LastOrdersCheck),
    proc(2, "faturamento.consultas.pauta_precos", "&Pauta de Preços", "tav01",
         "CONSULTAPAUTAPRECOS"),
    sep(1),
    sub(1, "faturamento.emitir", "&Emitir"),
    proc(2, "faturamento.emitir.pedido", "&Pedido", "tav42", "EMITIRPEDIDO")
        .clearsChoice()
        .args(Arguments::OneEmptyText),
    proc(2, "faturamento.emitir.orcamento", "&Orçamento", "tav42", "EMITIRORCAMENTO")
        .clearsChoice()
        .args(Arguments::OneEmptyText),
    sep(2),
    proc(2, "faturamento.emitir.saldos_vef", "&Saldos Venda Entrega Futura", "tav43", "SALDOSVEF"),
    proc(2, "faturamento.emitir.conferencia_carregamento", "&Conferencia de Carregamento", "tav43",
         "CONFCARREGAMENTO"),
    proc(2, "faturamento.emitir.expedicao_sscc", "&Expedição/Conferência - Leitura SSCC", "tav31",
         "EXPEDICAOLEITURASSCC"),
    proc(2, "faturamento.emitir.pedidos_agrupados", "Pedidos &Agrupados (Relatórios/Etiquetas)",
         "tav42", "MAPACARREG"),
    proc(2, "faturamento.emitir.certificado_sanitario", "Ce&rtificado Sanitário", "tav46",
         "EMITECERTSANITARIO")
        .option(700300),
    sub(1, "faturamento.relatorios", "&Relatórios"),
    proc(2, "faturamento.relatorios.pedidos", "&Pedidos", "tav42", "RELPEDIDOS"),
    proc(2, "faturamento.relatorios.cargas", "Carga&s", "tav41", "RELCARGAS"),
    proc(2, "faturamento.relatorios.estoque_terceiros", "&Estoque em Poder de Terceiros", "tav42",
         "RELESTOQTERCEIROS"),
    proc(2, "faturamento.relatorios.comissao", "C&omissão", "tav62", "RELCOMISSAO"),
    sub(2, "faturamento.relatorios.vendas", "&Vendas"),
    proc(3, "faturamento.relatorios.vendas.vendas", "&Vendas", "tav42", "RELVENDAS"),
    proc(3, "faturamento.relatorios.vendas.lucratividade", "&Lucratividade", "tav42",
         "RELLUCRATIVIDADE"),
    proc(3, "faturamento.relatorios.vendas.clientes_inativos", "&Clientes Inativos", "tav43",
         "RELCLIENTESINATIVOS"),
    proc(3, "faturamento.relatorios.vendas.vendas_excel", "&Vendas - Excel", "tav43", "VENDASEXCEL")
        .option(58060),
    proc(3, "faturamento.relatorios.vendas.resumo_movimento", "&Resumo do Movimento", "tav42",
         "RELRESUMOMOVTO"),
    proc(3, "faturamento.relatorios.vendas.servicos", "&Serviços", "tav42", "RELSERVICOS"),
    proc(3, "faturamento.relatorios.vendas.promocoes", "&Promoções", "tav42", "RELPROMOCAO"),
    proc(3, "faturamento.relatorios.vendas.estatistica", "&Estastística", "tav43",
         "RELESTATISTICAVENDAS"),
    sub(2, "faturamento.relatorios.cobranca", "&Cobrança"),
    proc(3, "faturamento.relatorios.cobranca.espelho", "&Espelho", "tav42", "ESPCOBRANCA"),
    proc(3, "faturamento.relatorios.cobranca.mapa", "&Mapa", "tav42", "MAPACOBRANCA"),
    sep(2),
    proc(2, "faturamento.relatorios.gestao", "&Gestão", "tav42", "RELGESTAO"),
    proc(2, "faturamento.relatorios.apuracao_resultado", "&Apuração do Resultado", "tav43",
         "APRESULTADO")
        .option(851000),
    proc(2, "faturamento.relatorios.gerencial", "Gere&ncial", "tav42", "RELGERENCIAL"),
    proc(2, "faturamento.relatorios.planejamento", "Planejamento de &Faturamento", "tav43",
         "RELPLANEJAFAT")
        .hidden()
        .option(55000, OptionRule::ShowWhenNonZero),
    proc(2, "faturamento.relatorios.resumo_faturamento", "&Resumo do Faturamento", "tav43",
         "RELRESFATUR"),
    proc(2, "faturamento.relatorios.faturamento_consolidado", "&Faturamento Consolidado", "tav43",
         "FATCONSOLIDADO")
        .option(852000),
    proc(2, "faturamento.relatorios.desempenho_representante",
         "&Demonstrativo Desempenho do Representante", "tav43", "RELDESEMPREPRE")
        .option(58040),
    proc(2, "faturamento.relatorios.ranking_clientes", "Ran&king de Clientes", "tav43",
         "RANKINGCLIENTES")
        .option(58050),
    proc(2, "faturamento.relatorios.previsao_produtos", "&Previsão de faturamento por produto",
         "tav42", "RELPREVPRODUTOS"),

    // ------------------------------------------------------------------------------------------
    menu("financeiro", "Fi&nanceiro"),
    sub(1, "financeiro.pagar", "A &Pagar").option(60000).right(8),
    proc(2, "financeiro.pagar.contas", "&Contas", "tav09", "BROWSECONTAS").option(65000),
    proc(2, "financeiro.pagar.lancamento", "&Lançamento", "tav51", "BROWSECTP"),
    proc(2, "financeiro.pagar.baixas", "&Baixas", "tav51", "BROWSEPAGTOS"),
    proc(2, "financeiro.pagar.auxiliar_lancamentos", "&Auxiliar de Lançamentos", "tav51",
         "AUXLANCTOSCTP"),
    proc(2, "financeiro.pagar.previsao_orcamentaria", "&Previsao Orçamentária", "tav51",
         "UPDATEPREVISAOORCAMENTARIA"),
    sep(2),
    sub(2, "financeiro.pagar.emitir", "&Emitir"),
    proc(3, "financeiro.pagar.emitir.cheque", "&Cheque", "tav52", "EMITIRCHEQUES").option(66000),
    proc(3, "financeiro.pagar.emitir.recibo", "&Recibo", "tav51", "EMITIRRECIBO"),
    sep(2),
    sub(2, "financeiro.pagar.relatorios", "&Relatórios"),
    proc(3, "financeiro.pagar.relatorios.contas_pagar", "&Contas a Pagar", "tav52", "RELCTP"),
    proc(3, "financeiro.pagar.relatorios.pagar_carteira", "&A Pagar por Carteira", "tav52",
         "RELCTPCARTEIRA"),
    proc(3, "financeiro.pagar.relatorios.pagamentos", "&Pagamentos", "tav52", "RELPAGTOS"),
    proc(3, "financeiro.pagar.relatorios.ficha_financeira", "&Ficha Financeira", "tav52",
         "FICHAFINCTP"),
    proc(3, "financeiro.pagar.relatorios.lancamentos_natureza", "&Lançamentos por Natureza",
         "tav52", "RELRESCONTAS")
        .option(65000),
    sub(1, "financeiro.receber", "A &Receber").option(70000).right(9),
    proc(2, "financeiro.receber.lancamento", "&Lançamento", "tav61", "BROWSECTR"),
    proc(2, "financeiro.receber.baixas", "&Baixas", "tav61", "BROWSERECBTOS"),
    proc(2, "financeiro.receber.agrupa_documentos", "Agrupa &Documentos", "tav61", "AGRUPADOCTOS"),
    sep(2),
    proc(2, "financeiro.receber.captura_cheques", "Captura C&heques", "tav61", "CAPTURACHEQUES"),
    proc(2, "financeiro.receber.cheques", "&Cheques", "tav61", "BROWSECHEQUES"),
    sep(2),
    proc(2, "financeiro.receber.carteiras", "Cart&eiras", "tav61", "BROWSECARTEIRAS")
        .message("Cadastro de Carteiras"),
    proc(2, "financeiro.receber.remessas", "Re&messas", "tav61", "BROWSEREMESSAS"),
    proc(2, "financeiro.receber.auxiliar_lancamentos", "&Auxiliar de Lançamentos", "tav61",
         "AUXLANCTOS"),
    proc(2, "financeiro.receber.auxiliar_baixas", "Au&xiliar de Baixas", "tav61", "AUXBAIXASCTR"),
    sep(2),
    sub(2, "financeiro.receber.imprimir", "&Imprimir"),
    proc(3, "financeiro.receber.imprimir.bloquetos_duplicatas", "&Bloquetos/Duplicatas", "tav62",
         "IMPBLOQDUPLIC"),
    proc(3, "financeiro.receber.imprimir.bloquetos_grafico", "Bloquetos &Gráfico", "tav62",
         "IMPBLOQGRAFICO")
        .args(Arguments::ThreeEmptyTexts),
    proc(3, "financeiro.receber.imprimir.recibo", "&Recibo", "tav62", "IMPRIMIRRECIBOGRAFICO")
        .onFrameThread()
        .message("Imprimir Recibo"),
    sep(2),
    sub(2, "financeiro.receber.relatorios", "&Relatórios"),
    proc(3, "financeiro.receber.relatorios.contas_receber", "&Contas a Receber", "tav62",
         "RELATCTR"),
    proc(3, "financeiro.receber.relatorios.contas_receber_cheques", "Contas a R&eceber + Cheques",
         "tav62", "RELCTR_CHEQUE"),
    proc(3, "financeiro.receber.relatorios.receber_pedidos", "&A Receber por Pedidos/Vendas",
         "tav62", "RELCTRPEDIDOS"),
    proc(3, "financeiro.receber.relatorios.receber_carteira", "A Receber por Car&teira", "tav62",
         "RELCTRCARTEIRA")
        .message("Relatório de Contas A Receber agrupado por Carteira"),
    proc(3, "financeiro.receber.relatorios.recebimentos", "&Recebimentos", "tav62", "RELRECBTOS"),
    proc(3, "financeiro.receber.relatorios.cheques", "C&heques", "tav62", "RELCHEQUES"),
    proc(3, "financeiro.receber.relatorios.remessa", "Re&messa", "tav62", "RELREMESSAS")
        .message("Relatório de Remessas"),
    proc(3, "financeiro.receber.relatorios.ficha_financeira", "&Ficha Financeira", "tav62",
         "FICHAFINANCEIRA"),
    proc(3, "financeiro.receber.relatorios.comissao", "C&omissão", "tav62", "RELCOMISSAO").hidden(),
    proc(3, "financeiro.receber.relatorios.ficha_cobranca", "Ficha para Co&brança", "tav62",
         "FICHACOBRANCA"),
    proc(3, "financeiro.receber.relatorios.lancamentos", "&Lançamentos", "tav62", "RELLANCTOSCTR"),
    proc(3, "financeiro.receber.relatorios.gerencial", "&Gerencial", "tav42", "RELGERENCIAL"),
    proc(3, "financeiro.receber.relatorios.resumido_cliente", "Re&sumido por Cliente", "tav62",
         "RELRESCLIENTE"),
    sub(1, "financeiro.caixa_bancos", "&Caixa/Bancos").option(80000).right(10),
    proc(2, "financeiro.caixa_bancos.contas", "&Contas", "tav09", "BROWSECONTAS"),
    proc(2, "financeiro.caixa_bancos.lancamentos", "&Lançamentos", "tav51", "BRWLANCTOS"),
    sep(2),
    sub(2, "financeiro.caixa_bancos.relatorios", "&Relatórios"),
    proc(3, "financeiro.caixa_bancos.relatorios.lancamentos", "&Lançamentos", "tav51",
         "RELLANCTOS"),
    proc(3, "financeiro.caixa_bancos.relatorios.fluxo_caixa", "&Fluxo de Caixa", "tav51",
         "RELFLUXO"),
    proc(3, "financeiro.caixa_bancos.relatorios.saldo_contas", "&Saldo das Contas", "tav51",
         "SALDOCONTAS"),
    proc(3, "financeiro.caixa_bancos.relatorios.caixa_contabil", "&Caixa Contábil", "tav51",
         "RELCAIXACONTABIL"),
    proc(1, "financeiro.contratos_adiantamento", "Contratos de &Adiantamento", "tav51",
         "BROWSECONTRATOAD"),
    sep(1),
    proc(1, "financeiro.fluxo_caixa", "&Fluxo de Caixa", "tav62", "FLUXOCAIXA")
        .option(72000)
        .right(11),
    proc(1, "financeiro.apuracao_resultado", "&Apuração do Resultado", "tav43", "APRESULTADO")
        .option(851000),

    // ------------------------------------------------------------------------------------------
    menu("janela", "&Janela")
        .windowList()
        .message("Reorganiza todas as janelas ou ativa uma janela específica"),
    builtin(1, "janela.lado_a_lado", "&Lado a Lado", StandardAction::Tile)
        .message("Reorganiza janelas uma no lado da outra"),
    builtin(1, "janela.cascata", "Em &Cascata", StandardAction::Cascade)
        .message("Reorganiza janela em cascata"),
    builtin(1, "janela.organizar_icones", "&Organizar Ícones", StandardAction::ArrangeIcons)
        .message("Alinha todos os ícones das janelas"),
    sep(1),
    cmd(1, "janela.barra_trabalho", "Barra de Trabalho", FrameCommand::ToggleWorkbar).checkItem(),
    sep(1),
    cmd(1, "janela.historico_atualizacoes", "&Histórico de Atualizações",
        FrameCommand::ReleaseNotes),
    proc(1, "janela.sobre", "&Sobre o sistema", "tav91", "SOBRE").onFrameThread(),
};

// The order in which the frame applies the system options at start-up.
constexpr int kOptionOrder[] = {
    10000, 11000, 12500,  13000, 14000, 15000, 20000,  20300, 30000,  40000,  50000,
    50500, 53500, 54500,  54600, 60000, 66000, 53585,  65000, 70000,  72000,  55000,
    74000, 80000, 851000, 58040, 58050, 58060, 852000, 53599, 903000, 700100, 700300,
};

// Each entry pairs a key text with a frame command. alertKeys() hands the pairs out unchanged.
constexpr AlertKey kAlertKeys[] = {
    {"Ctrl+F8", FrameCommand::RightsEditor},
    {"Ctrl+Alt+0", FrameCommand::ShutdownAll},
};

// These are the only two procedures productionProcedure() returns, chosen by the option value 1 or
// 2.
constexpr Procedure kOldProductionBrowse{"tav31", "BROWSEPORDUCAOOLD"};
constexpr Procedure kProductionBrowse{"tav31", "BROWSEPRODUCAO"};

// The size test comes first, so a prefix longer than the text is rejected outright. An empty
// prefix always matches. Example: startsWith("sistema.fim", "sistema") is true.
constexpr bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Whether one row is well formed on its own.
constexpr bool validRow(const MenuRow& row) {
    // Checks one row in isolation; level order and id nesting are validTable()'s job. It runs only
    // in constant evaluation through the static_assert, so a false result is a build error, not a
    // runtime one.
    const Action& action = row.action;
    // First, rules that depend on the row kind. A separator is decided completely here; submenus
    // and entries go on to the shared checks below.
    switch (row.kind) {
        case RowKind::Separator:
            // A separator may carry nothing: no id, text, action, option, right, message or
            // shortcut, and it cannot be at level 0.
            return row.level > 0 && row.id.empty() && row.text.empty() &&
                   action.kind == ActionKind::None && row.option == 0 && row.right == 0 &&
                   row.message.empty() && row.shortcut.empty();
        case RowKind::Submenu:
            // A submenu only opens children, so it may not carry an action or a shortcut. Level 0
            // is allowed here, and validTable() makes it the only kind at that level.
            if (action.kind != ActionKind::None || !row.shortcut.empty()) {
                return false;
            }
            break;
        case RowKind::Entry:
            // An entry must sit under some menu and must do something when chosen.
            if (row.level == 0 || action.kind == ActionKind::None) {
                return false;
            }
            break;
    }
    // Submenus and entries both need an id for findById() and the id nesting rule, and a text to
    // show.
    if (row.id.empty() || row.text.empty()) {
        return false;
    }
    // Option and rule come as a pair. Example: option 74000 with HideWhenZero passes, while option
    // 0 with RemoveWhenZero, or 30000 with None, fails.
    if ((row.option == 0) != (row.optionRule == OptionRule::None)) {
        return false;
    }
    // Zero means no right. Any other bit must lie in (kAccessRight, kLastRight]; the table uses
    // bits 1 to 13.
    if (row.right != 0 && (row.right <= kAccessRight || row.right > kLastRight)) {
        return false;
    }
    // A shortcut is shown after a tab; a tab without a shortcut would show a key that does
    // nothing.
    if (row.shortcut.empty() == (row.text.find('\t') != std::string_view::npos)) {
        return false;
    }
    // Second, rules that depend on the action kind, ending in the per-kind requirements.
    switch (action.kind) {
        case ActionKind::Procedure: {
            const Procedure& p = action.procedure;
            if (p.library.empty() || p.name.empty()) {
                return false;
            }
            // A frame-thread procedure has no thread of its own, so it must not request a stack.
            if (p.run == Run::FrameThread) {
                return p.stackBytes == 0;
            }
            // A thread-run procedure must use one of the two known stack sizes. An unset or odd
            // size, for example from a MenuRow default change, fails the build.
            return p.stackBytes == kDefaultStackBytes || p.stackBytes == kLargeStackBytes;
        }
        case ActionKind::Frame:
            return action.frame != FrameCommand::None;
        case ActionKind::Security:
            return action.security != SecurityCall::None;
        case ActionKind::Standard:
            return action.standard != StandardAction::None;
        // Reached only by submenus: separators return earlier, and entries without an action are
        // rejected above.
        case ActionKind::None:
            return true;
    }
    // Reached only if action.kind holds a value outside the enumerators handled in the switch.
    return false;
}

// Whether the table is a well-formed tree: it starts with a menu, each row is at most one
// level below the row before it and only below a submenu, every submenu has rows under it, and
// every id extends its parent's id by one dotted word.
template <std::size_t N>
constexpr bool validTable(const MenuRow (&rows)[N]) {
    // An empty table, or one whose first row is not at level 0, has no root menu.
    if (N == 0 || rows[0].level != 0) {
        return false;
    }
    // Slot L holds the id of the last non-separator row seen at level L. Given the level rules
    // below, that row is the ancestor of any later row at level L+1. Eight slots allow levels 0 to
    // 7; the table goes down to level 4.
    std::array<std::string_view, 8> ids{};  // id of the open submenu at each level
    for (std::size_t i = 0; i < N; ++i) {
        const MenuRow& row = rows[i];
        // The level range test also keeps the ids[] indexing below in bounds, for both the row's
        // level and level − 1.
        if (!validRow(row) || row.level < 0 || row.level >= static_cast<int>(ids.size())) {
            return false;
        }
        // Only submenus may be menus of the menu bar.
        if (row.level == 0 && row.kind != RowKind::Submenu) {
            return false;
        }
        if (i > 0) {
            const MenuRow& before = rows[i - 1];
            // A row may go at most one level deeper than the row before it. It may climb any
            // number of levels, as when a level-1 separator follows a level-4 entry.
            if (row.level > before.level + 1) {
                return false;
            }
            // Going one level deeper is allowed only right after a submenu. Example: a level-2
            // entry directly after a level-1 entry would fail.
            if (row.level == before.level + 1 && before.kind != RowKind::Submenu) {
                return false;
            }
        }
        // A submenu needs a first child right after it, and it cannot be the last row. A separator
        // at level + 1 counts as that child.
        if (row.kind == RowKind::Submenu && (i + 1 == N || rows[i + 1].level != row.level + 1)) {
            return false;
        }
        // Separators have no id, so they are neither checked against a parent nor recorded as one.
        if (row.kind != RowKind::Separator) {
            if (row.level > 0) {
                const std::string_view parent = ids[static_cast<std::size_t>(row.level - 1)];
                // The id must be the parent id, a dot and one more word. Example: under
                // "sistema.utilitarios", "sistema.utilitarios.seguranca" passes.
                // "sistema.utilitarioss" fails the dot test, "sistema.utilitarios." fails the
                // length test, and "sistema.utilitarios.seguranca.x" at level 2 fails because the
                // added part contains a dot.
                if (!startsWith(row.id, parent) || row.id.size() <= parent.size() + 1 ||
                    row.id[parent.size()] != '.' ||
                    row.id.substr(parent.size() + 1).find('.') != std::string_view::npos) {
                    return false;
                }
            } else if (row.id.find('.') != std::string_view::npos) {
                return false;
            }
            // Recorded so that deeper rows can be checked against this one as their parent.
            ids[static_cast<std::size_t>(row.level)] = row.id;
        }
    }
    return true;
}

// Any broken table rule stops the build. This is why the look-ups below can rely on the tree
// shape, for example parentOf() always finding a parent for a row below level 0.
static_assert(validTable(kRows), "the menu table is not a well-formed tree");

// Index of `row` in kRows; -1 when it is not one of them.
std::ptrdiff_t indexOf(const MenuRow& row) {
    // std::less gives a total order over pointers even when `row` lies outside kRows, where a
    // plain < comparison would be unspecified.
    const std::less<const MenuRow*> before;
    const MenuRow* first = std::begin(kRows);
    const MenuRow* last = std::end(kRows);
    // Identity is by address: a MenuRow the caller copied out of the table is not found, and every
    // function built on indexOf() then returns its empty result.
    if (before(&row, first) || !before(&row, last)) {
        return -1;
    }
    return &row - first;
}

}  // namespace

// The whole table, in the order the rows appear in the menu.
std::span<const MenuRow> menuRows() {
    return kRows;
}

// The level-0 rows in table order. This is also the first set of candidates for findByTexts().
std::vector<const MenuRow*> topMenus() {
    std::vector<const MenuRow*> menus;
    for (const MenuRow& row : kRows) {
        if (row.level == 0) {
            menus.push_back(&row);
        }
    }
    return menus;
}

// Linear search that returns the first row with an equal id. An empty id is refused up front
// because separators have empty ids and would otherwise match the first separator.
const MenuRow* findById(std::string_view id) {
    if (id.empty()) {
        return nullptr;
    }
    for (const MenuRow& row : kRows) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Walks down one level per text, starting at the menus of the menu bar. At each level the first
// non-separator row whose full text or label() equals the text wins. Example: {"&Sistema",
// "&Utilitários", "&Segurança", "Trocar &Usuário"} finds the switch-user row through its label,
// with "\t(F5)" removed. An empty list returns nullptr, and so does a text that follows an entry,
// because an entry has no children.
const MenuRow* findByTexts(std::initializer_list<std::string_view> texts) {
    const MenuRow* found = nullptr;
    std::vector<const MenuRow*> candidates = topMenus();
    for (std::string_view text : texts) {
        found = nullptr;
        for (const MenuRow* row : candidates) {
            // Texts are compared as stored, with the '&' markers included; "Sistema" without the
            // ampersand finds nothing.
            if (row->kind != RowKind::Separator && (row->text == text || label(*row) == text)) {
                found = row;
                break;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        candidates = childrenOf(*found);
    }
    return found;
}

// Walks backwards to the nearest row exactly one level up. Example: from "sistema.utilitarios.pdv"
// (level 2), it skips the level-3 security rows above it and stops at "sistema.utilitarios".
// Separators get a parent the same way, while level-0 rows and rows outside the table get nullptr.
const MenuRow* parentOf(const MenuRow& row) {
    std::ptrdiff_t i = indexOf(row);
    if (i < 0 || row.level == 0) {
        return nullptr;
    }
    while (--i >= 0) {
        if (kRows[i].level == row.level - 1) {
            return &kRows[i];
        }
    }
    return nullptr;  // not reached: the table starts with a menu
}

// Scans forward while rows are deeper than the submenu and keeps only those exactly one level
// deeper, separators included. An entry, a separator or a row outside the table gives an empty
// list.
std::vector<const MenuRow*> childrenOf(const MenuRow& submenu) {
    std::vector<const MenuRow*> children;
    const std::ptrdiff_t i = indexOf(submenu);
    if (i < 0 || submenu.kind != RowKind::Submenu) {
        return children;
    }
    const std::span<const MenuRow> rows = menuRows();
    for (std::size_t j = static_cast<std::size_t>(i) + 1;
         j < rows.size() && rows[j].level > submenu.level; ++j) {
        if (rows[j].level == submenu.level + 1) {
            children.push_back(&rows[j]);
        }
    }
    return children;
}

// Collects the chain from the row up to its menu through parentOf(), then reverses it so that the
// menu comes first. Example: for the switch-user row, the result is [sistema, sistema.utilitarios,
// sistema.utilitarios.seguranca, the row itself]. A row outside the table gives an empty path.
std::vector<const MenuRow*> pathOf(const MenuRow& row) {
    std::vector<const MenuRow*> path;
    if (indexOf(row) < 0) {
        return path;
    }
    for (const MenuRow* r = &row; r != nullptr; r = parentOf(*r)) {
        path.push_back(r);
    }
    // The loop collects the path leaf first, so it is reversed to put the root first.
    std::reverse(path.begin(), path.end());
    return path;
}

// ORs together the right bits of every row on the path, so a right set on a menu or submenu
// applies to everything under it. Example: "estoque.requisicoes" has right 13 and its menu
// "estoque" has right 6, so the mask is 8192 | 64 = 8256. For the switch-user row, only
// "sistema.utilitarios" (right 2) contributes, giving 4.
std::uint32_t rightsNeeded(const MenuRow& row) {
    std::uint32_t mask = 0;
    for (const MenuRow* r : pathOf(row)) {
        if (r->right != 0) {
            mask |= std::uint32_t{1} << r->right;
        }
    }
    return mask;
}

// The text up to the tab. With no tab, find() returns npos and substr() keeps the whole text. The
// '&' markers stay, for example "Trocar &Usuário".
std::string_view label(const MenuRow& row) {
    return row.text.substr(0, row.text.find('\t'));
}

// Hands out kOptionOrder unchanged.
std::span<const int> optionOrder() {
    return kOptionOrder;
}

// Every row carrying that option number, in table order. Example: 65000 returns
// "financeiro.pagar.contas" and "financeiro.pagar.relatorios.lancamentos_natureza". Option 0 is
// refused because it means "no option" and would match most rows.
std::vector<const MenuRow*> rowsWithOption(int option) {
    std::vector<const MenuRow*> rows;
    if (option == 0) {
        return rows;
    }
    for (const MenuRow& row : kRows) {
        if (row.option == option) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// Only the values 1 and 2 select a procedure; every other value, 0 included, gives nullopt.
std::optional<Procedure> productionProcedure(long optionValue) {
    switch (optionValue) {
        case 1:
            return kOldProductionBrowse;
        case 2:
            return kProductionBrowse;
        default:
            return std::nullopt;
    }
}

// Hands out kAlertKeys unchanged.
std::span<const AlertKey> alertKeys() {
    return kAlertKeys;
}

}  // namespace menu_tree
