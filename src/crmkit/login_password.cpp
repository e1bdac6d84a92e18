#include <fmt/format.h>

#include "crmkit/answers_internal.h"
#include "crmkit/error_helpers.h"
#include "crmkit/force.h"
#include "crmkit/force_internal.h"
#include "crmkit/login_exchange_internal.h"
#include "crmkit/xml_path_internal.h"
#include "platform/ascii.h"
#include "platform/hide.h"
#include "platform/linelog.h"

namespace crmkit {
namespace {

// The five XML text replacements. Every value that goes into the envelope is
// escaped, so that "&" or "<" in a user name or token cannot break the document
// or smuggle elements into it.
std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string loginEnvelope(std::string_view clientID, std::string_view username,
                          std::string_view password, std::string_view token) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="utf-8" ?>
<env:Envelope xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:urn="urn:partner.soap.sforce.com">
  <env:Header>
    <urn:CallOptions>
      <urn:client>{}</urn:client>
      <urn:defaultNamespace>sf</urn:defaultNamespace>
    </urn:CallOptions>
  </env:Header>
  <env:Body>
    <n1:login xmlns:n1="urn:partner.soap.sforce.com">
      <n1:username>{}</n1:username>
      <n1:password>{}{}</n1:password>
    </n1:login>
  </env:Body>
</env:Envelope>)",
      xmlEscape(clientID), xmlEscape(username), xmlEscape(password), xmlEscape(token));
}

}  // namespace

bool SaysSOAPLoginDisabled(std::string_view loginError) {
  // The fault names the call, "login()", with its state; a user's own
  // refusals (INVALID_LOGIN, a frozen or inactive user) never name the call.
  const std::string text = platform::ascii::Lower(loginError);
  return text.find("login()") != std::string::npos &&
         (text.find("deactivated") != std::string::npos ||
          text.find("disabled") != std::string::npos);
}

platform::Status DecodeLoginResponse(std::string_view body, loginResponse& out) {
  pugi::xml_document doc;
  if (auto status = XMLParse(body, doc); !status) return status;
  const pugi::xml_node root = doc.document_element();
  if (XMLLocalName(root) != "Envelope") {
    return platform::Fail(
        fmt::format("expected element type <Envelope> but have <{}>", XMLLocalName(root)));
  }
  out.serverURL = XMLText(root, "Body>loginResponse>result>serverUrl");
  out.sessionID = XMLText(root, "Body>loginResponse>result>sessionId");
  out.userID = XMLText(root, "Body>loginResponse>result>userId");
  out.userEmail = XMLText(root, "Body>loginResponse>result>userInfo>userEmail");
  out.userFullName = XMLText(root, "Body>loginResponse>result>userInfo>userFullName");
  out.userName = XMLText(root, "Body>loginResponse>result>userInfo>userName");
  return {};
}

platform::Status Client::LoginPassword(const std::string& username, const std::string& password,
                                       const std::string& token) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = baseURL + "/services/Soap/u/" + apiVersion;
  request.body = loginEnvelope(clientID, username, password, token);
  // "charset" as a header of its own is what the earlier program sent: kept,
  // as the org's login accepts it and nothing sent may change unasked.
  request.headers = {{"Content-Type", "text/xml"}, {"charset", "UTF-8"}, {"SOAPAction", "login"}};

  auto answer = SendLogin(*httpClient, request);
  if (!answer) return platform::Fail(answer.error());
  const platform::HttpResponse& response = answer->response;
  const std::optional<std::string>& readErr = answer->readError;

  if (response.status != 200) {
    // A fault that quotes the request back would show the password and the
    // token, as sent or escaped for the envelope.
    const std::vector<std::string> secrets = {password + token, password, token,
                                              xmlEscape(password), xmlEscape(token)};
    platform::linelog::Println("[crmkit]", "request failed,", response.status);
    platform::linelog::Println("[crmkit]",
                               "Failed resp.body: ", platform::HideSecrets(response.body, secrets));
    return platform::Fail(platform::HideSecrets(
        ParseSalesforceError(response.status, response.body).AsError().message, secrets));
  }
  if (readErr)
    return platform::Fail(fmt::format("error occurred reading response data: {}", *readErr));

  loginResponse decoded;
  if (auto status = DecodeLoginResponse(response.body, decoded); !status)
    return platform::Fail(
        fmt::format("error occurred parsing login response: {}", status.error().message));

  sessionID = decoded.sessionID;
  instanceURL = parseHost(decoded.serverURL);
  user.id = decoded.userID;
  user.name = decoded.userName;
  user.email = decoded.userEmail;
  user.fullName = decoded.userFullName;
  return {};
}

}  // namespace crmkit
