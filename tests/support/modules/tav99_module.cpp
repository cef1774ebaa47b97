// The module library of the loader's tests: procedures in every calling convention that record
// the thread, stack and arguments they got (tav99_module.h), one that blocks until released, one
// defined without being exported. Built with hidden visibility so only marked names are exports.
#include "tests/support/modules/tav99_module.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#define TAV99_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex mutex;
std::condition_variable released;
Tav99Call last{};
int permits = 0;  // tav99Release calls not yet taken by WAITTEXT

std::size_t currentStackSize() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

void record(const char* procedure, int textCount, const char* const* texts, std::int32_t number) {
    std::size_t stack = currentStackSize();
    std::lock_guard lock(mutex);
    ++last.calls;
    std::snprintf(last.procedure, sizeof last.procedure, "%s", procedure);
    last.thread = pthread_self();
    last.stackBytes = stack;
    last.textCount = textCount;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(last.texts[i], sizeof last.texts[i], "%s", i < textCount ? texts[i] : "");
    }
    last.number = number;
}

}  // namespace

TAV99_EXPORT void NOARGS(void) {
    record("NOARGS", 0, nullptr, 0);
}

TAV99_EXPORT void ONETEXT(const char* text) {
    const char* texts[] = {text};
    record("ONETEXT", 1, texts, 0);
}

TAV99_EXPORT void THREETEXTS(const char* first, const char* second, const char* third) {
    const char* texts[] = {first, second, third};
    record("THREETEXTS", 3, texts, 0);
}

TAV99_EXPORT void ONENUMBER(std::int32_t number) {
    record("ONENUMBER", 0, nullptr, number);
}

// Waits for tav99Release, then records its text: the text must still be valid after the caller
// that started it has gone on.
TAV99_EXPORT void WAITTEXT(const char* text) {
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [] { return permits > 0; });
        --permits;
    }
    const char* texts[] = {text};
    record("WAITTEXT", 1, texts, 0);
}

TAV99_EXPORT void tav99Release(void) {
    std::lock_guard lock(mutex);
    ++permits;
    released.notify_all();
}

TAV99_EXPORT void tav99LastCall(Tav99Call* out) {
    std::lock_guard lock(mutex);
    *out = last;
}

// Defined, not exported: the loader must not reach it.
extern "C" void HIDDENPROC(void) {
    record("HIDDENPROC", 0, nullptr, 0);
}
