// The security transfer file (wdxs2.bin): the XFR record declaration, the byte layout of its
// three row groups, the record writer the export uses and the reader the import uses. Rows are
// plain structs here; mapping them to and from the store's records is the tools' work
// (expwdxs2/, impwdxs2/, security/store.h). The ciphers are in block_cipher.h and scramble.h;
// the file itself goes through the flat record-file driver (platform/record_file.h). Nothing
// here shows a message or ends the program: failures come back to the caller.
//
// Design notes
//  1. A transfer file is a run of 1025-byte XFR records, no header: TABLE (the record kind, one
//     unsigned byte) and DATA (1024 bytes). Kind 0 is the version record, DATA "2" and 1023
//     blanks, not encrypted. Kinds 4, 1 and 2 carry one row each: its group (G4 access right,
//     G1 protected name, G2 operator) encrypted by a new BlockCipher (filler keys, FLAGS 0,
//     SIZE the group size) at the start of DATA, blanks after it.
//  2. Records are written in one order: the version record, every access right, every protected
//     name, every operator (TransferWriter refuses any other order). Reading takes them in file
//     order and does not depend on it.
//  3. Group integers are int32 little-endian; 16-bit store fields are sign-extended on writing
//     and give back their low 16 bits (signed) on reading. Group texts are cp1252 padded with
//     blanks; logins, passwords and protected names go through wx_ScrambleText on writing and
//     come back through wx_CryptField on reading, so the rows read are in the form the SQL store
//     keeps (0x1F and 128 letters), never plain text.
//  4. A piece at the end of the file shorter than 1025 bytes is not a record: it is neither read
//     nor counted (the flat driver's rule). The writer never leaves one.
//  5. The format carries no count, no checksum and no end marker, and a damaged payload still
//     decrypts to something. So the import does not trust a file: checkTransfer() takes only a
//     file that the export could have written, byte for byte. Whole records, at least one; the
//     version record first and only there; kinds 4, 1 and 2 in that order; blanks after each
//     group; each group exactly what the encoder writes for the row it decodes to (16-bit
//     numbers sign-extended, texts within their store widths and made of text characters,
//     the scramble consistent, EMAILADDRESS and HINT blank); and no key of the SQL store twice
//     (the store's unique keys forbid it, blank keys apart). A single record that fails refuses
//     the whole file, so the import never inserts part of a damaged file.
//  6. Text characters (kept by both the writer and the check): cp1252 without the control
//     characters 0x00-0x1F and 0x7F and the five bytes cp1252 leaves undefined, which are control
//     characters (U+0081, U+008D, U+008F, U+0090, U+009D) once read. The store's own rules
//     (docs/security-service.md) admit none of them either.
//  7. What no check can see: the last 8 bytes of every group are encrypted twice with the filler
//     keys, which gives them back unchanged, so they travel in the clear; and an encrypted block
//     that decrypts to other valid values (any 32-bit number, text characters) looks like data.
//     So a changed byte in ACC:MOREACCESS, ACC:EVENMOREACCESS, the low half of NAM:HASHNUMBER,
//     OPE:LASTPASSWORDCHANGEDATE or OPE:HOOK1, a text block that decrypts to text characters,
//     and a file cut exactly at a record boundary pass. The format cannot be changed: old files
//     must still import.
//  8. So the export writes a checksum file beside the transfer file, "wdxs2.bin.sha256": one
//     line "<SHA-256 of the file's bytes in lower-case hex>  wdxs2.bin", the form `sha256sum -c`
//     reads. It covers what note 7 cannot see: any changed, lost or added byte. The import
//     refuses a file that disagrees with its checksum file (or whose checksum file cannot be
//     read or is not of that form); a file without one (written by an older export) is still
//     imported, with a line saying that its completeness was not checked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/record_file.h"

