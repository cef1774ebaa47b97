// Per-test databases copied from a template; see test_database.h.
//
// The template is built under a PostgreSQL advisory lock, in a database with a temporary name
// that is renamed only once complete, so concurrent test processes (ctest -j) never see a half
// built template and never build it twice. Its name carries a hash of the SQL files it is made
// from, so a changed schema gets a new template on a cluster kept between runs.
#include "tests/support/common/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace tavolen_test {

namespace {

#ifndef TAVOLEN_TEMPLATE_SQL_FILES
// An empty list makes templateFiles return nothing, so the template is then an empty database
// copied from template0 with no SQL run in it.
#define TAVOLEN_TEMPLATE_SQL_FILES ""
#endif

// Every test process takes the same session-level advisory lock on this key in ensureTemplate, so
// only one of them checks for and builds the template at a time.
constexpr std::int64_t kTemplateLockKey = 0x7461766F6CLL;  // "tavol"

// An unset variable reads as the empty string: open treats an empty PGHOST as no cluster, and
// clusterSettings leaves port and user empty.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Splits the semicolon-separated list compiled in as TAVOLEN_TEMPLATE_SQL_FILES and skips empty
// items, so "a.sql;;b.sql;" gives two files.
std::vector<std::string> templateFiles() {
    std::vector<std::string> files;
    std::stringstream list(TAVOLEN_TEMPLATE_SQL_FILES);
    std::string file;
    while (std::getline(list, file, ';')) {
        if (!file.empty()) {
            files.push_back(file);
        }
    }
    return files;
}

std::string readFile(const std::string& path) {
    // Read in binary so the SQL run and the bytes hashed are the file's exact content; a file that
    // cannot be opened throws, so no template lacking it is built.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read template SQL file " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

platform::sql::Connection open(const std::string& database) {
    // Checked before connecting, so a missing cluster fails with a message saying how to get one
    // instead of a bare connection error.
    if (env("PGHOST").empty()) {
        throw std::runtime_error(
            "PGHOST is not set: database tests run against the private cluster that "
            "scripts/test starts (or set PGHOST/PGPORT/PGUSER to one)");
    }
    platform::sql::Connection connection;
    platform::sql::Status status = connection.open(clusterSettings(database));
    if (!status) {
        throw std::runtime_error("cannot connect to database " + database + ": " + status.message);
    }
    return connection;
}

void mustExecute(platform::sql::Connection& connection, const std::string& statement) {
    platform::sql::Status status = connection.execute(statement);
    if (!status) {
        // Only the first 200 characters of the statement go into the message, since a whole SQL
        // file may be passed here.
        throw std::runtime_error(status.message + "\nin: " + statement.substr(0, 200));
    }
}

// Builds the template when the cluster does not have it yet; returns its name.
std::string ensureTemplate() {
    // Function-local static: the template is checked and built once per process, and later
    // TestDatabase constructions reuse the name without taking the lock again.
    static std::string cached;
    if (!cached.empty()) {
        return cached;
    }
    std::vector<std::string> files = templateFiles();
    std::string sources;
    for (const std::string& file : files) {
        sources += readFile(file);
        // A NUL after each file keeps the file boundaries in the hash, so moving text from the end
        // of one file to the start of the next gives a different name.
        sources += '\0';
    }
    char hash[17];
    // 17 bytes hold 16 hex digits and the terminating NUL; %016zx pads with zeros, so a hash of
    // 0xabc gives tavolen_template_0000000000000abc.
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(sources));
    std::string name = std::string("tavolen_template_") + hash;

    platform::sql::Connection admin = open("postgres");
    // Blocks until no other test process holds the lock, so the existence check and the build
    // below run in one process at a time.
    mustExecute(admin, "SELECT pg_advisory_lock(" + std::to_string(kTemplateLockKey) + ")");
    try {
        if (admin.QUERYSQL("SELECT 1 FROM pg_database WHERE datname = " +
                           platform::sql::TXTSQL(name)) != "1") {
            // Filled under a separate name and renamed only when complete; a build that died
            // midway leaves a _building database, which the next builder drops and starts again.
            std::string building = name + "_building";
            mustExecute(admin, "DROP DATABASE IF EXISTS " + building);
            mustExecute(admin, "CREATE DATABASE " + building + " TEMPLATE template0");
            {
                // The inner scope closes this connection before the rename, since PostgreSQL
                // refuses to rename a database that still has connections.
                platform::sql::Connection filling = open(building);
                for (std::size_t i = 0; i < files.size(); ++i) {
                    // Files run in the listed order, each as one execute call, so a later file may
                    // use objects made by an earlier one.
                    mustExecute(filling, readFile(files[i]));
                }
            }
            mustExecute(admin, "ALTER DATABASE " + building + " RENAME TO " + name);
            mustExecute(admin, "ALTER DATABASE " + name + " IS_TEMPLATE true");
        }
    } catch (...) {
        // Plain execute, not mustExecute, so a failing unlock cannot replace the original
        // exception, which is rethrown.
        admin.execute("SELECT pg_advisory_unlock_all()");
        throw;
    }
    mustExecute(admin, "SELECT pg_advisory_unlock_all()");
    cached = name;
    return cached;
}

// Numbers the databases made in this process; together with the pid in the name, this keeps
// parallel processes and successive tests apart.
std::atomic<int> counter{0};

}  // namespace

