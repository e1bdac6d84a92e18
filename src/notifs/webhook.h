#pragma once

// The run report posted to Microsoft Teams at the end of every run; may use platform only.

#include <chrono>
#include <optional>
#include <string>

#include "notifs/format.h"   // IWYU pragma: export
#include "notifs/report.h"   // IWYU pragma: export
#include "notifs/sign_in.h"  // IWYU pragma: export
#include "platform/error.h"
#include "platform/http_client.h"

namespace notifs {

// Where and how the report goes.
struct Webhook {
  std::string URL;  // its path and query are the webhook's key: never shown
  TeamsFormat format = TeamsFormat::kConnector;
  // Teams answers within seconds; a webhook that hangs must not hold the job
  // forever.
  platform::HttpClientOptions http = {.timeout = std::chrono::seconds(60)};
  // Set: the post carries an Entra ID bearer token, asked for just before it,
  // for flows that refuse anonymous posts. Unset: the address alone.
  std::optional<SignIn> signIn = std::nullopt;
};

// Posts the report in the webhook's format. True: the webhook acknowledged it
// ("1" for a connector message, any 2xx for a card); false: it answered
// without acknowledging it, and a status outside 2xx has been logged with its
// body. An error when the message cannot be sent at all (the request cannot
// be built, no answer, the time limit) or the sign-in fails: its text, with
// the key hidden, is the job's fatal line.
platform::Result<bool> SendTeamsReport(const Webhook& webhook, const Report& report);

}  // namespace notifs
