// Tests of the menu tree table: its shape (menus, submenus, ids), spot checks of every menu's
// rows against the texts and actions users rely on, the option and rights notes, and the
// look-ups the frame uses. The Qt menu bar built from this table is tested with the frame.

#include "main/menu_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace menu_tree;

// The action of a row in one short text, so a table of expectations reads like the menu.
std::string actionText(const MenuRow& row) {
    // The strings built here are the exact texts that the spot table, the exceptions map and the
    // failure messages compare against, so changing any format means changing every expectation
    // that uses it. A row with no action gives "", which is why submenus expect an empty action.
    const Action& action = row.action;
    switch (action.kind) {
        case ActionKind::None:
            return "";
        // A procedure reads "library:name", then at most one of the thread or stack notes, then
        // the arguments, and last the choice note, for example "tav42:EMITIRPEDIDO with \"\" after
        // GEscolha=0".
        case ActionKind::Procedure: {
            const Procedure& p = action.procedure;
            std::string text = std::string(p.library) + ":" + std::string(p.name);
            // A frame-thread run prints only that note and never its stack, because such
            // procedures are required to carry a stack of 0. A new-thread run with the default
            // stack adds nothing, and any other stack adds its size, as in "tav91:CONFIGSIS stack
            // 50000".
            if (p.run == Run::FrameThread) {
                text += " on frame thread";
            } else if (p.stackBytes != kDefaultStackBytes) {
                text += " stack " + std::to_string(p.stackBytes);
            }
            // AccountingCompany is shown by the name id_empctb as it stands. OneEmptyText and
            // ThreeEmptyTexts show one or three quoted empty texts, matching the counts that
            // argumentCount must return.
            switch (p.arguments) {
                case Arguments::None:
                    break;
                case Arguments::OneEmptyText:
                    text += " with \"\"";
                    break;
                case Arguments::ThreeEmptyTexts:
                    text += " with \"\",\"\",\"\"";
                    break;
                case Arguments::AccountingCompany:
                    text += " with id_empctb";
                    break;
            }
            // This note comes after the arguments, so the two emitting entries read "... with \"\"
            // after GEscolha=0".
            if (p.clearsChoice) {
                text += " after GEscolha=0";
            }
            return text;
        }
        // Frame, security and standard actions map to fixed texts that name their kind first, so a
        // kind mix-up cannot pass as a right command of the wrong kind. Security texts keep the
        // call names as they stand.
        case ActionKind::Frame:
            switch (action.frame) {
                case FrameCommand::None:
                    return "frame:none";
                case FrameCommand::Backup:
                    return "frame:backup";
                case FrameCommand::ConvertDatabase:
                    return "frame:convert database";
                case FrameCommand::DatabaseMaintenance:
                    return "frame:database maintenance";
                case FrameCommand::SwitchUser:
                    return "frame:switch user";
                case FrameCommand::Production:
                    return "frame:production";
                case FrameCommand::NfeServices:
                    return "frame:nfe services";
                case FrameCommand::ReleaseNotes:
                    return "frame:release notes";
                case FrameCommand::ToggleWorkbar:
                    return "frame:toggle workbar";
                case FrameCommand::RightsEditor:
                    return "frame:rights editor";
                case FrameCommand::ShutdownAll:
                    return "frame:shutdown all";
            }
            // This is reached only for a frame value that none of the cases names. The fallback
            // keeps the function returning a value and makes such a row fail its expectation.
            return "frame:?";
        case ActionKind::Security:
            switch (action.security) {
                case SecurityCall::None:
                    return "security:none";
                case SecurityCall::OperatorBrowse:
                    return "security:wx_operatorbrowse";
                case SecurityCall::ChangePassword:
                    return "security:wx_changepassword";
                case SecurityCall::CurrentlyLoggedIn:
                    return "security:wx_CurrentlyLoggedIn";
            }
            // This is the same fallback for a security value that no case names.
            return "security:?";
        case ActionKind::Standard:
            switch (action.standard) {
                case StandardAction::None:
                    return "standard:none";
                case StandardAction::Cut:
                    return "standard:cut";
                case StandardAction::Copy:
                    return "standard:copy";
                case StandardAction::Paste:
                    return "standard:paste";
                case StandardAction::Tile:
                    return "standard:tile";
                case StandardAction::Cascade:
                    return "standard:cascade";
                case StandardAction::ArrangeIcons:
                    return "standard:arrange icons";
                case StandardAction::Close:
                    return "standard:close";
            }
            // This is the same fallback for a standard value that no case names.
            return "standard:?";
    }
    // This is reached only for an action kind that no case above names.
    return "?";
}

// This looks a row up through findById. A missing id records a non-fatal failure and returns a
// shared blank row, so the caller's field checks still run, and fail with the id in the message,
// instead of dereferencing null.
const MenuRow& rowById(std::string_view id) {
    const MenuRow* row = findById(id);
    if (row == nullptr) {
        ADD_FAILURE() << "no row " << id;
        // The function-local static stays alive after the return, so the reference handed back
        // stays valid. Being const, it is never changed by any caller.
        static const MenuRow kNone{};
        return kNone;
    }
    return *row;
}

// Ids are copied into std::string so the result compares with EXPECT_EQ against literal lists and
// prints readably on failure. The order of the input is kept.
std::vector<std::string> idsOf(const std::vector<const MenuRow*>& rows) {
    std::vector<std::string> ids;
    for (const MenuRow* row : rows) {
        ids.emplace_back(row->id);
    }
    return ids;
}

// topMenus must return only the level-0 rows, each a submenu, in table order. The texts keep their
// "&" markers, so a moved access letter fails here too.
TEST(MenuTreeTest, MenuBarHoldsTheElevenMenusInOrder) {
    std::vector<std::string> texts;
    for (const MenuRow* menu : topMenus()) {
        EXPECT_EQ(menu->kind, RowKind::Submenu);
        texts.emplace_back(menu->text);
    }
    // The expected list is in the same order as topMenus, so swapping two menus in the table fails
    // this check.
    EXPECT_EQ(texts, (std::vector<std::string>{"&Sistema", "E&ditar", "&Tabelas", "&Cadastros",
                                               "Co&mpras", "Pr&odução", "&Receitas", "&Estoque",
                                               "&Faturamento", "Fi&nanceiro", "&Janela"}));
}

