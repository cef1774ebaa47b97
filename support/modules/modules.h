// Module procedures: the menu's commands name a procedure exported by one of the application's
// module libraries (tav01..tav92, pdv01, printer). This loader finds lib<library>.so in fixed
// folders, resolves the exported name and runs it on a new thread with the requested stack or on
// the caller's thread. It never loads from the working folder or from a path taken from data.
// Which entry starts which procedure is the menu tree's business (main/menu_tree.h); the frame
// turns a missing module into a placeholder window. Decisions: docs/runtime.md.
//
// Calling conventions for module authors. A module is a shared library named lib<library>.so
// whose procedures are exported with C linkage under the procedure's name, in one of four forms:
//
//     extern "C" void NAME(void);                                    // no argument
//     extern "C" void NAME(const char* text);                        // one text
//     extern "C" void NAME(const char* a, const char* b, const char* c);  // three texts
//     extern "C" void NAME(int32_t number);                          // one number
//
// Texts are UTF-8, NUL-terminated, never null, and valid only until the procedure returns (copy
// what must outlive the call). The caller decides the form from the menu entry: the loader cannot
// see a symbol's signature, so a procedure exported in another form than it is called with is
// undefined behaviour. Procedures must not let C++ exceptions escape and must not unload their
// own library. They may run on any thread, several copies at once; the libraries stay loaded
// until the process ends. Windows are shown through platform::ui, which hands them to the GUI
// thread. A procedure that changed what the frame shows asks it to refresh by posting event 1023
// with POSTFRAMEEVENT, exported by libmain.so (postFrameEvent below):
//
//     extern "C" int POSTFRAMEEVENT(int32_t number);  // 1 when a frame received it
//
// Design notes
//  1. A library name must match ^(tav[0-9]{2}|pdv01|printer)$ and a procedure name must be a C
//     identifier; anything else is refused before any file is looked at, so a name from data can
//     never become a path.
//  2. Search folders are absolute (relative ones are skipped); the first folder holding
//     lib<library>.so is the one loaded, with RTLD_NOW | RTLD_LOCAL, and a failure to load it is
//     reported instead of trying the next folder. Handles are never closed.
//  3. Procedures linked into the program (registerLinked) are found before any file is searched,
//     so a stand-in built into libmain.so (the printer window) is dispatched like a module.
//  4. All loader state (loaded handles, linked procedures) is process-wide and guarded by one
//     mutex; starting procedures is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace modules {

// Stack of a procedure started on a new thread when the menu entry says nothing else, and the
// larger one a few entries ask for. The thread really gets
// platform::process::effectiveStackSize() of it (at least one MiB).
inline constexpr std::size_t kDefaultStackBytes = 25000;
inline constexpr std::size_t kLargeStackBytes = 50000;

// A procedure as the menu names it.
struct ModuleProcedure {
    std::string library;  // module library without "lib" and ".so": "tav01"
    std::string name;     // exported procedure name: "BROWSEPRODUTOS"
    friend bool operator==(const ModuleProcedure&, const ModuleProcedure&) = default;
};

// True when `library` is one of the application's module library names (note 1).
bool isModuleLibraryName(std::string_view library);

// True when `name` can be an exported procedure name: a C identifier of at most 64 characters.
bool isProcedureName(std::string_view name);

// The calling conventions of the header comment.
enum class Convention : std::uint8_t {
    NoArgument,  // void NAME(void)
    OneText,     // void NAME(const char*)
    ThreeTexts,  // void NAME(const char*, const char*, const char*)
    OneNumber,   // void NAME(int32_t)
};

using NoArgumentEntry = void (*)();
using OneTextEntry = void (*)(const char*);
using ThreeTextsEntry = void (*)(const char*, const char*, const char*);
using OneNumberEntry = void (*)(std::int32_t);

// The arguments a procedure is called with; the convention follows from them. Build with the
// helpers below.
struct Arguments {
    Convention convention = Convention::NoArgument;
    std::vector<std::string> texts;  // 1 for OneText, 3 for ThreeTexts, else none
    std::int32_t number = 0;         // for OneNumber
};

Arguments noArguments();
Arguments oneText(std::string text);
Arguments threeTexts(std::string first, std::string second, std::string third);
Arguments oneNumber(std::int32_t number);

// Where a procedure runs.
enum class Run : std::uint8_t {
    NewThread,     // a thread of its own with StartOptions::stackBytes; start returns at once
    CallerThread,  // called on the caller's thread; start returns when the procedure has
};

struct StartOptions {
    Run run = Run::NewThread;
    std::size_t stackBytes = kDefaultStackBytes;  // asked for; ignored for Run::CallerThread
};