platform::sql::ConnectionSettings clusterSettings(const std::string& database) {
    platform::sql::ConnectionSettings settings;
    settings.host = env("PGHOST");
    settings.port = env("PGPORT");
    settings.user = env("PGUSER");
    settings.database = database;
    return settings;
}

void writeTavolenCfg(const std::filesystem::path& folder,
                     const platform::sql::ConnectionSettings& settings) {
    std::ofstream(folder / "tavolen.cfg", std::ios::binary)
        << "[Configura\xE7\xE3o]\r\nDataBase=" << settings.database
        << "\r\nServidor=" << settings.host << "\r\nUsu\xE1rio=" << settings.user
        << "\r\nSenha=" << settings.password << "\r\n";
}

TestDatabase::TestDatabase() {
    std::string templateName = ensureTemplate();
    // For example, the third database made by process 4321 is tavolen_t_4321_3.
    name_ = "tavolen_t_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    platform::sql::Connection admin = open("postgres");
    // Drops a leftover of the same name, such as one from an earlier process with the same pid
    // that ended without its destructor.
    mustExecute(admin, "DROP DATABASE IF EXISTS " + name_);
    mustExecute(admin,
                "CREATE DATABASE " + name_ + " TEMPLATE " + templateName + " STRATEGY FILE_COPY");
}

TestDatabase::~TestDatabase() {
    try {
        platform::sql::Connection admin = open("postgres");
        // WITH (FORCE) ends connections still open to the database, such as ones a test opened
        // through connect(), so they do not make the drop fail; errors are swallowed because a
        // destructor must not throw.
        admin.execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
        // A database left behind is dropped by the next scripts/test run.
    }
}

platform::sql::Connection TestDatabase::connect() const {
    return open(name_);
}

void DatabaseTest::SetUp() {
    try {
        database_ = std::make_unique<TestDatabase>();
        // A construction or connection error becomes a test failure with its message; a fatal
        // failure in SetUp keeps gtest from running the test body.
        connection_ = database_->connect();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

void DatabaseTest::TearDown() {
    // The fixture's connection is closed before the TestDatabase destructor drops the database.
    connection_.close();
    database_.reset();
}

void DatabaseTest::exec(std::string_view statement) {
    platform::sql::Status status = connection_.execute(statement);
    // ASSERT here returns only from exec; the calling test goes on unless it checks for a fatal
    // failure.
    ASSERT_TRUE(status.ok) << status.message << "\nin: " << statement;
}

}  // namespace tavolen_test
