#pragma once

// An object's description, as "GET .../sobjects/{Object}/describe" answers it:
// the object's names and abilities, then each field the org has, its type and
// size, whether it may be null, and what it points to.

#include <string>
#include <string_view>

#include "sim/salesforce/schema.h"

namespace sim {

std::string DescribeJson(const ObjectDef& object, std::string_view version);

}  // namespace sim