// How many entries, submenus and separators lie anywhere under each menu: a row left out or
// added while editing the table shows here first.
TEST(MenuTreeTest, EachMenuHoldsItsNumberOfRows) {
    // This is one tally per top-level menu, named by that menu's id.
    struct Count {
        std::string_view menu;
        int entries;
        int submenus;
        int separators;
    };
    // The counts take in rows at every depth under a menu, not just its direct children. For
    // example, the 28 entries of "sistema" include those inside its nested submenus, which are
    // themselves counted among its 7 submenus.
    const std::vector<Count> expected = {
        {"sistema", 28, 7, 6},    {"editar", 3, 0, 0},   {"tabelas", 21, 1, 1},
        {"cadastros", 19, 2, 3},  {"compras", 13, 1, 2}, {"producao", 12, 1, 1},
        {"receitas", 12, 5, 4},   {"estoque", 28, 4, 4}, {"faturamento", 56, 9, 8},
        {"financeiro", 46, 8, 8}, {"janela", 6, 0, 2},
    };
    // The map is keyed by top-level id, so the order of the expectations does not matter.
    std::map<std::string, Count> counted;
    std::string menu;
    // The walk relies on the flat table listing each menu's rows after it and before the next
    // level-0 row. The last level-0 row seen therefore owns every deeper row.
    for (const MenuRow& row : menuRows()) {
        if (row.level == 0) {
            menu = std::string(row.id);
            // Each top row starts a fresh tally. A top id appearing twice would restart its count
            // and lose the first part.
            counted[menu] = Count{row.id, 0, 0, 0};
            continue;
        }
        // A row before any level-0 row would be counted under an empty key, which then shows up in
        // the size check. The conditional below counts every kind that is neither Entry nor
        // Submenu as a separator.
        Count& c = counted[menu];
        (row.kind == RowKind::Entry     ? c.entries
         : row.kind == RowKind::Submenu ? c.submenus
                                        : c.separators)++;
    }
    // Equal sizes stop the test on a missing or extra menu. A top id that differs from the
    // expected one would still fail below, because operator[] then inserts a Count of zeros.
    ASSERT_EQ(counted.size(), expected.size());
    for (const Count& e : expected) {
        // Each failure message then names the menu whose tally is wrong.
        SCOPED_TRACE(std::string(e.menu));
        const Count& c = counted[std::string(e.menu)];
        EXPECT_EQ(c.entries, e.entries);
        EXPECT_EQ(c.submenus, e.submenus);
        EXPECT_EQ(c.separators, e.separators);
    }
}

