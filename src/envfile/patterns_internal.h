#pragma once

// The loader's regular expressions, compiled once at program start. They are
// matched byte-wise (Latin-1) so that a value holding invalid UTF-8 still
// matches the quote patterns; for valid UTF-8 the results are the same.

#include <re2/re2.h>

namespace envfile {

// Variable name from the left part of a line (group 1).
inline const RE2 exportRegex(R"re(^\s*(?:export\s+)?(.*?)\s*$)re", RE2::Latin1);
inline const RE2 singleQuotesRegex(R"re(\A'(.*)'\z)re", RE2::Latin1);
inline const RE2 doubleQuotesRegex(R"re(\A"(.*)"\z)re", RE2::Latin1);
// Backslash pairs in a double-quoted value.
inline const RE2 escapeRegex(R"re(\\.)re", RE2::Latin1);
// A backslash before anything but "$", which is left for the reference step.
inline const RE2 unescapeCharsRegex(R"re(\\([^$]))re", RE2::Latin1);
// Groups: 1 escaping backslash, 2 dollar sign, 3 opening parenthesis, 4 name.
inline const RE2 expandVarRegex(R"re((\\)?(\$)(\()?\{?([A-Z0-9_]+)?\}?)re", RE2::Latin1);

}  // namespace envfile
