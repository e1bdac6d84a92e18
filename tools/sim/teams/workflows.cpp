/*
 * Decides whether a post to the simulated workflow trigger is accepted, and keeps the accepted
 * cards in cards_. Handle checks the address, then the authorization, the method and at last the
 * body, and the first failure ends the call with a JSON error reply. When authTenant is set,
 * SignInProblem judges a bearer token with the help of Entra; otherwise the signature in the query
 * decides. CardProblem walks down from message to attachment to card and gives the elements of the
 * body to ElementProblem; both report a problem as text, and an empty string means there is none.
 */
#include "sim/teams/workflows.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>
#include <simdjson.h>

#include "sim/json_out.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::string_view kTriggerSuffix = "/triggers/manual/paths/invoke";
// Teams refuses messages above 28 KB.
constexpr std::size_t kMaxMessageBytes = 28 * 1024;

// Power Automate's error answers.
Reply Error(int status, std::string_view code, std::string_view message) {
  return JsonReply(
      status, JsonObject()
                  .Raw("error", JsonObject().Str("code", code).Str("message", message).Finish())
                  .Finish());
}

// Value of a query parameter as sent, or nothing when it is absent.
std::optional<std::string_view> Param(std::string_view query, std::string_view name) {
  // Steps through the pairs without decoding them. A name without "=" counts as present with an
  // empty value: "sig&sp=x" gives an empty text for sig, not nullopt.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return std::nullopt;
}

// Absent, null and non-text members read as an empty text, so a comparison with an expected value
// refuses them without a check of their own.
std::string_view TextOf(simdjson::dom::element element, const char* key) {
  std::string_view text;
  if (element[key].get(text)) return {};
  return text;
}

// Unlike TextOf this tells an empty text, which passes, from a missing or non-text member.
bool HasText(simdjson::dom::element element, const char* key) {
  std::string_view text;
  return !element[key].get(text);
}

// A card shows text as Markdown: an HTML tag would appear as it is.
bool LooksLikeHtml(std::string_view text) {
  // Only a letter or "/" right after "<" counts as a tag: "<b>" and "</b>" are caught, "a < b" and
  // "<3" pass.
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + 1 < text.size() &&
        (std::isalpha(static_cast<unsigned char>(text[at + 1])) || text[at + 1] == '/')) {
      return true;
    }
  }
  return false;
}

std::string ElementProblem(simdjson::dom::element element, std::size_t index) {
  constexpr std::array kKnown = {"TextBlock", "FactSet",       "ColumnSet", "Container", "Image",
                                 "ImageSet",  "RichTextBlock", "ActionSet", "Table",     "Media"};
  constexpr std::array kColors = {"default", "dark",    "light",    "accent",
                                  "good",    "warning", "attention"};
  const std::string_view type = TextOf(element, "type");
  const std::string where = fmt::format("body[{}]", index);
  // A missing type ends up here as well, as the unknown type ''. Names are compared exactly, so
  // "textblock" is refused.
  if (std::ranges::find(kKnown, type) == kKnown.end()) {
    return fmt::format("{}: unknown element type '{}'", where, type);
  }
  if (type == "TextBlock") {
    if (!HasText(element, "text")) return where + ": a TextBlock needs a text";
    if (LooksLikeHtml(TextOf(element, "text"))) return where + ": HTML in a TextBlock";
    simdjson::dom::element color;
    // The color is optional, but when present it must be a text from kColors.
    if (!element["color"].get(color)) {
      std::string_view name;
      if (color.get(name) || std::ranges::find(kColors, name) == kColors.end()) {
        return where + ": unknown color";
      }
    }
  }
  if (type == "FactSet") {
    simdjson::dom::array facts;
    if (element["facts"].get(facts)) return where + ": a FactSet needs a facts array";
    for (simdjson::dom::element fact : facts) {
      if (!HasText(fact, "title") || !HasText(fact, "value")) {
        return where + ": every fact needs a text title and value";
      }
      if (LooksLikeHtml(TextOf(fact, "value"))) return where + ": HTML in a fact";
    }
  }
  return "";
}

}  // namespace

std::string CardProblem(std::string_view json) {
  // Checked before parsing; exactly 28 * 1024 = 28672 bytes still pass.
  if (json.size() > kMaxMessageBytes) return "the message is larger than 28 KB";
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json.data(), json.size()).get(root) || !root.is_object()) {
    return "the request content is not a JSON object";
  }
  if (TextOf(root, "type") != "message") return "'type' must be 'message'";
  simdjson::dom::array attachments;
  if (root["attachments"].get(attachments) || attachments.size() != 1) {
    return "'attachments' must hold one attachment";
  }
  // The size check above makes element 0 certain to exist, which value_unsafe needs as it skips
  // the error test.
  simdjson::dom::element attachment = attachments.at(0).value_unsafe();
  if (TextOf(attachment, "contentType") != "application/vnd.microsoft.card.adaptive") {
    return "the attachment's contentType must be 'application/vnd.microsoft.card.adaptive'";
  }
  simdjson::dom::element content;
  if (attachment["content"].get(content) || !content.is_object()) {
    return "the attachment has no content";
  }
  if (TextOf(content, "type") != "AdaptiveCard") return "the content's type must be 'AdaptiveCard'";
  constexpr std::array kVersions = {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5"};
  if (std::ranges::find(kVersions, TextOf(content, "version")) == kVersions.end()) {
    return "the card's version must be from 1.0 to 1.5";
  }
  simdjson::dom::array body;
  if (content["body"].get(body)) return "the card has no body array";
  std::size_t index = 0;
  for (simdjson::dom::element element : body) {
    // The index is the zero-based place in body, so a bad second element is reported as "body[1]".
    if (std::string problem = ElementProblem(element, index++); !problem.empty()) return problem;
  }
  return "";
}

