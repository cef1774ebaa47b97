// The module-procedure loader: name checks, the folder search, dlopen/dlsym with the handles kept
// for the life of the process, the linked procedures and the start on a new thread or on the
// caller's. It shows nothing itself: a missing module is a result the frame turns into a window.
// The rules are in modules.h; threads and stacks come from platform/process.h.
#include "support/modules/modules.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <regex>
#include <system_error>
#include <utility>
#include <variant>

namespace modules {

namespace {

using LinkedEntry = std::variant<NoArgumentEntry, OneTextEntry, ThreeTextsEntry, OneNumberEntry>;

// Note 4 of modules.h. Allocated once and never destroyed: detached procedure threads may still
// look procedures up while static destructors run at exit.
struct LoaderState {
    std::mutex mutex;
    std::map<std::string, void*> handles;  // dlopen handle by the library file's path; kept open
    std::map<std::pair<std::string, std::string>, LinkedEntry> linked;  // by (library, name)
};

LoaderState& state() {
    static LoaderState* instance = new LoaderState;
    return *instance;
}

// The procedure as messages name it: "BROWSEPRODUTOS (tav01)".
std::string describe(const ModuleProcedure& procedure) {
    return procedure.name + " (" + procedure.library + ")";
}

std::string fileNameOf(const ModuleProcedure& procedure) {
    return "lib" + procedure.library + ".so";
}

Convention conventionOf(const LinkedEntry& entry) {
    switch (entry.index()) {
        case 1:
            return Convention::OneText;
        case 2:
            return Convention::ThreeTexts;
        case 3:
            return Convention::OneNumber;
        default:
            return Convention::NoArgument;
    }
}

std::size_t textCountOf(Convention convention) {
    switch (convention) {
        case Convention::OneText:
            return 1;
        case Convention::ThreeTexts:
            return 3;
        case Convention::NoArgument:
        case Convention::OneNumber:
            return 0;
    }
    return 0;
}

// True when `symbol` lies in the library loaded as `handle` itself, not in one of the libraries
// it depends on (dlsym searches those too, so "malloc" would otherwise be found in any module).
bool definedByLibrary(void* handle, void* symbol) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return false;
    }
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr || map->l_name == nullptr) {
        return false;
    }
    return std::strcmp(info.dli_fname, map->l_name) == 0;
}

Lookup refused(std::string message) {
    Lookup lookup;
    lookup.status = StartStatus::Refused;
    lookup.message = std::move(message);
    return lookup;
}

Lookup notInstalled(const ModuleProcedure& procedure, std::string detail) {
    Lookup lookup;
    lookup.status = StartStatus::NotInstalled;
    lookup.message = notInstalledMessage(procedure);
    lookup.detail = std::move(detail);
    return lookup;
}

// Symbols come back from dlsym as object pointers; POSIX guarantees that the conversion to a
// function pointer works. memcpy keeps the conversion free of -Wpedantic's complaint.
template <typename Function>
Function toFunction(void* symbol) {
    static_assert(sizeof(Function) == sizeof(void*));
    Function function;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// An exported symbol as an entry of the caller's convention (the symbol's own is unknowable).
LinkedEntry entryOf(void* symbol, Convention convention) {
    switch (convention) {
        case Convention::OneText:
            return toFunction<OneTextEntry>(symbol);
        case Convention::ThreeTexts:
            return toFunction<ThreeTextsEntry>(symbol);
        case Convention::OneNumber:
            return toFunction<OneNumberEntry>(symbol);
        case Convention::NoArgument:
            break;
    }
    return toFunction<NoArgumentEntry>(symbol);
}

void call(const LinkedEntry& entry, const Arguments& arguments) {
    switch (entry.index()) {
        case 0:
            std::get<0>(entry)();
            break;
        case 1:
            std::get<1>(entry)(arguments.texts[0].c_str());
            break;
        case 2:
            std::get<2>(entry)(arguments.texts[0].c_str(), arguments.texts[1].c_str(),
                               arguments.texts[2].c_str());
            break;
        case 3:
            std::get<3>(entry)(arguments.number);
            break;
    }
}

template <typename Entry>
bool registerEntry(const ModuleProcedure& procedure, Entry entry) {
    if (entry == nullptr || !isModuleLibraryName(procedure.library) ||
        !isProcedureName(procedure.name)) {
        return false;
    }
    LoaderState& loader = state();
    std::lock_guard lock(loader.mutex);
    loader.linked[{procedure.library, procedure.name}] = LinkedEntry(entry);
    return true;
}

}  // namespace

