// Tests of the module-procedure loader against libtav99.so, a module built beside this test:
// the calling conventions, the thread and stack rules, the "not installed" results, the names
// and folders it refuses, and linked procedures. The module is in tav99_module.cpp.
#include "support/modules/modules.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/modules/tav99_module.h"

namespace {

namespace fs = std::filesystem;
using modules::Arguments;
using modules::Loader;
using modules::ModuleProcedure;
using modules::StartOptions;
using modules::StartStatus;

// The folder of this test program, where the build puts libtav99.so.
fs::path testFolder() {
    // Reads the link /proc/self/exe, so the result does not depend on the working folder or on how
    // the test was started.
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// A folder of its own per test, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "modules_test.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in pattern with a unique suffix and creates the folder with
        // rights for the owner only.
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // Errors are ignored so that a failed removal cannot throw from the destructor.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

class ModulesTest : public ::testing::Test {
  protected:
    // The module's record of its last call.
    Tav99Call lastCall() const {
        // Looked up through the loader on every call; tav99LastCall fills the record it is given.
        auto lookup = loader_.lookup({"tav99", "tav99LastCall"});
        EXPECT_TRUE(lookup.found) << lookup.detail;
        Tav99Call call{};
        if (lookup.found) {
            // The symbol is cast to the function type that tav99_module.h declares; when the
            // lookup fails the record stays zeroed.
            reinterpret_cast<Tav99LastCallFunction>(lookup.symbol)(&call);
        }
        return call;
    }

    void release() const {
        // Unblocks a WAITTEXT call that is waiting to be released.
        auto lookup = loader_.lookup({"tav99", "tav99Release"});
        ASSERT_TRUE(lookup.found) << lookup.detail;
        reinterpret_cast<Tav99ReleaseFunction>(lookup.symbol)();
    }

    // Searches only the test program's folder, so tav99 comes from the copy built beside the test.
    Loader loader_{{testFolder()}};
};

TEST_F(ModulesTest, EachConventionRunsOnANewThreadWithItsArguments) {
    struct Case {
        const char* procedure;
        Arguments arguments;
        std::vector<std::string> texts;  // what the procedure must have received
        std::int32_t number;
    };
    // The empty single text and the empty first of three texts show that empty strings are passed
    // rather than dropped; "Ação" shows that non-ASCII text arrives unchanged.
    const std::vector<Case> cases = {
        {"NOARGS", modules::noArguments(), {}, 0},
        {"ONETEXT", modules::oneText("0007"), {"0007"}, 0},
        {"ONETEXT", modules::oneText(""), {""}, 0},
        {"THREETEXTS", modules::threeTexts("", "b", "Ação"), {"", "b", "Ação"}, 0},
        {"ONENUMBER", modules::oneNumber(-42), {}, -42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.procedure);
        // The module counts its calls; reading the count before each start lets the check below
        // see exactly one new call.
        int before = lastCall().calls;
        auto result = loader_.start({"tav99", c.procedure}, c.arguments);
        ASSERT_EQ(result.status, StartStatus::Started) << result.message << result.detail;
        EXPECT_TRUE(result.message.empty());
        ASSERT_TRUE(result.thread.joinable());
        // Joined before lastCall, so the record that is read is the one this run wrote.
        result.thread.join();

        Tav99Call call = lastCall();
        EXPECT_EQ(call.calls, before + 1);
        EXPECT_STREQ(call.procedure, c.procedure);
        // NewThread is the run used when none is given, so the procedure's thread must differ from
        // this one.
        EXPECT_FALSE(pthread_equal(call.thread, pthread_self())) << "ran on the caller's thread";
        ASSERT_EQ(call.textCount, static_cast<int>(c.texts.size()));
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(call.texts[i], c.texts[i]);
        }
        EXPECT_EQ(call.number, c.number);
    }
}

TEST_F(ModulesTest, NewThreadGetsTheEffectiveStackOfItsRequest) {
    for (std::size_t requested :
         {modules::kDefaultStackBytes, modules::kLargeStackBytes, std::size_t{4} << 20}) {
        SCOPED_TRACE(requested);
        auto result = loader_.start({"tav99", "NOARGS"}, {}, {modules::Run::NewThread, requested});
        ASSERT_EQ(result.status, StartStatus::Started) << result.message;
        result.thread.join();
        // The expected size is what effectiveStackSize gives for the request; it is checked both
        // in the start result and in the record the procedure made itself.
        std::size_t expected = platform::process::effectiveStackSize(requested);
        EXPECT_EQ(result.stackBytes, expected);
        EXPECT_EQ(lastCall().stackBytes, expected) << "the stack the procedure itself saw";
    }
}

TEST_F(ModulesTest, CallerThreadRunsBeforeReturning) {
    int before = lastCall().calls;
    // With CallerThread and stack size 0, the procedure runs on this thread before start returns,
    // and no thread is left to join.
    auto result = loader_.start({"tav99", "THREETEXTS"}, modules::threeTexts("x", "", ""),
                                {modules::Run::CallerThread, 0});
    EXPECT_EQ(result.status, StartStatus::Returned);
    EXPECT_FALSE(result.thread.joinable());
    Tav99Call call = lastCall();
    EXPECT_EQ(call.calls, before + 1);
    EXPECT_TRUE(pthread_equal(call.thread, pthread_self()));
    EXPECT_STREQ(call.texts[0], "x");
}

// The frame goes on at once, and the texts it passed may be gone before the procedure reads
// them: the procedure blocks until released, after the caller's arguments were destroyed.
TEST_F(ModulesTest, NewThreadReturnsAtOnceAndOwnsItsArguments) {
    int before = lastCall().calls;
    modules::StartResult result;
    {
        // Heap-allocated so the arguments are destroyed at the closing brace while the procedure
        // is still blocked.
        auto arguments = std::make_unique<Arguments>(
            modules::oneText("kept by the thread, longer than the small buffer"));
        result = loader_.start({"tav99", "WAITTEXT"}, *arguments);
        // Overwriting the caller's copy after start returns must not change what the procedure
        // reads, because it holds its own copy.
        arguments->texts[0].assign(70, 'X');
    }
    ASSERT_EQ(result.status, StartStatus::Started) << result.message;
    // WAITTEXT blocks until release, so its call cannot have been counted yet.
    EXPECT_EQ(lastCall().calls, before) << "the procedure cannot have finished yet";
    release();
    result.thread.join();
    Tav99Call call = lastCall();
    EXPECT_EQ(call.calls, before + 1);
    EXPECT_STREQ(call.texts[0], "kept by the thread, longer than the small buffer");
}

TEST_F(ModulesTest, MissingModuleOrProcedureIsNotInstalled) {
    TempFolder broken;
    // A file that exists but is not a shared library, for the "cannot load" case.
    std::ofstream(broken.path() / "libtav96.so") << "not a shared library";
    Loader withBroken({broken.path(), testFolder()});
    // A loader with no folders at all, for the "none of the module folders" case.
    Loader withNoFolder(std::vector<fs::path>{});
    struct Case {
        const Loader& loader;
        ModuleProcedure procedure;
        const char* message;
        const char* detailHolds;
    };
    // Every cause gives the same message, "Módulo <library> não instalado: <procedure>"; only the
    // detail says which cause it was.
    const std::vector<Case> cases = {
        {loader_,
         {"tav98", "BROWSEPRODUTOS"},
         "Módulo tav98 não instalado: BROWSEPRODUTOS",
         "libtav98.so"},
        {loader_,
         {"tav99", "BROWSEPRODUTOS"},
         "Módulo tav99 não instalado: BROWSEPRODUTOS",
         "does not export"},
        {loader_,
         {"tav99", "HIDDENPROC"},
         "Módulo tav99 não instalado: HIDDENPROC",
         "does not export"},
        // Found by dlsym in the C library the module depends on, not in the module.
        {loader_, {"tav99", "malloc"}, "Módulo tav99 não instalado: malloc", "does not export"},
        {withBroken, {"tav96", "NOARGS"}, "Módulo tav96 não instalado: NOARGS", "cannot load"},
        {withNoFolder,
         {"tav99", "NOARGS"},
         "Módulo tav99 não instalado: NOARGS",
         "none of the module folders"},
    };
    int before = lastCall().calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case is tried with both runs, and in every case nothing runs and no thread is left
        // to join.
        for (modules::Run run : {modules::Run::NewThread, modules::Run::CallerThread}) {
            auto result = c.loader.start(c.procedure, {}, {run, modules::kDefaultStackBytes});
            EXPECT_EQ(result.status, StartStatus::NotInstalled);
            EXPECT_EQ(result.message, c.message);
            EXPECT_NE(result.detail.find(c.detailHolds), std::string::npos) << result.detail;
            EXPECT_FALSE(result.thread.joinable());
        }
    }
    EXPECT_EQ(lastCall().calls, before) << "nothing ran";
}

