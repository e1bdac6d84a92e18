/*
 * Creates a uniquely named directory under the system's temporary path and removes it recursively
 * on destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvansync-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(pattern.c_str());
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool TempDir::WriteFile(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first makes a failed write show in the returned state.
  return static_cast<bool>(out.flush());
}

}  // namespace testsupport
