/*
 * Builds the connector form of the report, a title and a text with HTML markup, and encodes it as
 * a JSON object. BuildTeamsMessage fills the structure, and EncodeTeamsMessage then turns it into
 * the text to send. FormatReportDate also serves the Adaptive Card, so a change to it shows in
 * both formats.
 */
#include "notifs/teams_internal.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "platform/json_writer.h"

namespace notifs {

// Gives the date in the process's local time zone, day first: "05-03-2024 07:08:09" for 5 March.
// Fractions of a second are dropped, not rounded.
std::string FormatReportDate(const platform::Instant& at) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at.wall));
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_mon counts from 0 and tm_year from 1900, so March 2024 is held as 2 and 124.
  return fmt::format("{:02d}-{:02d}-{:04d} {:02d}:{:02d}:{:02d}", local.tm_mday, local.tm_mon + 1,
                     local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

msftTeamsMessage BuildTeamsMessage(const Report& report) {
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
      report.LicenceSuccess, report.LicenceErrors, FormatReportDate(report.BeginAt),
      FormatReportDate(report.EndAt), platform::RunTime(report.BeginAt, report.EndAt));
  // The separator appears only when extra counts follow it.
  if (!report.extraCounts.empty()) message.Text += "<br />-------------------";
  for (const ReportCount& count : report.extraCounts)
    message.Text += fmt::format("<br />{} : <b>{}</b>", count.label, count.value);
  return message;
}

std::string EncodeTeamsMessage(const msftTeamsMessage& message) {
  return "{\"title\":" + platform::json::Quote(message.Title) +
         ",\"text\":" + platform::json::Quote(message.Text) + '}';
}

}  // namespace notifs