Workflows::Workflows(WorkflowsOptions options) : options_(std::move(options)) {}

std::optional<Reply> Workflows::SignInProblem(const Call& call, const Entra& entra) const {
  const std::string authorization = call.Header("Authorization");
  // substr cuts a shorter header to what there is, so a header under seven characters compares
  // unequal instead of throwing.
  const bool bearer = EqualsIgnoreCase(std::string_view(authorization).substr(0, 7), "Bearer ");
  // Tested first, so a call with both kinds of authorization gets 400 whatever its token is worth.
  if (bearer && Param(call.query, "sig")) {
    return Error(400, "DirectApiRequestHasMoreThanOneAuthorization",
                 "The request has both SAS authentication scheme and 'Bearer' authorization "
                 "scheme. Only one authorization scheme is allowed.");
  }
  if (!bearer) {
    return Error(401, "DirectApiAuthorizationRequired",
                 "The request must be authenticated only by the 'Bearer' authorization scheme.");
  }
  // The scheme matched, so at least seven characters are there to skip.
  auto claims = entra.Verify(std::string_view(authorization).substr(7));
  if (!claims) {
    return Error(401, "InvalidAuthenticationToken",
                 fmt::format("The access token is invalid: {}.", claims.error().message));
  }
  // The trigger's access control policy: the flow service of its cloud, its
  // tenant's issuer, and the allowed callers.
  if (claims->aud != kFlowAudience || claims->tid != options_.authTenant ||
      claims->iss != EntraIssuer(options_.authTenant) ||
      (!options_.authObjectId.empty() && claims->oid != options_.authObjectId)) {
    return Error(401, "MisMatchingOAuthClaims",
                 "One or more claims either missing or does not match with the open "
                 "authentication access control policy.");
  }
  return std::nullopt;
}

Reply Workflows::Handle(const Call& call, const Entra& entra) {
  const std::string_view rest = std::string_view(call.path).substr(kWorkflowsPrefix.size());
  // The suffix test comes first because the subtraction would wrap for a shorter rest. What lies
  // between prefix and suffix is the id: "abc/triggers/manual/paths/invoke" gives "abc".
  if (!rest.ends_with(kTriggerSuffix) ||
      rest.substr(0, rest.size() - kTriggerSuffix.size()) != options_.id) {
    return Error(404, "WorkflowNotFound", "The workflow could not be found.");
  }
  if (!Param(call.query, "api-version")) {
    return Error(400, "MissingApiVersionParameter",
                 "The api-version query parameter (?api-version=) is required for all requests.");
  }
  // Authorization comes before the method, so an unsigned GET gets 401, not 405.
  if (!options_.authTenant.empty()) {
    if (auto problem = SignInProblem(call, entra)) return std::move(*problem);
  } else {
    const auto sig = Param(call.query, "sig");
    if (!sig) {
      return Error(401, "DirectApiAuthorizationRequired",
                   "The request must be authenticated only by Shared Access scheme.");
    }
    // The signature is compared as sent, with percent escapes left in place, so options_.sig must
    // be in that form. For sp only presence counts, while an absent sv differs from "1.0" and is
    // refused.
    if (*sig != options_.sig || !Param(call.query, "sp") || Param(call.query, "sv") != "1.0") {
      return Error(401, "DirectApiInvalidAuthorizationSignature",
                   "The provided authentication token is not valid.");
    }
  }
  if (call.method() != "POST") {
    return Error(405, "TriggerRequestMethodNotValid",
                 fmt::format("The HTTP method for this request is not valid: expected 'Post' and "
                             "actual '{}'.",
                             call.method()));
  }
  // Comes before CardProblem, so with refuse set a malformed card gets this answer too.
  if (options_.refuse) {
    return Error(400, "TriggerInputSchemaMismatch",
                 "The input body for trigger 'manual' of type 'Request' did not match its schema "
                 "definition.");
  }
  if (const std::string problem = CardProblem(call.body()); !problem.empty()) {
    return Error(400, "InvalidRequestContent", problem);
  }
  cards_.push_back({call.body(), call.Header("Content-Type")});
  return Reply{202, "", "", {}};
}

}  // namespace sim
