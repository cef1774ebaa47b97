// The backup command against the private PostgreSQL: a backup restored into an empty database
// and its data files extracted byte for byte, the refusals (unreachable server, blank settings,
// failing or unreadable dumps, names the archive cannot hold) that must leave no file behind, the
// wait window and messages of COPIADESEGURANCA, and the pieces it is built from (settings, the
// file pattern, finding the client programs, reading archives back). Docs: docs/backup.md.
#include "support/backup/backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sql.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/test_database.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kName = "tavolen_000001";
constexpr std::string_view kPattern = "..\\dados\\*.tps";
constexpr std::string_view kPassword = "segredo-do-banco";

// A folder tree of its own per test: work/ (the working folder), dados/ beside it (the data
// folder of the pattern) and backup/ (where the default "Pasta" puts archives).
class ScratchTree {
  public:
    ScratchTree() {
        static int counter = 0;
        root_ = fs::temp_directory_path() /
                ("backup-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        fs::remove_all(root_);
        fs::create_directories(root_ / "work");
    }
    ~ScratchTree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const fs::path& root() const { return root_; }
    fs::path work() const { return root_ / "work"; }
    fs::path dados() const { return root_ / "dados"; }
    fs::path backups() const { return root_ / "backup"; }

  private:
    fs::path root_;
};

void writeFile(const fs::path& path, const std::string& bytes, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    fs::permissions(path, perms);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Bytes no text tool would keep intact: every byte value, zeros included, not a whole block.
std::string binaryContent(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed * 7) % 256);
    }
    return bytes;
}

// Every entry of a folder (none when it does not exist), names only, sorted.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets an environment variable for the scope, then puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Records each stage makeBackup reports.
class RecordedProgress final : public backup::Progress {
  public:
    struct Stage {
        std::string caption;
        int done;
        int total;
    };
    void stage(std::string_view caption, int done, int total) override {
        stages.push_back(Stage{std::string(caption), done, total});
    }
    std::vector<Stage> stages;
};

class BackupTest : public tavolen_test::DatabaseTest {
  protected:
    void TearDown() override {
        if (!restored_.empty()) {
            db().execute("DROP DATABASE IF EXISTS " + restored_ + " WITH (FORCE)");
        }
        DatabaseTest::TearDown();
    }

    // Settings that reach this test's database, archives into backup/.
    backup::BackupSettings settings() {
        const platform::sql::ConnectionSettings cluster = database().settings();
        backup::BackupSettings s;
        s.host = cluster.host;
        s.port = cluster.port.empty() ? "5432" : cluster.port;
        s.database = cluster.database;
        s.user = cluster.user;
        s.password = std::string(kPassword);  // the cluster trusts local sockets: ignored
        s.folder = tree_.backups();
        s.workingFolder = tree_.work();
        return s;
    }

    // backup.cfg as the frame writes it before calling the command.
    void writeConfig(const backup::BackupSettings& s) {
        const std::string file = (tree_.work() / "backup.cfg").string();
        const std::pair<const char*, const std::string*> keys[] = {{"Host", &s.host},
                                                                   {"User", &s.user},
                                                                   {"Database", &s.database},
                                                                   {"Password", &s.password},
                                                                   {"Porta", &s.port}};
        for (const auto& [key, value] : keys) {
            std::string error;
            ASSERT_TRUE(platform::profile::write(file, "Backup", key, *value, {}, &error)) << error;
        }
    }

    // A few rows in both schemas, so that a restore has something to prove.
    void fillDatabase() {
        exec(
            "INSERT INTO gestao.empresa (id_empresa, nome, cnpj) VALUES "
            "(1, 'Padaria São João', '12.345.678/0001-90'), (2, 'Filial D''Ávila', '')");
        exec(
            "INSERT INTO gestao.grupo (id_empresa, codigo, nome, desc_padrao) VALUES "
            "(1, 10, 'Pães', 2.50), (1, 20, 'Bebidas', NULL), (2, 10, 'Doces', 0)");
        exec(
            "INSERT INTO tavolen.cfgsistema (opcao, valor, descricao) VALUES "
            "(53583, 1, 'integração'), (100, 2, '')");
    }

