// Tests of platform/profile against real files in a temporary system folder: reading cp1252,
// UTF-8 and CRLF files, writing that keeps every other byte, refusals that leave the file alone,
// and concurrent writers in several processes and threads. Name matching itself is tested in
// path_test, character conversion in text_test.
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/common/scratch_system_folder.h"

namespace platform::profile {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or unsets it for nullopt) and restores the old value on exit.
class ScopedEnv {
  public:
    // name_ keeps only the pointer, so the name must outlive the object, as the string literals
    // used here do. The old value is captured before set so the destructor can restore it, or
    // unset the variable when it was absent.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

// A fresh system folder per test.
class ProfileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "profile_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        system_ = root_ / "system";
        // systemFolder_ is optional so it can be built here, after root_ exists, and destroyed in
        // TearDown before the tree is removed.
        systemFolder_.emplace(system_);
    }
    void TearDown() override {
        systemFolder_.reset();
        fs::remove_all(root_);
    }

    void put(const std::string& name, const std::string& bytes) {
        // Binary mode writes the bytes exactly, so CRLF endings, a BOM and cp1252 bytes reach the
        // file unchanged.
        std::ofstream(system_ / name, std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) {
        std::ifstream in(system_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified, so names are sorted before being compared with an
        // expected list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    fs::path system_;
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;
};

// tavolen.cfg as the legacy program leaves it: cp1252, LF, comments and an unknown line.
const std::string kTavolenCfg =
    "; Configura\xE7\xE3o gerada pelo instalador\n"
    "[Configura\xE7\xE3o]\n"
    "DataBase=gestao\n"
    "  Servidor \t=  192.168.0.10 \t\n"
    "Usu\xE1rio=\"Jo\xE3o da Silva\"\n"
    "Senha='  segredo '\n"
    ";Porta=5433\n"
    "Vazio=\n"
    "linha sem igual\n"
    "database=duplicada\n"
    "\n"
    "[Outra]\n"
    "DataBase=outra\n";

TEST_F(ProfileTest, ReadsCp1252FileWithUtf8Names) {
    put("tavolen.cfg", kTavolenCfg);
    struct Case {
        std::string section;
        std::string key;
        std::string expected;
    };
    // Lookups use UTF-8 names against a cp1252 file, and blanks around the asked section and key
    // are ignored, as the " Outra " row shows.
    const std::vector<Case> cases = {
        {"Configuração", "DataBase", "gestao"},        // first occurrence wins
        {"CONFIGURAÇÃO", "database", "gestao"},        // case-insensitive, Latin-1 too
        {"Configuração", "Servidor", "192.168.0.10"},  // blanks and tabs trimmed
        {"Configuração", "USUÁRIO", "João da Silva"},  // quotes removed
        {"Configuração", "Senha", "  segredo "},       // inside quotes kept as is
        {"Configuração", "Vazio", ""},                 // empty value is not the default
        {"Configuração", "Porta", "<default>"},        // commented out
        {"Configuração", "linha sem igual", "<default>"},
        {"Outra", "DataBase", "outra"},
        {" Outra ", " DataBase ", "outra"},
        {"Configuração", "Nada", "<default>"},
        {"Nenhuma", "DataBase", "<default>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read("tavolen.cfg", c.section, c.key, "<default>"), c.expected)
            << c.section << "/" << c.key;
    }
    // A missing file is not an error: the default comes back.
    EXPECT_EQ(read("nao-existe.ini", "Configuração", "DataBase", "padrão"), "padrão");
}

TEST_F(ProfileTest, ReadsUtf8CrlfAndBomFilesAlike) {
    const std::string utf8 = "[Configuração]\r\nUsuário=João\r\n";
    put("utf8.ini", utf8);
    put("bom.ini", "\xEF\xBB\xBF" + utf8);
    // The BOM is skipped and CRLF endings are stripped, so both files give the same value.
    for (const std::string file : {"utf8.ini", "bom.ini"}) {
        EXPECT_EQ(read(file, "configuração", "usuário", ""), "João") << file;
    }
}

TEST_F(ProfileTest, ReadSectionListsKeysInFileOrderOnce) {
    put("tavolen.cfg", kTavolenCfg + "[Configura\xE7\xE3o]\nExtra=1\nServidor=segundo\n");
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // The section appears twice and is matched ignoring case. Keys keep the order and value of
    // their first appearance, so the later Servidor=segundo is dropped and Extra from the second
    // block goes last. The duplicate "database" line, the commented Porta and the line without "="
    // are not listed.
    EXPECT_EQ(readSection("tavolen.cfg", "configuração"), (Entries{{"DataBase", "gestao"},
                                                                   {"Servidor", "192.168.0.10"},
                                                                   {"Usuário", "João da Silva"},
                                                                   {"Senha", "  segredo "},
                                                                   {"Vazio", ""},
                                                                   {"Extra", "1"}}));
    EXPECT_TRUE(readSection("tavolen.cfg", "Nenhuma").empty());
    EXPECT_TRUE(readSection("nao-existe.ini", "Outra").empty());
}

TEST_F(ProfileTest, SystemFolderFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> system;
        std::optional<std::string> xdg;
        fs::path expected;
    };
    // The rows trace the order of precedence. A nonempty TAVOLEN_SYSTEM_DIR is used as is.
    // Otherwise a nonempty XDG_CONFIG_HOME gets "tavolen" appended. Otherwise HOME plus
    // ".config/tavolen" is used. An empty variable counts as unset.
    const std::vector<Case> cases = {
        {"/srv/tav", "/x", "/srv/tav"},
        {"", "/cfg", "/cfg/tavolen"},
        {std::nullopt, "/cfg", "/cfg/tavolen"},
        {std::nullopt, "", "/home/ana/.config/tavolen"},
        {std::nullopt, std::nullopt, "/home/ana/.config/tavolen"},
    };
    ScopedEnv home("HOME", "/home/ana");
    for (const Case& c : cases) {
        // Both objects are rebuilt on each pass and restore their variables when it ends, so one
        // row never leaks into the next.
        ScopedEnv system("TAVOLEN_SYSTEM_DIR", c.system);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(systemFolder(), c.expected);
    }
}

TEST_F(ProfileTest, ResolvesLegacyNames) {
    put("TavolenP.INI", "");
    put("win.ini", "");
    fs::create_directories(root_ / "dados");
    const fs::path saved = fs::current_path();
    // The working folder is a sibling of the system folder, so names with a folder part resolve
    // from there while bare names go to the system folder.
    fs::current_path(root_ / "dados");
    // An empty name means win.ini in the system folder.
    EXPECT_EQ(resolve(""), system_ / "win.ini");
    EXPECT_EQ(resolve("WIN.INI"), system_ / "win.ini");
    EXPECT_EQ(resolve("Tavolenp.ini"), system_ / "TavolenP.INI");
    // A name not on disk keeps the spelling asked and lands in the system folder.
    EXPECT_EQ(resolve("novo.ini"), system_ / "novo.ini");
    // Backslashes become slashes and each existing component is matched ignoring case; the result
    // stays relative.
    EXPECT_EQ(resolve("..\\SYSTEM\\tavolenp.ini"), fs::path("../system/TavolenP.INI"));
    EXPECT_EQ(resolve(".\\local.ini"), fs::path("./local.ini"));
    fs::current_path(saved);
}

// Each case starts from the same file and states the whole file expected afterwards, so a single
// changed byte elsewhere fails the test.
TEST_F(ProfileTest, WriteChangesOnlyItsOwnLine) {
    const std::string base =
        "; cabe\xE7"
        "alho\n"
        "[Geral]\n"
        "Chave = antiga ; not a comment\n"
        "  estranha linha\n"
        "\n"
        "; sobre a se\xE7\xE3o seguinte\n"
        "[Configura\xE7\xE3o]\n"
        "Usu\xE1rio=jo\xE3o\n";
    struct Case {
        std::string section;
        std::string key;
        std::string value;
        std::string expected;
    };
    // A found key's line becomes the key as passed, "=" and the value, with no spaces kept. A new
    // key in an existing section goes after its last nonblank line, before the blank line and
    // comment that precede the next header. In the last section it is appended at the end. A new
    // section follows one blank line. Senha is stored in cp1252 because the file is cp1252.
    const std::vector<Case> cases = {
        {"GERAL", "CHAVE", "nova",
         "; cabe\xE7"
         "alho\n[Geral]\nCHAVE=nova\n  estranha linha\n\n"
         "; sobre a se\xE7\xE3o seguinte\n[Configura\xE7\xE3o]\nUsu\xE1rio=jo\xE3o\n"},
        {"Geral", "Nova", "",
         "; cabe\xE7"
         "alho\n[Geral]\nChave = antiga ; not a comment\n  estranha linha\n"
         "Nova=\n\n; sobre a se\xE7\xE3o seguinte\n[Configura\xE7\xE3o]\nUsu\xE1rio=jo\xE3o\n"},
        {"configuração", "Senha", "ç€",
         "; cabe\xE7"
         "alho\n[Geral]\nChave = antiga ; not a comment\n  estranha linha\n\n"
         "; sobre a se\xE7\xE3o "
         "seguinte\n[Configura\xE7\xE3o]\nUsu\xE1rio=jo\xE3o\nSenha=\xE7\x80\n"},
        {"Impressão", "Porta", "LPT1",
         "; cabe\xE7"
         "alho\n[Geral]\nChave = antiga ; not a comment\n  estranha linha\n\n"
         "; sobre a se\xE7\xE3o seguinte\n[Configura\xE7\xE3o]\nUsu\xE1rio=jo\xE3o\n"
         "\n[Impress\xE3o]\nPorta=LPT1\n"},
    };
    for (const Case& c : cases) {
        put("base.ini", base);
        std::string error;
        EXPECT_TRUE(write("base.ini", c.section, c.key, c.value, {}, &error)) << error;
        EXPECT_EQ(get("base.ini"), c.expected) << c.section << "/" << c.key;
        // Reading back confirms each written value is found again, the empty one included.
        EXPECT_EQ(read("base.ini", c.section, c.key, "<default>"), c.value);
    }
}

TEST_F(ProfileTest, WriteKeepsLineEndingsAndAddsTheMissingLastOne) {
    struct Case {
        std::string before;
        std::string section;
        std::string after;
    };
    // New lines copy the file's line ending, and a missing final newline is added before
    // appending. An existing trailing blank line is reused rather than doubled, and an empty file
    // gets no leading blank line.
    const std::vector<Case> cases = {
        {"[A]\r\nk=1\r\n", "A", "[A]\r\nk=1\r\nnovo=x\r\n"},
        {"[A]\r\nk=1\r\n", "B", "[A]\r\nk=1\r\n\r\n[B]\r\nnovo=x\r\n"},
        {"[A]\nk=1", "A", "[A]\nk=1\nnovo=x\n"},
        {"[A]\nk=1", "B", "[A]\nk=1\n\n[B]\nnovo=x\n"},
        {"[A]\nk=1\n\n", "B", "[A]\nk=1\n\n[B]\nnovo=x\n"},
        {"", "B", "[B]\nnovo=x\n"},
    };
    for (const Case& c : cases) {
        put("eol.ini", c.before);
        EXPECT_TRUE(write("eol.ini", c.section, "novo", "x"));
        EXPECT_EQ(get("eol.ini"), c.after) << testing::PrintToString(c.before);
    }
    put("eol.ini", "[A]\r\nk=1\r\nz=2\n");
    EXPECT_TRUE(write("eol.ini", "a", "K", "9"));
    // In a mixed file the replaced line keeps its own CRLF ending and the LF line is untouched;
    // the key takes the spelling passed.
    EXPECT_EQ(get("eol.ini"), "[A]\r\nK=9\r\nz=2\n");
}

TEST_F(ProfileTest, WriteKeepsTheFileEncoding) {
    struct Case {
        std::string name;
        std::string before;
        std::string after;
    };
    // A file that is only ASCII, or has bytes that are not valid UTF-8, is treated as cp1252 and
    // gets the new value in cp1252. A valid UTF-8 file stays UTF-8, and a BOM is kept.
    const std::vector<Case> cases = {
        {"cp1252.ini", "[A]\nk=\xE9\n", "[A]\nk=\xE9\nnovo=S\xE3o Paulo\n"},
        {"ascii.ini", "[A]\nk=1\n", "[A]\nk=1\nnovo=S\xE3o Paulo\n"},
        {"utf8.ini", "[A]\nk=é\n", "[A]\nk=é\nnovo=São Paulo\n"},
        {"bom.ini", "\xEF\xBB\xBF[A]\nk=1\n", "\xEF\xBB\xBF[A]\nk=1\nnovo=São Paulo\n"},
        // Undefined cp1252 bytes survive the rewrite.
        {"odd.ini", "[A]\nk=\x81\x9D\n", "[A]\nk=\x81\x9D\nnovo=S\xE3o Paulo\n"},
    };
    for (const Case& c : cases) {
        put(c.name, c.before);
        std::string error;
        EXPECT_TRUE(write(c.name, "A", "novo", "São Paulo", {}, &error)) << error;
        EXPECT_EQ(get(c.name), c.after) << c.name;
        EXPECT_EQ(read(c.name, "A", "novo", ""), "São Paulo") << c.name;
    }
    EXPECT_TRUE(write("fresh.ini", "Seção", "Usuário", "João"));
    // A new file is written in cp1252, section header included.
    EXPECT_EQ(get("fresh.ini"), "[Se\xE7\xE3o]\nUsu\xE1rio=Jo\xE3o\n");
}

TEST_F(ProfileTest, ValuesReadBackExactly) {
    // Each value has blanks at an end, quotes, "=", ";", brackets or non-ASCII text that a plain
    // line could alter or misread. The same key is overwritten on each pass and must read back
    // byte for byte.
    for (const std::string value : {"", " lead", "trail\t", "\"quoted\"", "'x'", "\"", "a=b;c",
                                    "[not a section]", "€ 1.234,56"}) {
        ASSERT_TRUE(write("values.ini", "V", "k", value)) << value;
        EXPECT_EQ(read("values.ini", "V", "k", "<default>"), value);
    }
}

TEST_F(ProfileTest, RefusedWritesLeaveTheFileAlone) {
    const std::string before = "[A]\nk=\xE9\n";
    put("cp1252.ini", before);
    struct Case {
        std::string section;
        std::string key;
        std::string value;
    };
    // Refused keys contain "=", "]" or a line break, start with ";" or "[", or are empty or blank.
    // Refused sections contain "]" or CR, or are empty. Refused values hold a line break, a byte
    // that is not valid UTF-8, or characters cp1252 cannot hold while the file is cp1252.
    const std::vector<Case> cases = {
        {"A", "k=v", "1"},      {"A", "k]", "1"},       {"A", "k\nx", "1"},     {"A]", "k", "1"},
        {"A\r", "k", "1"},      {"A", "k", "um\ndois"}, {"A", "k", "um\rdois"}, {"A", "", "1"},
        {"", "k", "1"},         {"A", " \t", "1"},      {"A", ";k", "1"},       {"A", "[k", "1"},
        {"A", "k", "bad \xFF"}, {"A", "k", "✓ ok"},     {"Ação ✓", "k", "1"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(write("cp1252.ini", c.section, c.key, c.value, {}, &error))
            << c.section << "/" << c.key << "/" << c.value;
        EXPECT_NE(error.find("cp1252.ini"), std::string::npos) << error;
        // Each refusal names the file in the error and leaves its bytes unchanged.
        EXPECT_EQ(get("cp1252.ini"), before);
    }
    // No temporary file is left beside it either.
    EXPECT_EQ(entries(system_), std::vector<std::string>{"cp1252.ini"});
    // The same character is welcome in a UTF-8 file.
    put("utf8.ini", "[A]\nk=é\n");
    EXPECT_TRUE(write("utf8.ini", "A", "k", "✓ ok"));
    EXPECT_EQ(get("utf8.ini"), "[A]\nk=✓ ok\n");
}

TEST_F(ProfileTest, FailedIoReportsTheFileAndKeepsItIntact) {
    put("blocker", "not a folder");
    std::string error;
    // An absolute path is used as given, and a regular file where a parent folder is needed makes
    // folder creation fail; the error still names the file.
    EXPECT_FALSE(write((system_ / "blocker/sub/x.ini").string(), "A", "k", "1", {}, &error));
    EXPECT_NE(error.find("x.ini"), std::string::npos) << error;

    fs::create_directories(system_ / "dir.ini");
    error.clear();
    EXPECT_FALSE(write("dir.ini", "A", "k", "1", {}, &error));
    EXPECT_NE(error.find("dir.ini"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(system_ / "dir.ini"));
    // A failed write leaves nothing else in the folder.
    EXPECT_EQ(entries(system_), (std::vector<std::string>{"blocker", "dir.ini"}));

    // A folder in place of the file cannot be read: reading it gives the defaults, never throws.
    EXPECT_EQ(read("dir.ini", "A", "k", "padrão"), "padrão");
    EXPECT_TRUE(readSection("dir.ini", "A").empty());
}

TEST_F(ProfileTest, CreatesFolderAndSetsModes) {
    const fs::path nested = root_ / "novo" / "pasta" / "criada.ini";
    // Missing parent folders are created, and the mode given applies to the new file.
    EXPECT_TRUE(write(nested.string(), "A", "Senha", "x", WriteOptions{0600}));
    EXPECT_EQ(fs::status(nested).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The mode is applied as given, whatever the process umask.
    const mode_t oldMask = ::umask(077);
    EXPECT_TRUE(write("padrao.ini", "A", "k", "1"));
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat((system_ / "padrao.ini").c_str(), &st), 0);
    // Under umask 077 a mode of 0644 would shrink to 0600, so getting 0644 shows the mode is set
    // explicitly.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    ASSERT_EQ(::chmod((system_ / "padrao.ini").c_str(), 0640), 0);
    EXPECT_TRUE(write("padrao.ini", "A", "k", "2", WriteOptions{0600}));
    ASSERT_EQ(::stat((system_ / "padrao.ini").c_str(), &st), 0);
    // An existing file keeps its mode 0640: the mode in WriteOptions applies only when the file is
    // created.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ProfileTest, NamesDifferingInCaseAreOneFile) {
    EXPECT_TRUE(write("TavolenP.INI", "Geral", "a", "1"));
    EXPECT_TRUE(write("Tavolenp.ini", "GERAL", "b", "2"));
    // The second write resolves to the existing file ignoring case, and the section is matched
    // ignoring case too, so the header keeps its first spelling.
    EXPECT_EQ(entries(system_), std::vector<std::string>{"TavolenP.INI"});
    EXPECT_EQ(get("TavolenP.INI"), "[Geral]\na=1\nb=2\n");
    EXPECT_EQ(read("TAVOLENP.INI", "geral", "B", ""), "2");
}

TEST_F(ProfileTest, WritesThroughASymbolicLink) {
    fs::create_directories(root_ / "real");
    std::ofstream(root_ / "real" / "target.ini") << "[A]\nk=1\n";
    fs::create_symlink(root_ / "real" / "target.ini", system_ / "link.ini");
    EXPECT_TRUE(write("link.ini", "A", "k", "2"));
    // The rewrite reaches the target while the link itself stays a link, so the link path was not
    // replaced by a new regular file.
    EXPECT_TRUE(fs::is_symlink(system_ / "link.ini"));
    EXPECT_EQ(read("link.ini", "A", "k", ""), "2");
}

// Several processes, each also running threads, write their own keys into one file at once.
// Without the lock around read-modify-write, one writer's rename drops another writer's key.
TEST_F(ProfileTest, ConcurrentWritersKeepEveryKey) {
    constexpr int kProcesses = 4;
    constexpr int kThreads = 3;
    constexpr int kKeysEach = 40;
    // write is evaluated before && ok, so one failure does not stop the remaining keys from being
    // attempted.
    const auto writeKeys = [](const std::string& who) {
        bool ok = true;
        for (int i = 0; i < kKeysEach; ++i) {
            const std::string key = who + "_" + std::to_string(i);
            ok = write("shared.ini", "Chaves", key, "v" + key) && ok;
        }
        return ok;
    };
    const auto keyOwner = [](int process, int thread) {
        return "p" + std::to_string(process) + "t" + std::to_string(thread);
    };

    // Children are forked before any thread exists in this process.
    std::vector<pid_t> children;
    for (int p = 1; p <= kProcesses; ++p) {
        // fork copies only the calling thread, so forking before any thread starts gives each
        // child a whole, consistent state.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<std::thread> threads;
            // vector<char> rather than vector<bool>, so each thread writes its own byte; packed
            // bits would make the threads' writes race.
            std::vector<char> results(kThreads, 0);
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] { results[t] = writeKeys(keyOwner(p, t)); });
            }
            for (auto& thread : threads) {
                thread.join();
            }
            // A child reports through its exit status, 0 only if all its threads succeeded, and
            // _exit ends it without running exit handlers or returning into the test framework.
            const bool allOk =
                std::all_of(results.begin(), results.end(), [](char r) { return r; });
            ::_exit(allOk ? 0 : 1);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    std::vector<char> results(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The parent writes as process 0 alongside the children.
        threads.emplace_back([&, t] { results[t] = writeKeys(keyOwner(0, t)); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const char r : results) {
        EXPECT_TRUE(r);
    }

    const auto section = readSection("shared.ini", "Chaves");
    // Every key must survive: 4 children plus this process, times 3 threads, times 40 keys, gives
    // 600 entries.
    EXPECT_EQ(section.size(), std::size_t{(kProcesses + 1) * kThreads * kKeysEach});
    for (int p = 0; p <= kProcesses; ++p) {
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kKeysEach; ++i) {
                const std::string key = keyOwner(p, t) + "_" + std::to_string(i);
                EXPECT_EQ(read("shared.ini", "Chaves", key, "<missing>"), "v" + key);
            }
        }
    }
    EXPECT_EQ(entries(system_), std::vector<std::string>{"shared.ini"});  // no temporary left
}

}  // namespace
}  // namespace platform::profile