// The first and last row of every menu and every row with a shortcut, an option, a right, a
// layout state, a start-up condition, arguments or a thread or stack of its own.
TEST(MenuTreeTest, RowsCarryTheirTextActionAndNotes) {
    // The defaults describe a plain row: no option, rule None, right 0, no message, shown,
    // enabled, no condition and no shortcut. Each spot lists only where its row departs from
    // these, and an unexpected note on a checked row fails.
    struct Spot {
        std::string_view id;
        std::string_view text;
        std::string action;
        int option = 0;
        OptionRule rule = OptionRule::None;
        int right = 0;
        std::string_view message = {};
        bool hidden = false;
        bool disabled = false;
        Condition condition = Condition::None;
        std::string_view shortcut = {};
    };
    // This short name keeps the many RemoveWhenZero spots to one line each.
    constexpr OptionRule kRemove = OptionRule::RemoveWhenZero;
    // The designated initializers must follow Spot's member order, so in every entry .message
    // comes before .hidden and .condition before .shortcut. Putting them in another order does not
    // compile.
    const std::vector<Spot> spots = {
        // &Sistema
        {.id = "sistema", .text = "&Sistema", .action = ""},
        {.id = "sistema.configuracoes", .text = "&Configurações", .action = ""},
        {.id = "sistema.configuracoes.sistema",
         .text = "&Sistema",
         .action = "tav91:CONFIGSIS stack 50000",
         .right = 1,
         .message = "Atualiza dados do usuario e configuracoes do sistema"},
        {.id = "sistema.impressoras",
         .text = "&Impressoras",
         .action = "printer:BROWSEIMPRESS",
         .message = "Abre janela de configuracao da impressora"},
        {.id = "sistema.utilitarios", .text = "&Utilitários", .action = "", .right = 2},
        {.id = "sistema.utilitarios.copia_seguranca",
         .text = "&Cópia de Segurança",
         .action = "frame:backup"},
        {.id = "sistema.utilitarios.converte_bd",
         .text = "Converte &BD",
         .action = "frame:convert database"},
        {.id = "sistema.utilitarios.manutencao_bd",
         .text = "&Manutenção BD (Vacuum)",
         .action = "frame:database maintenance"},
        {.id = "sistema.utilitarios.limpeza_movimento",
         .text = "&Limpeza Movimento",
         .action = "tav09:LIMPEZAMOVTO on frame thread"},
        {.id = "sistema.utilitarios.seguranca.manutencao_usuarios",
         .text = "&Manutenção de Usuários",
         .action = "security:wx_operatorbrowse"},
        {.id = "sistema.utilitarios.seguranca.trocar_senha",
         .text = "&Trocar Senha",
         .action = "security:wx_changepassword"},
        {.id = "sistema.utilitarios.seguranca.usuarios_no_sistema",
         .text = "&Usuários no Sistema",
         .action = "security:wx_CurrentlyLoggedIn"},
        {.id = "sistema.utilitarios.seguranca.trocar_usuario",
         .text = "Trocar &Usuário\t(F5)",
         .action = "frame:switch user",
         .shortcut = "F5"},
        {.id = "sistema.utilitarios.escrita_fiscal.contabilidade.exportar_contabilidade",
         .text = "&Exportar Contabilidade",
         .action = "tav92:EXPCONTABIL"},
        {.id = "sistema.utilitarios.integracao.sci_serasa",
         .text = "&SCI/Serasa",
         .action = "tav61:GERAARQUIVOCLIENTES",
         .option = 74000,
         .rule = OptionRule::HideWhenZero,
         .message = "Gerar arquivo de informações de clientes"},
        {.id = "sistema.utilitarios.integracao.sar_palm",
         .text = "SAR.&Palm ",
         .action = "tav91:SARPALM",
         .option = 903000,
         .rule = kRemove},
        {.id = "sistema.utilitarios.integracao.importa_tabelas_texto",
         .text = "Importa &Tabelas (Texto)",
         .action = "tav92:IMPORTATEXTO"},
        {.id = "sistema.fim",
         .text = "&Fim",
         .action = "standard:close",
         .message = "Finalizar esta aplicacao"},
        // E&ditar
        {.id = "editar.recortar",
         .text = "&Recortar",
         .action = "standard:cut",
         .message = "Recortar item para area de transferencia"},
        {.id = "editar.copiar",
         .text = "&Copiar",
         .action = "standard:copy",
         .message = "Copiar item para area de transferencia"},
        {.id = "editar.colar",
         .text = "Co&lar",
         .action = "standard:paste",
         .message = "Colar item da area de transferencia"},
        // &Tabelas
        {.id = "tabelas",
         .text = "&Tabelas",
         .action = "",
         .option = 10000,
         .rule = kRemove,
         .right = 3},
        {.id = "tabelas.empresas", .text = "&Empresas", .action = "tav01:BROWSEEMPRESA"},
        {.id = "tabelas.grupo_subgrupo",
         .text = "&Grupo/Sub-grupo",
         .action = "tav01:BROWSEGRUPOS",
         .option = 11000,
         .rule = kRemove},
        {.id = "tabelas.cfop",
         .text = "C F &O P",
         .action = "tav09:BROWSECFOP2003",
         .message = "Código Fiscal de Operações e de Prestações"},
        {.id = "tabelas.classe_correntista",
         .text = "C&lasse de Corretista",
         .action = "tav91:BROWSECLASSECOR"},
        {.id = "tabelas.maquina_ecf", .text = "&Máquina ECF", .action = "pdv01:BRWMAQECF"},
        {.id = "tabelas.relatorios.colaborador",
         .text = "&Colaborador",
         .action = "tav42:RELCOLABORADOR"},
        // &Cadastros
        {.id = "cadastros.portadores",
         .text = "P&ortadores",
         .action = "tav01:BROWSEPORTADOR",
         .option = 15000,
         .rule = kRemove},
        {.id = "cadastros.produtos",
         .text = "&Produtos",
         .action = "tav01:BROWSEPRODUTOS",
         .option = 11000,
         .rule = kRemove},
        {.id = "cadastros.pauta_precos",
         .text = "Pau&ta de Preços",
         .action = "tav01:BROWSEPAUTA",
         .right = 12},
        {.id = "cadastros.fornecedores",
         .text = "&Fornecedores/Credores",
         .action = "tav11:BROWSEFORNECEDORES",
         .option = 12500,
         .rule = kRemove},
        {.id = "cadastros.representantes",
         .text = "R&epresentantes",
         .action = "tav01:BROWSEVENDEDOR",
         .option = 13000,
         .rule = kRemove},
        {.id = "cadastros.correntistas",
         .text = "&Corrrentistas",
         .action = "tav41:BROWSECLIENTES",
         .option = 14000,
         .rule = kRemove},
        {.id = "cadastros.wsiscon",
         .text = "w&SISCON",
         .action = "",
         .condition = Condition::SisconIntegrated},
        {.id = "cadastros.wsiscon.historicos",
         .text = "&Históricos",
         .action = "tav09:BROWSECTBHISTO with id_empctb"},
        {.id = "cadastros.wsiscon.plano_contas",
         .text = "&Plano de Contas",
         .action = "tav09:BROWSECTBCONTA with id_empctb"},
        {.id = "cadastros.relatorios.etiquetas_produtos",
         .text = "&Etiquetas Produtos",
         .action = "tav02:IMPETIQPRODUTOS"},
        // Co&mpras
        {.id = "compras",
         .text = "Co&mpras",
         .action = "",
         .option = 20000,
         .rule = kRemove,
         .right = 4},
        {.id = "compras.solicitacao_compra",
         .text = "&Solicitação de Compra",
         .action = "tav11:BROWSESC"},
        {.id = "compras.ordem_compra",
         .text = "&Ordem de Compra",
         .action = "tav11:BRWOC",
         .option = 20300,
         .rule = kRemove},
        {.id = "compras.relatorios.entradas",
         .text = "E&ntradas",
         .action = "tav12:RELENTRADAS with \"\""},
        {.id = "compras.relatorios.entradas_consignacao",
         .text = "Entradas/&Consignação",
         .action = "tav12:RELENTRCONSIG",
         .message = "Relatorio de Consignação das Entradas"},
        {.id = "compras.relatorios.entradas_resumido",
         .text = "Entradas &Resumido",
         .action = "tav12:RELENTRARES"},
        // Pr&odução
        {.id = "producao",
         .text = "Pr&odução",
         .action = "",
         .option = 30000,
         .rule = kRemove,
         .right = 5},
        {.id = "producao.estruturas", .text = "&Estruturas", .action = "tav31:BROWSEESTRUTURA"},
        {.id = "producao.ordem_producao",
         .text = "&Ordem de Produção",
         .action = "tav31:BROWSEOP",
         .message = "Ordem de Produção"},
        {.id = "producao.producao",
         .text = "&Produção",
         .action = "frame:production",
         .option = 30000,
         .rule = OptionRule::SelectsProcedure},
        {.id = "producao.relatorios.custo_setor",
         .text = "Relatório de custo p/setor",
         .action = "tav31:RELRATEIO"},
        // &Receitas
        {.id = "receitas", .text = "&Receitas", .action = "", .option = 700100, .rule = kRemove},
        {.id = "receitas.tabelas", .text = "&Tabelas", .action = ""},
        {.id = "receitas.receitas.consulta_produtos",
         .text = "&Consulta Produtos",
         .action = "tav46:BROWSEREC_ITENS"},
        {.id = "receitas.configurar", .text = "&Configurar", .action = "tav46:CFGSIS"},
        {.id = "receitas.relatorios.cidasc", .text = "&CIDASC", .action = "tav46:RELCIDASC"},
        // &Estoque
        {.id = "estoque",
         .text = "&Estoque",
         .action = "",
         .option = 40000,
         .rule = kRemove,
         .right = 6},
        {.id = "estoque.requisicoes",
         .text = "R&equisições",
         .action = "tav21:BROWSEREQ",
         .right = 13},
        {.id = "estoque.requisicao_acessorios",
         .text = "Re&quisição de Acessórios",
         .action = "tav21:REQUISITAACESSORIOS",
         .message = "Requisição de Acessórios"},
        {.id = "estoque.outras_operacoes.lanctos_producao_estoque",
         .text = "&Lançamentos Produção/Estoque",
         .action = "tav31:LANCTOSMOVIMENTO",
         .hidden = true,
         .disabled = true},
        {.id = "estoque.medidas", .text = "Estoque por Me&didas", .action = "", .disabled = true},
        {.id = "estoque.relatorios.estoque_projetado",
         .text = "Estoque Pro&jetado",
         .action = "tav22:REL_EST_PROJETADO",
         .message = "Relatório de estoque projetado"},
        {.id = "estoque.relatorios.estoque_vendedor",
         .text = "Estoque &Vendedor",
         .action = "tav22:ESTOQVENDEDOR",
         .option = 53585,
         .rule = kRemove},
        {.id = "estoque.relatorios.pedidos_acessorios",
         .text = "Pedidos com &Acessórios",
         .action = "tav22:RELACESSORIOS"},
        // &Faturamento
        {.id = "faturamento",
         .text = "&Faturamento",
         .action = "",
         .option = 50000,
         .rule = kRemove,
         .right = 7},
        {.id = "faturamento.formas_pagto",
         .text = "For&mas Pagto",
         .action = "tav41:BROWSEFORMAPAG",
         .option = 50500,
         .rule = kRemove},
        {.id = "faturamento.planejamento",
         .text = "Planejamento de &Faturamento",
         .action = "tav03:BROWSEPLANEJA",
         .option = 55000,
         .rule = OptionRule::ShowWhenNonZero,
         .message = "Planejamento de Faturamento",
         .hidden = true},
        {.id = "faturamento.contrato",
         .text = "Con&trato",
         .action = "tav46:BROWSECONTRATO",
         .option = 54600,
         .rule = kRemove},
        {.id = "faturamento.pedidos",
         .text = "&Pedidos",
         .action = "tav41:BROWSEPEDIDO",
         .option = 53500,
         .rule = kRemove},
        {.id = "faturamento.nota_fiscal",
         .text = "&Nota Fiscal",
         .action = "",
         .option = 54500,
         .rule = kRemove},
        {.id = "faturamento.nota_fiscal.servicos_nfe",
         .text = "&Serviços NFe",
         .action = "frame:nfe services"},
        {.id = "faturamento.nota_fiscal.relatorios.icmsst",
         .text = "Nota fiscal ICMSST",
         .action = "tav44:RELNOTAFISCALICMSST"},
        {.id = "faturamento.cupom_fiscal.comissao",
         .text = "&Relatório de Comissão",
         .action = "tav62:RELCOMISSAO"},
        {.id = "faturamento.exportacao",
         .text = "E&xportação",
         .action = "",
         .option = 53599,
         .rule = kRemove},
        {.id = "faturamento.consultas.ultimo_pedido",
         .text = "&Último Pedido do Cliente",
         .action = "tav43:CONSPEDIDOS",
         .condition = Condition::LastOrdersCheck},
        {.id = "faturamento.emitir.pedido",
         .text = "&Pedido",
         .action = "tav42:EMITIRPEDIDO with \"\" after GEscolha=0"},
        {.id = "faturamento.emitir.orcamento",
         .text = "&Orçamento",
         .action = "tav42:EMITIRORCAMENTO with \"\" after GEscolha=0"},
        {.id = "faturamento.emitir.certificado_sanitario",
         .text = "Ce&rtificado Sanitário",
         .action = "tav46:EMITECERTSANITARIO",
         .option = 700300,
         .rule = kRemove},
        {.id = "faturamento.relatorios.vendas.vendas_excel",
         .text = "&Vendas - Excel",
         .action = "tav43:VENDASEXCEL",
         .option = 58060,
         .rule = kRemove},
        {.id = "faturamento.relatorios.apuracao_resultado",
         .text = "&Apuração do Resultado",
         .action = "tav43:APRESULTADO",
         .option = 851000,
         .rule = kRemove},
        {.id = "faturamento.relatorios.planejamento",
         .text = "Planejamento de &Faturamento",
         .action = "tav43:RELPLANEJAFAT",
         .option = 55000,
         .rule = OptionRule::ShowWhenNonZero,
         .hidden = true},
        {.id = "faturamento.relatorios.faturamento_consolidado",
         .text = "&Faturamento Consolidado",
         .action = "tav43:FATCONSOLIDADO",
         .option = 852000,
         .rule = kRemove},
        {.id = "faturamento.relatorios.desempenho_representante",
         .text = "&Demonstrativo Desempenho do Representante",
         .action = "tav43:RELDESEMPREPRE",
         .option = 58040,
         .rule = kRemove},
        {.id = "faturamento.relatorios.ranking_clientes",
         .text = "Ran&king de Clientes",
         .action = "tav43:RANKINGCLIENTES",
         .option = 58050,
         .rule = kRemove},
        {.id = "faturamento.relatorios.previsao_produtos",
         .text = "&Previsão de faturamento por produto",
         .action = "tav42:RELPREVPRODUTOS"},
        // Fi&nanceiro
        {.id = "financeiro.pagar",
         .text = "A &Pagar",
         .action = "",
         .option = 60000,
         .rule = kRemove,
         .right = 8},
        {.id = "financeiro.pagar.contas",
         .text = "&Contas",
         .action = "tav09:BROWSECONTAS",
         .option = 65000,
         .rule = kRemove},
        {.id = "financeiro.pagar.emitir.cheque",
         .text = "&Cheque",
         .action = "tav52:EMITIRCHEQUES",
         .option = 66000,
         .rule = kRemove},
        {.id = "financeiro.pagar.relatorios.lancamentos_natureza",
         .text = "&Lançamentos por Natureza",
         .action = "tav52:RELRESCONTAS",
         .option = 65000,
         .rule = kRemove},
        {.id = "financeiro.receber",
         .text = "A &Receber",
         .action = "",
         .option = 70000,
         .rule = kRemove,
         .right = 9},
        {.id = "financeiro.receber.carteiras",
         .text = "Cart&eiras",
         .action = "tav61:BROWSECARTEIRAS",
         .message = "Cadastro de Carteiras"},
        {.id = "financeiro.receber.imprimir.bloquetos_grafico",
         .text = "Bloquetos &Gráfico",
         .action = "tav62:IMPBLOQGRAFICO with \"\",\"\",\"\""},
        {.id = "financeiro.receber.imprimir.recibo",
         .text = "&Recibo",
         .action = "tav62:IMPRIMIRRECIBOGRAFICO on frame thread",
         .message = "Imprimir Recibo"},
        {.id = "financeiro.receber.relatorios.receber_carteira",
         .text = "A Receber por Car&teira",
         .action = "tav62:RELCTRCARTEIRA",
         .message = "Relatório de Contas A Receber agrupado por Carteira"},
        {.id = "financeiro.receber.relatorios.remessa",
         .text = "Re&messa",
         .action = "tav62:RELREMESSAS",
         .message = "Relatório de Remessas"},
        {.id = "financeiro.receber.relatorios.comissao",
         .text = "C&omissão",
         .action = "tav62:RELCOMISSAO",
         .hidden = true},
        {.id = "financeiro.receber.relatorios.gerencial",
         .text = "&Gerencial",
         .action = "tav42:RELGERENCIAL"},
        {.id = "financeiro.caixa_bancos",
         .text = "&Caixa/Bancos",
         .action = "",
         .option = 80000,
         .rule = kRemove,
         .right = 10},
        {.id = "financeiro.caixa_bancos.relatorios.caixa_contabil",
         .text = "&Caixa Contábil",
         .action = "tav51:RELCAIXACONTABIL"},
        {.id = "financeiro.fluxo_caixa",
         .text = "&Fluxo de Caixa",
         .action = "tav62:FLUXOCAIXA",
         .option = 72000,
         .rule = kRemove,
         .right = 11},
        {.id = "financeiro.apuracao_resultado",
         .text = "&Apuração do Resultado",
         .action = "tav43:APRESULTADO",
         .option = 851000,
         .rule = kRemove},
        // &Janela
        {.id = "janela",
         .text = "&Janela",
         .action = "",
         .message = "Reorganiza todas as janelas ou ativa uma janela específica"},
        {.id = "janela.lado_a_lado",
         .text = "&Lado a Lado",
         .action = "standard:tile",
         .message = "Reorganiza janelas uma no lado da outra"},
        {.id = "janela.cascata",
         .text = "Em &Cascata",
         .action = "standard:cascade",
         .message = "Reorganiza janela em cascata"},
        {.id = "janela.organizar_icones",
         .text = "&Organizar Ícones",
         .action = "standard:arrange icons",
         .message = "Alinha todos os ícones das janelas"},
        {.id = "janela.barra_trabalho",
         .text = "Barra de Trabalho",
         .action = "frame:toggle workbar"},
        {.id = "janela.historico_atualizacoes",
         .text = "&Histórico de Atualizações",
         .action = "frame:release notes"},
        {.id = "janela.sobre", .text = "&Sobre o sistema", .action = "tav91:SOBRE on frame thread"},
    };
    // Every field of every spot is compared, including the defaults the spot leaves out.
    for (const Spot& spot : spots) {
        SCOPED_TRACE(std::string(spot.id));
        // A spot whose id has gone from the table fails in rowById and is then compared against
        // the blank row.
        const MenuRow& row = rowById(spot.id);
        EXPECT_EQ(row.text, spot.text);
        // Actions are compared through their actionText form, which puts the thread, stack,
        // arguments and choice note into a single string.
        EXPECT_EQ(actionText(row), spot.action);
        EXPECT_EQ(row.option, spot.option);
        EXPECT_EQ(row.optionRule, spot.rule);
        EXPECT_EQ(row.right, spot.right);
        EXPECT_EQ(row.message, spot.message);
        EXPECT_EQ(row.hidden, spot.hidden);
        EXPECT_EQ(row.disabled, spot.disabled);
        EXPECT_EQ(row.condition, spot.condition);
        EXPECT_EQ(row.shortcut, spot.shortcut);
    }
}

