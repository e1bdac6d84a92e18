/*
 * Builds the report's title and HTML text, encodes them as a JSON object and posts it to a webhook
 * address. The address itself holds the webhook's key, so text that may quote it passes through
 * hideWebhookKey before it is logged, and the status line names only the origin. A failed exchange
 * ends the process with a fatal line, unless a response broke off part way; otherwise the answer's
 * body decides the result.
 */
#include "notifs/teams.h"

#include <chrono>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "platform/http_client.h"
#include "platform/json_writer.h"
#include "platform/log.h"

namespace notifs {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop would never end.
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Path, query and fragment of an address: everything after its authority.
std::string_view afterAuthority(std::string_view url) {
  const size_t scheme_end = url.find("://");
  const size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const size_t rest = url.find_first_of("/?#", authority);
  return rest == std::string_view::npos ? std::string_view() : url.substr(rest);
}

}  // namespace

std::string formatReportDate(const platform::Instant& at) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at.wall));
  std::tm local{};
  // Fills the caller's own struct, not a shared static one as localtime does.
  localtime_r(&seconds, &local);
  // Months count from 0 and years from 1900, so tm_mon 11 and tm_year 126 print as 12 and 2026.
  return fmt::format("{:02d}-{:02d}-{:04d} {:02d}:{:02d}:{:02d}", local.tm_mday, local.tm_mon + 1,
                     local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

msftTeamsMessage buildTeamsMessage(const Report& report) {
  msftTeamsMessage message;
  message.Title = "Résumé pour la tâche " + report.AppName;
  message.Text = fmt::format(
      "Assets au total dans WithSecure : <b>{}</b><br />"
      "Assets en succès dans Salesforce : <b>{}</b><br />"
      "Assets en erreur dans Salesforce : <b>{}</b><br />"
      "-------------------<br />"
      "Licences au total dans WithSecure : <b>{}</b><br />"
      "Licences en succès dans Salesforce : <b>{}</b><br />"
      "Licences en erreur dans Salesforce : <b>{}</b><br />"
      "-------------------<br />"
      "Date de début : <i>{}</i><br />"
      "Date de fin : <i>{}</i><br />"
      "Durée : <i>{}</i>",
      report.AssetsTotal, report.AssetsSuccess, report.AssetsErrors, report.LicenceTotal,
      report.LicenceSuccess, report.LicenceErrors, formatReportDate(report.BeginAt),
      formatReportDate(report.EndAt), platform::RunTime(report.BeginAt, report.EndAt));
  return message;
}

std::string encodeTeamsMessage(const msftTeamsMessage& message) {
  std::string out = "{\"title\":";
  platform::json::AppendString(out, message.Title);
  out += ",\"text\":";
  platform::json::AppendString(out, message.Text);
  out += '}';
  return out;
}

std::string hideWebhookKey(std::string_view text, std::string_view url) {
  std::string out(text);
  // The whole address is replaced first, while it is still intact in the text; the next step
  // catches the key where it stands alone.
  replaceAll(out, url, platform::Origin(url));
  const std::string_view key = afterAuthority(url);
  // A bare "/" is no key, and removing it would strip every slash from the text.
  if (key.size() > 1) replaceAll(out, key, "");
  return out;
}

bool postTeamsMessage(msftTeamsMessage message, const std::string& url) {
  return postTeamsMessage(std::move(message), url, postTimeout);
}

bool postTeamsMessage(msftTeamsMessage message, const std::string& url,
                      std::chrono::milliseconds timeout) {
  // Encoding cannot fail: bytes that are not UTF-8 are written as U+FFFD.
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.body = encodeTeamsMessage(message);

  platform::HttpClient client(platform::HttpClientOptions{.timeout = timeout});
  auto sent = client.Send(request);
  platform::HttpResponse response;
  if (sent) {
    response = std::move(*sent);
  } else if (sent.error().kind == platform::HttpFailure::kBodyIncomplete &&
             !sent.error().timed_out) {
    // The answer arrived and its connection broke; what was read of its body
    // still decides. A body cut off by the time limit fails like a late answer.
    response = std::move(sent.error().partial);
  } else {
    platform::log::Fatalf("{}", hideWebhookKey(sent.error().message, url));
  }

  // A status outside 2xx is logged but does not end the call; the body is still compared below.
  if (response.status < 200 || response.status > 299) {
    platform::log::Errorf("Erreur pour la requete POST vers '{}' code de retour HTTP : {}\n",
                          platform::Origin(url), response.status);
    platform::log::Errorf("{}", hideWebhookKey(response.body, url));
  }
  // The match is exact: a 2xx answer with any other body, even "1" and a line feed, gives false.
  return response.body == "1";
}

bool SendTeamsReport(Report& report) { return postTeamsMessage(buildTeamsMessage(report), URL); }

}  // namespace notifs
