// The utility library's stand-in: the workstation name (NOMECPD), the per-machine values read
// with LEREGISTRO and written with writeRegistryValue, and SOALFANUM from the text helpers. It
// keeps no state of its own and shows nothing; the store is a profile file of the system folder
// (platform/profile.h), laid out in docs/runtime.md. The backup command lives elsewhere.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace utils {

// The per-machine store: one profile file in the system folder, one section per application and
// section, named "<application>\<section>" ("tavolen\gera_movto_pegasus").
inline constexpr std::string_view kRegistryFile = "registro.ini";

// The workstation name: the host name as the machine gives it (not cut, not upper-cased; callers
// with a shorter column cut it themselves). Never empty: "localhost" when the system has none.
std::string NOMECPD();

// The per-machine value `entry` of `section` for `application`, or `defaultValue` when the store,
// the section or the entry is missing or cannot be read (or a name could never be stored, see
// writeRegistryValue). Names match ignoring case.
std::string LEREGISTRO(std::string_view application, std::string_view section,
                       std::string_view entry, std::string_view defaultValue);

// Stores a per-machine value that LEREGISTRO then gives back (module procedures record the day of
// their last automatic run this way). Returns false with the reason in *error (when given) and
// changes nothing when a name is empty or holds '=', ']' or a line break, the application holds
// '\', the value holds a line break, a text does not fit cp1252, or the file cannot be written.
bool writeRegistryValue(std::string_view application, std::string_view section,
                        std::string_view entry, std::string_view value,
                        std::string* error = nullptr);

// Only the ASCII letters and digits of a text, cut to `length` when it is not 0.
using platform::text::SOALFANUM;

}  // namespace utils