    // Extracts an archive with the system's tar, as the restore guide does.
    fs::path extract(const fs::path& archive) {
        const fs::path out = tree_.root() / "extracted";
        fs::create_directories(out);
        platform::process::RunResult tar = platform::process::run(
            {"tar", "-xf", archive.string(), "-C", out.string()}, platform::process::Wait::Yes);
        EXPECT_TRUE(tar.started) << tar.error;
        EXPECT_EQ(tar.exitCode, 0);
        return out;
    }

    // Restores a dump into a new empty database; returns a connection to it.
    platform::sql::Connection restore(const fs::path& dump) {
        restored_ = database().name() + "_r";
        EXPECT_TRUE(db().execute("CREATE DATABASE " + restored_ + " TEMPLATE template0").ok);
        const platform::sql::ConnectionSettings cluster = tavolen_test::clusterSettings(restored_);
        platform::process::RunResult run = platform::process::run(
            {"pg_restore", "--no-owner", "--exit-on-error", "--host=" + cluster.host,
             "--port=" + (cluster.port.empty() ? std::string("5432") : cluster.port),
             "--username=" + cluster.user, "--dbname=" + restored_, dump.string()},
            platform::process::Wait::Yes);
        EXPECT_TRUE(run.started) << run.error;
        EXPECT_EQ(run.exitCode, 0);
        platform::sql::Connection connection;
        platform::sql::Status status = connection.open(cluster);
        EXPECT_TRUE(status.ok) << status.message;
        return connection;
    }

    ScratchTree tree_;
    std::string restored_;  // the database a restore made, dropped at the end
};

// The readings compared between the original and the restored database: exact row counts of
// every application table (the query of the restore guide), the rows themselves, and where the
// serial key's sequence stands.
const char* const kComparisons[] = {
    "SELECT string_agg(table_schema || '.' || table_name || '=' || (xpath('/row/n/text()', "
    "query_to_xml(format('SELECT count(*) AS n FROM %I.%I', table_schema, table_name), false, "
    "true, '')))[1]::text, ',' ORDER BY table_schema, table_name) FROM information_schema.tables "
    "WHERE table_schema IN ('gestao', 'tavolen') AND table_type = 'BASE TABLE'",
    "SELECT string_agg(id_empresa || '|' || nome || '|' || cnpj, ';' ORDER BY id_empresa) "
    "FROM gestao.empresa",
    "SELECT string_agg(id_grupo || '|' || codigo || '|' || nome || '|' || "
    "coalesce(desc_padrao::text, 'null'), ';' ORDER BY id_grupo) FROM gestao.grupo",
    "SELECT string_agg(opcao || '|' || valor || '|' || descricao, ';' ORDER BY opcao) "
    "FROM tavolen.cfgsistema",
    "SELECT last_value FROM gestao.grupo_id_grupo_seq",
};

