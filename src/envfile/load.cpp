/*
 * Copies the variables of NAME=value files into the process environment. A file is read through a
 * stream buffer over its descriptor and parsed to the end before its first variable is set, so an
 * error leaves the environment as the earlier files made it. Names already set are looked up again
 * for each file. The environment is read and changed without a lock, so no other thread may use it
 * meanwhile.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <set>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "envfile/envfile.h"
#include "envfile/envfile_internal.h"
#include "platform/ascii.h"

extern char** environ;

namespace envfile {
namespace {

std::string errorText(int error) { return platform::ascii::Lower(std::strerror(error)); }

// Reads a file descriptor as a stream and remembers the first read error,
// which an istream alone would only report as end of input.
class FdReader : public std::streambuf {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  int Error() const { return error_; }

 protected:
  // Runs when the buffer is used up. End of file and a failed read both return eof, so the caller
  // must ask Error() afterwards to tell them apart.
  int_type underflow() override {
    while (true) {
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n > 0) {
        setg(buffer_, buffer_, buffer_ + n);
        // The conversion keeps a 0xFF byte from being taken for eof.
        return traits_type::to_int_type(buffer_[0]);
      }
      // A signal that interrupts the read is no error; the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      return traits_type::eof();
    }
  }

 private:
  int fd_;
  int error_ = 0;
  char buffer_[8192];
};

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

// Names of the variables set now, even to the empty string.
std::set<std::string, std::less<>> currentNames() {
  std::set<std::string, std::less<>> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    names.emplace(text.substr(0, text.find('=')));
  }
  return names;
}

// setenv would refuse the first two and silently cut a value at a NUL byte.
bool settable(const std::string& name, const std::string& value) {
  return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string::npos &&
         value.find('\0') == std::string::npos;
}

}  // namespace

platform::Result<EnvMap> readFile(const std::string& filename) {
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(fmt::format("open {}: {}", filename, errorText(errno)));
  const FileCloser closer{fd};
  FdReader reader(fd);
  std::istream in(&reader);
  platform::Partial<EnvMap> parsed = Parse(in);
  // Checked before the parse error: Parse sees a failed read as the end of input and could return
  // half a file as a complete result.
  if (reader.Error() != 0)
    return platform::Fail(fmt::format("read {}: {}", filename, errorText(reader.Error())));
  if (parsed.error) return platform::Fail(std::move(*parsed.error));
  return std::move(parsed.value);
}

platform::Status loadFile(const std::string& filename, bool overload) {
  auto values = readFile(filename);
  if (!values) return platform::Fail(std::move(values.error()));
  // Taken once per file, so with A=1 in the first file and A=2 in the second, Load keeps 1.
  const auto existing = currentNames();
  for (const auto& [name, value] : *values) {
    if (!overload && existing.contains(name)) continue;
    if (settable(name, value)) ::setenv(name.c_str(), value.c_str(), 1);
  }
  return {};
}

platform::Status Load(const std::vector<std::string>& filenames) {
  if (filenames.empty()) return loadFile(".env", false);
  for (const std::string& filename : filenames) {
    if (platform::Status loaded = loadFile(filename, false); !loaded) return loaded;
  }
  return {};
}

}  // namespace envfile
