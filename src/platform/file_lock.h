#pragma once

// An exclusive advisory lock (flock) on a file, taken without waiting. The
// kernel drops it with the process, so a run that is killed never leaves it
// held.

#include <expected>
#include <string>

namespace platform {

struct LockFailure {
  bool heldElsewhere = false;  // another process holds it; otherwise the file is unusable
  std::string message;         // why, for a file that could not be opened or locked
};

class FileLock {
 public:
  // Opens (creating it when missing) and locks `path`.
  static std::expected<FileLock, LockFailure> TryTake(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