TEST_F(BackupTest, BackupRestoresIntoAnEmptyDatabaseAndGivesBackTheDataFiles) {
    fillDatabase();
    const std::string grupo = binaryContent(1300, 1);
    const std::string empresa = binaryContent(512, 2);  // exactly one block: no padding
    writeFile(tree_.dados() / "Grupo.TPS", grupo);
    writeFile(tree_.dados() / "empresa.tps", empresa);
    writeFile(tree_.dados() / "leiame.txt", "not matched");

    RecordedProgress progress;
    backup::BackupResult result = backup::makeBackup(settings(), kName, kPattern, &progress);
    ASSERT_TRUE(result.ok) << result.error;

    // One finished archive, named after the backup and the time, private to its owner.
    EXPECT_EQ(result.archive.parent_path(), fs::canonical(tree_.backups()));
    EXPECT_TRUE(std::regex_match(result.archive.filename().string(),
                                 std::regex("tavolen_000001-[0-9]{8}-[0-9]{6}\\.tar")))
        << result.archive;
    EXPECT_EQ(entriesOf(tree_.backups()),
              std::vector<std::string>{result.archive.filename().string()});
    EXPECT_EQ(fs::status(result.archive).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(result.members, (std::vector<std::string>{"tavolen_000001.dump", "dados/Grupo.TPS",
                                                        "dados/empresa.tps"}));

    // The stages: connect, dump, check, archive the dump, one per data file, check; then done.
    ASSERT_FALSE(progress.stages.empty());
    const int total = progress.stages.back().total;
    EXPECT_EQ(total, 6);
    EXPECT_EQ(progress.stages.back().done, total);
    for (std::size_t i = 1; i < progress.stages.size(); ++i) {
        EXPECT_GE(progress.stages[i].done, progress.stages[i - 1].done);
        EXPECT_EQ(progress.stages[i].total, total);
    }
    std::vector<std::string> captions;
    for (const auto& stage : progress.stages) {
        captions.push_back(stage.caption);
    }
    EXPECT_THAT(captions, ::testing::Contains(HasSubstr("Grupo.TPS")));
    EXPECT_THAT(captions, ::testing::Contains(HasSubstr("empresa.tps")));

    // What a standard tar extracts is what was backed up.
    const fs::path out = extract(result.archive);
    EXPECT_EQ(readFile(out / "dados" / "Grupo.TPS"), grupo);
    EXPECT_EQ(readFile(out / "dados" / "empresa.tps"), empresa);
    EXPECT_FALSE(fs::exists(out / "dados" / "leiame.txt"));

    platform::sql::Connection restored = restore(out / "tavolen_000001.dump");
    for (const char* query : kComparisons) {
        EXPECT_EQ(restored.QUERYSQL(query), db().QUERYSQL(query)) << query;
        EXPECT_NE(db().QUERYSQL(query), "") << query;
    }
}

TEST_F(BackupTest, MissingDataFolderGivesAnArchiveWithTheDumpAlone) {
    ASSERT_FALSE(fs::exists(tree_.dados()));
    backup::BackupResult result = backup::makeBackup(settings(), kName, kPattern);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.members, std::vector<std::string>{"tavolen_000001.dump"});

    std::string error;
    std::optional<std::vector<backup::ArchiveMember>> members =
        backup::readArchive(result.archive, &error);
    ASSERT_TRUE(members) << error;
    ASSERT_EQ(members->size(), 1u);
    EXPECT_EQ((*members)[0].name, "tavolen_000001.dump");
    EXPECT_GT((*members)[0].size, 0u);
}

TEST_F(BackupTest, CreatesTheBackupFolderWithItsParentsPrivately) {
    backup::BackupSettings s = settings();
    s.folder = tree_.root() / "nova" / "pasta" / "copias";
    backup::BackupResult result = backup::makeBackup(s, kName, kPattern);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.archive.parent_path(), fs::canonical(s.folder));
    for (const fs::path& created : {tree_.root() / "nova", tree_.root() / "nova" / "pasta",
                                    tree_.root() / "nova" / "pasta" / "copias"}) {
        EXPECT_EQ(fs::status(created).permissions() & fs::perms::all, fs::perms(0700)) << created;
    }
}

