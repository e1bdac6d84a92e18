#pragma once

// Which message the webhook is sent: the classic connector message, or an
// Adaptive Card for the Workflows webhooks that replaced the connectors.

#include <string_view>

#include "platform/error.h"

namespace notifs {

enum class TeamsFormat { kConnector, kAdaptiveCard };

// TEAMS_FORMAT's value, or the address's kind when the value is empty: a
// Power Automate / Logic Apps host takes Adaptive Cards only. Any other value
// is an error naming the variable, its value and the values allowed.
platform::Result<TeamsFormat> TeamsFormatFor(std::string_view value, std::string_view url);

}  // namespace notifs
