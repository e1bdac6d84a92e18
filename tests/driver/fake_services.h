/*
 * Plays the remote side of a run on one local server, with answers scripted by the test and a
 * small memory of created licences. Each request enters through handle, which takes the lock and
 * passes it to route; that picks a scripted answer, a licence lookup or a record write by path. A
 * licence created by POST gets an identifier that later queries and PATCH requests find again.
 * Tests set answers and refusals before the requests that need them, then read back requests and
 * writes. The server thread and the test share the state under one mutex.
 */
#pragma once

// One in-process HTTP server standing in for the three services of a run:
// the WithSecure listings, a Salesforce organisation that keeps the licences
// it was given, and the Teams webhook. Everything that arrives is recorded.

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>
#include <simdjson.h>

#include "platform/json_writer.h"
#include "support/local_server.h"

namespace driver_test {

// Compared with the whole request path, so the webhook address given to a run must be the origin
// followed by exactly this.
inline constexpr char kWebhookPath[] = "/webhookb2/k3y-s3cr3t/IncomingWebhook/run";
inline constexpr char kLicenceObject[] = "Software_WithSecure__c";
inline constexpr char kAssetObject[] = "Asset_WithSecure__c";

// A scripted response. With an empty body only the status is sent, without a content type.
struct Answer {
  int status = 200;
  std::string body;
};

struct Seen {
  std::string method;
  std::string path;
  std::string body;
};

// One record write that reached Salesforce, refused ones included.
struct Write {
  // An asset upsert is a PATCH to an address with the external id, a licence update a PATCH to one
  // with the record's Id.
  std::string method;  // "POST" creates, "PATCH" updates or upserts
  std::string object;
  std::string key;  // licence: its ExternalID__c; asset: the external id in the address
  // String values keep their quotes here, so a JSON null (null) and an empty string ("") can be
  // told apart.
  std::map<std::string, std::string> fields;  // field name -> its JSON text
};

// One WithSecure device, reduced to what a run reads. An empty key leaves the
// "key" member out, as the API does for a device without a subscription.
struct Dev {
  std::string id;
  std::string host;
  std::string key;
  std::string product = "Elements EPP";
  std::string company = "Acme";
};

// Builds one page of the device listing. The nextAnchor member is written even when empty, which
// is the default.
inline std::string DevicePage(const std::vector<Dev>& devices, const std::string& nextAnchor = "") {
  using platform::json::Quote;
  std::string items;
  for (const Dev& d : devices) {
    if (!items.empty()) items += ",";
    // The fragment brings its own trailing comma, so leaving it out still gives valid JSON: key
    // "K1" yields {"key":"K1","name":...} and an empty key yields {"name":...}.
    const std::string key = d.key.empty() ? "" : R"("key":)" + Quote(d.key) + ",";
    items += R"({"id":)" + Quote(d.id) + R"(,"name":)" + Quote(d.host) + R"(,"company":{"name":)" +
             Quote(d.company) + R"(},"subscription":{)" + key + R"("name":)" + Quote(d.product) +
             R"(},"os":{"name":"Windows","version":"11"},"protectionStatus":"protected"})";
  }
  return R"({"items":[)" + items + R"(],"nextAnchor":)" + Quote(nextAnchor) + "}";
}

// Builds the organisation listing from pairs of identifier and name, in the given order; each
// entry has the type "company".
inline std::string Organizations(const std::vector<std::pair<std::string, std::string>>& orgs) {
  using platform::json::Quote;
  std::string items;
  for (const auto& [id, name] : orgs) {
    if (!items.empty()) items += ",";
    items += R"({"id":)" + Quote(id) + R"(,"name":)" + Quote(name) + R"(,"type":"company"})";
  }
  return R"({"items":[)" + items + "]}";
}

class FakeServices {
 public:
  FakeServices() = default;
  // Not copyable, because the server's handler holds a pointer to this object.
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  std::string origin() const { return server_.url(); }

  void AnswerOrganizations(Answer answer) {
    std::lock_guard lock(mu_);
    organizations_ = std::move(answer);
  }
  // The pages of one organisation's device listing, in request order.
  void AnswerDevices(const std::string& orgID, std::vector<Answer> pages) {
    // Replaces the list but does not reset the count of pages already served: after two requests
    // for an organisation, the next one reads index 2 of the new list. Set the pages before the
    // run starts.
    std::lock_guard lock(mu_);
    devicePages_[orgID] = std::move(pages);
  }
  // Makes both creating and updating the licence with this key answer 400. Refused writes are
  // still recorded, and an identifier given earlier stays known to queries.
  void RefuseLicence(const std::string& key) {
    std::lock_guard lock(mu_);
    refusedLicences_.insert(key);
  }
  // Matches the external id in the upsert address and not a field of the body.
  void RefuseAsset(const std::string& externalID) {
    std::lock_guard lock(mu_);
    refusedAssets_.insert(externalID);
  }
  void AnswerTeams(Answer answer) {
    std::lock_guard lock(mu_);
    teams_ = std::move(answer);
  }
  // Names every request on standard error, for runs that end the process.
  void EchoToStderr() {
    std::lock_guard lock(mu_);
    echo_ = true;
  }

