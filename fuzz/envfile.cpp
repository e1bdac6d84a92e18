// The .env parser on arbitrary file contents.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "check.h"
#include "envfile/envfile.h"

namespace {

platform::Partial<envfile::EnvMap> parse(const std::string& text) {
  std::istringstream in(text);
  return envfile::Parse(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const platform::Partial<envfile::EnvMap> parsed = parse(text);

  // A file saved with Windows line ends reads the same. Lines near the length
  // limit are left out: the carriage return counts towards it.
  if (text.find('\r') == std::string::npos && size < 30000) {
    std::string crlf;
    for (const char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    const platform::Partial<envfile::EnvMap> again = parse(crlf);
    FUZZ_CHECK(again.value == parsed.value);
    FUZZ_CHECK(again.error.has_value() == parsed.error.has_value());
  }
  return 0;
}
