// The shared library's stand-in; see tav00.h for the design notes. The record layouts of the
// shared files follow the tables of db/schema.sql column for column (docs/database.md), so that
// their byte positions are those the application's procedures name.
#include "support/tav00/tav00.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/profile.h"
#include "platform/text.h"
#include "support/tav00/directory.h"

namespace tav00 {

namespace rf = platform::rf;
namespace pg = platform::sql;

namespace glo {
// Atomic so that any thread may read or set these ids without a lock; each starts at 0 until
// something stores a value. The two strings below are plain std::string with no such guard.
std::atomic<std::int32_t> id_empresa{0};
std::atomic<std::int32_t> id_empmatriz{0};
std::atomic<std::int32_t> id_empctb{0};
std::string sistema;
std::string versao;
}  // namespace glo

// Process-wide counters and choices, atomic and starting at 0 like the ids above.
std::atomic<std::int32_t> GlobalRequest{0};
std::atomic<std::int32_t> GlobalResponse{0};
std::atomic<std::int32_t> GEscolha{0};
std::string AppNameDesc;
std::atomic<std::int32_t> AppNumQueue{0};

namespace {

// The statement observer (note 2). Shared so that a call under way keeps the observer it began
// with alive while another thread replaces it; the lock is never held during a call, so an
// observer may replace itself. Never destroyed, like the connection (note 1).
struct Observer {
    std::mutex mutex;
    std::shared_ptr<const StatementObserver> current;  // guarded by mutex; null when none
};

// Allocated once and never deleted, so statements run during static destruction still find a live
// observer. The function-local static makes the first call's construction thread-safe.
Observer& observer() {
    static Observer* const instance = new Observer;
    return *instance;
}

// Copying the shared_ptr under the lock bumps its count. The observer then runs after the lock is
// released and stays alive even if setStatementObserver swaps it out mid-call.
void observe(std::string_view statement) {
    std::shared_ptr<const StatementObserver> seen;
    {
        Observer& o = observer();
        std::lock_guard<std::mutex> lock(o.mutex);
        seen = o.current;
    }
    if (seen) {
        (*seen)(statement);
    }
}

std::string clipped(std::string_view value) {
    return platform::text::clip(value);
}

}  // namespace

// ---- The connection -----------------------------------------------------------------------------

// Never destroyed (note 1).
pg::Connection& connection() {
    // Built on first call and never freed, so it outlives every static and thread_local SharedFile
    // that may still close through it at exit.
    static pg::Connection* const instance = new pg::Connection;
    return *instance;
}

// The connection's Use guard is held across the whole swap. rf's shared connection is detached
// before reopening so no record file works on a half-open connection, and it is reattached only
// when open() succeeds. After a failed connect, rf has no SQL connection at all, even if one was
// working before.
pg::Status connect(const pg::ConnectionSettings& settings) {
    pg::Connection::Use use(connection());
    rf::setSqlConnection(nullptr);
    pg::Status status = connection().open(settings);
    if (status) {
        rf::setSqlConnection(&connection());
    }
    return status;
}

// Detaching before close keeps rf from ever holding a closed connection as its current one.
void disconnect() {
    pg::Connection::Use use(connection());
    rf::setSqlConnection(nullptr);
    connection().close();
}

// Validates nothing: a missing key or file reads as the "" default, so the result may be all
// blanks. connectFromConfig does the checks.
DatabaseConfig readDatabaseConfig(const std::filesystem::path& folder) {
    namespace profile = platform::profile;
    // A path with a folder part is used as it is (its file name matched ignoring case).
    const std::string file = (folder / kConfigFile).string();
    DatabaseConfig config;
    config.database = clipped(profile::read(file, kConfigSection, "DataBase", ""));
    config.server = clipped(profile::read(file, kConfigSection, "Servidor", ""));
    config.user = clipped(profile::read(file, kConfigSection, "Usuário", ""));
    config.password = clipped(profile::read(file, kConfigSection, "Senha", ""));
    return config;
}

pg::Status connectFromConfig(const std::filesystem::path& folder) {
    // The path is resolved first, so the existence test and the message name the file the profile
    // reader will actually open.
    const std::filesystem::path file = platform::profile::resolve((folder / kConfigFile).string());
    std::error_code error;
    // Uses the error_code overload so a failing filesystem query counts as a missing file instead
    // of throwing.
    if (!std::filesystem::is_regular_file(file, error)) {
        return pg::Status{false, "the database settings file " + file.string() + " is missing", ""};
    }
    DatabaseConfig config = readDatabaseConfig(folder);
    const std::pair<std::string_view, const std::string*> required[] = {
        {"DataBase", &config.database}, {"Servidor", &config.server}, {"Usuário", &config.user}};
    for (const auto& [key, value] : required) {
        if (value->empty()) {
            std::string message(1, '"');
            message.append(key).append("\" of section [").append(kConfigSection);
            message.append("] in ").append(file.string()).append(" is blank");
            return pg::Status{false, std::move(message), ""};
        }
    }
    pg::ConnectionSettings settings;
    settings.host = config.server;
    // The port never comes from the settings file; it is always kDatabasePort.
    settings.port = std::string(kDatabasePort);
    settings.database = config.database;
    settings.user = config.user;
    settings.password = config.password;
    return connect(settings);
}

// ---- Statements ---------------------------------------------------------------------------------

std::string QUERYSQL(std::string_view statement, int flag) {
    (void)flag;
    // The statement is handed to the observer while the connection is held, so observed statements
    // appear in the order they run across threads.
    pg::Connection::Use use(connection());
    observe(statement);
    return connection().QUERYSQL(statement);
}

// Unlike QUERYSQL, failure reaches the caller through *status.
std::string checkedQuery(std::string_view statement, pg::Status* status) {
    pg::Connection::Use use(connection());
    observe(statement);
    return connection().QUERYSQL(statement, status);
}

bool passThrough(std::string_view statement) {
    pg::Connection::Use use(connection());
    observe(statement);
    // A failure is stored as kFileSystemError carrying the sqlstate and message, which
    // fileErrorMessage then returns as driver text. Success clears the error so an earlier failure
    // is not reported again.
    pg::Status status = connection().execute(statement);
    if (!status) {
        rf::setError(rf::kFileSystemError, std::move(status.sqlstate), std::move(status.message));
        return false;
    }
    rf::clearError();
    return true;
}

// For the file-system error code the driver's own text (the database message) is more useful than
// rf's generic text.
std::string fileErrorMessage() {
    if (rf::errorCode() == rf::kFileSystemError) {
        return rf::driverErrorText();
    }
    return rf::errorText();
}

// An empty replacement is stored as null, so observe() skips the call entirely. The previous
// observer is returned as a copy, or empty when there was none, so a caller can restore it by
// passing the result back.
StatementObserver setStatementObserver(StatementObserver replacement) {
    std::shared_ptr<const StatementObserver> next;
    if (replacement) {
        next = std::make_shared<const StatementObserver>(std::move(replacement));
    }
    std::shared_ptr<const StatementObserver> previous;
    {
        Observer& o = observer();
        std::lock_guard<std::mutex> lock(o.mutex);
        previous = std::exchange(o.current, std::move(next));
    }
    // A copy: a call under way on another thread may still be using the replaced one.
    return previous ? *previous : StatementObserver{};
}

// A snapshot only: another thread may install or remove the observer right after the lock is
// released.
bool statementObserved() {
    Observer& o = observer();
    std::lock_guard<std::mutex> lock(o.mutex);
    return o.current != nullptr;
}

// Lets callers report a statement to the observer without running it.
void observeStatement(std::string_view statement) {
    observe(statement);
}

TransactionState transactionState() {
    pg::Connection::Use use(connection());
    // The pipeline is settled before asking libpq. A null handle or a broken connection gives
    // Unknown, and so does the default branch, which covers PQTRANS_ACTIVE (a command still in
    // progress) and PQTRANS_UNKNOWN.
    connection().settlePipeline();
    PGconn* conn = connection().handle();
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        return TransactionState::Unknown;
    }
    switch (PQtransactionStatus(conn)) {
        case PQTRANS_IDLE:
            return TransactionState::Idle;
        case PQTRANS_INTRANS:
            return TransactionState::Active;
        case PQTRANS_INERROR:
            return TransactionState::Failed;
        default:
            return TransactionState::Unknown;
    }
}

