#pragma once

// Start-up texts that tests of several stages expect, word for word.

namespace startup_texts {

constexpr char kTeamsMissing[] = "Environment variable TEAMS_URL is not set";

}  // namespace startup_texts
