#pragma once

#include <filesystem>
#include <string_view>

namespace testsupport {

// A fresh directory, removed with everything in it at the end of its scope.
// Not being able to make one ends the test program.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` exactly to a file of the directory; false when it cannot.
  bool WriteFile(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