// ---- System options and the log ----------------------------------------------------------------

// CFGSISTEMA and GRAVALOG hold the connection through QUERYSQL.

int CFGSISTEMA(long code) {
    // The code is a long formatted with to_string, so only digits and a sign reach the statement.
    std::string value =
        QUERYSQL("SELECT valor FROM tavolen.cfgsistema WHERE opcao = " + std::to_string(code));
    // Only the integer part counts, and anything outside 0..255 yields 0. For example, "12.7"
    // gives 12, while "300" or "-1" gives 0.
    long number = platform::Decimal::fromText(value).integerPart();
    return number >= 0 && number <= 255 ? static_cast<int>(number) : 0;
}

namespace {

// The operator of the log entries, behind a lock of its own (it changes when the user does).
struct LogOperator {
    std::mutex mutex;
    std::string login;  // guarded by mutex
};

// One operator for the whole process, shared by every thread's log entries.
LogOperator& logOperator() {
    static LogOperator instance;
    return instance;
}

}  // namespace

void setLogOperator(std::string_view login) {
    LogOperator& current = logOperator();
    // Copied into the struct, so the caller's string_view need not outlive this call.
    std::lock_guard lock(current.mutex);
    current.login = login;
}

bool GRAVALOG(std::string_view tipo, std::string_view origem, std::string_view referencia,
              std::string_view evento) {
    // The login is copied under the lock and the lock is released at once, so a slow INSERT never
    // blocks setLogOperator.
    std::string login;
    {
        LogOperator& current = logOperator();
        std::lock_guard lock(current.mutex);
        login = current.login;
    }
    namespace text = platform::text;
    // The buffer is zeroed, and gethostname is given one byte less than its size, so the last byte
    // stays a terminator even when a long name is truncated without one. On failure the station is
    // logged as empty.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        host[0] = '\0';
    }
    // Column widths of tavolen.log.
    std::string statement =
        "INSERT INTO tavolen.log (estacao, login, tipo, origem, referencia, evento) VALUES (" +
        TXTSQL(text::cut(host, 30)) + ", " + TXTSQL(text::cut(login, 30)) + ", " +
        TXTSQL(text::cut(tipo, 10)) + ", " + TXTSQL(text::cut(origem, 60)) + ", " +
        TXTSQL(text::cut(referencia, 60)) + ", " + TXTSQL(text::cut(evento, 250)) + ");";
    // Each value is cut to its column width, then quoted by TXTSQL. The result is true only when
    // QUERYSQL returns non-empty text; an empty reply counts as a failed entry.
    return !QUERYSQL(statement).empty();
}

