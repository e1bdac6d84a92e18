#pragma once

// What a scripted stand-in answers: a status and a body, sent whole, slowly,
// or cut short.

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>

namespace testsupport {

struct Answer {
  int status = 200;
  std::string body;
};

// A Salesforce query that matched nothing.
inline constexpr char kNoRecords[] = R"({"totalSize":0,"done":true,"records":[]})";

// Writes `answer` into `res`; an empty body goes without a content type.
void Send(httplib::Response& res, const Answer& answer,
          std::string_view contentType = "application/json");

// Sends the headers, then `head` of the body, then stalls for `stall` before
// `tail`; chunked, so the client cannot know how much is still to come. The
// content type is one the server does not compress, since compression would
// hold the head back.
void SendSlowly(httplib::Response& res, int status, std::string head, std::string tail,
                std::chrono::milliseconds stall);

// Sends the headers and `head` of the body, then drops the connection before
// the body is complete. Uncompressed, so that the head is not held back.
void SendCutShort(httplib::Response& res, int status, std::string head);

}  // namespace testsupport
