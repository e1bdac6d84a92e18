#pragma once

// A Salesforce stand-in for tests: a scripted server on 127.0.0.1 (see
// support/scripted_server.h) that records every request and answers with
// whatever the test sets.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "crmkit/force.h"
#include "support/canned_answer.h"
#include "support/lines.h"
#include "support/local_server.h"
#include "support/scripted_server.h"

namespace crmkit_test {

using SeenRequest = testsupport::LocalRequest;

// A SOAP login's answer, session "00D5e!SecretSession" on acme's instance.
inline constexpr char kSoapLoginOK[] =
    R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">)"
    R"(<soapenv:Body><loginResponse xmlns="urn:partner.soap.sforce.com"><result>)"
    R"(<serverUrl>https://acme.my.salesforce.com/services/Soap/u/51.0/00D5e</serverUrl>)"
    R"(<sessionId>00D5e!SecretSession</sessionId><userId>0055e</userId>)"
    R"(</result></loginResponse></soapenv:Body></soapenv:Envelope>)";

// An OAuth token answer, access token "00D5e!AQ4AQSecretToken" for acme.
inline constexpr char kOAuthTokenOK[] =
    R"({"access_token":"00D5e!AQ4AQSecretToken","instance_url":"https://acme.my.salesforce.com",)"
    R"("id":"https://login.salesforce.com/id/00D5e000000AbcdEAC/0055e000001XyZQAA2",)"
    R"("token_type":"Bearer","issued_at":"1700000000000"})";

// A SOAP login's fault with its code and text.
inline std::string SoapFault(const std::string& code, const std::string& text) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">)"
         R"(<soapenv:Body><soapenv:Fault><faultcode>)" +
         code + "</faultcode><faultstring>" + text +
         "</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>";
}

class FakeSalesforce : public testsupport::ScriptedServer {
 public:
  using Reply = std::function<void(const SeenRequest&, httplib::Response&)>;

  // Until the test sets an answer, every request gets 200 without a body.
  FakeSalesforce() { Answer(200, ""); }

  void OnRequest(Reply reply) {
    Respond([reply = std::move(reply)](const httplib::Request& req, httplib::Response& res) {
      reply(testsupport::Recorded(req), res);
    });
  }

  // Every request gets this status and body; an empty body is sent without a
  // content type.
  void Answer(int status, std::string body, std::string contentType = "application/json") {
    Respond([=](const httplib::Request&, httplib::Response& res) {
      testsupport::Send(res, {status, body}, contentType);
    });
  }

  // The requests get these answers in turn; those beyond them get 599.
  void AnswerInTurn(std::vector<testsupport::Answer> answers) {
    Respond({});
    AnswerInOrder(std::move(answers));
  }

  // Every request gets this status and the first bytes of a body, and then the
  // connection drops before the body is complete.
  void AnswerCutShort(int status, std::string head) {
    Respond([=](const httplib::Request&, httplib::Response& res) {
      testsupport::SendCutShort(res, status, head);
    });
  }
};

// The SOQL text of a query request, as the server decodes its "q" parameter.
inline std::string SoqlOf(const SeenRequest& request) {
  static constexpr std::string_view kQueryRoot = "/services/data/v51.0/query?q=";
  if (!request.target.starts_with(kQueryRoot)) return "<not a query: " + request.target + ">";
  const std::string_view escaped = std::string_view(request.target).substr(kQueryRoot.size());
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '+') {
      out += ' ';
    } else if (escaped[i] == '%' && i + 2 < escaped.size()) {
      out += static_cast<char>(std::stoi(std::string(escaped.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

// True when `line` starts with "YYYY/MM/DD hh:mm:ss ".
inline bool HasStamp(const std::string& line) {
  static constexpr char kShape[] = "0000/00/00 00:00:00 ";
  if (line.size() < sizeof kShape - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

// The diagnostic lines of captured standard error, each without its date and
// time; a line without them is kept whole so that the mismatch shows.
inline std::vector<std::string> DiagLines(const std::string& captured) {
  std::vector<std::string> lines = testsupport::SplitLines(captured);
  for (std::string& line : lines)
    if (HasStamp(line)) line.erase(0, 20);
  return lines;
}

// A session that logged in earlier, addressed to `instance`.
inline std::unique_ptr<crmkit::Client> LoggedIn(const std::string& instance) {
  auto client = crmkit::NewClient("https://login.example.com", "cid", "51.0");
  client->Resume("sid-123", instance);
  return client;
}

}  // namespace crmkit_test
