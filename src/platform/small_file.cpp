#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return Fail(std::strerror(errno));
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return Fail(std::strerror(errno));
  // A directory opens fine; its usual error text says more than ours.
  if (S_ISDIR(info.st_mode)) return Fail(std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) return Fail("not a regular file");
  const auto tooLarge = [&] { return Fail(fmt::format("larger than {} bytes", maxBytes)); };
  if (static_cast<std::size_t>(info.st_size) > maxBytes) return tooLarge();

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::strerror(errno));
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) return tooLarge();
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace platform
