#pragma once

// The run report posted to Microsoft Teams at the end of every run.

#include <chrono>
#include <cstdint>
#include <string>

#include "notifs/format.h"
#include "platform/clock.h"

namespace notifs {

// Address of the Teams incoming webhook; set once by TeamsAddressStage. Its
// path holds the webhook's key, so only its scheme and host are ever shown.
inline std::string URL;

// The kind of message URL takes; set once by TeamsAddressStage from
// TEAMS_FORMAT, or from the address when that is unset.
inline TeamsFormat Format = TeamsFormat::Connector;
// Limit of the whole webhook exchange. Teams answers within seconds; a webhook
// that hangs must not hold the job forever. The program may set a shorter one.
inline std::chrono::milliseconds postTimeout{std::chrono::seconds(60)};

struct Report {
  std::string AppName;
  std::int64_t AssetsTotal = 0;
  std::int64_t AssetsSuccess = 0;
  std::int64_t AssetsErrors = 0;
  std::int64_t LicenceTotal = 0;
  std::int64_t LicenceSuccess = 0;
  std::int64_t LicenceErrors = 0;
  platform::Instant BeginAt;
  platform::Instant EndAt;
};

// Start-up stage: reads the required TEAMS_URL into URL (no validation here),
// then TEAMS_FORMAT into Format; an unknown format ends the process.
void TeamsAddressStage();

// Posts the report to URL in the chosen format; true when the webhook
// acknowledged it: with "1" for a connector message, with any 2xx for a card.
// Ends the process when the message cannot be encoded, the request cannot be
// built or the webhook cannot be reached.
bool SendTeamsReport(const Report& report);

}  // namespace notifs
