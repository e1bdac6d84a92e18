// The SOAP partner login: an envelope with a username and a password that ends
// with the security token, answered with a session id and the instance address.

#include <fmt/format.h>
#include <pugixml.hpp>

#include "sim/random.h"
#include "sim/salesforce/ids.h"
#include "sim/salesforce/salesforce.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::string_view kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kPartnerNs = "urn:partner.soap.sforce.com";

// Drops the prefix, so "soapenv:Body" gives "Body" and a plain "Body" stays whole. The view points
// into the document and must not outlive it.
std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// pugixml keeps prefixes as written; resolve one through the xmlns declarations
// on the element and its ancestors.
std::string_view NamespaceOf(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  // The attribute to look for depends on the element's own prefix: "soapenv:Envelope" needs
  // "xmlns:soapenv", while an unprefixed element needs the default "xmlns".
  std::string attribute =
      colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  // Walks from the element outwards, so the nearest declaration wins, as XML scoping requires. The
  // loop ends at the empty node above the document, and an undeclared prefix yields an empty
  // namespace.
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(attribute.c_str())) return a.value();
  }
  return "";
}

// Matches by local name whatever the prefix and skips text and comments. A null parent has no
// children and gives a null node, so calls can be nested without a check in between.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view localName) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && LocalName(child) == localName) return child;
  }
  return {};
}

// With an exception code the fault also carries a detail block, and the code is put before the
// message, as in "INVALID_OPERATION: login() endpoint has been deactivated". The message is
// escaped here but the two codes are not, so they must be plain text.
Reply Fault(std::string_view code, std::string_view message, std::string_view exceptionCode = "") {
  std::string detail;
  if (!exceptionCode.empty()) {
    detail = fmt::format(
        "<detail><sf:LoginFault xsi:type=\"sf:LoginFault\"><sf:exceptionCode>{}</sf:exceptionCode>"
        "<sf:exceptionMessage>{}</sf:exceptionMessage></sf:LoginFault></detail>",
        exceptionCode, XmlEscape(message));
  }
  std::string body = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
      "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:sf=\"urn:fault.partner.soap.sforce.com\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><soapenv:Fault>"
      "<faultcode>{}</faultcode><faultstring>{}</faultstring>{}</soapenv:Fault></soapenv:Body>"
      "</soapenv:Envelope>",
      code,
      XmlEscape(exceptionCode.empty() ? message : fmt::format("{}: {}", exceptionCode, message)),
      detail);
  // SOAP 1.1 over HTTP sends faults with status 500, even when the request is to blame.
  return Reply{500, "text/xml;charset=UTF-8", std::move(body), {}};
}

}  // namespace

// Checks run from the outside in: version, method, XML, envelope, operation, then credentials.
// Every refusal returns before the login counter or the sessions are touched.
Reply Salesforce::Login(const Call& call) {
  // The path must begin with kSoapLoginPrefix; all that follows it is taken as the version. This
  // view into call.path is used again for the addresses in the reply.
  std::string_view version = std::string_view(call.path).substr(kSoapLoginPrefix.size());
  if (!IsApiVersion(version)) {
    return Fault(
        "sf:UNSUPPORTED_API_VERSION",
        fmt::format("UNSUPPORTED_API_VERSION: Invalid Api version specified on URL: {}", version));
  }
  if (call.method() != "POST") {
    return Reply{405, "text/plain", "The SOAP endpoint only accepts POST\n", {}};
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(call.body().data(), call.body().size());
  if (!parsed) {
    return Fault("soapenv:Client",
                 fmt::format("Unable to parse the request: {}", parsed.description()));
  }
  pugi::xml_node envelope = doc.document_element();
  // VersionMismatch is the SOAP 1.1 fault code for an envelope in a namespace the server does not
  // know.
  if (LocalName(envelope) != "Envelope" || NamespaceOf(envelope) != kSoapEnvelopeNs) {
    return Fault("soapenv:VersionMismatch", "Wrong SOAP envelope or namespace");
  }
  // A missing Body gives a null node here too, so the one test below covers both cases.
  pugi::xml_node login = Child(Child(envelope, "Body"), "login");
  if (!login || NamespaceOf(login) != kPartnerNs) {
    return Fault("soapenv:Client",
                 "No operation available for request: expected {urn:partner.soap.sforce.com}login");
  }
  // Refused whoever asks: the call itself is gone, not the user's access.
  if (config_.soapLoginDisabled) {
    return Fault("sf:INVALID_OPERATION", "login() endpoint has been deactivated",
                 "INVALID_OPERATION");
  }
  // pugixml decodes entities, so an escaped password compares as sent.
  std::string_view username = Child(login, "username").text().get();
  // A missing element reads as an empty string.
  std::string_view password = Child(login, "password").text().get();
  // The token is expected directly after the password, with no separator: "pw" with token "TOK"
  // must arrive as "pwTOK". A wrong name and a wrong password get the same answer.
  if (username != config_.user || password != config_.password + config_.securityToken) {
    return Fault("sf:INVALID_LOGIN",
                 "Invalid username, password, security token; or user locked out.",
                 "INVALID_LOGIN");
  }

  // Raised before the session id is built because both hashes take the counter: the first login
  // feeds in 1, the next 2.
  ++logins_;
  std::string orgId = MakeId("00D", 1);
  std::string userId = MakeId("005", 1);
  // The organisation's id comes before the "!", and each hash is padded to 16 hex digits so that
  // the text keeps its width.
  std::string session = fmt::format("{}!AQ{:016x}{:016x}", IdBody(orgId),
                                    Mix(config_.seed * 104729 + logins_), Mix(logins_));
  KeepSession(session);
  // The reply adds the organisation's id to this base to form serverUrl, the address for later
  // SOAP calls.
  std::string soapBase = fmt::format("{}{}{}", origin_, kSoapLoginPrefix, version);
  // Arguments are numbered because several appear twice: {2} ends both addresses, {5} is the user
  // id and {7} serves as e-mail and user name. A new argument must go at the end or the others be
  // renumbered.
  std::string body = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
      "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns=\"urn:partner.soap.sforce.com\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><loginResponse>"
      "<result><metadataServerUrl>{0}/services/Soap/m/{1}/{2}</metadataServerUrl>"
      "<passwordExpired>false</passwordExpired><sandbox>false</sandbox>"
      "<serverUrl>{3}/{2}</serverUrl><sessionId>{4}</sessionId><userId>{5}</userId>"
      "<userInfo><currencySymbol>€</currencySymbol><organizationId>{6}</organizationId>"
      "<organizationName>Orvan Démo</organizationName><sessionSecondsValid>{8}"
      "</sessionSecondsValid><userDefaultCurrencyIsoCode xsi:nil=\"true\"/>"
      "<userEmail>{7}</userEmail><userFullName>Utilisateur Démo</userFullName>"
      "<userId>{5}</userId><userLanguage>fr</userLanguage><userLocale>fr_FR</userLocale>"
      "<userName>{7}</userName><userTimeZone>Europe/Paris</userTimeZone>"
      "<userType>Standard</userType></userInfo></result></loginResponse></soapenv:Body>"
      "</soapenv:Envelope>",
      XmlEscape(origin_), version, IdBody(orgId), XmlEscape(soapBase), XmlEscape(session), userId,
      orgId, XmlEscape(config_.user),
      // The org's session timeout: two hours unless sessions are given a life.
      config_.sessionLifetimeSeconds > 0 ? config_.sessionLifetimeSeconds : 7200);
  return Reply{200, "text/xml;charset=UTF-8", std::move(body), {}};
}

}  // namespace sim