namespace security::transfer {

// ---- Format constants (changing any of them makes existing transfer files unreadable) -----------

inline constexpr std::string_view kDefaultFileName = "wdxs2.bin";
inline constexpr std::size_t kRecordBytes = 1025;  // TABLE + DATA
inline constexpr std::size_t kDataBytes = 1024;    // XFR:DATA

// Record kinds (XFR:TABLE). Any other value is a record the reader skips.
inline constexpr std::uint8_t kKindVersion = 0;
inline constexpr std::uint8_t kKindName = 1;      // G1, protected names
inline constexpr std::uint8_t kKindOperator = 2;  // G2, operators
inline constexpr std::uint8_t kKindAccess = 4;    // G4, access rights

// Group sizes: whole cipher blocks, all below kDataBytes.
inline constexpr std::size_t kG1Bytes = 136;
inline constexpr std::size_t kG2Bytes = 912;
inline constexpr std::size_t kG4Bytes = 24;

// The text of the version record's DATA before its blanks.
inline constexpr std::string_view kVersionText = "2";

// Widths of the store's record-file form that the writer accepts (the group fields are wider;
// the reader cuts FIRSTNAME, SURNAME and HOOK2 back to kTextChars).
inline constexpr std::size_t kLoginChars = 12;  // OPE:LOGIN, OPE:PASSWORD
inline constexpr std::size_t kTextChars = 20;   // OPE:FIRSTNAME, OPE:SURNAME, OPE:HOOK2
inline constexpr std::size_t kNameChars = 43;   // NAM:NAME

// The XFR declaration: TABLE BYTE, DATA STRING(1024), flat driver, no keys. One static object,
// so files can be told apart by its address; open transfer files with it.
const platform::rf::FileDecl& transferDeclaration();

// True when `decl` lays records out as transferDeclaration() does (same fields, flat driver).
bool isTransferDeclaration(const platform::rf::FileDecl& decl);

// ---- Rows ---------------------------------------------------------------------------------------
// Field names are those of the store. Texts are UTF-8, as records hold them. Written rows are in
// the record-file form (LOGIN and PASSWORD up to 12 characters, NAME up to 43); rows read are in
// the SQL form (LOGIN, PASSWORD and NAME the 129 characters of the field cipher; FIRSTNAME,
// SURNAME and HOOK2 exactly 20 characters).

// One access right (ACC).
struct AccessRow {
    std::int16_t APPLICATION = 0;     // application number
    std::int16_t OPERATOR = 0;        // OPE:NUMBER of the operator
    std::int16_t HASHNUMBER = 0;      // NAM:HASHNUMBER of the protected name
    std::int32_t ACCESS = 0;          // first mask of 32 right bits
    std::int32_t MOREACCESS = 0;      // second mask
    std::int32_t EVENMOREACCESS = 0;  // third mask
    friend bool operator==(const AccessRow&, const AccessRow&) = default;
};

// One protected name (NAM).
struct NameRow {
    std::int16_t APPNUMBER = 0;   // application number
    std::string NAME;             // protected name
    std::int16_t HASHNUMBER = 0;  // hash number of the name
    friend bool operator==(const NameRow&, const NameRow&) = default;
};

// One operator (OPE).
struct OperatorRow {
    std::string LOGIN;                        // login name
    std::string FIRSTNAME;                    // first name
    std::string SURNAME;                      // surname
    std::string PASSWORD;                     // password
    std::int16_t NUMBER = 0;                  // operator number, referenced by ACC:OPERATOR
    std::int16_t USERGROUP = 0;               // number of the operator's user group
    std::int32_t LASTPASSWORDCHANGEDATE = 0;  // day number, copied as it is
    std::int32_t HOOK1 = 0;                   // number free for the application
    std::string HOOK2;                        // text free for the application
    friend bool operator==(const OperatorRow&, const OperatorRow&) = default;
};

// ---- Groups (plain, before encryption) ----------------------------------------------------------
// Encoders give the group bytes at the offsets of the format; they return nullopt, with the
// reason naming the field in *error, when a text is not valid UTF-8, holds a character outside
// cp1252 or a control character (note 6) or (without trailing blanks) is longer than its store
// field. Decoders take exactly the group's bytes (nullopt for another length), never fail
// otherwise, and give the row as the import stores it (note 3): any bytes give valid UTF-8 of the
// SQL widths. They check nothing: a damaged group decodes to damaged values (checkG4 and the
// others below refuse it).

std::string encodeG4(const AccessRow& row);  // never fails
std::optional<std::string> encodeG1(const NameRow& row, std::string* error = nullptr);
std::optional<std::string> encodeG2(const OperatorRow& row, std::string* error = nullptr);

std::optional<AccessRow> decodeG4(std::string_view group);
// `fieldKey` is the field cipher's key text (cp1252); the store's readers must use the
// installation's configured key (security::fieldKey()).
std::optional<NameRow> decodeG1(std::string_view group, std::string_view fieldKey);
std::optional<OperatorRow> decodeG2(std::string_view group, std::string_view fieldKey);

// Strict decoders (note 5): the row in the record-file form the export took it from (texts in
// UTF-8 without trailing blanks) when `group` is exactly what encodeG4/G1/G2 write for that row;
// otherwise nullopt, with the first reason in *problem, naming the field ("OPE:FIRSTNAME: ...")
// and never showing a value. A group of another length is refused too.
std::optional<AccessRow> checkG4(std::string_view group, std::string* problem = nullptr);
std::optional<NameRow> checkG1(std::string_view group, std::string* problem = nullptr);
std::optional<OperatorRow> checkG2(std::string_view group, std::string* problem = nullptr);

// ---- Record payloads ----------------------------------------------------------------------------

// XFR:DATA of a row record: `plainGroup` encrypted (note 1) followed by blanks up to kDataBytes.
// A group longer than kDataBytes is a programming error (std::length_error).
std::string sealGroup(std::string_view plainGroup);
// The plain group from the first `groupBytes` of `data` (decrypted); nullopt when `data` is
// shorter than that.
std::optional<std::string> openGroup(std::string_view data, std::size_t groupBytes);
// XFR:DATA of the version record.
std::string versionData();

// ---- Writing ------------------------------------------------------------------------------------

// Appends transfer records to a file the caller has declared with a transfer declaration and
// opened for writing (the export opens it through its open counts; writeTransferFile() below
// does everything itself). Every call is checked: on failure it returns false, error() says why
// and nothing of the record reaches the file (the flat driver takes back a partial append).
// After a file failure the platform's error state (platform::rf::errorCode(), errorText()) is
// as the failed append left it; after a refused row or order it is kInvalidValue.
class TransferWriter {
  public:
    explicit TransferWriter(platform::rf::RecordFile& file) : file_(file) {}  // not owned

