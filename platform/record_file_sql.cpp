// Placeholder until the driver lands.
#include "platform/record_file_internal.h"

namespace platform::rf {
std::unique_ptr<Driver> makeSqlDriver(RecordFile&) {
    return nullptr;
}
}  // namespace platform::rf