// This checks only the direct children returned by childrenOf, in table order. Many menus end on
// their "relatorios" submenu, whose own rows play no part here.
TEST(MenuTreeTest, FirstAndLastRowsOfEveryMenu) {
    const std::vector<std::vector<std::string>> expected = {
        {"sistema.configuracoes", "sistema.fim"},
        {"editar.recortar", "editar.colar"},
        {"tabelas.empresas", "tabelas.relatorios"},
        {"cadastros.portadores", "cadastros.relatorios"},
        {"compras.solicitacao_compra", "compras.relatorios"},
        {"producao.estruturas", "producao.relatorios"},
        {"receitas.tabelas", "receitas.relatorios"},
        {"estoque.requisicoes", "estoque.relatorios"},
        {"faturamento.formas_pagto", "faturamento.relatorios"},
        {"financeiro.pagar", "financeiro.apuracao_resultado"},
        {"janela.lado_a_lado", "janela.sobre"},
    };
    // The expected pairs are matched with topMenus by index, so they must stay in table order.
    const std::vector<const MenuRow*> menus = topMenus();
    ASSERT_EQ(menus.size(), expected.size());
    for (std::size_t i = 0; i < menus.size(); ++i) {
        const std::vector<const MenuRow*> children = childrenOf(*menus[i]);
        // Stopping on an empty list keeps front() and back() from being called on an empty vector.
        ASSERT_FALSE(children.empty());
        EXPECT_EQ((std::vector<std::string>{std::string(children.front()->id),
                                            std::string(children.back()->id)}),
                  expected[i]);
    }
}

