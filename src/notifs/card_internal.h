#pragma once

// The run report as an Adaptive Card, the only message Teams Workflows
// webhooks take. Only the package and its tests include this header.

#include <cstdint>
#include <string>

#include "notifs/report.h"

namespace notifs {

// {"type":"message","attachments":[{...adaptive card...}]} without blanks:
// the title, the counters, dates and duration as facts, and the error counts
// in the attention colour when an asset or a licence failed. No HTML.
std::string EncodeTeamsCard(const Report& report);

// "3 assets et 1 licence en erreur"; empty when nothing failed.
std::string ErrorSummary(std::int64_t assets, std::int64_t licences);

}  // namespace notifs
