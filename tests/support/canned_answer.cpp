/*
 * Turns a scripted status and body into an httplib response. Send sets the body at once; the other
 * two install a provider that httplib calls after the handler has returned, which is why the texts
 * are moved into it.
 */
#include "support/canned_answer.h"

#include <thread>
#include <utility>

namespace testsupport {

namespace {
constexpr char kUncompressed[] = "application/octet-stream";
}  // namespace

void Send(httplib::Response& res, const Answer& answer, std::string_view contentType) {
  res.status = answer.status;
  if (!answer.body.empty()) res.set_content(answer.body, std::string(contentType));
}

void SendSlowly(httplib::Response& res, int status, std::string head, std::string tail,
                std::chrono::milliseconds stall) {
  res.status = status;
  res.set_chunked_content_provider(kUncompressed, [head = std::move(head), tail = std::move(tail),
                                                   stall](size_t offset, httplib::DataSink& sink) {
    // `offset` counts the body bytes already sent, so 0 marks the first call. `head` must not be
    // empty, or the offset would stay at 0.
    if (offset == 0) {
      sink.write(head.data(), head.size());
      return true;
    }
    std::this_thread::sleep_for(stall);
    if (!tail.empty()) sink.write(tail.data(), tail.size());
    sink.done();
    return true;
  });
}

void SendCutShort(httplib::Response& res, int status, std::string head) {
  res.status = status;
  res.set_chunked_content_provider(
      kUncompressed, [head = std::move(head)](size_t offset, httplib::DataSink& sink) {
        if (offset > 0) return false;  // abandons the answer without its final chunk
        sink.write(head.data(), head.size());
        return true;
      });
}

}  // namespace testsupport