// Separators must have an empty id and are skipped. Every other row must have a unique id, keep to
// the allowed characters, start with its parent's id and a dot, and be found by findById at its
// own address.
TEST(MenuTreeTest, IdsAreUniqueAndExtendTheirParentsId) {
    std::set<std::string_view> seen;
    for (const MenuRow& row : menuRows()) {
        if (row.kind == RowKind::Separator) {
            EXPECT_TRUE(row.id.empty());
            continue;
        }
        SCOPED_TRACE(std::string(row.id));
        // The second member of insert's result is false when the id was already seen.
        EXPECT_TRUE(seen.insert(row.id).second) << "duplicate id";
        // find_first_not_of returns npos when every character is a lower-case letter, a digit, an
        // underscore or a dot.
        EXPECT_EQ(row.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_."),
                  std::string_view::npos);
        // Only top rows may lack a parent, so a row with none must sit at level 0.
        const MenuRow* parent = parentOf(row);
        if (parent == nullptr) {
            EXPECT_EQ(row.level, 0);
        } else {
            // Adding the dot makes the prefix exact. For "financeiro.pagar" under "financeiro",
            // the first 11 characters must be "financeiro.", so an id like "financeiro2.x" could
            // not pass as a child of "financeiro".
            EXPECT_EQ(row.id.substr(0, parent->id.size() + 1), std::string(parent->id) + ".");
        }
        // This is a pointer comparison, so findById must return the table's own row and not an
        // equal copy.
        EXPECT_EQ(findById(row.id), &row);
    }
}

// Every submenu must have at least one child and may neither open nor close on a separator. No two
// separators may stand next to each other. Each child must sit one level deeper and point back to
// this row through parentOf, which ties childrenOf and parentOf together.
TEST(MenuTreeTest, EverySubmenuHasEntriesAndSeparatorsOnlySeparate) {
    for (const MenuRow& row : menuRows()) {
        if (row.kind != RowKind::Submenu) {
            continue;
        }
        SCOPED_TRACE(std::string(row.id));
        const std::vector<const MenuRow*> children = childrenOf(row);
        ASSERT_FALSE(children.empty());
        EXPECT_NE(children.front()->kind, RowKind::Separator);
        EXPECT_NE(children.back()->kind, RowKind::Separator);
        // The loop starts at 1 so that each child is compared with the one before it.
        for (std::size_t i = 1; i < children.size(); ++i) {
            EXPECT_FALSE(children[i]->kind == RowKind::Separator &&
                         children[i - 1]->kind == RowKind::Separator);
        }
        for (const MenuRow* child : children) {
            EXPECT_EQ(child->level, row.level + 1);
            EXPECT_EQ(parentOf(*child), &row);
        }
    }
}

// The access letter: at most one "&", never doubled, never last; the few texts without one
// are shown so on purpose.
TEST(MenuTreeTest, TextsHaveOneAccessLetterAtMost) {
    // Texts without an "&" are collected and compared, as a set, with the three known exceptions.
    // A new row that lacks its letter fails here.
    std::set<std::string_view> withoutLetter;
    for (const MenuRow& row : menuRows()) {
        if (row.kind == RowKind::Separator) {
            continue;
        }
        SCOPED_TRACE(std::string(row.id));
        // The label is checked rather than the full text, so the tab and shortcut after "Trocar
        // &Usuário" play no part here.
        const std::string_view text = label(row);
        // In a Qt menu text, "&&" displays a literal ampersand instead of marking an access
        // letter.
        EXPECT_EQ(text.find("&&"), std::string_view::npos);
        EXPECT_LE(std::count(text.begin(), text.end(), '&'), 1);
        // A trailing "&" would have no letter after it to mark.
        EXPECT_NE(text.back(), '&');
        if (text.find('&') == std::string_view::npos) {
            withoutLetter.insert(text);
        }
    }
    // A set of string_view compares by content, so literals can stand for the table's texts.
    EXPECT_EQ(withoutLetter,
              (std::set<std::string_view>{"Relatório de custo p/setor", "Nota fiscal ICMSST",
                                          "Barra de Trabalho"}));
}