// The first folder holding the file is the one loaded: a broken copy is reported, not skipped
// for a later folder.
TEST_F(ModulesTest, FirstFolderHoldingTheLibraryWins) {
    TempFolder first;
    // A file that is not a library, named like the real module and placed in the folder searched
    // first.
    std::ofstream(first.path() / "libtav99.so") << "broken";
    auto result = Loader({first.path(), testFolder()}).start({"tav99", "NOARGS"});
    EXPECT_EQ(result.status, StartStatus::NotInstalled);
    // The detail names the broken file's path, showing that the first folder's copy was the one
    // tried.
    EXPECT_NE(result.detail.find((first.path() / "libtav99.so").string()), std::string::npos);
}

TEST_F(ModulesTest, NamesThatCouldBePathsAreRefused) {
    // Each name breaks a rule the loader checks: path parts, a wrong digit count, upper case, a
    // lib prefix or .so suffix, a newline, an empty name, pdv02 where pdv01 is allowed, and
    // procedure names with a leading digit, a dash, a space, a slash or 65 characters.
    const std::vector<ModuleProcedure> refused = {
        {"../tav01", "NOARGS"}, {"/tmp/tav01", "NOARGS"},
        {"tav1", "NOARGS"},     {"tav001", "NOARGS"},
        {"TAV01", "NOARGS"},    {"libtav01", "NOARGS"},
        {"tav01.so", "NOARGS"}, {"tav01\n", "NOARGS"},
        {"", "NOARGS"},         {"pdv02", "NOARGS"},
        {"tav99", ""},          {"tav99", "1NOARGS"},
        {"tav99", "NO-ARGS"},   {"tav99", "NOARGS "},
        {"tav99", "../NOARGS"}, {"tav99", std::string(65, 'A')},
    };
    int before = lastCall().calls;
    for (const ModuleProcedure& procedure : refused) {
        SCOPED_TRACE(procedure.library + " / " + procedure.name);
        auto result = loader_.start(procedure);
        EXPECT_EQ(result.status, StartStatus::Refused);
        EXPECT_FALSE(result.message.empty());
        // lookup refuses the same names, so they cannot be reached that way either.
        EXPECT_FALSE(loader_.lookup(procedure).found);
    }
    EXPECT_EQ(lastCall().calls, before);
    // These names are accepted, so the refusals above come from the name rules and not from every
    // name being refused.
    for (const char* allowed : {"tav00", "tav92", "pdv01", "printer"}) {
        EXPECT_TRUE(modules::isModuleLibraryName(allowed)) << allowed;
    }
}