// ---- The directory record -----------------------------------------------------------------------

namespace {

// The record starts as a blank record of directoryDecl(), and loaded stays false until a fill
// succeeds.
struct Directory {
    std::mutex mutex;
    rf::Record record{directoryDecl()};  // guarded by mutex
    bool loaded = false;                     // guarded by mutex
};

Directory& directory() {
    static Directory instance;
    return instance;
}

}  // namespace

bool loadDirectory(std::string* error) {
    Directory& dir = directory();
    std::lock_guard<std::mutex> lock(dir.mutex);
    // Fills a copy, so a path that does not fit leaves both the record and loaded exactly as they
    // were. A later call reads tavolen.ini again. The lock is held while the profile file is read.
    rf::Record filled = dir.record;
    if (!fillDirectory(filled, error)) {
        return false;
    }
    dir.record = std::move(filled);
    dir.loaded = true;
    return true;
}

bool directoryLoaded() {
    Directory& dir = directory();
    std::lock_guard<std::mutex> lock(dir.mutex);
    return dir.loaded;
}

// Returns a copy so callers use it without the lock. Before a successful load it is the blank
// record.
rf::Record directoryRecord() {
    Directory& dir = directory();
    std::lock_guard<std::mutex> lock(dir.mutex);
    return dir.record;
}

