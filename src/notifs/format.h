#pragma once

// Which message the webhook is sent: the classic connector message, or an
// Adaptive Card for the Workflows webhooks that replaced the connectors.

#include <string_view>

#include "platform/error.h"

namespace notifs {

enum class TeamsFormat { Connector, AdaptiveCard };

// Whether the webhook's host is a Power Automate / Logic Apps one, whose
// Workflows webhooks take Adaptive Cards only.
bool isWorkflowsAddress(std::string_view url);

// TEAMS_FORMAT's value, or the address's kind when the value is empty.
platform::Result<TeamsFormat> teamsFormatFor(std::string_view value, std::string_view url);

}  // namespace notifs