TEST_F(ModulesTest, ArgumentsThatDoNotFitTheirConventionAreRefused) {
    // OneText with no text at all.
    Arguments missingText;
    missingText.convention = modules::Convention::OneText;
    // The length argument keeps the NUL inside the text; as a C string it would end after "a".
    Arguments embeddedNul = modules::oneText(std::string("a\0b", 3));
    // NoArguments carrying one text too many.
    Arguments extraText = modules::noArguments();
    extraText.texts.push_back("x");
    for (const Arguments& arguments : {missingText, embeddedNul, extraText}) {
        auto result = loader_.start({"tav99", "ONETEXT"}, arguments);
        EXPECT_EQ(result.status, StartStatus::Refused);
        EXPECT_FALSE(result.thread.joinable());
    }
}

// The working folder is never searched: the default folders are the program's own.
TEST_F(ModulesTest, DefaultFoldersAreBesideTheProgramNotTheWorkingFolder) {
    std::vector<fs::path> folders = modules::defaultFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], testFolder());
    // The second default folder is lib/tavolen under the program folder's parent, normalised so
    // that the ".." is resolved.
    EXPECT_EQ(folders[1], (testFolder() / ".." / "lib" / "tavolen").lexically_normal());
    // Relative folders are dropped, so a loader given only relative ones searches nothing.
    EXPECT_TRUE(Loader({"relative", "."}).folders().empty());

    TempFolder work;
    // A working copy of the module under a name found nowhere else, so only a search of the
    // working folder could find tav97.
    fs::copy_file(testFolder() / "libtav99.so", work.path() / "libtav97.so");
    fs::path previous = fs::current_path();
    fs::current_path(work.path());
    auto inWorkingFolder = modules::startProcedure({"tav97", "NOARGS"});
    auto besideProgram =
        modules::startProcedure({"tav99", "NOARGS"}, {}, {modules::Run::CallerThread, 0});
    // The working folder is put back before the checks and before the temporary folder is removed
    // at the end of the test.
    fs::current_path(previous);
    EXPECT_EQ(inWorkingFolder.status, StartStatus::NotInstalled);
    EXPECT_EQ(besideProgram.status, StartStatus::Returned) << besideProgram.detail;
}

