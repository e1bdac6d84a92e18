#pragma once

// The Salesforce organisation of a run: the simulator in this process, with
// no WithSecure inventory and no Atera assets, and a session of its demo
// user. What a run wrote is read back from the simulator's state: its request
// log and its records.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include "support/in_process_sim.h"

namespace driver_test {

inline constexpr char kLicenceObject[] = "Software_WithSecure__c";
inline constexpr char kAssetObject[] = "Asset_WithSecure__c";

// One record write that reached Salesforce, refused ones included.
struct Write {
  std::string method;  // "POST" creates, "PATCH" updates or upserts
  std::string object;
  std::string key;  // licence: its ExternalID__c; asset: the external id in the address
  std::map<std::string, std::string> fields;  // field name -> its JSON text
};

class SimulatedOrg {
 public:
  // Refuses every write that leaves the ExternalID__c of an `object` record
  // at `key`, as a validation rule would. Takes effect at Start().
  void RefuseExternalID(std::string_view object, std::string_view key) {
    args_.push_back("--refuse");
    args_.push_back(std::string(object) + ".ExternalID__c=" + std::string(key));
  }

  // Starts the organisation and logs its demo user in.
  ::testing::AssertionResult Start() {
    if (auto started = sim_.Start(args_); !started) return started;
    session_ = sim_.DemoSession();
    if (session_.empty()) return ::testing::AssertionFailure() << "no session";
    return ::testing::AssertionSuccess();
  }

  std::string origin() const { return sim_.url(); }
  const std::string& session() const { return session_; }

  std::vector<Write> writes(std::string_view object) const {
    const State state = ReadState();
    std::vector<Write> out;
    for (const Write& w : state.writes)
      if (w.object == object) out.push_back(w);
    return out;
  }
  // The identifier of the licence of `key`; empty when there is none.
  std::string licenceID(const std::string& key) const {
    const State state = ReadState();
    const auto it = state.licenceIDs.find(key);
    return it == state.licenceIDs.end() ? "" : it->second;
  }

 private:
  static constexpr std::string_view kSobjects = "/services/data/v51.0/sobjects/";

  struct State {
    std::vector<Write> writes;
    std::map<std::string, std::string> licenceIDs;  // ExternalID__c -> Id
  };

  static std::string Text(simdjson::dom::element element, const char* name) {
    std::string_view text;
    return element[name].get(text) ? "" : std::string(text);
  }

  static std::map<std::string, std::string> FieldsOf(const std::string& body) {
    std::map<std::string, std::string> fields;
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    if (parser.parse(body).get(object)) return fields;
    for (auto [name, value] : object) fields[std::string(name)] = simdjson::minify(value);
    return fields;
  }

  // "\"abc\"" -> "abc"; the tests' keys need no unescaping.
  static std::string LiteralOfJson(const std::string& json) {
    if (json.size() < 2 || json.front() != '"') return json;
    return json.substr(1, json.size() - 2);
  }

  State ReadState() const {
    State state;
    httplib::Client client("127.0.0.1", sim_.port());
    const auto res = client.Get("/_sim/state");
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (!res || parser.parse(res->body).get(root)) {
      ADD_FAILURE() << "the simulator's state cannot be read";
      return state;
    }
    simdjson::dom::array licences;
    if (!root["records"][kLicenceObject].get(licences)) {
      for (simdjson::dom::element r : licences)
        state.licenceIDs[Text(r, "ExternalID__c")] = Text(r, "Id");
    }
    simdjson::dom::array log;
    if (!root["log"].get(log)) {
      for (simdjson::dom::element entry : log) {
        const std::string target = Text(entry, "target");
        if (!target.starts_with(kSobjects)) continue;
        state.writes.push_back(WriteOf(Text(entry, "method"), target.substr(kSobjects.size()),
                                       Text(entry, "body"), state.licenceIDs));
      }
    }
    return state;
  }

  // `rest`: "<object>/", "<object>/<id>" or "<object>/ExternalID__c/<value>".
  static Write WriteOf(std::string method, const std::string& rest, const std::string& body,
                       const std::map<std::string, std::string>& licenceIDs) {
    const std::string object = rest.substr(0, rest.find('/'));
    const std::string tail = rest.substr(std::min(rest.size(), object.size() + 1));
    Write w{std::move(method), object, "", FieldsOf(body)};
    if (tail.starts_with("ExternalID__c/")) {
      w.key = tail.substr(std::string_view("ExternalID__c/").size());
    } else if (tail.empty()) {
      const auto key = w.fields.find("ExternalID__c");
      if (key != w.fields.end()) w.key = LiteralOfJson(key->second);
    } else {
      for (const auto& [key, id] : licenceIDs)
        if (id == tail) w.key = key;
    }
    return w;
  }

  std::vector<std::string> args_{"--orgs", "0"};
  std::string session_;
  testsupport::InProcessSim sim_;
};

}  // namespace driver_test
