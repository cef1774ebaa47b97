// The interface every record-file driver implements, and what the drivers share. Only
// record_file*.cpp and tests include this; tools use record_file_inspect.h. RecordFile (record_file.cpp)
// clears the error state, checks open/closed (notes 1 and 2 of record_file.h) and then calls
// the driver; a driver sets the error state with setError() on failure and returns false.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/record_file.h"

namespace platform::rf {

class Driver {
  public:
    explicit Driver(RecordFile& file) : file_(file) {}
    virtual ~Driver() = default;

    // Called only when closed (open/create) or open (everything else); see RecordFile. The
    // native driver's rebuildKeys() is also called closed (see RecordFile::rebuildKeys()).
    virtual bool open(int mode) = 0;
    virtual bool create() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual bool setOrder() = 0;
    virtual bool setOrder(int key, bool fromBuffer) = 0;  // fromBuffer: setPosition()
    virtual bool next() = 0;
    virtual bool previous() = 0;
    virtual bool get(int key) = 0;
    virtual bool add() = 0;
    virtual bool put() = 0;
    virtual bool erase() = 0;
    virtual std::optional<std::int64_t> records() = 0;
    virtual bool rebuildKeys() = 0;
    virtual std::string send(std::string_view command) = 0;

    // Transactions (see Transaction in record_file.h).
    virtual bool beginTransaction(int timeoutSeconds) = 0;
    virtual bool commitTransaction() = 0;
    virtual bool rollbackTransaction() = 0;

  protected:
    RecordFile& file() { return file_; }
    const FileDecl& decl() const { return file_.decl(); }
    Record& buffer() { return file_.record(); }

  private:
    RecordFile& file_;
};

// Driver factories, one per driver source file.
std::unique_ptr<Driver> makeNativeDriver(RecordFile& file);
std::unique_ptr<Driver> makeFlatDriver(RecordFile& file);
std::unique_ptr<Driver> makeSqlDriver(RecordFile& file);

}  // namespace platform::rf
