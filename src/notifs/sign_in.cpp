/*
 * Obtains a bearer token by posting a client-credentials form to the tenant's token endpoint. The
 * answer is parsed as JSON and accepted only after its status, token type, size and characters
 * have been checked in turn. Every failure becomes an error value with the same prefix, and text
 * coming from the transport or from the identity platform's error members first has the client
 * secret hidden and its line breaks flattened.
 */
#include "notifs/sign_in.h"

#include <cstddef>
#include <utility>

#include <fmt/format.h>
#include <simdjson.h>

#include "platform/ascii.h"
#include "platform/form.h"
#include "platform/hide.h"

namespace notifs {
namespace {

// The token travels in a header of the post; past this it is no token.
constexpr std::size_t kMaxTokenBytes = 64 * 1024;

std::string failed(std::string_view why) { return fmt::format("Signing in to Teams: {}", why); }

// The identity platform's descriptions end in "\r\nTrace ID: ..." lines; the
// fatal line stays one line. The secret is hidden should any answer echo it,
// also as the form sent it.
std::string oneLine(std::string_view text, const std::string& secret) {
  // Hiding runs before flattening, while the text still has the exact bytes the secret is matched
  // against.
  const std::string out = platform::HideFormSecret(text, secret);
  std::string flat;
  for (const char c : out) {
    // The cast keeps UTF-8 bytes from 0x80 up: as a signed char they would be negative and count
    // as control characters.
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (!control) {
      // A run of control characters becomes one blank, and none at the start: "a\r\nb" gives "a
      // b".
      flat += c;
    } else if (!flat.empty() && flat.back() != ' ') {
      flat += ' ';
    }
  }
  while (flat.ends_with(' ')) flat.pop_back();
  return flat;
}

// A missing member, or one that is not a string, reads as empty. The view points into the parser's
// memory, so it must not outlive the parser.
std::string_view textMember(simdjson::dom::element object, const char* name) {
  std::string_view text;
  if (object[name].get(text)) return {};
  return text;
}

// Visible ASCII only: anything else would break or inject a header.
bool headerSafe(std::string_view token) {
  for (const char c : token) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

platform::Result<std::string> tokenOf(const platform::HttpResponse& response,
                                      const std::string& secret) {
  simdjson::dom::parser parser;
  simdjson::dom::element answer;
  // The type is asked only once parsing succeeded, since the element is not set otherwise.
  const bool json = !parser.parse(response.body).get(answer) && answer.is_object();
  // Only 200 counts as success here; another 2xx status is reported as a refusal.
  if (response.status != 200) {
    const std::string_view error = json ? textMember(answer, "error") : std::string_view();
    if (error.empty()) {
      return platform::Fail(failed(fmt::format(
          "the identity platform refused the token request (HTTP {})", response.status)));
    }
    return platform::Fail(failed(fmt::format(
        "the identity platform refused the token request (HTTP {}): {}: {}", response.status,
        oneLine(error, secret), oneLine(textMember(answer, "error_description"), secret))));
  }
  if (!json) return platform::Fail(failed("the token answer is not a JSON object"));
  // Case is ignored, so "bearer" passes; an absent token_type reads as empty and fails.
  if (!platform::ascii::EqualFold(textMember(answer, "token_type"), "Bearer"))
    return platform::Fail(failed("the token answer holds no bearer token"));
  const std::string_view token = textMember(answer, "access_token");
  if (token.empty()) return platform::Fail(failed("the token answer has no access_token"));
  // A token of exactly 65536 bytes still passes.
  if (token.size() > kMaxTokenBytes) {
    return platform::Fail(failed(fmt::format(
        "the token answer's access_token has {} bytes, more than the {} a request can carry",
        token.size(), kMaxTokenBytes)));
  }
  if (!headerSafe(token))
    return platform::Fail(failed("the token answer's access_token is not a header value"));
  // Copied, because the view would dangle once the local parser is destroyed.
  return std::string(token);
}

}  // namespace

platform::Result<std::string> RequestFlowToken(const SignIn& signIn,
                                               const platform::HttpClientOptions& http) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = signIn.tokenURL;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  // The audience keeps its final "/", hence ".../.default" after a "/".
  request.body = platform::EncodeForm({{"client_id", {signIn.clientID}},
                                       {"client_secret", {signIn.clientSecret}},
                                       {"grant_type", {"client_credentials"}},
                                       {"scope", {signIn.audience + "/.default"}}});

  platform::HttpClient client(http);
  auto sent = client.Send(request);
  if (!sent) {
    return platform::Fail(failed(fmt::format("the token request failed: {}",
                                             oneLine(sent.error().message, signIn.clientSecret))));
  }
  return tokenOf(*sent, signIn.clientSecret);
}

}  // namespace notifs
