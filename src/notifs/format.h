#pragma once

// Which message the webhook is sent: the classic connector message, or an
// Adaptive Card for the Workflows webhooks that replaced the connectors.

namespace notifs {

enum class TeamsFormat { Connector, AdaptiveCard };

}  // namespace notifs
