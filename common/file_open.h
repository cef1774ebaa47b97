// The guarded open every record file of the application goes through (`ABREARQUIVO`), its
// variant for the security tools, and the standard file-error messages (`ERROARQUIVO`).
// Nothing here knows how a file's layout is converted: that is behind FileOpener, implemented by
// the file-upgrade kit in support/upgrade_kit (this layer must not include support/). The
// messages, exit codes and decisions are written up in docs/file-errors.md.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/record_file.h"

namespace common {

namespace rf = platform::rf;

// The one exit code of every file error that ends the program: the messages of kinds 1, 2 (No),
// 3, 4 and 5, and "Disk Error". The original program ended these with exit code 0, which
// reports a failure as success to whoever started it (the installer's scripts, `tavolen
// migrate`). 3 is free: 1 is the failed conversion statement and 200 the security tools' missing
// store ("NoFile"); changing it breaks scripts that test for it.
inline constexpr int kFileErrorExitCode = 3;

// How a file is opened and brought to its declared layout. ABREARQUIVO depends only on this, so
// the routine works with or without the file-upgrade kit.
class FileOpener {
  public:
    virtual ~FileOpener() = default;
    // Opens `file` in `mode`; returns true when it is open. The thread's error state is what the
    // open left (as rf::RecordFile::open sets it).
    virtual bool open(rf::RecordFile& file, int mode) = 0;
    // Tries to bring the closed `file` on disk to its declared layout, or leaves it as it is. The
    // error state afterwards means nothing: the following open tells whether it worked.
    virtual void upgrade(rf::RecordFile& file) = 0;
};

// Opens directly through the platform; upgrade() does nothing. Used where there is no kit.
class PlainOpener final : public FileOpener {
  public:
    bool open(rf::RecordFile& file, int mode) override { return file.open(mode); }
    void upgrade(rf::RecordFile&) override {}
};

// A process-wide PlainOpener (it has no state).
FileOpener& plainOpener();

// Opens `file` (its name already set) with mode 66 (rf::kShared) when `shared` is nonzero, else
// with `accessMode`; retries once after a lock (32) with the driver command "Recover=10"; lets
// `opener` convert a file whose layout differs (2, 47, 36, 88, 90); creates a missing file when
// `create` is 1 and `quiet` is 0 (`CRIAARQUIVO`); offers to rebuild damaged keys (46).
// On return the error code is 0 (the file is open) or 52 (this instance was open already, which
// callers that test the code treat as a failure); every other outcome shows one ERROARQUIVO
// message and ends the program with kFileErrorExitCode, except that a kind-30 message answered
// with 0 returns with the error code still set (a box with only OK never answers 0).
// A missing file is created only while the open still reports it missing (2): when it has
// appeared in the meantime, it is reported, never replaced.
void ABREARQUIVO(rf::RecordFile& file, int create, int quiet, int accessMode, int shared,
                 FileOpener& opener = plainOpener());

// What the security tools do when their file is missing (error 2): show their "NoFile" message
// and end the program with exit code 200. Called with the error state still 2.
using MissingFileHandler = std::function<void(rf::RecordFile& file)>;

// The security tools' copy of ABREARQUIVO. It differs in two points only: nothing is upgraded
// (error 47 goes straight to message kind 1, every code other than 0, 2, 46, 47 and 52 straight
// to kind 30), and error 2 calls `onMissing` instead of creating the file or showing kind 4.
// The lock retry (32) and the key rebuild (46) are the same. When `onMissing` returns (it is
// expected to end the program) the routine returns with the error code 2 left set; an empty
// handler counts as one that returns. `opener` is only for tests that inject errors; its
// upgrade() is never called.
void openSecurityFile(rf::RecordFile& file, int accessMode, int shared,
                      const MissingFileHandler& onMissing, FileOpener& opener = plainOpener());

// Message kinds of ERROARQUIVO.
inline constexpr int kInvalidFile = 1;       // OK, then ends: "Invalid File!"
inline constexpr int kInvalidKey = 2;        // Yes/No; No ends: "Invalid Key!"; Yes returns 2
inline constexpr int kKeyRebuildError = 3;   // OK, then ends: "Error Rebuilding Key!"
inline constexpr int kCreationError = 4;     // OK, then ends: "File Creation Error!"
inline constexpr int kOpenCreatedError = 5;  // OK, then ends: "File Creation Error!"
inline constexpr int kAccessError = 30;      // OK, returns the button (1)

// The error text of the thread's error state as the messages show it: for code 90 the driver's
// text and, when it has one, " (" + its code + ")"; otherwise the runtime's text + " (" + code +
// ")"; at most 512 characters; `alternative` when that leaves nothing.
std::string fileErrorText(std::string_view alternative = {});

// Shows the standard message of `kind` about `fileName` (trailing blanks dropped) with the
// thread's error text (fileErrorText(alternative)). Kinds 1, 3, 4, 5 and kind 2 answered No end
// the program with kFileErrorExitCode and their halt text; kind 2 answered Yes returns 2; kind 30
// returns the button pressed as the runtime numbers it (OK = 1). An unknown kind shows nothing
// and returns 0. The error state is not changed.
int ERROARQUIVO(int kind, std::string_view fileName, std::string_view alternative = {});

}  // namespace common