    // The version record; must come first, once.
    bool writeVersion();
    // One row record. After the version record, access rights first, then protected names,
    // then operators (note 2); a row of an earlier table after a later one is refused.
    bool write(const AccessRow& row);
    bool write(const NameRow& row);
    bool write(const OperatorRow& row);

    // Why the last call failed ("" after a success): the platform's error text, with the
    // driver's own text in parentheses when it gave one, or the reason a row or order was
    // refused.
    const std::string& error() const { return error_; }
    // Records written by this writer.
    std::int64_t written() const { return written_; }

  private:
    bool append(std::uint8_t kind, std::string_view data);
    bool refuse(std::string reason);
    bool checkOrder(int stage);

    platform::rf::RecordFile& file_;  // the open transfer file
    int stage_ = 0;             // 0 nothing written, 1 version, 2 access, 3 names, 4 operators
    std::int64_t written_ = 0;  // records appended
    std::string error_;         // see error()
};

// The rows of a whole transfer file, each table in its stored order.
struct TransferRows {
    std::vector<AccessRow> access;
    std::vector<NameRow> names;
    std::vector<OperatorRow> operators;
};

// Writes a whole transfer file under `fileName` (backslashes and letter case as the record
// files take them): encodes every row first, so a row that cannot be encoded fails before the
// file is touched; then creates the file empty (replacing one of that name), opens it for this
// writer alone, writes the version record and the rows in order and closes it. Returns false
// with the reason in *error; when the failure came after the file was created, the file is
// removed, so no partial transfer file is left (keeping the previous file is the caller's part:
// write to a temporary name and rename).
bool writeTransferFile(const std::string& fileName, const TransferRows& rows,
                       std::string* error = nullptr);

// ---- Reading ------------------------------------------------------------------------------------

// What the reader hands out; every member may be empty. Rows are in the SQL form (note 3).
struct TransferSink {
    std::function<void(const AccessRow&)> access;      // kind 4
    std::function<void(const NameRow&)> name;          // kind 1
    std::function<void(const OperatorRow&)> op;        // kind 2
    std::function<void(std::int64_t records)> record;  // after each record: records read so far
};

struct ReadResult {
    std::int64_t records = 0;  // records read, whatever their kind
    std::int64_t rows = 0;     // rows handed to the sink
    std::int64_t skipped = 0;  // records of a kind other than 0, 1, 2 and 4
    int errorCode = 0;         // the platform error that ended reading; 0 at the end of the file
    std::string error;         // its text, with the driver's text; "" at the end of the file
};

// Reads `file` (declared with a transfer declaration, open for reading) from its first record
// to its end or its first read error, in file order: counts each record, hands each row of kind
// 4, 1 or 2 to the sink, skips other kinds, then calls sink.record. The version record is not
// examined, and a damaged payload is decrypted and handed out as it comes (the format has no
// checksum): a reader that must not take damaged rows uses checkTransfer(), as the import does.
// A file with another declaration reads nothing (errorCode kInvalidRecordDeclaration).
ReadResult readTransfer(platform::rf::RecordFile& file, const TransferSink& sink);

// Opens `fileName` for reading (others may read and write), reads it as above and closes it.
// A file that cannot be opened gives its open error in the result and no records.
ReadResult readTransferFile(const std::string& fileName, const TransferSink& sink);

// ---- Checking a whole file ----------------------------------------------------------------------

// One row of a checked file, in the SQL form (note 3).
struct TransferEntry {
    std::int64_t record = 0;                            // its record number, from 1
    std::variant<AccessRow, NameRow, OperatorRow> row;  // by kind: 4, 1, 2
};

// Problems a CheckedTransfer keeps; the rest are only counted.
inline constexpr std::size_t kProblemsKept = 20;

// What checkTransfer() found.
struct CheckedTransfer {
    std::int64_t records = 0;     // whole records in the file
    std::int64_t bytes = 0;       // the file's size; -1 when it could not be learnt
    std::string fileProblem;      // why the file as a whole is refused (empty, not whole records,
                                  //   a read error); "" when nothing is wrong with it as a whole
    std::int64_t badRecords = 0;  // records that are not what the export writes
    std::vector<std::string> problems;  // the first kProblemsKept of them: "record <n>
                                        //   (<what>): <reason>", in file order
    std::vector<TransferEntry> rows;    // every row, in file order; empty when refused
    bool versionFirst = false;          // record 1 is the version record