// ---- Shared record files ------------------------------------------------------------------------

SharedFile::SharedFile(const rf::FileDecl& decl, std::function<std::string()> name,
                       bool createIfMissing, Scope scope)
    : file_(decl), name_(std::move(name)), createIfMissing_(createIfMissing), scope_(scope) {}

// A snapshot of the open count, which may change as soon as the lock is released.
int SharedFile::uses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uses_;
}

// Only the first use opens the file. name_() is called again at each reopen, so a computed name
// such as diret's is refreshed. If open throws, uses_ stays 0 and the next use tries again. Only
// process-scoped SQL files take the connection guard, and only while rf has a shared connection.
void SharedFile::use(const std::function<void(rf::RecordFile&)>& open) {
    // Lock order: the connection, then the file. Were the file's lock taken first, a thread
    // opening the file while another keeps a transaction would wait for the connection while
    // the other waits for the file.
    std::optional<pg::Connection::Use> held;
    pg::Connection* shared = rf::sqlConnection();
    if (scope_ == Scope::Process && file_.decl().driver == rf::DriverKind::Sql && shared) {
        held.emplace(*shared);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (uses_ == 0) {
        file_.setName(name_());
        open(file_);
    }
    ++uses_;
}

// An extra release at zero is ignored instead of driving the count negative. The file closes on
// the last release.
void SharedFile::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uses_ > 0 && --uses_ == 0) {
        file_.close();
    }
}