  // Needs no lock on mu_, since the list of requests is kept by server_ and not by this class.
  std::vector<Seen> requests() const {
    std::vector<Seen> out;
    for (testsupport::LocalRequest& r : server_.requests())
      out.push_back(Seen{std::move(r.method), std::move(r.path), std::move(r.body)});
    return out;
  }
  std::vector<Seen> requestsTo(std::string_view pathPrefix) const {
    std::vector<Seen> out;
    for (Seen& s : requests())
      if (s.path.starts_with(pathPrefix)) out.push_back(std::move(s));
    return out;
  }
  // Returns copies in order of arrival, taken under the lock, so a test may use them while the
  // server goes on recording.
  std::vector<Write> writes(std::string_view object) const {
    std::lock_guard lock(mu_);
    std::vector<Write> out;
    for (const Write& w : writes_)
      if (w.object == object) out.push_back(w);
    return out;
  }
  // The identifier the stand-in gave the licence of `key`; empty when none.
  std::string licenceID(const std::string& key) const {
    std::lock_guard lock(mu_);
    const auto it = licenceIDs_.find(key);
    return it == licenceIDs_.end() ? "" : it->second;
  }

 private:
  // Ends in a slash so that "query" and "sobjects/" can be appended directly. The API version is
  // part of the match; a client calling another one gets 404.
  static constexpr std::string_view kRest = "/services/data/v51.0/";
  // Salesforce reports errors as a JSON array of objects with a message and an errorCode.
  static constexpr char kRefusal[] =
      R"([{"message":"refused by the test","errorCode":"FIELD_CUSTOM_VALIDATION_EXCEPTION"}])";

  // Splits a JSON object into its top-level members, each value kept as minified JSON text. A body
  // that is not a JSON object gives an empty map.
  static std::map<std::string, std::string> fieldsOf(const std::string& body) {
    std::map<std::string, std::string> fields;
    // The parser owns the parsed document, so it has to live as long as object is read; the map
    // holds copies.
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    if (parser.parse(body).get(object)) return fields;
    for (auto [name, value] : object) fields[std::string(name)] = simdjson::minify(value);
    return fields;
  }

  // The value of the one string literal of a lookup query.
  static std::string literalOf(std::string_view soql) {
    std::string out;
    const size_t at = soql.find("= '");
    if (at == std::string_view::npos) return out;
    // Starts three characters on, just past the opening quote, and ends at the first unescaped
    // quote.
    for (size_t i = at + 3; i < soql.size() && soql[i] != '\''; ++i) {
      // Steps over the backslash and takes the next character as it is, so 'O\'Neil' gives O'Neil
      // instead of ending at the inner quote.
      if (soql[i] == '\\' && i + 1 < soql.size()) ++i;
      out += soql[i];
    }
    return out;
  }

  static void reply(httplib::Response& res, const Answer& answer, const char* type) {
    res.status = answer.status;
    if (!answer.body.empty()) res.set_content(answer.body, type);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Held for the whole request, so route, query and write use the state without locking. They
    // must not call the public methods that lock mu_, because std::mutex is not recursive.
    std::lock_guard lock(mu_);
    if (echo_) std::fprintf(stderr, "fake saw %s %s\n", req.method.c_str(), req.path.c_str());
    route(req, res);
  }

  void route(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (path == "/organizations/v1/organizations") return reply(res, organizations_, kJson);
    if (path == "/devices/v1/devices") {
      const std::string org = req.get_param_value("organizationId");
      // Pages are chosen by counting requests per organisation, starting at 0; the anchor sent by
      // the client is not looked at. With two pages scripted, the third request gets 404, as does
      // the first one for an organisation without any.
      const size_t page = devicePagesServed_[org]++;
      const auto& pages = devicePages_[org];
      return reply(res, page < pages.size() ? pages[page] : Answer{404, ""}, kJson);
    }
    if (path == kWebhookPath) return reply(res, teams_, "text/plain");
    if (path == std::string(kRest) + "query") return query(req.get_param_value("q"), res);
    if (path.starts_with(std::string(kRest) + "sobjects/")) return write(req, res);
    res.status = 404;
  }