// findByTexts picks one child by its text at each step, so two siblings with the same label would
// make a path ambiguous. Rows are compared by label, so a shortcut suffix cannot make two texts
// look different.
TEST(MenuTreeTest, SiblingTextsAreUniqueSoTextPathsFindOneRow) {
    for (const MenuRow& row : menuRows()) {
        if (row.kind != RowKind::Submenu) {
            continue;
        }
        std::set<std::string_view> labels;
        for (const MenuRow* child : childrenOf(row)) {
            if (child->kind != RowKind::Separator) {
                // The message names the submenu and the repeated label, which is enough to find
                // the clash in the table.
                EXPECT_TRUE(labels.insert(label(*child)).second)
                    << row.id << " holds \"" << label(*child) << "\" twice";
            }
        }
    }
}

// Every procedure must have a non-empty name of upper-case letters, digits and underscores, come
// from either a "tav" library with two digits or one of the two other libraries, and carry a stack
// that matches how it runs. Only entries may hold procedures.
TEST(MenuTreeTest, ProceduresNameAModuleLibraryAndAThread) {
    const std::set<std::string_view> otherLibraries = {"pdv01", "printer"};
    for (const MenuRow& row : menuRows()) {
        if (row.action.kind != ActionKind::Procedure) {
            continue;
        }
        SCOPED_TRACE(std::string(row.id));
        const Procedure& p = row.action.procedure;
        EXPECT_FALSE(p.name.empty());
        EXPECT_EQ(p.name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
                  std::string_view::npos);
        // "tav09" passes, since it has five characters, starts with "tav" and ends in the digits 0
        // and 9. "tav9" fails on its size and "taxi1" fails on its prefix.
        const bool tavLibrary = p.library.size() == 5 && p.library.substr(0, 3) == "tav" &&
                                std::isdigit(static_cast<unsigned char>(p.library[3])) &&
                                std::isdigit(static_cast<unsigned char>(p.library[4]));
        EXPECT_TRUE(tavLibrary || otherLibraries.contains(p.library)) << p.library;
        // Frame-thread runs must carry a stack of 0, and that is why actionText never prints a
        // stack for them.
        if (p.run == Run::FrameThread) {
            EXPECT_EQ(p.stackBytes, 0);
        } else {
            EXPECT_TRUE(p.stackBytes == kDefaultStackBytes || p.stackBytes == kLargeStackBytes);
        }
        EXPECT_EQ(row.kind, RowKind::Entry);
    }
}

// The exceptions to "new thread, default stack, no argument", complete: any other row showing
// up here would run a module in a way its users have never seen.
TEST(MenuTreeTest, OnlyTheListedEntriesLeaveTheDefaultDispatch) {
    // The key is the row id and the value is the row's actionText. The value is what a failure
    // prints, in the same form as the spot table.
    std::map<std::string, std::string> exceptions;
    for (const MenuRow& row : menuRows()) {
        // The reference is taken for every row, but its fields are read only after the kind check,
        // which stops the condition early for non-procedure rows.
        const Procedure& p = row.action.procedure;
        if (row.action.kind == ActionKind::Procedure &&
            (p.run != Run::NewThread || p.stackBytes != kDefaultStackBytes ||
             p.arguments != Arguments::None || p.clearsChoice)) {
            exceptions[std::string(row.id)] = actionText(row);
        }
    }
    const std::map<std::string, std::string> expected = {
        {"sistema.configuracoes.sistema", "tav91:CONFIGSIS stack 50000"},
        {"sistema.utilitarios.limpeza_movimento", "tav09:LIMPEZAMOVTO on frame thread"},
        {"cadastros.wsiscon.historicos", "tav09:BROWSECTBHISTO with id_empctb"},
        {"cadastros.wsiscon.plano_contas", "tav09:BROWSECTBCONTA with id_empctb"},
        {"compras.relatorios.entradas", "tav12:RELENTRADAS with \"\""},
        {"faturamento.emitir.pedido", "tav42:EMITIRPEDIDO with \"\" after GEscolha=0"},
        {"faturamento.emitir.orcamento", "tav42:EMITIRORCAMENTO with \"\" after GEscolha=0"},
        {"financeiro.receber.imprimir.bloquetos_grafico",
         "tav62:IMPBLOQGRAFICO with \"\",\"\",\"\""},
        {"financeiro.receber.imprimir.recibo", "tav62:IMPRIMIRRECIBOGRAFICO on frame thread"},
        {"janela.sobre", "tav91:SOBRE on frame thread"},
    };
    // Map equality fails both on an exception missing from the table and on a new one that is not
    // listed.
    EXPECT_EQ(exceptions, expected);
}

// AccountingCompany counts as one argument, the same as OneEmptyText, and only ThreeEmptyTexts
// passes three.
TEST(MenuTreeTest, ArgumentCounts) {
    EXPECT_EQ(argumentCount(Arguments::None), 0);
    EXPECT_EQ(argumentCount(Arguments::OneEmptyText), 1);
    EXPECT_EQ(argumentCount(Arguments::AccountingCompany), 1);
    EXPECT_EQ(argumentCount(Arguments::ThreeEmptyTexts), 3);
}

// Rows are grouped by procedure name alone, ignoring the library, in table order. Only names used
// by more than one row are kept, so RELCOMISSAO, reached from three menus, must list all three
// ids.
TEST(MenuTreeTest, ProceduresSharedByDifferentEntries) {
    std::map<std::string, std::vector<std::string>> byProcedure;
    for (const MenuRow& row : menuRows()) {
        if (row.action.kind == ActionKind::Procedure) {
            // Because the key leaves out the library, the same name in two libraries would also
            // count as shared.
            byProcedure[std::string(row.action.procedure.name)].emplace_back(row.id);
        }
    }
    std::map<std::string, std::vector<std::string>> shared;
    for (const auto& [name, ids] : byProcedure) {
        if (ids.size() > 1) {
            shared[name] = ids;
        }
    }
    // Each id list follows table order, so the faturamento rows come before the financeiro rows in
    // every pair where both appear.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"APRESULTADO",
         {"faturamento.relatorios.apuracao_resultado", "financeiro.apuracao_resultado"}},
        {"BROWSECONTAS", {"financeiro.pagar.contas", "financeiro.caixa_bancos.contas"}},
        {"EXPEDICAOLEITURASSCC",
         {"producao.expedicao_conferencia", "faturamento.emitir.expedicao_sscc"}},
        {"RELCOMISSAO",
         {"faturamento.cupom_fiscal.comissao", "faturamento.relatorios.comissao",
          "financeiro.receber.relatorios.comissao"}},
        {"RELGERENCIAL",
         {"faturamento.relatorios.gerencial", "financeiro.receber.relatorios.gerencial"}},
    };
    EXPECT_EQ(shared, expected);
}