// The largest name a ustar header holds is 100 bytes, "dados/" included; one more is refused
// before anything is dumped, never cut.
TEST_F(BackupTest, DataFileNamesMustFitTheArchiveHeader) {
    struct Case {
        std::size_t length;  // of the file name, ".tps" included
        bool accepted;
    };
    const Case cases[] = {{94, true}, {95, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        fs::remove_all(tree_.dados());
        fs::remove_all(tree_.backups());
        fs::remove_all(tree_.root() / "extracted");
        const std::string fileName = std::string(c.length - 4, 'n') + ".tps";
        writeFile(tree_.dados() / fileName, binaryContent(700, 3));

        backup::BackupResult result = backup::makeBackup(settings(), kName, kPattern);
        if (!c.accepted) {
            EXPECT_FALSE(result.ok);
            EXPECT_THAT(result.error, HasSubstr(fileName));
            EXPECT_THAT(result.error, HasSubstr("longo demais"));
            EXPECT_EQ(entriesOf(tree_.backups()), std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.members.back(), "dados/" + fileName);
        const fs::path out = extract(result.archive);
        EXPECT_EQ(readFile(out / "dados" / fileName), binaryContent(700, 3));
    }
}

// ---- The command --------------------------------------------------------------------------------

// Runs the command the way the frame does: from the working folder, with a scripted ui.
class BackupCommandTest : public BackupTest {
  protected:
    void SetUp() override {
        BackupTest::SetUp();
        previous_ = fs::current_path();
        fs::current_path(tree_.work());
    }
    void TearDown() override {
        fs::current_path(previous_);
        BackupTest::TearDown();
    }

    // Runs the command under `ui`, which answers its one message with OK.
    static std::uint8_t runCommand(tavolen_test::FakeUi& ui) {
        ui.answer(ui::kOk);
        tavolen_test::ScopedUi scoped(ui);
        return backup::COPIADESEGURANCA(kName, kPattern);
    }

    // Runs the command under a fresh ui and expects a refusal: 0 and one error message with the
    // command's caption that never shows the password. Returns that ui for further checks.
    static std::unique_ptr<tavolen_test::FakeUi> runRefused() {
        auto fake = std::make_unique<tavolen_test::FakeUi>();
        EXPECT_EQ(runCommand(*fake), 0);
        const std::vector<ui::Message> shown = fake->shown();
        EXPECT_EQ(shown.size(), 1u);
        for (const ui::Message& message : shown) {
            EXPECT_EQ(message.caption, backup::kCaption);
            EXPECT_EQ(message.icon, ui::Icon::Error);
            EXPECT_THAT(message.text, Not(HasSubstr(kPassword)));
        }
        return fake;
    }
    // The text of the one message a refused run showed ("" when there was none).
    static std::string messageOf(const tavolen_test::FakeUi& ui) {
        const std::vector<ui::Message> shown = ui.shown();
        return shown.empty() ? std::string() : shown.front().text;
    }

    tavolen_test::FakeUi ui_;
    fs::path previous_;
};

TEST_F(BackupCommandTest, ReturnsOneAfterABackupShowingItsProgressAndWhereItWent) {
    writeConfig(settings());
    writeFile(tree_.dados() / "a.tps", binaryContent(10, 4));
    EXPECT_EQ(runCommand(ui_), 1);
    const std::vector<std::string> archives = entriesOf(tree_.backups());
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_TRUE(archives[0].ends_with(".tar")) << archives[0];

    const std::vector<tavolen_test::ShownWait> waits = ui_.waits();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].layout.title, backup::kCaption);
    EXPECT_TRUE(waits[0].closed);
    ASSERT_FALSE(waits[0].ranges.empty());
    ASSERT_FALSE(waits[0].progress.empty());
    EXPECT_EQ(waits[0].progress.back().second, waits[0].ranges.back().second);
    bool sawDataFile = false;
    for (const auto& [id, text] : waits[0].texts) {
        sawDataFile = sawDataFile || text.find("a.tps") != std::string::npos;
    }
    EXPECT_TRUE(sawDataFile);

    // The wait window is gone before the message about the result shows.
    const std::vector<std::string> events = ui_.events();
    const auto closed = std::find(events.begin(), events.end(), "wait closed");
    const auto message = std::find_if(events.begin(), events.end(), [](const std::string& e) {
        return e.starts_with("message ");
    });
    ASSERT_NE(closed, events.end());
    EXPECT_LT(closed, message);
    const std::vector<ui::Message> shown = ui_.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, backup::kCaption);
    EXPECT_EQ(shown[0].icon, ui::Icon::Information);
    EXPECT_THAT(shown[0].text, HasSubstr(archives[0]));
}

