#pragma once

// The WithSecure listings and the Teams webhook of a run, scripted on one
// local server; Salesforce is the simulator (see simulated_org.h). Everything
// that arrives is recorded.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

#include "platform/json_writer.h"
#include "support/canned_answer.h"
#include "support/local_server.h"

namespace driver_test {

using testsupport::Answer;

inline constexpr char kWebhookPath[] = "/webhookb2/k3y-s3cr3t/IncomingWebhook/run";

// One WithSecure device, reduced to what a run reads. An empty key leaves the
// "key" member out, as the API does for a device without a subscription.
struct Dev {
  std::string id;
  std::string host;
  std::string key;
  std::string product = "Elements EPP";
  std::string company = "Acme";
};

inline std::string DevicePage(const std::vector<Dev>& devices, const std::string& nextAnchor = "") {
  using platform::json::Quote;
  std::string items;
  for (const Dev& d : devices) {
    if (!items.empty()) items += ",";
    const std::string key = d.key.empty() ? "" : R"("key":)" + Quote(d.key) + ",";
    items += R"({"id":)" + Quote(d.id) + R"(,"name":)" + Quote(d.host) + R"(,"company":{"name":)" +
             Quote(d.company) + R"(},"subscription":{)" + key + R"("name":)" + Quote(d.product) +
             R"(},"os":{"name":"Windows","version":"11"},"protectionStatus":"protected"})";
  }
  return R"({"items":[)" + items + R"(],"nextAnchor":)" + Quote(nextAnchor) + "}";
}

inline std::string Organizations(const std::vector<std::pair<std::string, std::string>>& orgs) {
  using platform::json::Quote;
  std::string items;
  for (const auto& [id, name] : orgs) {
    if (!items.empty()) items += ",";
    items += R"({"id":)" + Quote(id) + R"(,"name":)" + Quote(name) + R"(,"type":"company"})";
  }
  return R"({"items":[)" + items + "]}";
}

class FakeListings {
 public:
  FakeListings() = default;
  FakeListings(const FakeListings&) = delete;
  FakeListings& operator=(const FakeListings&) = delete;

  std::string origin() const { return server_.url(); }

  void AnswerOrganizations(Answer answer) {
    std::lock_guard lock(mu_);
    organizations_ = std::move(answer);
  }
  // The pages of one organisation's device listing, in request order; a
  // request beyond them gets 404.
  void AnswerDevices(const std::string& orgID, std::vector<Answer> pages) {
    std::lock_guard lock(mu_);
    devicePages_[orgID] = std::move(pages);
  }
  void AnswerTeams(Answer answer) {
    std::lock_guard lock(mu_);
    teams_ = std::move(answer);
  }

  // The requests whose decoded path starts with `pathPrefix`.
  std::vector<testsupport::LocalRequest> requestsTo(std::string_view pathPrefix) const {
    std::vector<testsupport::LocalRequest> out;
    for (testsupport::LocalRequest& r : server_.requests())
      if (r.path.starts_with(pathPrefix)) out.push_back(std::move(r));
    return out;
  }

 private:
  static constexpr char kJson[] = "application/json";

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (req.path == "/organizations/v1/organizations")
      return testsupport::Send(res, organizations_, kJson);
    if (req.path == "/devices/v1/devices") {
      const std::string org = req.get_param_value("organizationId");
      const size_t page = devicePagesServed_[org]++;
      const auto& pages = devicePages_[org];
      return testsupport::Send(res, page < pages.size() ? pages[page] : Answer{404, ""}, kJson);
    }
    if (req.path == kWebhookPath) return testsupport::Send(res, teams_, "text/plain");
    res.status = 404;
  }

  mutable std::mutex mu_;
  Answer organizations_{200, R"({"items":[]})"};
  std::map<std::string, std::vector<Answer>> devicePages_;
  std::map<std::string, size_t> devicePagesServed_;
  Answer teams_{200, "1"};
  // Last, so that it stops before what its handler uses goes away.
  testsupport::LocalServer server_{
      [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); }};
};

}  // namespace driver_test