namespace linked {
// State that the linked procedures change; the test resets calls before use and reads it after
// joining or after a caller-thread run.
int calls = 0;
std::string text;
void noArgument() {
    ++calls;
}
void withText(const char* value) {
    ++calls;
    text = value;
}
void throwing() {
    throw std::runtime_error("inside the procedure");
}
}  // namespace linked

class LinkedTest : public ModulesTest {
  protected:
    // Unregistering here keeps a registration from reaching later tests even when a test fails
    // midway; unregistering a name that is not registered returns false, and that result is
    // ignored.
    void TearDown() override {
        modules::unregisterLinked(kPrinter);
        modules::unregisterLinked(kThrowing);
    }
    const ModuleProcedure kPrinter{"printer", "BROWSEIMPRESS"};
    const ModuleProcedure kThrowing{"tav99", "NOARGS"};  // shadows the module's export
};

TEST_F(LinkedTest, LinkedProcedureIsFoundBeforeAnyFileAndKeepsItsConvention) {
    // Registered with a no-argument entry, so the procedure takes the NoArguments convention.
    ASSERT_TRUE(modules::registerLinked(kPrinter, &linked::noArgument));
    // With no folders, only the linked registration can supply the procedure.
    Loader nowhere(std::vector<fs::path>{});
    linked::calls = 0;
    auto onThread = nowhere.start(kPrinter);
    ASSERT_EQ(onThread.status, StartStatus::Started) << onThread.message;
    onThread.thread.join();
    EXPECT_EQ(nowhere.start(kPrinter, {}, {modules::Run::CallerThread, 0}).status,
              StartStatus::Returned);
    EXPECT_EQ(linked::calls, 2);

    // One text offered to a no-argument entry is refused, and nothing runs.
    auto mismatch = nowhere.start(kPrinter, modules::oneText(""));
    EXPECT_EQ(mismatch.status, StartStatus::Refused);
    EXPECT_EQ(linked::calls, 2);

    // Registering again under the same name replaces the entry, and its convention with it.
    ASSERT_TRUE(modules::registerLinked(kPrinter, &linked::withText));  // replaces
    EXPECT_EQ(
        nowhere.start(kPrinter, modules::oneText("LPT1"), {modules::Run::CallerThread, 0}).status,
        StartStatus::Returned);
    EXPECT_EQ(linked::text, "LPT1");

    EXPECT_TRUE(modules::unregisterLinked(kPrinter));
    // A second unregister finds nothing and returns false; after that the name reports "not
    // installed" like a missing module.
    EXPECT_FALSE(modules::unregisterLinked(kPrinter));
    EXPECT_EQ(nowhere.start(kPrinter).message, "Módulo printer não instalado: BROWSEIMPRESS");
}

TEST_F(LinkedTest, RegisteringARefusedNameOrNoEntryFails) {
    EXPECT_FALSE(modules::registerLinked({"../printer", "BROWSEIMPRESS"}, &linked::noArgument));
    EXPECT_FALSE(modules::registerLinked({"printer", "BROWSE IMPRESS"}, &linked::noArgument));
    // A null entry is refused, and none of these failed registrations leaves the name findable.
    EXPECT_FALSE(modules::registerLinked(kPrinter, modules::NoArgumentEntry{nullptr}));
    EXPECT_FALSE(Loader(std::vector<fs::path>{}).lookup(kPrinter).found);
}

// A procedure's failure is its own business on its thread; on the caller's thread the caller
// sees it (a program halt in tests is an exception).
TEST_F(LinkedTest, ExceptionEndsOnlyItsThreadButReachesACaller) {
    ASSERT_TRUE(modules::registerLinked(kThrowing, &linked::throwing));
    // On a new thread the exception ends inside that thread, and start still reports Started.
    auto result = loader_.start(kThrowing);
    ASSERT_EQ(result.status, StartStatus::Started);
    result.thread.join();
    // On the caller's thread the exception passes out of start to the caller.
    EXPECT_THROW(loader_.start(kThrowing, {}, {modules::Run::CallerThread, 0}), std::runtime_error);
}

}  // namespace
