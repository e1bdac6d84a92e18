#include "support/tcp_segments.h"

// The kernel's own tcp_info: the C library's copy lacks the data counters,
// and the two cannot be included together.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace testsupport {

std::optional<std::uint32_t> DataSegmentsIn(int sock) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  if (size < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in) {
    return std::nullopt;
  }
  return info.tcpi_data_segs_in;
}

}  // namespace testsupport
