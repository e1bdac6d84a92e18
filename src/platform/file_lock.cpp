/*
 * Holds an exclusive flock on a file for as long as the owning object lives; closing the
 * descriptor releases it.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

std::expected<FileLock, LockFailure> FileLock::TryTake(const std::string& path) {
  // Close-on-exec, so that no child process inherits the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(LockFailure{false, std::strerror(errno)});
  int rc;
  do {
    // LOCK_NB returns at once when another holder exists; only an interrupted call is repeated.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // The flag is true only when the lock is already held.
    return std::unexpected(LockFailure{error == EWOULDBLOCK, std::strerror(error)});
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // -1 marks the moved-from object as owning nothing, so the descriptor is closed once.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