// Every right bit 1 to 13 governs exactly the controls the rights editor names it after.
TEST(MenuTreeTest, RightsMarkTheirRows) {
    // This maps each right bit to the ids of the rows that carry it. A right of 0 means the row
    // carries none.
    std::map<int, std::vector<std::string>> byRight;
    for (const MenuRow& row : menuRows()) {
        if (row.right != 0) {
            byRight[row.right].emplace_back(row.id);
        }
    }
    // Each of the bits 1 to 13 marks exactly one row. Most of these rows are menus or submenus, so
    // through rightsNeeded one bit governs everything beneath it.
    const std::map<int, std::vector<std::string>> expected = {
        {1, {"sistema.configuracoes.sistema"}},
        {2, {"sistema.utilitarios"}},
        {3, {"tabelas"}},
        {4, {"compras"}},
        {5, {"producao"}},
        {6, {"estoque"}},
        {7, {"faturamento"}},
        {8, {"financeiro.pagar"}},
        {9, {"financeiro.receber"}},
        {10, {"financeiro.caixa_bancos"}},
        {11, {"financeiro.fluxo_caixa"}},
        {12, {"cadastros.pauta_precos"}},
        {13, {"estoque.requisicoes"}},
    };
    EXPECT_EQ(byRight, expected);
}

// This splits kRightsNames on "|" by hand. Each field runs from start to the next bar, and when
// find returns npos, substr with the huge length npos - start takes the rest of the text and the
// loop ends. N bars therefore give N+1 fields, empty ones at the end included, so 32 fields need
// 31 bars.
TEST(MenuTreeTest, RightsNamesHoldThirtyTwoFields) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = kRightsNames.find('|', start);
        names.emplace_back(kRightsNames.substr(start, bar - start));
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }
    ASSERT_EQ(names.size(), 32u);
    // The field at kAccessRight is the general access right. The fields from 1 up to kLastRight
    // name the rights that rows carry, such as 1 for the "sistema.configuracoes.sistema" row and 5
    // for "producao".
    EXPECT_EQ(names[kAccessRight], "Access");
    EXPECT_EQ(names[1], "Config.");
    EXPECT_EQ(names[5], "Produção");
    EXPECT_EQ(names[kLastRight], "Requisicao");
    // Every field above kLastRight must stay empty, so that the 32 fields are present even though
    // no row uses those bits.
    for (std::size_t bit = kLastRight + 1; bit < names.size(); ++bit) {
        EXPECT_EQ(names[bit], "") << bit;
    }
    EXPECT_EQ(kRightsProcedure, "Menu");
}

// rightsNeeded joins the bit of the row's own right with the bits of every row above it. For
// "estoque.requisicoes", right 13 under "estoque" with right 6 gives (1<<6)|(1<<13) = 64 + 8192 =
// 8256. A row with no right anywhere on its path gives 0.
TEST(MenuTreeTest, RightsNeededIncludeEveryMenuAround) {
    struct Case {
        std::string_view id;
        std::uint32_t mask;
    };
    // The two fluxo_caixa rows show that the mask follows the place in the tree, not the
    // procedure. The report under "&Caixa/Bancos" needs bit 10 only, while
    // "financeiro.fluxo_caixa" needs its own bit 11.
    const std::vector<Case> cases = {
        // F5 lies inside "&Utilitários": a user without Utils may not switch by the key either.
        {"sistema.utilitarios.seguranca.trocar_usuario", 1u << 2},
        {"sistema.configuracoes.sistema", 1u << 1},
        {"sistema.configuracoes.cadastro", 0},
        {"estoque.requisicoes", (1u << 6) | (1u << 13)},
        {"estoque.relatorios.requisicoes", 1u << 6},
        {"cadastros.pauta_precos", 1u << 12},
        {"cadastros.relatorios.pauta_precos", 0},
        {"financeiro.pagar.emitir.cheque", 1u << 8},
        {"financeiro.fluxo_caixa", 1u << 11},
        {"financeiro.caixa_bancos.relatorios.fluxo_caixa", 1u << 10},
        {"faturamento", 1u << 7},
        {"janela.sobre", 0},
    };
    for (const Case& c : cases) {
        // Each failure message names the id, since several cases may fail at once.
        EXPECT_EQ(rightsNeeded(rowById(c.id)), c.mask) << c.id;
    }
}

// optionOrder must hold 33 distinct values running from 10000 to 700300, and as a set it must
// equal the options used on rows. Each listed value must govern at least one row. Only the first
// and last places of the order are checked.
TEST(MenuTreeTest, OptionOrderCoversEveryOptionOfTheTable) {
    const std::span<const int> order = optionOrder();
    ASSERT_EQ(order.size(), 33u);
    EXPECT_EQ(order.front(), 10000);
    EXPECT_EQ(order.back(), 700300);
    std::set<int> ordered(order.begin(), order.end());
    // The set drops repeats, so a smaller set means some value is listed twice.
    EXPECT_EQ(ordered.size(), order.size()) << "an option listed twice";
    std::set<int> used;
    for (const MenuRow& row : menuRows()) {
        if (row.option != 0) {
            used.insert(row.option);
        }
    }
    // This catches both an option used on a row but missing from the order and one in the order
    // that no row uses.
    EXPECT_EQ(used, ordered);
    for (int option : order) {
        EXPECT_FALSE(rowsWithOption(option).empty()) << option;
    }
}

// rowsWithOption returns rows in table order. One value may govern rows under different rules:
// 30000 removes "producao" when zero and also chooses the procedure behind "producao.producao".
TEST(MenuTreeTest, OptionsThatGovernSeveralRows) {
    EXPECT_EQ(idsOf(rowsWithOption(11000)),
              (std::vector<std::string>{"tabelas.grupo_subgrupo", "cadastros.produtos"}));
    EXPECT_EQ(idsOf(rowsWithOption(65000)),
              (std::vector<std::string>{"financeiro.pagar.contas",
                                        "financeiro.pagar.relatorios.lancamentos_natureza"}));
    EXPECT_EQ(idsOf(rowsWithOption(851000)),
              (std::vector<std::string>{"faturamento.relatorios.apuracao_resultado",
                                        "financeiro.apuracao_resultado"}));
    EXPECT_EQ(idsOf(rowsWithOption(55000)),
              (std::vector<std::string>{"faturamento.planejamento",
                                        "faturamento.relatorios.planejamento"}));
    EXPECT_EQ(idsOf(rowsWithOption(30000)),
              (std::vector<std::string>{"producao", "producao.producao"}));
    // A value of 0 is the absence of an option, so it finds nothing even though most rows carry 0.
    // A value no row uses also finds nothing.
    EXPECT_TRUE(rowsWithOption(0).empty());
    EXPECT_TRUE(rowsWithOption(12345).empty());
}