enum class StartStatus : std::uint8_t {
    Started,       // running on its new thread (StartResult::thread)
    Returned,      // ran on the caller's thread and returned
    NotInstalled,  // the library or the procedure in it is not there or cannot be loaded
    Refused,       // a name that is not allowed, or arguments that do not fit a linked entry
    NoThread,      // the thread could not be created; the procedure did not run
};

struct StartResult {
    StartStatus status = StartStatus::NotInstalled;
    // For NotInstalled the text for the user, "Módulo <library> não instalado: <name>"; for
    // Refused and NoThread why (Portuguese too); "" when the procedure ran or runs.
    std::string message;
    // For NotInstalled the loader's own reason (file searched, dlopen/dlsym text) for logs and
    // the placeholder window's detail; "" otherwise.
    std::string detail;
    // For Started: the stack the thread got (effectiveStackSize of the request).
    std::size_t stackBytes = 0;
    // For Started: the running thread. Dropping it detaches the thread (the frame does not wait
    // for procedures); tests join it.
    platform::process::Thread thread;
};

// The text for a procedure that is not installed: "Módulo tav01 não instalado: BROWSEPRODUTOS".
std::string notInstalledMessage(const ModuleProcedure& procedure);

// The folders searched by default, in order: the folder of the running program
// (/proc/self/exe), then <that folder>/../lib/tavolen. Empty when the program's path cannot be
// read.
std::vector<std::filesystem::path> defaultFolders();

// What lookup() found.
struct Lookup {
    bool found = false;                              // the procedure can be called
    bool linked = false;                             // found among the linked procedures (note 3)
    Convention convention = Convention::NoArgument;  // a linked entry's convention
    void* symbol = nullptr;  // an exported symbol's address (nullptr for a linked entry)
    // When not found: NotInstalled or Refused, with message and detail as in StartResult.
    StartStatus status = StartStatus::NotInstalled;
    std::string message;
    std::string detail;
};

// Finds procedures in a fixed list of folders. Instances share the process-wide state of note 4;
// they differ only in the folders they search.
class Loader {
  public:
    // Searches defaultFolders().
    Loader();
    // Searches `folders` in order; relative folders are ignored (note 2).
    explicit Loader(std::vector<std::filesystem::path> folders);

    const std::vector<std::filesystem::path>& folders() const { return folders_; }

    // Resolves the procedure: a linked entry first (note 3), else the exported symbol of
    // lib<library>.so in the first folder that holds it, loading the library once. When not
    // found, status, message and detail say why; nothing stays loaded from a library that
    // failed to load.
    Lookup lookup(const ModuleProcedure& procedure) const;

    // Runs the procedure with `arguments` as `options` say. A procedure that throws on a new
    // thread has the exception reported on standard error and the thread ends; on the caller's
    // thread the exception reaches the caller. Never runs anything when the result is not
    // Started or Returned.
    StartResult start(const ModuleProcedure& procedure, const Arguments& arguments = {},
                      const StartOptions& options = {}) const;

  private:
    std::vector<std::filesystem::path> folders_;  // absolute folders, in search order
};

// Loader().start(procedure, arguments, options): the frame's dispatch.
StartResult startProcedure(const ModuleProcedure& procedure, const Arguments& arguments = {},
                           const StartOptions& options = {});

// Makes a procedure linked into the program reachable under a module's library and name (the
// printer window lives in the program, not in libprinter.so). A later registration of the same
// procedure replaces the earlier one. Returns false, registering nothing, for names refused by
// note 1 or a null entry. start() refuses arguments of another convention than the entry's.
bool registerLinked(const ModuleProcedure& procedure, NoArgumentEntry entry);
bool registerLinked(const ModuleProcedure& procedure, OneTextEntry entry);
bool registerLinked(const ModuleProcedure& procedure, ThreeTextsEntry entry);
bool registerLinked(const ModuleProcedure& procedure, OneNumberEntry entry);

// Removes a linked procedure (tests); false when it was not registered.
bool unregisterLinked(const ModuleProcedure& procedure);

// ---- Events posted to the frame

// Receives the numbered events procedures post to the frame. It is called on the posting
// thread and must only hand the event over to the frame's own thread (never block on it).
using FrameEventReceiver = std::function<void(int number)>;

// Installs the open frame's receiver (an empty one removes it) and returns the previous one.
// Process-wide; the frame window installs it while it exists.
FrameEventReceiver setFrameEventReceiver(FrameEventReceiver receiver);

// Posts event `number` to the open frame from any thread and returns at once; the frame handles
// it in its own event loop. False when no frame is open to receive it (nothing happens then).
bool postFrameEvent(int number);

}  // namespace modules
