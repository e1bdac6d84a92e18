/*
 * Renders a run report as French plain text by filling one fixed template, then adding the
 * optional extra counts. Dates and duration go through the shared formatting helpers.
 */
#include "notifs/plain.h"

#include <fmt/format.h>

#include "notifs/teams_internal.h"

namespace notifs {

std::string FormatReportText(const Report& report) {
  std::string text = fmt::format(
      "Résumé pour la tâche {}\n"
      "Assets au total dans WithSecure : {}\n"
      "Assets en succès dans Salesforce : {}\n"
      "Assets en erreur dans Salesforce : {}\n"
      "-------------------\n"
      "Licences au total dans WithSecure : {}\n"
      "Licences en succès dans Salesforce : {}\n"
      "Licences en erreur dans Salesforce : {}\n"
      "-------------------\n"
      "Date de début : {}\n"
      "Date de fin : {}\n"
      "Durée : {}\n",
      report.AppName, report.AssetsTotal, report.AssetsSuccess, report.AssetsErrors,
      report.LicenceTotal, report.LicenceSuccess, report.LicenceErrors,
      FormatReportDate(report.BeginAt), FormatReportDate(report.EndAt),
      platform::RunTime(report.BeginAt, report.EndAt));
  // The separator appears only with extra counts, so without them the text ends at the duration.
  if (!report.extraCounts.empty()) text += "-------------------\n";
  // Vector order is kept; a label "Assets inchangés" with value 3 gives "Assets inchangés : 3".
  for (const ReportCount& count : report.extraCounts)
    text += fmt::format("{} : {}\n", count.label, count.value);
  return text;
}

}  // namespace notifs
