#pragma once

// What a simulated service answers, and the request it answers, kept apart
// from the HTTP server so that the services stay plain functions of their input.

#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

namespace sim {

struct Reply {
  int status = 200;
  std::string contentType;  // empty: no body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline Reply JsonReply(int status, std::string body) {
  return Reply{status, "application/json;charset=UTF-8", std::move(body), {}};
}

// One request, with its target split the way the services need it: the path
// and query exactly as sent, still percent-encoded.
struct Call {
  const httplib::Request& http;
  std::string path;
  std::string query;

  const std::string& method() const { return http.method; }
  const std::string& body() const { return http.body; }
  std::string Header(const char* name) const { return http.get_header_value(name); }
};

}  // namespace sim
