// The export of the security store: wx_ExportData copies the access rights, protected names and
// operators of the record-file store (wdxs2.tps) into the transfer file wdxs2.bin of the current
// folder. It shows its own messages and wait window through the ui interfaces and never opens a
// window of its own making: the export tool's window is expwdxs2/export_window.h, the file format
// transfer_file.h, the store and its "NoFile" ending store.h. The installer's view of it is
// docs/security-tools.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui.h"

namespace security {

// Texts of the export's messages, each followed by the platform's error text. The boxes have no
// caption of their own and an OK button.
inline constexpr std::string_view kErrorCreating = "Error Creating: ";
inline constexpr std::string_view kErrorAdding = "Error Adding To Table: ";
inline constexpr std::string_view kErrorReading = "Error Reading Table: ";

// The wait window shown while rows are copied: "Exporting", "Please Wait".
platform::ui::WindowLayout exportWaitLayout();

// What one export did.
struct ExportResult {
    bool ok = false;              // wdxs2.bin now holds the whole store
    std::int64_t accessRows = 0;  // rows written per table (also those of a failed export,
    std::int64_t nameRows = 0;    //   which are then thrown away with the temporary file)
    std::int64_t operatorRows = 0;
    std::string message;  // with !ok: the text of the message that was shown

    std::int64_t rows() const { return accessRows + nameRows + operatorRows; }
};

// Copies the store into wdxs2.bin of the current folder (a file of that name in another letter
// case is the one replaced): the version record, then every access right, every protected name
// and every operator, each table in its stored order (transfer_file.h).
//
// The file is written under a temporary name in the current folder, created readable and
// writable by its owner only (it carries passwords that can be decrypted), flushed to disk and
// renamed over wdxs2.bin only when complete, and its checksum file wdxs2.bin.sha256
// (transfer_file.h note 8) the same way just after it. So whatever fails before the first
// rename, the previous wdxs2.bin is left exactly as it was and no temporary file stays behind;
// when only the checksum's rename fails, the new file meets the old checksum and the import
// refuses the pair until the export is run again:
//  - a missing store or store table: the "NoFile" message and the end of the program with exit
//    code 200 (store.h); it is opened before anything is created;
//  - another open error of the store: the standard file-error messages, and the end of the
//    program (common/file_open.h);
//  - a temporary file cannot be made, opened, written, flushed or renamed: "Error Creating: "
//    and the error text;
//  - a record cannot be written (the version record or any row): "Error Adding To Table: " and
//    the error text;
//  - a store table cannot be read to its end: "Error Reading Table: ", the table's name, ": "
//    and the error text (a file silently short of rows would lose operators).
// Those three messages have no caption and an OK button; the export then returns with ok false
// and the store's tables closed. No message reports success. Runs wx_SetPath() with everything
// omitted when nobody has (see setup.h); the store form must be StoreForm::RecordFile.
ExportResult wx_ExportData();

}  // namespace security
