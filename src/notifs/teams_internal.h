#pragma once

// The message posted to the Teams incoming webhook, and its sending. Only the
// package and its tests include this header.

#include <string>
#include <string_view>

#include "notifs/report.h"
#include "platform/error.h"
#include "platform/http_client.h"

namespace notifs {

// The webhook's card: a title and an HTML text, encoded in this order.
struct msftTeamsMessage {
  std::string Title;
  std::string Text;
};

// The French summary of a run: counters, local begin and end dates, duration.
msftTeamsMessage BuildTeamsMessage(const Report& report);

// {"title":...,"text":...} without blanks; "<", ">" and "&" are escaped so
// the HTML of the text survives any embedding, accents stay plain UTF-8.
std::string EncodeTeamsMessage(const msftTeamsMessage& message);

// "15-12-2026 13:04:05" in the process's local time zone.
std::string FormatReportDate(const platform::Instant& at);

// `text` with every appearance of the webhook address cut down to its scheme
// and host: the address's path holds the webhook's key, a Workflows address's
// query its signature. The path, the query and the signature are also cut
// where they show on their own.
std::string HideWebhookKey(std::string_view text, std::string_view url);

// Posts the message to `url` with a client made of `http`, with an
// "Authorization: Bearer" header when `bearer` is not empty; true only when the
// webhook answered "1". An error, its text with the key hidden, when the
// request cannot be built, no response arrives, or the time limit cuts the
// exchange off.
platform::Result<bool> postTeamsMessage(msftTeamsMessage message, const std::string& url,
                                        const platform::HttpClientOptions& http,
                                        std::string_view bearer = {});

// Posts an encoded card to `url`; true for any 2xx answer, whatever its body.
// Fails like postTeamsMessage.
platform::Result<bool> PostTeamsCard(std::string card, const std::string& url,
                                     const platform::HttpClientOptions& http,
                                     std::string_view bearer = {});

}  // namespace notifs