  // Answers a lookup query from licenceIDs_, so a licence is found only after its creation on this
  // server was accepted. Other queries and unknown keys get a successful, empty result.
  void query(const std::string& soql, httplib::Response& res) {
    std::string records;
    if (soql.find(std::string("FROM ") + kLicenceObject) != std::string::npos) {
      const std::string key = literalOf(soql);
      const auto it = licenceIDs_.find(key);
      if (it != licenceIDs_.end()) {
        using platform::json::Quote;
        records = R"({"attributes":{"type":"Software_WithSecure__c","url":)" +
                  Quote(std::string(kRest) + "sobjects/Software_WithSecure__c/" + it->second) +
                  R"(},"Id":)" + Quote(it->second) + R"(,"ExternalID__c":)" + Quote(key) + "}";
      }
    }
    // No "Asset_Atera__c" record matches any serial number.
    const std::string size = records.empty() ? "0" : "1";
    res.set_content(R"({"totalSize":)" + size + R"(,"done":true,"records":[)" + records + "]}",
                    kJson);
  }

  // Handles the record writes by object and method. A handled write is recorded before the refusal
  // check, so refused ones appear in writes() too.
  void write(const httplib::Request& req, httplib::Response& res) {
    // sobjects/<object>/, sobjects/<object>/<id> or sobjects/<object>/ExternalID__c/<value>
    const std::string rest = req.path.substr(kRest.size() + std::string_view("sobjects/").size());
    const std::string object = rest.substr(0, rest.find('/'));
    const std::string tail = rest.substr(object.size() + 1);
    Write w{req.method, object, "", fieldsOf(req.body)};

    if (object == kLicenceObject && req.method == "POST") {
      // A create has no key in its address, so the key comes from the body.
      w.key = literalOfJson(w.fields["ExternalID__c"]);
      writes_.push_back(w);
      if (refusedLicences_.contains(w.key)) return reply(res, {400, kRefusal}, kJson);
      // Numbers follow the count of known licences: the first accepted key gets lic-1, the next
      // new one lic-2. A refused create uses up no number.
      const std::string id = "lic-" + std::to_string(licenceIDs_.size() + 1);
      licenceIDs_[w.key] = id;
      return reply(res, {201, R"({"id":")" + id + R"(","success":true,"errors":[]})"}, kJson);
    }
    if (object == kLicenceObject && req.method == "PATCH") {
      // An update names the record by its Id, so the key is found by searching the map backwards.
      // An unknown Id leaves the key empty, which is refused below.
      for (const auto& [key, id] : licenceIDs_)
        if (id == tail) w.key = key;
      writes_.push_back(w);
      if (w.key.empty() || refusedLicences_.contains(w.key))
        return reply(res, {400, kRefusal}, kJson);
      // Salesforce answers a successful update with 204 and no body.
      res.status = 204;
      return;
    }
    if (object == kAssetObject && req.method == "PATCH" && tail.starts_with("ExternalID__c/")) {
      w.key = tail.substr(std::string_view("ExternalID__c/").size());
      writes_.push_back(w);
      if (refusedAssets_.contains(w.key)) return reply(res, {400, kRefusal}, kJson);
      // Answers 201 for repeated upserts as well; asset identifiers follow from the key, "d1"
      // giving "ast-d1", so no asset state is kept.
      return reply(res, {201, R"({"id":"ast-)" + w.key + R"(","success":true,"errors":[]})"},
                   kJson);
    }
    res.status = 404;
  }

  // "\"abc\"" -> "abc"; the test's keys need no unescaping.
  static std::string literalOfJson(const std::string& json) {
    // Anything that is not a quoted string is returned unchanged, so a JSON null gives the key
    // "null".
    if (json.size() < 2 || json.front() != '"') return json;
    return json.substr(1, json.size() - 2);
  }

  static constexpr char kJson[] = "application/json";

  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  bool echo_ = false;
  Answer organizations_{200, R"({"items":[]})"};
  std::map<std::string, std::vector<Answer>> devicePages_;
  std::map<std::string, size_t> devicePagesServed_;
  std::set<std::string> refusedLicences_;
  std::set<std::string> refusedAssets_;
  std::map<std::string, std::string> licenceIDs_;  // ExternalID -> Id
  std::vector<Write> writes_;
  Answer teams_{200, "1"};
  // Last, so that it stops before what its handler uses goes away.
  testsupport::LocalServer server_{
      [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); }};
};

}  // namespace driver_test