namespace {

// Primary keys are always marked unique as well.
rf::KeyDecl primaryKey(std::string name, std::vector<std::string> components) {
    rf::KeyDecl key;
    key.name = std::move(name);
    key.components = std::move(components);
    key.unique = true;
    key.primary = true;
    return key;
}

// Leaves unique and primary at KeyDecl's defaults.
rf::KeyDecl key(std::string name, std::vector<std::string> components) {
    rf::KeyDecl k;
    k.name = std::move(name);
    k.components = std::move(components);
    return k;
}

rf::FileDecl sqlDecl(std::string prefix, std::vector<rf::FieldDecl> fields,
                     std::vector<rf::KeyDecl> keys) {
    rf::FileDecl decl;
    decl.prefix = std::move(prefix);
    decl.fields = std::move(fields);
    decl.keys = std::move(keys);
    // Marking the driver as Sql is what makes SharedFile::use take the connection guard for
    // process-scoped files.
    decl.driver = rf::DriverKind::Sql;
    return decl;
}

// The name is captured by value, so the returned function has no lifetime tie to the caller.
std::function<std::string()> named(std::string name) {
    return [name = std::move(name)] { return name; };
}

// The layouts, one per table, fields in column order (DECIMAL(n, p) for numeric(2n-1, p)).

const rf::FileDecl& ccustoDecl() {
    static const rf::FileDecl decl = sqlDecl(
        "CCU",
        {rf::Long("ID_CCUSTO"), rf::Long("ID_EMPRESA"), rf::Long("CODIGO"),
         rf::Str("CLASSIFICACAO", 14), rf::Str("DESCRICAO", 40), rf::Str("TIPO", 1),
         rf::Str("NATUREZA", 2), rf::Short("ATIVO"), rf::Long("ID_CTBCONTA"), rf::Str("RATEIO", 1)},
        {primaryKey("PK_CCUSTO", {"ID_CCUSTO"})});
    return decl;
}

const rf::FileDecl& colaboradorDecl() {
    // With the DECIMAL rule, Dec("SALARIO", 8, 2) stands for numeric(15, 2), and the Dec(…, 7, 2)
    // fields elsewhere stand for numeric(13, 2).
    static const rf::FileDecl decl =
        sqlDecl("COL",
                {rf::Long("ID_COLABORADOR"), rf::Long("ID_EMPRESA"), rf::Long("CODIGO"),
                 rf::Str("NOME", 50), rf::Dec("SALARIO", 8, 2), rf::Dec("ENCARGOS", 8, 2),
                 rf::Dec("OUTROS", 8, 2), rf::Date("DT_CADASTRO"), rf::Date("DT_BAIXA"),
                 rf::Str("APELIDO", 20)},
                {primaryKey("PK_COLABORADOR", {"ID_COLABORADOR"})});
    return decl;
}

const rf::FileDecl& ctpDecl() {
    static const rf::FileDecl decl =
        sqlDecl("CTP",
                {rf::Long("ID_CTP"), rf::Long("ID_EMPRESA"), rf::Long("ID_FORNECEDOR"),
                 rf::Str("DOCUMENTO", 20), rf::Date("DT_VENCIMENTO"), rf::Dec("VALOR", 7, 2),
                 rf::Long("ID_NATUREZA1"), rf::Dec("VALOR_NATUREZA1", 7, 2),
                 rf::Long("ID_NATUREZA2"), rf::Dec("VALOR_NATUREZA2", 7, 2),
                 rf::Long("ID_NATUREZA3"), rf::Dec("VALOR_NATUREZA3", 7, 2)},
                {primaryKey("PK_CTP", {"ID_CTP"})});
    return decl;
}

const rf::FileDecl& detnaturezaDecl() {
    static const rf::FileDecl decl =
        sqlDecl("DETN",
                {rf::Long("ID_DETNATUREZA"), rf::Long("ID_EMPRESA"), rf::Str("ORIGEM_TABELA", 20),
                 rf::Str("ORIGEM_ID", 20), rf::Long("ITEM"), rf::Long("COD_CCUSTO"),
                 rf::Long("ID_NATUREZA"), rf::Dec("VALOR", 7, 2)},
                {primaryKey("PK_DETNATUREZA", {"ID_DETNATUREZA"})});
    return decl;
}

const rf::FileDecl& empresaDecl() {
    static const rf::FileDecl decl =
        sqlDecl("EMP",
                {rf::Long("ID_EMPRESA"), rf::Long("ID_MATRIZ"), rf::Str("NOME", 60),
                 rf::Str("FANTASIA", 30), rf::Str("CNPJ", 18), rf::Str("IE", 15), rf::Str("IM", 15),
                 rf::Long("ID_MUNICIPIO"), rf::Str("INTEGRADO_SISCON", 1), rf::Long("NUMERO_NF"),
                 rf::Str("SERIE_NF", 2)},
                {primaryKey("PK_EMPRESA", {"ID_EMPRESA"})});
    return decl;
}

const rf::FileDecl& entradasDecl() {
    static const rf::FileDecl decl =
        sqlDecl("ENT",
                {rf::Long("ID_ENTRADA"), rf::Long("ID_EMPRESA"), rf::Long("ID_FORNECEDOR"),
                 rf::Long("NUMERO_NF"), rf::Str("SERIE_NF", 3), rf::Date("DT_ENTRADA"),
                 rf::Long("TES"), rf::Long("CFOP"), rf::Dec("VL_TOTAL", 7, 2)},
                {primaryKey("PK_ENTRADAS", {"ID_ENTRADA"})});
    return decl;
}

const rf::FileDecl& forneDecl() {
    static const rf::FileDecl decl =
        sqlDecl("FOR",
                {rf::Long("ID_FORNECEDOR"), rf::Str("NOME", 50), rf::Short("TIPO_PESSOA"),
                 rf::Str("CNPJ_CPF", 18), rf::Str("IE", 15), rf::Str("ENDERECO", 50),
                 rf::Long("ID_MUNICIPIO"), rf::Str("CIDADE", 20), rf::Str("UF", 2),
                 rf::Str("FONE", 20), rf::Short("ATIVO"), rf::Short("TRANSPORTADOR"),
                 rf::Str("OBS_NF", 50), rf::Str("OBS", 500)},
                {primaryKey("PK_FORNECEDORES", {"ID_FORNECEDOR"})});
    return decl;
}

const rf::FileDecl& itensEDecl() {
    // VL_UNIT, Dec(8, 4), is numeric(15, 4). KEYID is a second, non-unique key on entry and item,
    // beside the primary ID_ITEM_E.
    static const rf::FileDecl decl =
        sqlDecl("ITEE",
                {rf::Long("ID_ENTRADA"), rf::Long("ITEM"), rf::Long("ID_PRODUTO"),
                 rf::Dec("QUANTIDADE", 7, 3), rf::Dec("VL_UNIT", 8, 4), rf::Long("CFOP"),
                 rf::Long("COD_TES"), rf::Long("ID_ITEM_E")},
                {primaryKey("PK_ITENS_E", {"ID_ITEM_E"}), key("KEYID", {"ID_ENTRADA", "ITEM"})});
    return decl;
}

// The active flag is one byte, so that the phone lies at byte 145 as the application reads it.
const rf::FileDecl& motoristaDecl() {
    // With LONG and DATE at four bytes each, the phone's offset adds up as 4 + 40 + 14 + 20 + 20 +
    // 2 + 4 + 40 + 1 = 145.
    static const rf::FileDecl decl = sqlDecl(
        "MOT",
        {rf::Long("ID_MOTORISTA"), rf::Str("NOME", 40), rf::Str("CPF", 14), rf::Str("RG", 20),
         rf::Str("CNH", 20), rf::Str("CATEGORIA_CNH", 2), rf::Date("VALIDADE_CNH"),
         rf::Str("ENDERECO", 40), rf::Byte("ATIVO"), rf::Str("FONE", 20)},
        {primaryKey("PK_MOTORISTA", {"ID_MOTORISTA"})});
    return decl;
}

const rf::FileDecl& municipioDecl() {
    static const rf::FileDecl decl = sqlDecl(
        "MUN",
        {rf::Long("ID_MUNICIPIO"), rf::Long("CODIGO"), rf::Str("NOME", 60), rf::Str("ESTADO", 2)},
        {primaryKey("PK_MUNICIPIO", {"ID_MUNICIPIO"})});
    return decl;
}

const rf::FileDecl& osreqDecl() {
    static const rf::FileDecl decl =
        sqlDecl("OSR",
                {rf::Long("ID_OSREQ"), rf::Long("ID_EMPRESA"), rf::Long("ID_TECNICO"),
                 rf::Long("NUMERO_OS"), rf::Date("DT_REQUISICAO"), rf::Long("ID_PRODUTO"),
                 rf::Dec("QUANTIDADE", 7, 3)},
                {primaryKey("PK_OSREQ", {"ID_OSREQ"})});
    return decl;
}

const rf::FileDecl& pcpsetorDecl() {
    static const rf::FileDecl decl =
        sqlDecl("PCP",
                {rf::Long("ID_PCPSETOR"), rf::Long("ID_EMPRESA"), rf::Long("CODIGO"),
                 rf::Str("DESCRICAO", 30), rf::Str("TIPO_CUSTO", 1), rf::Dec("CUSTO", 7, 2),
                 rf::Long("ID_CCUSTO")},
                {primaryKey("PK_PCPSETOR", {"ID_PCPSETOR"})});
    return decl;
}

// The version step is the LONG at byte 4, as the start-up reads it.
const rf::FileDecl& tavolenpDecl() {
    // VERSAO_BD follows the four-byte ID_TAVOLENP, which puts it at byte 4.
    static const rf::FileDecl decl =
        sqlDecl("TAVP",
                {rf::Long("ID_TAVOLENP"), rf::Long("VERSAO_BD"), rf::Short("ATUALIZA_PEDIDOS"),
                 rf::Str("CIDADE", 30), rf::Str("UF", 2), rf::Long("NUMERO_NF"),
                 rf::Str("SERIE_NF", 2), rf::Long("ID_EMPRESA")},
                {primaryKey("PK_TAVOLENP", {"ID_TAVOLENP"})});
    return decl;
}

// Vehicle: plate at byte 68 and driver at 154.
const rf::FileDecl& veiculoDecl() {
    // 4 + 40 + 24 = 68 puts PLACA at 68. Adding 10 + 2 + 20 + 20 + 14, then two SHORTs (2 + 2) and
    // three LONGs (4 + 4 + 4), lands ID_MOTORISTA at 154.
    static const rf::FileDecl decl =
        sqlDecl("VEI",
                {rf::Long("ID_VEICULO"), rf::Str("DESCRICAO", 40), rf::Str("MARCA", 24),
                 rf::Str("PLACA", 10), rf::Str("UF_PLACA", 2), rf::Str("RENAVAM", 20),
                 rf::Str("MODELO", 20), rf::Str("COR", 14), rf::Short("ANO_FABRICACAO"),
                 rf::Short("ANO_MODELO"), rf::Long("CAPACIDADE_KG"), rf::Long("TARA_KG"),
                 rf::Long("ID_EMPRESA"), rf::Long("ID_TRANSPORTADOR"), rf::Long("ID_MOTORISTA")},
                {primaryKey("PK_VEICULO", {"ID_VEICULO"})});
    return decl;
}

// The pass-through's handle: one column of a catalog table.
const rf::FileDecl& sqlHandleDecl() {
    // No keys: it only gives the pass-through a file to open against a catalog table that always
    // exists.
    static const rf::FileDecl decl = sqlDecl("SQL", {rf::Str("NSPNAME", 64)}, {});
    return decl;
}

}  // namespace

