#pragma once

// How the message format is chosen. Only the package and its tests include
// this header.

#include <string_view>

#include "notifs/format.h"
#include "platform/error.h"

namespace notifs {

// Whether the webhook's host is a Power Automate / Logic Apps one, whose
// Workflows webhooks take Adaptive Cards only.
bool isWorkflowsAddress(std::string_view url);

// TEAMS_FORMAT's value, or the address's kind when the value is empty.
platform::Result<TeamsFormat> teamsFormatFor(std::string_view value, std::string_view url);

}  // namespace notifs
