#include "notifs/webhook.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "notifs/card_internal.h"
#include "notifs/teams_internal.h"
#include "platform/form.h"
#include "platform/hide.h"
#include "platform/log.h"

namespace notifs {
namespace {

// Path, query and fragment of an address: everything after its authority.
std::string_view afterAuthority(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  const size_t authority = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const size_t rest = url.find_first_of("/?#", authority);
  return rest == std::string_view::npos ? std::string_view() : url.substr(rest);
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// Value of the query parameter `name` of an address, as written there.
std::string_view queryValue(std::string_view url, std::string_view name) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return {};
}

// Posts `json` to `url` and returns the answer, logging a status outside 2xx
// with its body. An error when the request cannot be built, no response
// arrives, or the time limit cuts the exchange off.
platform::Result<platform::HttpResponse> postJSON(std::string json, const std::string& url,
                                                  const platform::HttpClientOptions& http,
                                                  std::string_view bearer) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  if (!bearer.empty())
    request.headers.push_back({"Authorization", fmt::format("Bearer {}", bearer)});
  request.body = std::move(json);
  request.secretPath = true;

  // A server or a proxy may quote the request back, its header included.
  const auto hide = [&url, bearer](std::string_view text) {
    std::string out = HideWebhookKey(text, url);
    return bearer.empty() ? out : platform::HideSecrets(out, {std::string(bearer)});
  };

  platform::HttpClient client(http);
  auto sent = client.Send(request);
  platform::HttpResponse response;
  if (sent) {
    response = std::move(*sent);
  } else if (sent.error().kind == platform::HttpFailure::kBodyIncomplete &&
             !sent.error().timedOut) {
    // The answer arrived and its connection broke; what was read of its body
    // still decides. A body cut off by the time limit fails like a late answer.
    response = std::move(sent.error().partial);
  } else {
    return platform::Fail(hide(sent.error().message));
  }

  if (!isSuccess(response.status)) {
    // Worded, unaccented and ended with a line feed as the earlier program's
    // line was: a contract (see the README's Compatibility section).
    platform::log::Errorf("Erreur pour la requete POST vers '{}' code de retour HTTP : {}\n",
                          platform::Origin(url), response.status);
    platform::log::Errorf("{}", hide(response.body));
  }
  return response;
}

}  // namespace

std::string HideWebhookKey(std::string_view text, std::string_view url) {
  const std::string origin = platform::Origin(url);
  std::vector<platform::Replacement> hide;
  // Each part as written and as a server reads it back: percent-decoded, and
  // in the query "+" as a blank too.
  const auto add = [&](std::string_view part, bool query, std::string_view to) {
    for (const std::string& form :
         {std::string(part), platform::PercentDecode(part), platform::PercentDecode(part, query)})
      hide.push_back({form, std::string(to)});
  };
  add(url, true, origin);
  const std::string_view key = afterAuthority(url);
  if (key.size() > 1) add(key, true, platform::kHiddenMark);
  // A Workflows address's query is its key (the signature, "sig"), so it
  // stays hidden also when it shows apart from the path.
  if (const size_t question = key.find('?'); question != std::string_view::npos) {
    if (key.size() - question > 1) add(key.substr(question), true, platform::kHiddenMark);
    if (question > 1) add(key.substr(0, question), false, platform::kHiddenMark);
  }
  add(queryValue(url, "sig"), true, platform::kHiddenMark);
  return platform::Hide(text, std::move(hide));
}

platform::Result<bool> postTeamsMessage(msftTeamsMessage message, const std::string& url,
                                        const platform::HttpClientOptions& http,
                                        std::string_view bearer) {
  // Encoding cannot fail: bytes that are not UTF-8 are written as U+FFFD.
  auto answer = postJSON(EncodeTeamsMessage(message), url, http, bearer);
  if (!answer) return platform::Fail(std::move(answer.error()));
  return answer->body == "1";
}

platform::Result<bool> PostTeamsCard(std::string card, const std::string& url,
                                     const platform::HttpClientOptions& http,
                                     std::string_view bearer) {
  // A Workflows webhook answers 202 with an empty body; its body says nothing.
  auto answer = postJSON(std::move(card), url, http, bearer);
  if (!answer) return platform::Fail(std::move(answer.error()));
  return isSuccess(answer->status);
}

platform::Result<bool> SendTeamsReport(const Webhook& webhook, const Report& report) {
  // Asked for just before the post: a token lives about an hour, a run may
  // last longer.
  std::string bearer;
  if (webhook.signIn) {
    auto token = RequestFlowToken(*webhook.signIn, webhook.http);
    if (!token) return platform::Fail(std::move(token.error()));
    bearer = std::move(*token);
  }
  if (webhook.format == TeamsFormat::kAdaptiveCard)
    return PostTeamsCard(EncodeTeamsCard(report), webhook.URL, webhook.http, bearer);
  return postTeamsMessage(BuildTeamsMessage(report), webhook.URL, webhook.http, bearer);
}

}  // namespace notifs
