// The module library the loader's tests load (libtav99.so, built beside modules_test): its
// procedures record how they were called (thread, stack size, arguments) for the test to read
// through tav99LastCall. Only the names with default visibility are exported; HIDDENPROC is
// defined but not exported. Not part of the application.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// What the last procedure call saw.
struct Tav99Call {
    int calls;               // procedure calls since the library was loaded
    char procedure[32];      // name of the last procedure called
    pthread_t thread;        // thread it ran on
    std::size_t stackBytes;  // that thread's stack size (pthread_getattr_np)
    int textCount;           // text arguments received
    char texts[3][64];       // their values (cut to 63 bytes)
    std::int32_t number;     // the number argument of ONENUMBER
};

// Copies the record of the last call into *out.
typedef void (*Tav99LastCallFunction)(Tav99Call* out);

// Lets one call of WAITTEXT go on: each release is taken by one WAITTEXT, before or after it
// starts waiting.
typedef void (*Tav99ReleaseFunction)(void);
}