TEST_F(BackupCommandTest, UnreachableServerReturnsZeroAndLeavesNothing) {
    struct Case {
        const char* label;
        std::string host;
        std::string port;
    };
    const std::string cluster = database().settings().host;
    const Case cases[] = {
        {"wrong port", cluster, "1"},
        {"socket folder that does not exist", (tree_.root() / "no-server").string(), "5432"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        backup::BackupSettings s = settings();
        s.host = c.host;
        s.port = c.port;
        writeConfig(s);
        const std::unique_ptr<tavolen_test::FakeUi> fake = runRefused();
        EXPECT_THAT(messageOf(*fake), HasSubstr("Não foi possível conectar"));
        EXPECT_THAT(messageOf(*fake), HasSubstr(c.host));
        EXPECT_EQ(entriesOf(tree_.backups()), std::vector<std::string>{});
        for (const auto& wait : fake->waits()) {
            EXPECT_TRUE(wait.closed);
        }
    }
}

TEST_F(BackupCommandTest, BlankOrMissingSettingsAreRefusedWithTheirMessage) {
    struct Case {
        const char* label;
        void (*change)(backup::BackupSettings&);
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"blank database", [](backup::BackupSettings& s) { s.database.clear(); }, "\"Database\""},
        {"blank host", [](backup::BackupSettings& s) { s.host.clear(); }, "\"Host\""},
        {"blank user", [](backup::BackupSettings& s) { s.user.clear(); }, "\"User\""},
        {"port that is not a number", [](backup::BackupSettings& s) { s.port = "54x"; }, "\"54x\""},
        {"port out of range", [](backup::BackupSettings& s) { s.port = "65536"; }, "\"65536\""},
        {"no backup.cfg", nullptr, "backup.cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(tree_.work() / "backup.cfg");
        if (c.change) {
            backup::BackupSettings s = settings();
            c.change(s);
            writeConfig(s);
        }
        const std::unique_ptr<tavolen_test::FakeUi> fake = runRefused();
        EXPECT_THAT(messageOf(*fake), HasSubstr(c.expected));
        EXPECT_TRUE(fake->waits().empty());  // refused before any work
        EXPECT_FALSE(fs::exists(tree_.backups()));
    }
}

TEST_F(BackupCommandTest, FolderThatCannotBeCreatedIsReported) {
    writeFile(tree_.root() / "ocupado", "a file where a folder should go");
    backup::BackupSettings s = settings();
    writeConfig(s);
    ASSERT_TRUE(platform::profile::write((tree_.work() / "backup.cfg").string(), "Backup", "Pasta",
                                         "..\\ocupado\\copias"));
    const std::unique_ptr<tavolen_test::FakeUi> fake = runRefused();
    EXPECT_THAT(messageOf(*fake), HasSubstr("Não foi possível criar a pasta"));
    EXPECT_THAT(messageOf(*fake), HasSubstr("não é uma pasta"));
}

// ---- Dumps that fail or cannot be read ----------------------------------------------------------

// A pg_dump of our own making, first on PATH: it records its arguments and the password it was
// handed, then does what the test asks.
class BackupDumpTest : public BackupTest {
  protected:
    void installFakeDump(const std::string& body) {
        const fs::path bin = tree_.root() / "bin";
        writeFile(bin / "pg_dump",
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" > '" +
                      (tree_.root() / "args").string() +
                      "'\n"
                      "printf '%s' \"$PGPASSWORD\" > '" +
                      (tree_.root() / "password").string() +
                      "'\n"
                      "for arg; do case $arg in --file=*) file=${arg#--file=};; esac; done\n" +
                      body,
                  fs::perms(0755));
        const char* path = std::getenv("PATH");
        path_.emplace("PATH", bin.string() + ":" + (path ? path : ""));
    }
    void TearDown() override {
        path_.reset();
        BackupTest::TearDown();
    }
    std::optional<ScopedEnv> path_;
};

TEST_F(BackupDumpTest, FailingDumpReportsPgDumpsOwnMessageAndGetsThePasswordOnlyByEnvironment) {
    installFakeDump(
        "echo 'pg_dump: error: query failed: ERROR:  permission denied for table segredos' >&2\n"
        "exit 1\n");
    backup::BackupResult result = backup::makeBackup(settings(), kName, kPattern);
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr("O pg_dump não conseguiu copiar"));
    EXPECT_THAT(result.error, HasSubstr("permission denied for table segredos"));
    EXPECT_THAT(result.error, Not(HasSubstr(kPassword)));
    EXPECT_EQ(entriesOf(tree_.backups()), std::vector<std::string>{});  // no .partial left

    const std::string args = readFile(tree_.root() / "args");
    EXPECT_THAT(args, HasSubstr("--format=custom\n"));
    EXPECT_THAT(args, HasSubstr("--no-password\n"));
    EXPECT_THAT(args, HasSubstr("--username=" + settings().user + "\n"));
    EXPECT_THAT(args, Not(HasSubstr(kPassword)));
    EXPECT_EQ(readFile(tree_.root() / "password"), kPassword);
}