// productionProcedure maps the value of option 30000 to a tav31 procedure: 1 gives
// BROWSEPORDUCAOOLD and 2 gives BROWSEPRODUCAO. Every other value, including 0, 3 and negatives,
// gives nothing.
TEST(MenuTreeTest, ProductionProcedureFollowsTheOptionValue) {
    struct Case {
        long value;
        std::optional<Procedure> procedure;
    };
    const std::vector<Case> cases = {
        {1, Procedure{"tav31", "BROWSEPORDUCAOOLD"}},
        {2, Procedure{"tav31", "BROWSEPRODUCAO"}},
        {0, std::nullopt},
        {3, std::nullopt},
        {-1, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Procedure> got = productionProcedure(c.value);
        EXPECT_EQ(got, c.procedure) << c.value;
        if (got) {
            EXPECT_EQ(got->run, Run::NewThread);
            EXPECT_EQ(got->stackBytes, kDefaultStackBytes);
        }
    }
}

// A row with no shortcut may have no tab in its text. A row with one must have a text made of its
// label, a tab and the key in brackets, such as "Trocar &Usuário" followed by "\t(F5)". Exactly
// one row has a shortcut.
TEST(MenuTreeTest, ShortcutsAreShownAfterATab) {
    int withShortcut = 0;
    for (const MenuRow& row : menuRows()) {
        if (row.shortcut.empty()) {
            EXPECT_EQ(row.text.find('\t'), std::string_view::npos) << row.id;
            continue;
        }
        ++withShortcut;
        // Taking the text from the label's length on relies on the label being the part of the
        // text before the tab.
        EXPECT_EQ(row.text.substr(label(row).size()), "\t(" + std::string(row.shortcut) + ")");
    }
    EXPECT_EQ(withShortcut, 1);
}

// alertKeys must hold exactly two key and command pairs, in this order. No menu row carries these
// commands as its action.
TEST(MenuTreeTest, AlertKeysReachTheRightsEditorAndTheShutdown) {
    const std::span<const AlertKey> keys = alertKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key, "Ctrl+F8");
    EXPECT_EQ(keys[0].command, FrameCommand::RightsEditor);
    EXPECT_EQ(keys[1].key, "Ctrl+Alt+0");
    EXPECT_EQ(keys[1].command, FrameCommand::ShutdownAll);
}

// Each flag is compared with an id test for every row, separators included, so the flag must be
// set on exactly that one row and on no other.
TEST(MenuTreeTest, OnlyTheWindowMenuListsChildWindowsAndOnlyTheWorkbarIsChecked) {
    for (const MenuRow& row : menuRows()) {
        EXPECT_EQ(row.windowList, row.id == "janela") << row.id;
        EXPECT_EQ(row.checkItem, row.id == "janela.barra_trabalho") << row.id;
    }
}

// A path starts at a top menu and matches one child per text, exactly and with the "&" included.
// The last text may be a row's full text or just its label, since both F5 forms find the same row.
// An entry has nothing under it, separators never match, and an empty path finds nothing.
TEST(MenuTreeTest, FindByTextsFollowsTheMenuPath) {
    struct Case {
        std::vector<std::string_view> texts;
        std::string_view id;  // "" when nothing is found
    };
    const std::vector<Case> cases = {
        {{"&Cadastros", "Pau&ta de Preços"}, "cadastros.pauta_precos"},
        {{"&Sistema", "&Utilitários", "&Segurança", "Trocar &Usuário"},
         "sistema.utilitarios.seguranca.trocar_usuario"},
        {{"&Sistema", "&Utilitários", "&Segurança", "Trocar &Usuário\t(F5)"},
         "sistema.utilitarios.seguranca.trocar_usuario"},
        {{"Fi&nanceiro", "A &Receber", "&Relatórios", "C&omissão"},
         "financeiro.receber.relatorios.comissao"},
        {{"&Janela"}, "janela"},
        {{"&Cadastros", "Pauta de Preços"}, ""},     // the "&" is part of the text
        {{"Pau&ta de Preços"}, ""},                  // not a menu of the menu bar
        {{"&Janela", "&Sobre o sistema", "x"}, ""},  // an entry has no rows under it
        {{"&Janela", ""}, ""},                       // separators never match
        {{}, ""},
    };
    for (const Case& c : cases) {
        const MenuRow* row = nullptr;
        // The cases hold vectors, but the call is written with a braced list, so each length gets
        // its own call. No case holds more than four texts, and the default branch passes the
        // first four.
        switch (c.texts.size()) {
            case 0:
                row = findByTexts({});
                break;
            case 1:
                row = findByTexts({c.texts[0]});
                break;
            case 2:
                row = findByTexts({c.texts[0], c.texts[1]});
                break;
            case 3:
                row = findByTexts({c.texts[0], c.texts[1], c.texts[2]});
                break;
            default:
                row = findByTexts({c.texts[0], c.texts[1], c.texts[2], c.texts[3]});
                break;
        }
        if (c.id.empty()) {
            // The message shows the last text of the path to tell which case found a row, and an
            // empty path prints "".
            EXPECT_EQ(row, nullptr) << (c.texts.empty() ? "" : c.texts.back());
        } else {
            // Stopping on null keeps the id check from dereferencing a null row.
            ASSERT_NE(row, nullptr) << c.id;
            EXPECT_EQ(row->id, c.id);
        }
    }
}

// pathOf runs from the top menu down to the row itself, both included. A top row's path is just
// that row, and it has no parent.
TEST(MenuTreeTest, PathRunsFromTheMenuBarDownToTheRow) {
    const MenuRow& cheque = rowById("financeiro.pagar.emitir.cheque");
    EXPECT_EQ(idsOf(pathOf(cheque)),
              (std::vector<std::string>{"financeiro", "financeiro.pagar", "financeiro.pagar.emitir",
                                        "financeiro.pagar.emitir.cheque"}));
    const MenuRow& janela = rowById("janela");
    EXPECT_EQ(idsOf(pathOf(janela)), (std::vector<std::string>{"janela"}));
    EXPECT_EQ(parentOf(janela), nullptr);
}

// Rows that are not the table's own (a copy, a default row) are not part of the tree: the
// look-ups answer "nothing" rather than guess from the copy's level.
TEST(MenuTreeTest, RowsOutsideTheTableHaveNoPlaceInTheTree) {
    // The copy has every field of "financeiro.pagar", its id and level included, yet must get no
    // parent, children, path or rights. The look-ups therefore have to recognise table rows by
    // address, not by id or level.
    const MenuRow copy = rowById("financeiro.pagar");
    const MenuRow blank{};
    // The braced list of two pointers runs the same four checks on both rows.
    for (const MenuRow* row : {&copy, &blank}) {
        EXPECT_EQ(parentOf(*row), nullptr);
        EXPECT_TRUE(childrenOf(*row).empty());
        EXPECT_TRUE(pathOf(*row).empty());
        // The copy carries right 8 and still needs no rights, because the mask comes only from a
        // row's place in the table.
        EXPECT_EQ(rightsNeeded(*row), 0u);
    }
    // Separators carry an empty id, yet looking up "" must still find nothing. A child id that is
    // not in the table finds nothing too.
    EXPECT_EQ(findById(""), nullptr);
    EXPECT_EQ(findById("financeiro.pagar.nothing"), nullptr);
    // An entry at the bottom of a menu has no rows under it.
    EXPECT_TRUE(childrenOf(rowById("janela.sobre")).empty());
}

}  // namespace