    bool ok() const { return fileProblem.empty() && badRecords == 0; }
    // Records that carry a row (all but the version record), whether or not they decode.
    std::int64_t rowRecords() const;
};

// Reads every record of `file` (open for reading, declared with a transfer declaration) from the
// first and checks the file and each record against what the export writes (note 5). Nothing is
// handed out before the whole file has been read: on success `rows` holds every row in the SQL
// form, with logins, passwords and names encoded with `fieldKey`; on any problem `rows` is
// empty and fileProblem, badRecords and problems say why. The file's size comes from the file
// of that name on disk. Never changes the file.
CheckedTransfer checkTransfer(platform::rf::RecordFile& file, std::string_view fieldKey);

// The number of whole records of an open transfer file (its size divided by kRecordBytes): the
// range of the import's progress bar. nullopt, with the platform's error state set, on failure.
std::optional<std::int64_t> recordCount(platform::rf::RecordFile& file);
// The same for a file by name; nullopt when it cannot be opened.
std::optional<std::int64_t> recordCount(const std::string& fileName);

// ---- Checksum file (note 8) ----------------------------------------------------------------------

// What is appended to a transfer file's name to name its checksum file.
inline constexpr std::string_view kChecksumSuffix = ".sha256";

// The SHA-256 of the bytes of the file at `path`, 64 lower-case hex digits; nullopt with the
// system's error text in *error when it cannot be read.
std::optional<std::string> fileDigest(const std::string& path, std::string* error = nullptr);

// The checksum file's text for a file named `fileName` (its name only, no folder) whose digest is
// `digest`: "<digest>  <fileName>\n".
std::string checksumText(std::string_view digest, std::string_view fileName);

// What compareChecksum() found.
struct ChecksumCheck {
    enum class Outcome {
        Absent,   // no checksum file beside the transfer file
        Matches,  // the file's bytes are those the checksum file names
        Refused,  // the file disagrees with it, or it cannot be read or is not of its form
    };
    Outcome outcome = Outcome::Absent;
    std::string checksumFile;  // the checksum file's path ("" when absent)
    std::string problem;       // with Refused: why, naming the checksum file, never a digest
};

// Compares the transfer file at `transferPath` with the checksum file beside it (its name plus
// kChecksumSuffix, letter case aside). The line must name the transfer file's own name, letter
// case aside. Never changes either file.
ChecksumCheck compareChecksum(const std::string& transferPath);

}  // namespace security::transfer
