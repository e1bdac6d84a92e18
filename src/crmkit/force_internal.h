#pragma once

// Helpers of the session's own units. Only the package and its tests include
// this header.

#include <optional>
#include <string>

#include "crmkit/force.h"
#include "crmkit/sobject.h"

namespace crmkit {

// The private parts of a session and of its records, for the package's own
// tests.
struct ClientInternals {
  static std::string& sessionID(Client& client) { return client.sessionID; }
  static std::string& instanceURL(Client& client) { return client.instanceURL; }
  static std::string& apiVersion(Client& client) { return client.apiVersion; }
  static platform::HttpClient& httpClient(Client& client) { return *client.httpClient; }
  static HttpResult httpRequest(Client& client, const std::string& method, const std::string& url,
                                std::optional<std::string> body) {
    return client.httpRequest(method, url, std::move(body));
  }
  static std::string makeURL(Client& client, const std::string& req) { return client.makeURL(req); }
  static Client* client(const SObject& record) { return record.client(); }
  static void setID(SObject& record, const std::string& id) { record.setID(id); }
  static void setClient(SObject& record, Client* client) { record.setClient(client); }
  static void setType(SObject& record, const std::string& type) { record.setType(type); }
  static Value::Object makeCopy(const SObject& record) { return record.makeCopy(); }
  static platform::Status setIDFromResponseData(SObject& record, std::string_view data) {
    return record.setIDFromResponseData(data);
  }
};

// scheme://host[:port] of an address, or "Failed to parse URL input".
std::string parseHost(const std::string& input);

}  // namespace crmkit