bool isModuleLibraryName(std::string_view library) {
    static const std::regex pattern("^(tav[0-9]{2}|pdv01|printer)$");
    return std::regex_match(library.begin(), library.end(), pattern);
}

bool isProcedureName(std::string_view name) {
    // 64 is far above the longest name the menu uses (about 30) and keeps messages short.
    constexpr std::size_t kMaxProcedureName = 64;
    if (name.empty() || name.size() > kMaxProcedureName) {
        return false;
    }
    auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (!letter(name.front())) {
        return false;
    }
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return true;
}

Arguments noArguments() {
    return {};
}

Arguments oneText(std::string text) {
    Arguments arguments;
    arguments.convention = Convention::OneText;
    arguments.texts.push_back(std::move(text));
    return arguments;
}

Arguments threeTexts(std::string first, std::string second, std::string third) {
    Arguments arguments;
    arguments.convention = Convention::ThreeTexts;
    arguments.texts = {std::move(first), std::move(second), std::move(third)};
    return arguments;
}

Arguments oneNumber(std::int32_t number) {
    Arguments arguments;
    arguments.convention = Convention::OneNumber;
    arguments.number = number;
    return arguments;
}

std::string notInstalledMessage(const ModuleProcedure& procedure) {
    return "Módulo " + procedure.library + " não instalado: " + procedure.name;
}

std::vector<std::filesystem::path> defaultFolders() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute()) {
        return {};
    }
    std::filesystem::path folder = program.parent_path();
    return {folder, (folder / ".." / "lib" / "tavolen").lexically_normal()};
}

Loader::Loader() : Loader(defaultFolders()) {}

Loader::Loader(std::vector<std::filesystem::path> folders) {
    for (auto& folder : folders) {
        if (folder.is_absolute()) {
            folders_.push_back(std::move(folder));
        }
    }
}

Lookup Loader::lookup(const ModuleProcedure& procedure) const {
    if (!isModuleLibraryName(procedure.library)) {
        return refused("Nome de módulo inválido: \"" + procedure.library + "\" (procedimento " +
                       procedure.name + ")");
    }
    if (!isProcedureName(procedure.name)) {
        return refused("Nome de procedimento inválido: \"" + procedure.name + "\" (módulo " +
                       procedure.library + ")");
    }
    LoaderState& loader = state();
    std::lock_guard lock(loader.mutex);
    if (auto it = loader.linked.find({procedure.library, procedure.name});
        it != loader.linked.end()) {
        Lookup lookup;
        lookup.found = true;
        lookup.linked = true;
        lookup.convention = conventionOf(it->second);
        return lookup;
    }
    std::string searched;
    for (const auto& folder : folders_) {
        std::filesystem::path file = folder / fileNameOf(procedure);
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) {
            searched += (searched.empty() ? "" : ", ") + folder.string();
            continue;
        }
        void*& handle = loader.handles[file.string()];
        if (handle == nullptr) {
            // dlerror() is per thread, and the mutex keeps other loads from interleaving.
            handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* reason = dlerror();
                loader.handles.erase(file.string());
                return notInstalled(procedure, "cannot load " + file.string() + ": " +
                                                   (reason ? reason : "unknown error"));
            }
        }
        dlerror();
        void* symbol = dlsym(handle, procedure.name.c_str());
        if (symbol == nullptr || !definedByLibrary(handle, symbol)) {
            return notInstalled(procedure, file.string() + " does not export " + procedure.name);
        }
        Lookup lookup;
        lookup.found = true;
        lookup.symbol = symbol;
        return lookup;
    }
    return notInstalled(procedure, fileNameOf(procedure) + " is in none of the module folders (" +
                                       (searched.empty() ? "none configured" : searched) + ")");
}