SharedFile& ccusto() {
    // thread_local, so each thread has its own instance with its own handle and open count, and no
    // connection guard is taken in use(). The gestao tables are never created when missing.
    thread_local SharedFile file(ccustoDecl(), named("gestao.ccusto"), false);
    return file;
}

SharedFile& colaborador() {
    thread_local SharedFile file(colaboradorDecl(), named("tavolen.colaborador"), false);
    return file;
}

SharedFile& ctp() {
    thread_local SharedFile file(ctpDecl(), named("tavolen.ctp"), true);
    return file;
}

SharedFile& detnatureza() {
    thread_local SharedFile file(detnaturezaDecl(), named("tavolen.detnatureza"), false);
    return file;
}

// Kept in the system folder, which is made when missing so that the file can be created there
// (an unreachable folder then shows as the guarded open's creation error).
SharedFile& diret() {
    // A single static instance with process scope, so all threads share one open count and its
    // mutex. The lambda runs at each first use, and a folder creation error is ignored at that
    // point.
    static SharedFile file(
        directoryDecl(),
        [] {
            const std::filesystem::path folder = platform::profile::systemFolder();
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
            return (folder / "diret.tps").string();
        },
        true, SharedFile::Scope::Process);
    return file;
}

SharedFile& empresa() {
    thread_local SharedFile file(empresaDecl(), named("gestao.empresa"), false);
    return file;
}