TEST_F(BackupDumpTest, DumpThatPgRestoreCannotListIsRefused) {
    installFakeDump("printf 'not a dump' > \"$file\"\nexit 0\n");
    backup::BackupResult result = backup::makeBackup(settings(), kName, kPattern);
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr("pg_restore --list"));
    EXPECT_EQ(entriesOf(tree_.backups()), std::vector<std::string>{});
}

TEST_F(BackupDumpTest, LongDumpKeepsTellingItsStageSoTheWaitWindowPaints) {
    const fs::path real = backup::findClientProgram("pg_dump");
    ASSERT_FALSE(real.empty());
    installFakeDump("sleep 1\nexec '" + real.string() + "' \"$@\"\n");
    RecordedProgress progress;
    const backup::BackupResult result = backup::makeBackup(settings(), kName, kPattern, &progress);
    ASSERT_TRUE(result.ok) << result.error;
    int told = 0;
    for (const auto& stage : progress.stages) {
        told += stage.caption.starts_with("Copiando o banco de dados") ? 1 : 0;
    }
    EXPECT_GE(told, 3);  // told at its start, then about every 200 ms of the silent second
}

// ---- Reading archives back ----------------------------------------------------------------------

TEST_F(BackupTest, ReadArchiveFindsEveryKindOfDamage) {
    writeFile(tree_.dados() / "a.tps", binaryContent(700, 5));
    backup::BackupResult result = backup::makeBackup(settings(), kName, kPattern);
    ASSERT_TRUE(result.ok) << result.error;
    const std::string good = readFile(result.archive);
    ASSERT_EQ(good.size() % 512, 0u);

    std::string error;
    std::optional<std::vector<backup::ArchiveMember>> members =
        backup::readArchive(result.archive, &error);
    ASSERT_TRUE(members) << error;
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[1].name, "dados/a.tps");
    EXPECT_EQ((*members)[1].size, 700u);

    // Offsets in the archive: the dump's header, its data, then a.tps's header and data.
    const std::size_t dumpSize = (*members)[0].size;
    const std::size_t secondHeader = 512 + (dumpSize + 511) / 512 * 512;
    struct Case {
        const char* label;
        std::string bytes;
    };
    std::vector<Case> cases;
    auto changed = [&](std::size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // The same with the header's checksum made right again, to reach the checks behind it.
    auto rewritten = [&](std::size_t at, std::string_view value) {
        std::string bytes = good;
        const std::size_t header = at / 512 * 512;
        bytes.replace(at, value.size(), value);
        std::fill_n(bytes.begin() + header + 148, 8, ' ');
        unsigned sum = 0;
        for (std::size_t i = header; i < header + 512; ++i) {
            sum += static_cast<unsigned char>(bytes[i]);
        }
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum);
        bytes.replace(header + 148, 7, field, 7);  // six digits and the NUL; the blank stays
        return bytes;
    };
    cases.push_back({"name changed under its checksum", changed(0, 'X')});
    cases.push_back({"size field not octal", rewritten(secondHeader + 124, "0000000129")});
    cases.push_back({"not a ustar header", rewritten(secondHeader + 257, "gnutar")});
    cases.push_back({"a folder, not a file", rewritten(secondHeader + 156, "5")});
    cases.push_back({"padding after the data not zero", changed(secondHeader + 512 + 700, 'p')});
    cases.push_back({"cut in the middle of a member", good.substr(0, secondHeader + 512 + 100)});
    cases.push_back({"cut before the end blocks", good.substr(0, good.size() - 1024)});
    cases.push_back({"one end block only", good.substr(0, good.size() - 512)});
    cases.push_back({"data after the end", good + std::string(511, '\0') + "x"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path damaged = tree_.root() / "damaged.tar";
        writeFile(damaged, c.bytes);
        std::string why;
        EXPECT_FALSE(backup::readArchive(damaged, &why));
        EXPECT_FALSE(why.empty());
    }

    // Zero blocks after the end, as tar programs pad their records, are accepted.
    const fs::path padded = tree_.root() / "padded.tar";
    writeFile(padded, good + std::string(10240, '\0'));
    EXPECT_TRUE(backup::readArchive(padded, &error)) << error;

    // An archive the system's tar wrote in the same format reads the same way.
    writeFile(tree_.root() / "bytar" / "b.tps", binaryContent(1500, 6));
    const fs::path byTar = tree_.root() / "bytar.tar";
    platform::process::RunResult tar =
        platform::process::run({"tar", "--format=ustar", "-cf", byTar.string(), "-C",
                                (tree_.root() / "bytar").string(), "b.tps"},
                               platform::process::Wait::Yes);
    ASSERT_EQ(tar.exitCode, 0) << tar.error;
    std::optional<std::vector<backup::ArchiveMember>> fromTar = backup::readArchive(byTar, &error);
    ASSERT_TRUE(fromTar) << error;
    ASSERT_EQ(fromTar->size(), 1u);
    EXPECT_EQ((*fromTar)[0].name, "b.tps");
    EXPECT_EQ((*fromTar)[0].size, 1500u);

    // A changed data byte keeps the archive well formed but changes the member's digest.
    const fs::path flipped = tree_.root() / "flipped.tar";
    writeFile(flipped,
              changed(secondHeader + 512 + 5, static_cast<char>(good[secondHeader + 517] ^ 1)));
    std::optional<std::vector<backup::ArchiveMember>> read = backup::readArchive(flipped, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_NE((*read)[1].sha256, (*members)[1].sha256);
    EXPECT_EQ((*read)[0].sha256, (*members)[0].sha256);
}

// ---- Settings, pattern and programs (no database) -----------------------------------------------

TEST(BackupSettingsTest, ReadsTheFramesSettingsWithDefaults) {
    ScratchTree tree;
    fs::create_directories(tree.root() / "Copias");
    struct Case {
        const char* label;
        std::string extraLines;  // besides Host/User/Database/Password
        std::string port;
        fs::path folder;
    };
    const Case cases[] = {
        {"defaults", "", "5432", tree.work() / ".." / "backup"},
        {"own port and absolute folder", "Porta=5433\r\nPasta=/srv/copias\r\n", "5433",
         "/srv/copias"},
        {"Windows folder found in another case", "PASTA=..\\copias\r\n", "5432",
         tree.work() / ".." / "Copias"},
        {"blank values keep the defaults", "Porta=\r\nPasta=\r\n", "5432",
         tree.work() / ".." / "backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // cp1252 with CRLF, keys in another case, as an editor on the original platform saves it.
        writeFile(tree.work() / "Backup.CFG",
                  "[backup]\r\nhost=/var/run/postgresql\r\nUSER=gest\xE3o\r\nDatabase=tavolen\r\n"
                  "Password=s\xEAnha\r\n" +
                      c.extraLines);
        std::string error;
        std::optional<backup::BackupSettings> s = backup::readBackupSettings(tree.work(), &error);
        ASSERT_TRUE(s) << error;
        EXPECT_EQ(s->host, "/var/run/postgresql");
        EXPECT_EQ(s->user, "gestão");
        EXPECT_EQ(s->database, "tavolen");
        EXPECT_EQ(s->password, "sênha");
        EXPECT_EQ(s->port, c.port);
        EXPECT_EQ(s->folder, c.folder);
        EXPECT_EQ(s->workingFolder, tree.work());
        EXPECT_EQ(s->source, tree.work() / "Backup.CFG");
    }

    fs::remove(tree.work() / "Backup.CFG");
    std::string error;
    EXPECT_FALSE(backup::readBackupSettings(tree.work(), &error));
    EXPECT_THAT(error, HasSubstr("backup.cfg"));
}

// The name becomes file names and a member name: nothing that could leave the backup folder,
// hide the file or not fit the header. Refused before anything is reached.
TEST(BackupNameTest, RefusesNamesThatCannotBeFileNames) {
    ScratchTree tree;
    backup::BackupSettings s;
    s.host = (tree.root() / "no-server").string();
    s.port = "5432";
    s.database = "tavolen";
    s.user = "tavolen";
    s.folder = tree.backups();
    s.workingFolder = tree.work();
    for (const std::string& name :
         {std::string(), std::string("../fora"), std::string(".oculto"), std::string("-x"),
          std::string("com espaço"), std::string("a/b"), std::string(96, 'n')}) {
        SCOPED_TRACE(name);
        backup::BackupResult result = backup::makeBackup(s, name, kPattern);
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.error, HasSubstr("O nome da cópia de segurança"));
        EXPECT_FALSE(fs::exists(tree.backups()));
    }
}

TEST(BackupPatternTest, MatchesFileNamesIgnoringCaseWithTheirJournals) {
    ScratchTree tree;
    for (const char* name : {"a.tps", "B.Tps", "c.dat", "ab.tps", "a.tps-wal", "x.tps-journal"}) {
        writeFile(tree.dados() / name, "x");
    }
    fs::create_directories(tree.dados() / "sub.tps");  // a folder is never a data file
    fs::create_directories(tree.root() / "Outra");

    struct Case {
        std::string pattern;
        std::vector<std::string> expected;  // file names, in archive order
    };
    const Case cases[] = {
        {"..\\dados\\*.tps", {"B.Tps", "a.tps", "a.tps-wal", "ab.tps"}},
        {"../DADOS/*.TPS", {"B.Tps", "a.tps", "a.tps-wal", "ab.tps"}},
        {"..\\dados\\?.tps", {"B.Tps", "a.tps", "a.tps-wal"}},
        {"..\\dados\\*", {"B.Tps", "a.tps", "a.tps-wal", "ab.tps", "c.dat", "x.tps-journal"}},
        {"..\\dados\\c.DAT", {"c.dat"}},
        {"..\\dados\\*.zip", {}},
        {"..\\faltando\\*.tps", {}},  // no data folder: nothing to copy, not an error
        {"..\\outra\\*.tps", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string error;
        auto files = backup::matchDataFiles(tree.work(), c.pattern, &error);
        ASSERT_TRUE(files) << error;
        std::vector<std::string> names;
        for (const fs::path& file : *files) {
            names.push_back(file.filename().string());
        }
        EXPECT_EQ(names, c.expected);
    }

    writeFile(tree.root() / "arquivo", "not a folder");
    for (const char* refused : {"..\\*\\*.tps", "..\\dados\\", "..\\arquivo\\*.tps"}) {
        SCOPED_TRACE(refused);
        std::string error;
        EXPECT_FALSE(backup::matchDataFiles(tree.work(), refused, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(BackupProgramsTest, FindsTheClientOnPathFirstThenTheHighestVersion) {
    ScratchTree tree;
    const fs::path versions = tree.root() / "postgresql";
    auto program = [](const fs::path& path, fs::perms perms = fs::perms(0755)) {
        writeFile(path, "#!/bin/sh\n", perms);
    };
    program(versions / "9.6" / "bin" / "pg_dump");
    program(versions / "10" / "bin" / "pg_dump");
    program(versions / "15" / "bin" / "pg_dump");
    fs::create_directories(versions / "16" / "bin");   // a version without the client
    program(versions / "17beta" / "bin" / "pg_dump");  // not a version number
    program(tree.root() / "onpath" / "pg_dump");
    program(tree.root() / "notexec" / "pg_dump", fs::perms(0644));

    struct Case {
        std::string searchPath;
        fs::path expected;
    };
    const Case cases[] = {
        {(tree.root() / "notexec").string() + "::" + (tree.root() / "onpath").string(),
         tree.root() / "onpath" / "pg_dump"},
        {(tree.root() / "notexec").string(), versions / "15" / "bin" / "pg_dump"},
        {"", versions / "15" / "bin" / "pg_dump"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.searchPath);
        EXPECT_EQ(backup::findClientProgram("pg_dump", c.searchPath, versions), c.expected);
    }
    EXPECT_EQ(backup::findClientProgram("pg_restore", "", versions), fs::path());
    EXPECT_EQ(backup::findClientProgram("pg_dump", "", tree.root() / "none"), fs::path());
}

}  // namespace