StartResult Loader::start(const ModuleProcedure& procedure, const Arguments& arguments,
                          const StartOptions& options) const {
    StartResult result;
    Lookup found = lookup(procedure);
    if (!found.found) {
        result.status = found.status;
        result.message = std::move(found.message);
        result.detail = std::move(found.detail);
        return result;
    }
    bool textsFit = arguments.texts.size() == textCountOf(arguments.convention);
    for (const auto& text : arguments.texts) {
        textsFit = textsFit && text.find('\0') == std::string::npos;
    }
    if (!textsFit || (found.linked && found.convention != arguments.convention)) {
        result.status = StartStatus::Refused;
        result.message = "Argumentos que o procedimento " + describe(procedure) + " não aceita";
        return result;
    }

    LinkedEntry entry;
    if (found.linked) {
        LoaderState& loader = state();
        std::lock_guard lock(loader.mutex);
        auto it = loader.linked.find({procedure.library, procedure.name});
        if (it == loader.linked.end()) {  // unregistered in between
            result.status = StartStatus::NotInstalled;
            result.message = notInstalledMessage(procedure);
            result.detail = "the linked procedure was removed";
            return result;
        }
        entry = it->second;
    } else {
        entry = entryOf(found.symbol, arguments.convention);
    }

    if (options.run == Run::CallerThread) {
        call(entry, arguments);
        result.status = StartStatus::Returned;
        return result;
    }

    // The thread owns copies of everything it needs: the caller goes on at once and its
    // arguments may be gone before the procedure reads them.
    auto body = [entry, arguments, label = describe(procedure)]() {
        try {
            call(entry, arguments);
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "procedure %s ended with an exception: %s\n", label.c_str(),
                         exception.what());
        } catch (...) {
            std::fprintf(stderr, "procedure %s ended with an exception\n", label.c_str());
        }
    };
    std::string error;
    result.thread = platform::process::startThread(std::move(body), options.stackBytes, &error);
    if (!result.thread.joinable()) {
        result.status = StartStatus::NoThread;
        result.message = "Não foi possível iniciar " + describe(procedure) + ": " + error;
        return result;
    }
    result.status = StartStatus::Started;
    result.stackBytes = result.thread.stackSize();
    return result;
}

StartResult startProcedure(const ModuleProcedure& procedure, const Arguments& arguments,
                           const StartOptions& options) {
    return Loader().start(procedure, arguments, options);
}

bool registerLinked(const ModuleProcedure& procedure, NoArgumentEntry entry) {
    return registerEntry(procedure, entry);
}

bool registerLinked(const ModuleProcedure& procedure, OneTextEntry entry) {
    return registerEntry(procedure, entry);
}

bool registerLinked(const ModuleProcedure& procedure, ThreeTextsEntry entry) {
    return registerEntry(procedure, entry);
}

bool registerLinked(const ModuleProcedure& procedure, OneNumberEntry entry) {
    return registerEntry(procedure, entry);
}

bool unregisterLinked(const ModuleProcedure& procedure) {
    LoaderState& loader = state();
    std::lock_guard lock(loader.mutex);
    return loader.linked.erase({procedure.library, procedure.name}) > 0;
}

namespace {

// The open frame's receiver, behind a lock of its own: posting never touches the loader's state.
struct FrameEvents {
    std::mutex mutex;
    FrameEventReceiver receiver;  // guarded by mutex
};

FrameEvents& frameEvents() {
    static FrameEvents instance;
    return instance;
}

}  // namespace

FrameEventReceiver setFrameEventReceiver(FrameEventReceiver receiver) {
    FrameEvents& events = frameEvents();
    std::lock_guard lock(events.mutex);
    std::swap(events.receiver, receiver);
    return receiver;
}

bool postFrameEvent(int number) {
    FrameEvents& events = frameEvents();
    std::lock_guard lock(events.mutex);
    if (!events.receiver) {
        return false;
    }
    events.receiver(number);
    return true;
}

}  // namespace modules
