#pragma once

#include <string_view>

namespace envfile {

// Removes leading and trailing Unicode white space (UTF-8 encoded); invalid
// UTF-8 is not white space.
std::string_view trimSpace(std::string_view text);

}  // namespace envfile
