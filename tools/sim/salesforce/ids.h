#pragma once

// Salesforce record identifiers: a 3-character key prefix naming the object, a
// 15-character case-sensitive body, and 3 checksum characters that make the
// 18-character form safe for case-insensitive systems.

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// The 18-character id of the serial-th record of the object with keyPrefix.
std::string MakeId(std::string_view keyPrefix, std::uint64_t serial);

// The 3 characters that follow a 15-character id in its 18-character form.
std::string IdChecksum(std::string_view id15);

// 15 or 18 ASCII letters and digits.
bool LooksLikeId(std::string_view text);

// Ids compare on their case-sensitive 15-character body.
inline std::string_view IdBody(std::string_view id) { return id.substr(0, 15); }

}  // namespace sim
