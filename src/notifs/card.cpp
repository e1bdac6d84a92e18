/*
 * Renders the run report as Adaptive Card JSON by appending to a single string. EncodeTeamsCard
 * writes a fixed head, a title block, the facts from reportFacts and, when ErrorSummary has
 * something to say, an error block, then closes what the head opened. Variable text goes through
 * platform::json::AppendString, while the pieces around it are raw JSON, so commas and brackets
 * must be balanced by hand.
 */
#include "notifs/card_internal.h"

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "notifs/teams_internal.h"
#include "platform/json_writer.h"

namespace notifs {
namespace {

// Titles are views, of literals or of labels in the report, so the facts must not outlive the
// report they came from.
struct Fact {
  std::string_view title;
  std::string value;
};

// The connector message's lines, in its order and with its values, then the
// counts a mode added.
std::vector<Fact> reportFacts(const Report& report) {
  std::vector<Fact> facts = {
      {"Assets au total dans WithSecure", std::to_string(report.AssetsTotal)},
      {"Assets en succès dans Salesforce", std::to_string(report.AssetsSuccess)},
      {"Assets en erreur dans Salesforce", std::to_string(report.AssetsErrors)},
      {"Licences au total dans WithSecure", std::to_string(report.LicenceTotal)},
      {"Licences en succès dans Salesforce", std::to_string(report.LicenceSuccess)},
      {"Licences en erreur dans Salesforce", std::to_string(report.LicenceErrors)},
      {"Date de début", FormatReportDate(report.BeginAt)},
      {"Date de fin", FormatReportDate(report.EndAt)},
      {"Durée", platform::RunTime(report.BeginAt, report.EndAt)},
  };
  for (const ReportCount& count : report.extraCounts)
    facts.push_back({count.label, std::to_string(count.value)});
  return facts;
}

std::string counted(std::int64_t count, std::string_view noun) {
  // French puts 0 and 1 in the singular; only counts above 0 reach here.
  return fmt::format("{} {}{}", count, noun, count > 1 ? "s" : "");
}

// `style` is raw JSON placed after the text: it must begin with a comma and hold complete members.
void appendTextBlock(std::string& out, std::string_view text, std::string_view style) {
  out += R"({"type":"TextBlock","text":)";
  platform::json::AppendString(out, text);
  out += style;
  out += '}';
}

}  // namespace

std::string ErrorSummary(std::int64_t assets, std::int64_t licences) {
  // Counts of 0 or less are left out: 0 assets and 2 licences give "2 licences en erreur".
  if (assets <= 0 && licences <= 0) return "";
  std::string text;
  if (assets > 0) text = counted(assets, "asset");
  if (assets > 0 && licences > 0) text += " et ";
  if (licences > 0) text += counted(licences, "licence");
  return text + " en erreur";
}

std::string EncodeTeamsCard(const Report& report) {
  std::string out =
      R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",)"
      R"("contentUrl":null,"content":{"$schema":"http://adaptivecards.io/schemas/adaptive-card.json",)"
      R"("type":"AdaptiveCard","version":"1.4","body":[)";
  appendTextBlock(out, "Résumé pour la tâche " + report.AppName,
                  R"(,"size":"Medium","weight":"Bolder","wrap":true)");
  out += R"(,{"type":"FactSet","facts":[)";
  // The comma goes before each fact but the first, as JSON allows none after the last.
  bool first = true;
  for (const Fact& fact : reportFacts(report)) {
    if (!first) out += ',';
    first = false;
    out += R"({"title":)";
    platform::json::AppendString(out, fact.title);
    out += R"(,"value":)";
    platform::json::AppendString(out, fact.value);
    out += '}';
  }
  out += "]}";
  if (const std::string errors = ErrorSummary(report.AssetsErrors, report.LicenceErrors);
      !errors.empty()) {
    out += ',';
    appendTextBlock(out, errors, R"(,"color":"attention","weight":"Bolder","wrap":true)");
  }
  // Closes, in order, the body, the card, the attachment, the attachment list and the message.
  out += "]}}]}";
  return out;
}

}  // namespace notifs
