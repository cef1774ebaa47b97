// A fresh database for each test on the private PostgreSQL cluster that scripts/test starts
// (found through PGHOST/PGPORT/PGUSER). Databases are copied from a template built once per
// cluster from the SQL files the test build names, so a test starts in well under a second.
// A missing cluster fails the test loudly: database tests are never skipped.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/sql.h"

namespace tavolen_test {

// Settings of the private cluster from the environment, with database `database`.
platform::sql::ConnectionSettings clusterSettings(const std::string& database);

// Writes `folder`/tavolen.cfg as the installer writes it (cp1252, CRLF): section
// "Configuração" with DataBase, Servidor, Usuário and Senha from `settings` (database, host,
// user, password). The folder must exist.
void writeTavolenCfg(const std::filesystem::path& folder,
                     const platform::sql::ConnectionSettings& settings);

// One database, created on construction from the template and dropped on destruction.
class TestDatabase {
  public:
    // Throws std::runtime_error naming the cause when the cluster cannot be reached or the
    // template cannot be built.
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    platform::sql::ConnectionSettings settings() const { return clusterSettings(name_); }

    // A new connection to this database; throws when it cannot be opened.
    platform::sql::Connection connect() const;

  private:
    std::string name_;  // tavolen_t_<pid>_<counter>
};

// Test base: a fresh database and an open connection to it for each test.
class DatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    TestDatabase& database() { return *database_; }
    platform::sql::Connection& db() { return connection_; }

    // Runs a statement that must succeed (fails the test with the server's message otherwise).
    void exec(std::string_view statement);

  private:
    std::unique_ptr<TestDatabase> database_;
    platform::sql::Connection connection_;
};

}  // namespace tavolen_test