SharedFile& entradas() {
    thread_local SharedFile file(entradasDecl(), named("tavolen.entradas"), false);
    return file;
}

SharedFile& forne() {
    thread_local SharedFile file(forneDecl(), named("tavolen.fornecedores"), true);
    return file;
}

SharedFile& itens_e() {
    thread_local SharedFile file(itensEDecl(), named("tavolen.itens_e"), true);
    return file;
}

SharedFile& motorista() {
    thread_local SharedFile file(motoristaDecl(), named("tavolen.motorista"), true);
    return file;
}

SharedFile& municipio() {
    thread_local SharedFile file(municipioDecl(), named("gestao.municipio"), false);
    return file;
}

SharedFile& osreq() {
    thread_local SharedFile file(osreqDecl(), named("tavolen.osreq"), false);
    return file;
}

SharedFile& pcpsetor() {
    thread_local SharedFile file(pcpsetorDecl(), named("tavolen.pcpsetor"), false);
    return file;
}

SharedFile& sql() {
    // Process-scoped like diret. The catalog table is never created, since createIfMissing is
    // false.
    static SharedFile file(sqlHandleDecl(), named("pg_catalog.pg_namespace"), false,
                           SharedFile::Scope::Process);
    return file;
}

SharedFile& tavolenp() {
    thread_local SharedFile file(tavolenpDecl(), named("tavolen.tavolenp"), true);
    return file;
}

SharedFile& veiculo() {
    thread_local SharedFile file(veiculoDecl(), named("tavolen.veiculo"), true);
    return file;
}

}  // namespace tav00
