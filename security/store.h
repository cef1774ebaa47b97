// The security store: the declarations of its four tables (operators, access rights, protected
// names, access log) in the record-file form (tables of wdxs2.tps) and the SQL form (schema
// wardex), the calling thread's instances of them, the open counts and the module's open routine
// with its "NoFile" message. Where the store is and what its tables are called is decided by
// the set-up (setup.h); the transfer file's declaration is in transfer_file.h and uses the open
// counts below; the guarded open itself is common/file_open.h.
//
// Design notes
//  1. Declarations live for the whole program (the drivers keep pointers to them).
//  2. Files are per thread, as the tools' files were: each thread has its own instances of the
//     four tables and its own open counts. A CountedFile belongs to the thread that made it.
//  3. Open counts: CountedFile::open() opens the file only when its count is 0 and then adds 1;
//     close() subtracts 1 and closes the file when the count was 1. closeAll() closes every
//     counted file of the calling thread at program end, whatever its count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/record_file.h"
#include "security/setup.h"

namespace security {

namespace rf = platform::rf;

// Exit code after the "NoFile" message: the store (or the transfer file) is missing.
inline constexpr int kNoFileExitCode = 200;

// The "NoFile" message text when the language file has none: the '|' starts a new line.
inline constexpr std::string_view kNoFileDefault =
    "Unable to open Security Access file. | Consult your application supplier. ";

// The declaration of `table` in `form`, for the whole program (note 1).
//  - OPE (operators): LOGIN, FIRSTNAME, SURNAME, PASSWORD, NUMBER, USERGROUP,
//    LASTPASSWORDCHANGEDATE, HOOK1, HOOK2; keys LOGINKEY (LOGIN) and KEY (SURNAME, FIRSTNAME).
//    LOGIN and PASSWORD are STRING(12) in the record-file form and STRING(129) in the SQL form,
//    which holds their field-cipher text; KEY is unique only in the record-file form.
//  - ACC (access rights): APPLICATION, OPERATOR, HASHNUMBER, ACCESS, MOREACCESS,
//    EVENMOREACCESS; key KEY (APPLICATION, OPERATOR, HASHNUMBER).
//  - NAM (protected names): APPNUMBER, NAME (STRING(43), SQL form 129), HASHNUMBER; key KEY
//    (APPNUMBER, NAME).
//  - LOG (access log): OPERATORCODE, APPLICATION, WINDOWNUMBER, ACTION, DATE, TIME,
//    MACHINENAME, DESCRIPTION; key KEY (DATE, TIME), duplicates allowed.
// Every key compares texts without regard to case. In the record-file form the unique keys leave
// blank entries out; in the SQL form OPE:LOGINKEY, ACC:KEY and NAM:KEY are primary keys, and
// OPE:KEY, an index allowing duplicates, leaves blank entries out. Dates and times are LONG fields: the day and time numbers
// are copied between the forms unchanged. SQL fields carry their column names ("ope_login").
const rf::FileDecl& declaration(Table table, StoreForm form);

// The SQL index name of each key of `table` (the primary key's constraint included):
// "ope_loginkey", "ope_key", "acc_key", "nam_key", "log_key", in the declaration's key order.
std::vector<std::string> sqlIndexNames(Table table);

// A record file with an open count (note 3). It enters the calling thread's list that closeAll()
// walks when it is made and leaves it when destroyed, so make and destroy it on one thread (a
// thread_local, or a local of the thread's procedure). `file` is not owned and must outlive it.
class CountedFile {
  public:
    explicit CountedFile(rf::RecordFile& file);
    ~CountedFile();
    CountedFile(const CountedFile&) = delete;
    CountedFile& operator=(const CountedFile&) = delete;

    rf::RecordFile& file() { return *file_; }
    int count() const { return count_; }

    // When the count is 0, opens the file (its name and owner already set) through the module's
    // open routine: common::openSecurityFile with access mode 0 and shared 1 (read and write,
    // shared with other users) and noFile() for a missing file, which ends the program. Then
    // adds 1 to the count. Returns true when the file is open; false, with the count unchanged
    // and the error state set, when it is not (possible only where the routine's messages
    // return instead of ending the program, as in tests). A count left above 0 for a file that
    // was closed directly, around the count, is stale: the file is opened again from 0.
    bool open();
    // Subtracts 1 and closes the file when the count was 1. Does nothing at 0.
    void close();
    // Closes the file and sets the count to 0.
    void closeCompletely();

  private:
    rf::RecordFile* file_;  // the counted file (not owned)
    int count_ = 0;         // opens not yet closed
};

// Closes every counted file of the calling thread that is still open (the four tables and the
// transfer file), whatever its count. For program end.
void closeAll();

// The calling thread's instance of `table` in the current store form, and its open count. The
// instance is made on first use. Its name and owner are set when it is opened.
rf::RecordFile& table(Table table);
CountedFile& countedTable(Table table);

// Opens the calling thread's `table` through the open counts, under the name the set-up formed
// (wx_SetPath() is run first, with everything omitted, when it has not run yet) and, in the
// record-file form, with the owner password. A missing table ends the program with the "NoFile"
// message (noFile()). Returns CountedFile::open()'s result.
bool openTable(Table table);
void closeTable(Table table);

// Creates the calling thread's `table`, empty, in the current store form under the name the
// set-up formed (wx_SetPath() run first when needed), and leaves it closed. Record-file form:
// the table inside wdxs2.tps (the file is made when missing, protected by the owner password).
// SQL form: the table with its primary key and indexes named as sqlIndexNames() gives, in one
// database transaction (a savepoint when the connection is inside one already); the schema must
// exist. Returns false, with the error state set and nothing created, when it cannot: the table
// is open (kFileAlreadyOpen), it exists already (SQL form), the schema or folder is missing.
bool createTable(Table table);

// The module's answer to a missing file (error 2): looks up the text "NoFile" of section
// "Messages" (wx_LookupText, default kNoFileDefault) and shows it under the caption "Security"
// with the warning icon and an OK button; with the switch "/secdbg" the box shows instead that
// text without trailing blanks, the error text, a blank and the file's name without trailing
// blanks, under the caption "Security " (trailing blank). Then ends the program with
// kNoFileExitCode and no further text. Call it with the error state of the failed open.
[[noreturn]] void noFile(rf::RecordFile& file);

// Closes and forgets the calling thread's table instances (the next use makes new ones in the
// store form then in force). For tests, which switch forms within one process.
void resetStoreForTests();

}  // namespace security
