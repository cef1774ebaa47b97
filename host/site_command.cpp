// The site commands: see site_command.h. Values reach SQL only as literals made by TXTSQL or as
// names checked by validObjectName and double-quoted; every change of one run is sent as one
// statement list, which the server runs as one transaction (all or nothing). CREATE DATABASE
// cannot run in a transaction, so `db create` undoes a role it made when the database fails.
#include "host/site_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "host/command_line.h"
#include "host/user_command.h"
#include "host/workdir.h"
#include "main/menu_tree.h"
#include "platform/sql.h"
#include "support/tav00/tav00.h"

namespace host {

namespace {

namespace sql = platform::sql;

// Exit code carried by every CLI::RuntimeError thrown here, which CLI::App::exit() turns into the
// process status.
constexpr int kFailed = 1;

// Names by the menus each governs (main/menu_tree.cpp), in optionOrder() order.
constexpr ModuleOption kModuleOptions[] = {
    {"tabelas", 10000, 1},
    {"produtos", 11000, 1},
    {"fornecedores", 12500, 1},
    {"representantes", 13000, 1},
    {"correntistas", 14000, 1},
    {"portadores", 15000, 1},
    {"compras", 20000, 1},
    {"ordem_compra", 20300, 1},
    {"producao", 30000, 2},
    {"estoque", 40000, 1},
    {"faturamento", 50000, 1},
    {"formas_pagto", 50500, 1},
    {"pedidos", 53500, 1},
    {"nota_fiscal", 54500, 1},
    {"contrato", 54600, 1},
    {"pagar", 60000, 1},
    {"cheque", 66000, 1},
    {"estoque_vendedor", 53585, 1},
    {"contas_pagar", 65000, 1},
    {"receber", 70000, 1},
    {"fluxo_caixa", 72000, 1},
    {"planejamento_faturamento", 55000, 1},
    {"sci_serasa", 74000, 1},
    {"caixa_bancos", 80000, 1},
    {"apuracao_resultado", 851000, 1},
    {"desempenho_representante", 58040, 1},
    {"ranking_clientes", 58050, 1},
    {"vendas_excel", 58060, 1},
    {"faturamento_consolidado", 852000, 1},
    {"exportacao", 53599, 1},
    {"sar_palm", 903000, 1},
    {"receitas", 700100, 1},
    {"certificado_sanitario", 700300, 1},
};

// Prints "tavolen <command>: <message>" and unwinds the callback. Being [[noreturn]], it lets
// callers go on after a failed check without a return or else branch.
[[noreturn]] void fail(std::ostream& err, std::string_view command, const std::string& message) {
    err << "tavolen " << command << ": " << message << '\n';
    throw CLI::RuntimeError(kFailed);
}

// Characters, not bytes: names and columns are measured as the database measures varchar.
std::size_t characters(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character counts
    // once. For example, "Usuário" is 8 bytes but 7 characters, because the two bytes of "á" count
    // as one.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Refuses C0 controls (tab and newline included) and DEL. Bytes from 0x80 up pass, so accented
// UTF-8 text is accepted.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string quotedName(std::string_view name) {
    return "\"" + std::string(name) + "\"";  // validObjectName() holds: nothing to escape
}

// Left-pads with zeros to at least five digits: 42 gives "00042", and 123456 stays as it is.
std::string fiveDigits(long id) {
    std::string text = std::to_string(id);
    // When the number already has five or more digits, the padding count is 0; that test keeps the
    // unsigned subtraction from wrapping.
    return std::string(text.size() < 5 ? 5 - text.size() : 0, '0') + text;
}

// Enters the working folder and connects with its tavolen.cfg; checks that `db init` has made
// the schema. Fails the run otherwise.
void connectToSite(const std::string& workdir, std::string_view command, std::ostream& err) {
    // Every later step uses "." as the site, so the working folder must be entered first.
    if (std::string error; !enterWorkdir(workdir, &error)) {
        fail(err, command, error);
    }
    // The connection set up here is the shared tav00::connection() that the callers then query.
    if (sql::Status connected = tav00::connectFromConfig("."); !connected) {
        fail(err, command, "cannot connect: " + connected.message);
    }
    sql::Status status;
    // to_regclass yields NULL for a missing table, so the row is true only when both tables exist.
    // PostgreSQL prints a true boolean as "t".
    const std::string present = tav00::connection().QUERYSQL(
        "SELECT to_regclass('gestao.empresa') IS NOT NULL AND "
        "to_regclass('tavolen.cfgsistema') IS NOT NULL",
        &status);
    if (!status) {
        fail(err, command, "cannot read the database: " + status.message);
    }
    // Any answer other than "t" counts as no schema, which includes an empty answer.
    if (present != "t") {
        fail(err, command,
             "the database " + tav00::readDatabaseConfig(".").database +
                 " has no schema yet: run `tavolen db init` first");
    }
}

// ---- db create ----------------------------------------------------------------------------

struct CreateOptions {
    std::string database;  // --database
    std::string owner;     // --owner: the role that owns it, the one tavolen.cfg names
    // --create-role: make the owner role when it is missing. Without it, a missing role ends the
    // run before anything is made.
    bool createRole = false;
    std::string server;  // --server: host, address or socket folder; "" libpq's default
    std::string admin;   // --admin: the role to connect as; "" libpq's default
};

// The new role's password: kRolePasswordVariable when set (then removed from the environment),
// else asked twice on a terminal; "" (no password: peer or trust access) when there is neither.
std::string rolePassword(const std::string& role, std::ostream& err) {
    const std::string variable(kRolePasswordVariable);
    if (const char* given = std::getenv(variable.c_str())) {
        std::string password = given;
        unsetenv(variable.c_str());
        return password;
    }
    // With no variable set and no terminal to ask on, the role gets no password rather than
    // blocking on input.
    if (::isatty(STDIN_FILENO) != 1) {
        return "";
    }
    std::string error;
    auto first = readHiddenLine(
        STDIN_FILENO, "Password for the database role " + role + " (empty: none): ", &error);
    // A failed read ends the run before CREATE ROLE, so nothing exists yet.
    if (!first) {
        fail(err, "db create", "cannot ask the role's password (" + error + ")");
    }
    // An empty first answer means no password, so the confirmation prompt is skipped.
    if (first->empty()) {
        return "";
    }
    auto second = readHiddenLine(STDIN_FILENO, "Password again: ", &error);
    // A failed second read and a mismatch are treated alike. Either way the run stops before any
    // role is made.
    if (!second || *second != *first) {
        fail(err, "db create", "the two passwords differ; nothing was created");
    }
    return *first;
}

void runCreate(const CreateOptions& options, std::ostream& out, std::ostream& err) {
    // Both names are checked before connecting. They reach SQL only through quotedName(), which
    // relies on them passing validObjectName(); the first bad name is reported.
    for (const auto& [what, name] :
         {std::pair{"database", options.database}, std::pair{"role", options.owner}}) {
        if (!validObjectName(name)) {
            fail(err, "db create",
                 std::string(what) + " name \"" + name +
                     "\" refused: use 1 to 63 lower-case letters, digits and _, not starting "
                     "with a digit");
        }
    }
    sql::Connection admin;
    // This connection uses only --server and --admin, not tavolen.cfg or a working folder. Empty
    // values are left to libpq's own defaults.
    sql::Status opened = admin.open({options.server, "", "postgres", options.admin, ""});
    if (!opened) {
        fail(err, "db create",
             "cannot connect to the server as an administrator: " + opened.message);
    }
    sql::Status status;
    sql::Rows me = admin.query(
        "SELECT current_user, rolsuper, rolcreatedb, rolcreaterole FROM pg_roles "
        "WHERE rolname = current_user",
        &status);
    // The connected role's rights are read up front so that a refusal comes before any change is
    // made.
    if (!status || me.rows.size() != 1) {
        fail(err, "db create", "cannot read the connected role: " + status.message);
    }
    const std::string self = me.rows[0][0].value_or("");
    // A superuser may do both, whatever rolcreatedb and rolcreaterole say.
    const bool super = me.rows[0][1].value_or("") == "t";
    const bool mayCreateDb = super || me.rows[0][2].value_or("") == "t";
    const bool mayCreateRole = super || me.rows[0][3].value_or("") == "t";

    // count(*) always returns one row, so a missing role reads as "0", never as an empty string.
    const std::string roleExists = admin.QUERYSQL(
        "SELECT count(*) FROM pg_roles WHERE rolname = " + sql::TXTSQL(options.owner), &status);
    // No row means no such database, and QUERYSQL then gives an empty string. That emptiness is
    // the "does not exist" test below.
    const std::string owner =
        admin.QUERYSQL("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = " +
                           sql::TXTSQL(options.database),
                       &status);
    if (!status) {
        fail(err, "db create", "cannot read the server's catalog: " + status.message);
    }
    // An existing database owned by the requested role makes the command succeed without changes,
    // so it can be run again. Any other owner is refused.
    if (!owner.empty()) {
        if (owner != options.owner) {
            fail(err, "db create",
                 "the database " + options.database + " exists already, owned by " + owner +
                     ", not " + options.owner + "; nothing was changed");
        }
        out << "database " << options.database << " exists already, owned by " << owner
            << ": nothing to do\n";
        return;
    }
    // Every check that can refuse, the three below included, comes before the first change, so
    // each "nothing was created" message holds.
    const bool makeRole = roleExists == "0";
    if (makeRole && !options.createRole) {
        fail(err, "db create",
             "the role " + options.owner +
                 " does not exist: add --create-role to make it; nothing was created");
    }
    if (makeRole && !mayCreateRole) {
        fail(err, "db create",
             "the role " + self +
                 " may not create roles: run this as the server's administrator "
                 "(sudo -u postgres tavolen db create ...); nothing was created");
    }
    if (!mayCreateDb) {
        fail(err, "db create",
             "the role " + self +
                 " may not create databases: run this as the server's administrator "
                 "(sudo -u postgres tavolen db create ...); nothing was created");
    }
    bool withPassword = false;
    if (makeRole) {
        std::string password = rolePassword(options.owner, err);
        withPassword = !password.empty();
        sql::Status made = admin.execute(
            "CREATE ROLE " + quotedName(options.owner) + " LOGIN" +
            (password.empty() ? std::string() : " PASSWORD " + sql::TXTSQL(password)));
        // The local copy of the password is overwritten once the statement has been sent.
        std::fill(password.begin(), password.end(), '\0');
        if (!made) {
            fail(err, "db create",
                 "the role " + options.owner + " could not be created: " + made.message);
        }
    } else if (options.createRole) {
        out << "role " << options.owner << " exists already: kept as it is\n";
    }
    // template0 lets UTF8 be chosen whatever encoding template1 has.
    sql::Status created =
        admin.execute("CREATE DATABASE " + quotedName(options.database) + " OWNER " +
                      quotedName(options.owner) + " ENCODING 'UTF8' TEMPLATE template0");
    if (!created) {
        std::string message =
            "the database " + options.database + " could not be created: " + created.message;
        // Only a role this run created is dropped. A role that existed before is never touched.
        if (makeRole) {
            sql::Status undone = admin.execute("DROP ROLE " + quotedName(options.owner));
            message += undone ? "; the role made for it was removed again"
                              : "; the role " + options.owner + " made for it is still there";
        }
        fail(err, "db create", message);
    }
    if (makeRole) {
        out << "role " << options.owner << " created (login, "
            << (withPassword ? "with a password" : "no password: local peer or trust access only")
            << ")\n";
    }
    out << "database " << options.database << " created, owned by " << options.owner
        << ", encoding UTF8. Next: write tavolen.cfg (DataBase=" << options.database
        << ", Usuário=" << options.owner << ") and run `tavolen db init`\n";
}

// ---- company set --------------------------------------------------------------------------

struct CompanyOptions {
    std::string workdir;
    // The company number: the positional "id", limited to 1..99999 by its transform.
    long id = 0;
    // The optionals tell an option left out, which keeps the stored column, from one given, which
    // is written.
    std::optional<std::string> name;       // --name: legal name, 60 characters
    std::optional<std::string> tradeName;  // --trade-name: 30
    std::optional<std::string> cnpj;       // --cnpj
    std::optional<std::string> ie;         // --ie: state registration, 15
    std::optional<long> headOffice;        // --head-office: default the company itself
};

// Absent values pass. Limits are in characters, as characters() counts them, so they match the
// varchar sizes noted on CompanyOptions.
void checkText(const std::optional<std::string>& value, std::string_view option, std::size_t limit,
               std::ostream& err) {
    if (!value) {
        return;
    }
    if (hasControl(*value)) {
        fail(err, "company set", std::string(option) + " holds a control character");
    }
    if (characters(*value) > limit) {
        fail(err, "company set",
             std::string(option) + " is longer than " + std::to_string(limit) + " characters");
    }
}

// Takes the options by value because a valid --cnpj is replaced by its punctuated form before it
// is written.
void runCompany(CompanyOptions options, std::ostream& out, std::ostream& err) {
    // A --name made only of spaces, or an empty one, is refused. This check comes before
    // checkText().
    if (options.name && options.name->find_first_not_of(' ') == std::string::npos) {
        fail(err, "company set", "--name is blank");
    }
    // Every value is checked before connectToSite(), so bad input fails without touching the
    // database.
    checkText(options.name, "--name", 60, err);
    checkText(options.tradeName, "--trade-name", 30, err);
    checkText(options.ie, "--ie", 15, err);
    if (options.cnpj) {
        std::optional<std::string> cnpj = normalisedCnpj(*options.cnpj);
        if (!cnpj) {
            fail(err, "company set",
                 "--cnpj " + *options.cnpj + " is not a CNPJ (14 digits with valid check digits)");
        }
        options.cnpj = cnpj;
    }
    connectToSite(options.workdir, "company set", err);
    auto& db = tav00::connection();
    sql::Status status;
    const std::string id = std::to_string(options.id);
    // The status is tested right after, so a failed query never reaches the "exists" decision.
    const bool exists =
        db.QUERYSQL("SELECT count(*) FROM gestao.empresa WHERE id_empresa = " + id, &status) != "0";
    if (!status) {
        fail(err, "company set", "cannot read gestao.empresa: " + status.message);
    }
    // A new row needs nome. An existing company may be changed without --name.
    if (!exists && !options.name) {
        fail(err, "company set", "company " + id + " is new: give its --name");
    }
    // Without --head-office, the company is its own head office.
    const long headOffice = options.headOffice.value_or(options.id);
    // A head office must be a company whose id_matriz is its own id. For example, "--head-office
    // 3", where company 3 has id_matriz 1, is refused because 3 is a branch.
    if (headOffice != options.id) {
        const std::string itsHead = db.QUERYSQL(
            "SELECT id_matriz FROM gestao.empresa WHERE id_empresa = " + std::to_string(headOffice),
            &status);
        // No such company gives an empty answer, which is read as "not set up yet".
        if (itsHead.empty()) {
            fail(err, "company set",
                 "the head office " + std::to_string(headOffice) +
                     " is not a company yet: set it up first (tavolen company set " +
                     std::to_string(headOffice) + " --name ...)");
        }
        if (itsHead != std::to_string(headOffice)) {
            fail(err, "company set",
                 "company " + std::to_string(headOffice) +
                     " is a branch, not a head office (its head office is " + itsHead + ")");
        }
    }
    std::vector<std::pair<std::string, std::string>> columns;
    if (options.name)
        columns.emplace_back("nome", sql::TXTSQL(*options.name));
    if (options.tradeName)
        columns.emplace_back("fantasia", sql::TXTSQL(*options.tradeName));
    if (options.cnpj)
        columns.emplace_back("cnpj", sql::TXTSQL(*options.cnpj));
    if (options.ie)
        columns.emplace_back("ie", sql::TXTSQL(*options.ie));
    // id_matriz is always written for a new company, but for an existing one only when
    // --head-office is given. A change of name alone therefore keeps the company's head office.
    if (!exists || options.headOffice) {
        columns.emplace_back("id_matriz", std::to_string(headOffice));
    }
    std::string statement;
    if (exists) {
        std::string sets;
        for (const auto& [column, value] : columns) {
            sets += (sets.empty() ? "" : ", ") + column + " = " + value;
        }
        // This happens only for an existing company with no value options given. A new company
        // always has at least nome and id_matriz.
        if (sets.empty()) {
            fail(err, "company set",
                 "nothing to change: give --name, --trade-name, --cnpj, "
                 "--ie or --head-office");
        }
        // Both forms end in ";", so the tavolenp update appended below joins them in one statement
        // list.
        statement = "UPDATE gestao.empresa SET " + sets + " WHERE id_empresa = " + id + ";";
    } else {
        std::string names = "id_empresa";
        std::string values = id;
        for (const auto& [column, value] : columns) {
            names += ", " + column;
            values += ", " + value;
        }
        statement = "INSERT INTO gestao.empresa (" + names + ") VALUES (" + values + ");";
    }
    // The parameter row names the company `migrate` converts for; a new site has none yet.
    statement +=
        "UPDATE tavolen.tavolenp SET id_empresa = " + id + " WHERE coalesce(id_empresa, 0) = 0;";
    // A failed list writes neither the company nor the parameter row.
    if (sql::Status written = db.execute(statement); !written) {
        fail(err, "company set", "company " + id + " was not written: " + written.message);
    }
    // The name is read back so that the report shows the stored name even when --name was not
    // given.
    const std::string name =
        db.QUERYSQL("SELECT nome FROM gestao.empresa WHERE id_empresa = " + id, &status);
    // For example, company 7 under head office 1, after "--name Loja", prints "company 00007 -
    // Loja, head office 00001: added".
    out << "company " << fiveDigits(options.id) << " - " << name << ", head office "
        << fiveDigits(headOffice) << ": " << (exists ? "changed" : "added") << '\n';
}

// ---- option list / set ----------------------------------------------------------------------

// "Cadastros › Produtos" for each row the option governs, '&' and shortcuts left out.
std::string governed(int code) {
    // Each menu row the option governs contributes one path, and the paths are joined with "; ".
    std::string text;
    for (const menu_tree::MenuRow* row : menu_tree::rowsWithOption(code)) {
        std::string path;
        for (const menu_tree::MenuRow* step : menu_tree::pathOf(*row)) {
            // Keeps the caption up to the first tab and drops every '&'. For example,
            // "&Produtos\tCtrl+P" gives "Produtos".
            std::string caption(step->text.substr(0, step->text.find('\t')));
            caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
            path += (path.empty() ? "" : " › ") + caption;
        }
        text += (text.empty() ? "" : "; ") + path;
    }
    return text;
}

// Returns the values keyed by opcao. A NULL or non-numeric field reads as 0 through atoi.
std::map<int, int> storedOptions(std::ostream& err, std::string_view command) {
    sql::Status status;
    sql::Rows rows =
        tav00::connection().query("SELECT opcao, valor FROM tavolen.cfgsistema", &status);
    if (!status) {
        fail(err, command, "cannot read tavolen.cfgsistema: " + status.message);
    }
    std::map<int, int> values;
    for (const auto& row : rows.rows) {
        // When two rows carry the same opcao, the later row's value is the one kept.
        values[std::atoi(row[0].value_or("0").c_str())] = std::atoi(row[1].value_or("0").c_str());
    }
    return values;
}

// Lists the options in moduleOptions() order, and options missing from the table show 0. Rows of
// tavolen.cfgsistema that name no module option are not shown.
void runOptionList(const std::string& workdir, std::ostream& out, std::ostream& err) {
    connectToSite(workdir, "option list", err);
    const std::map<int, int> values = storedOptions(err, "option list");
    // The name column is padded to 26 characters so that numbers and values line up. The 64-byte
    // buffers hold one header, since the menus are streamed separately.
    char header[64];
    std::snprintf(header, sizeof header, "%-26s %6s  %3s  ", "option", "number", "value");
    out << header << "menus it governs\n";
    for (const ModuleOption& option : moduleOptions()) {
        const auto found = values.find(option.code);
        const int value = found == values.end() ? 0 : found->second;
        char head[64];
        std::snprintf(head, sizeof head, "%-26s %6d  %3d  ", std::string(option.name).c_str(),
                      option.code, value);
        out << head << governed(option.code) << '\n';
    }
}

struct OptionSetOptions {
    std::string workdir;
    bool all = false;                  // --all: every module option to its allValue first
    std::vector<std::string> choices;  // NAME=VALUE
};

// Every choice is parsed before connecting, so one bad NAME=VALUE leaves the database untouched.
void runOptionSet(const OptionSetOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<std::pair<ModuleOption, int>> changes;
    if (options.all) {
        for (const ModuleOption& option : moduleOptions()) {
            changes.emplace_back(option, option.allValue);
        }
    }
    // With --all, changes is never empty, so only a run with neither --all nor choices is refused.
    if (changes.empty() && options.choices.empty()) {
        fail(err, "option set",
             "nothing to set: give NAME=VALUE (names: tavolen option list) "
             "or --all");
    }
    for (const std::string& choice : options.choices) {
        // Only the first '=' splits, so the value may hold further '=' signs, which then fail the
        // number check.
        const auto equals = choice.find('=');
        if (equals == std::string::npos) {
            fail(err, "option set", "\"" + choice + "\" is not NAME=VALUE");
        }
        const std::string name = choice.substr(0, equals);
        const std::string value = choice.substr(equals + 1);
        std::optional<ModuleOption> option = findModuleOption(name);
        if (!option) {
            fail(err, "option set",
                 "no module option is named \"" + name + "\" (tavolen option list shows them)");
        }
        // The value must be a decimal from 0 to 255, with 0 meaning off.
        const std::optional<std::uint64_t> number = parseDecimal(value, 0, 255);
        if (!number) {
            fail(err, "option set",
                 "the value of " + name + " must be a number 0 to 255, not \"" + value + "\"");
        }
        changes.emplace_back(*option, static_cast<int>(*number));
    }
    connectToSite(options.workdir, "option set", err);
    std::string statement;
    // One upsert per change, all in one list. A later change to the same option runs after the
    // earlier one and wins, so the stored value matches the report below.
    for (const auto& [option, value] : changes) {
        statement += "INSERT INTO tavolen.cfgsistema (opcao, valor, descricao) VALUES (" +
                     std::to_string(option.code) + ", " + std::to_string(value) + ", " +
                     sql::TXTSQL(option.name) +
                     ") ON CONFLICT (opcao) DO UPDATE SET valor = EXCLUDED.valor;";
    }
    if (sql::Status written = tav00::connection().execute(statement); !written) {
        fail(err, "option set", "nothing was set: " + written.message);
    }
    // Later choices override earlier ones (--all, then NAME=VALUE): report the last of each.
    std::map<int, std::pair<ModuleOption, int>> last;
    for (const auto& change : changes) {
        // insert_or_assign keeps the last change for each code. For example, "--all producao=0"
        // reports producao = 0.
        last.insert_or_assign(change.first.code, change);
    }
    // The report follows the option table's order, not the order on the command line.
    for (const ModuleOption& option : moduleOptions()) {
        if (const auto found = last.find(option.code); found != last.end()) {
            out << option.name << " (" << option.code << ") = " << found->second.second << '\n';
        }
    }
    out << "the menus change at the next start of the application\n";
}

}  // namespace

// The table holds 33 options; its order is the order of `option list` and of reports.
std::span<const ModuleOption> moduleOptions() {
    return kModuleOptions;
}

// A linear search with an exact, case-sensitive match on the name.
std::optional<ModuleOption> findModuleOption(std::string_view name) {
    for (const ModuleOption& option : kModuleOptions) {
        if (option.name == name) {
            return option;
        }
    }
    return std::nullopt;
}

// The size limit is in bytes, but only ASCII characters pass, so bytes and characters agree. Upper
// case is refused, which keeps quotedName() from changing how the server folds the name.
bool validObjectName(std::string_view name) {
    if (name.empty() || name.size() > 63 || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::optional<std::string> normalisedCnpj(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c != '.' && c != '/' && c != '-') {
            return std::nullopt;
        }
    }
    // A run of one repeated digit is refused even where the check digits would add up. For
    // example, fourteen zeros give sums of 0 and check digits of 0.
    if (digits.size() != 14 || digits.find_first_not_of(digits[0]) == std::string::npos) {
        return std::nullopt;
    }
    // Weights 5..2 then 9..2 for the first check digit; 6..2 then 9..2 for the second.
    auto check = [&digits](std::size_t count) {
        int sum = 0;
        // The weight starts at count − 7: 5 for the first check digit and 6 for the second.
        int weight = static_cast<int>(count) - 7;
        for (std::size_t i = 0; i < count; ++i) {
            sum += (digits[i] - '0') * weight;
            // After the weight reaches 2 it wraps to 9, giving the sequences named above.
            weight = weight == 2 ? 9 : weight - 1;
        }
        const int rest = sum % 11;
        // A remainder of 0 or 1 gives the digit 0. Example: 112223330001 sums to 102, 102 % 11 is
        // 3, so the digit is 8. With that 8 added, the second sum is 120, the remainder 10, and
        // the digit 1.
        return static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
    };
    if (check(12) != digits[12] || check(13) != digits[13]) {
        return std::nullopt;
    }
    // A valid input is returned in the punctuated form, for example "11.222.333/0001-81".
    return digits.substr(0, 2) + "." + digits.substr(2, 3) + "." + digits.substr(5, 3) + "/" +
           digits.substr(8, 4) + "-" + digits.substr(12, 2);
}

void addSiteCommands(CLI::App& app, std::ostream& out, std::ostream& err) {
    // `db` must already be registered on `app` before this call, because get_subcommand finds it
    // but does not create it.
    CLI::App* db = app.get_subcommand("db");
    // The options are held in shared_ptrs that the callbacks capture, so they outlive this
    // function for every later parse.
    auto create = std::make_shared<CreateOptions>();
    CLI::App* createCommand = db->add_subcommand(
        "create",
        "Create the application's database (and with --create-role its login role) on the "
        "server, connected as an administrator through the usual PGHOST/PGUSER settings or "
        "the local socket. The new role's password comes from " +
            std::string(kRolePasswordVariable) + " or is asked.");
    createCommand->add_option("--database", create->database, "the database to create")->required();
    createCommand
        ->add_option("--owner", create->owner, "the role that owns it, the Usuário of tavolen.cfg")
        ->required();
    createCommand->add_flag("--create-role", create->createRole,
                            "create the owner role (LOGIN) when it does not exist");
    createCommand->add_option("--server", create->server,
                              "host, address or socket folder (default: libpq's, PGHOST)");
    createCommand->add_option("--admin", create->admin,
                              "the administrator role to connect as (default: libpq's, PGUSER)");
    createCommand->callback([create, &out, &err] { runCreate(*create, out, err); });

    auto company = std::make_shared<CompanyOptions>();
    CLI::App* companyCommand = app.add_subcommand("company", "Set up the site's companies");
    // `company` alone does nothing; one subcommand must follow it.
    companyCommand->require_subcommand(1);
    CLI::App* set = companyCommand->add_subcommand(
        "set",
        "Add a company, or change the values given of one, in gestao.empresa of the database "
        "tavolen.cfg names. A new site's parameter row gets this company.");
    // The number is positional and required. Its transform limits it to 1..99999, the range
    // fiveDigits() pads to.
    set->add_option("id", company->id, "the company's number (1 to 99999)")
        ->required()
        ->transform(decimalNumber(1, 99999));
    set->add_option("--name", company->name, "legal name (at most 60 characters)");
    set->add_option("--trade-name", company->tradeName, "trade name (at most 30)");
    set->add_option("--cnpj", company->cnpj, "CNPJ, 14 digits with or without punctuation");
    set->add_option("--ie", company->ie, "state registration (at most 15)");
    // The same range applies here, so a head office is always a company number that can exist.
    set->add_option("--head-office", company->headOffice,
                    "the head office's company number (default: the company itself)")
        ->transform(decimalNumber(1, 99999));
    set->add_option("--workdir", company->workdir,
                    "the working folder holding tavolen.cfg (default: the current folder)");
    set->callback([company, &out, &err] { runCompany(*company, out, err); });

    CLI::App* option = app.add_subcommand(
        "option", "Show or set the module options that decide which menus the application shows");
    // As with `company`, `option` needs one of `list` or `set` after it.
    option->require_subcommand(1);
    auto listWorkdir = std::make_shared<std::string>();
    CLI::App* list = option->add_subcommand(
        "list", "Every module option: name, number, value (0: off) and the menus it governs");
    list->add_option("--workdir", *listWorkdir,
                     "the working folder holding tavolen.cfg (default: the current folder)");
    list->callback([listWorkdir, &out, &err] { runOptionList(*listWorkdir, out, err); });

    auto setOptions = std::make_shared<OptionSetOptions>();
    CLI::App* optionSet = option->add_subcommand(
        "set", "Set module options by name (NAME=VALUE, 0 to 255; 0 is off), all at once or none");
    // Any number of NAME=VALUE words may be given, and each is checked by runOptionSet() before
    // anything is written.
    optionSet->add_option("choices", setOptions->choices, "NAME=VALUE, as many as wanted");
    optionSet->add_flag("--all", setOptions->all,
                        "first turn every module on (producao=2, the newer production browse)");
    optionSet->add_option("--workdir", setOptions->workdir,
                          "the working folder holding tavolen.cfg (default: the current folder)");
    optionSet->callback([setOptions, &out, &err] { runOptionSet(*setOptions, out, err); });
}

}  // namespace host
