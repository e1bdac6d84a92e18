#pragma once

// The run report as plain text, for a terminal rather than Teams.

#include <string>

#include "notifs/report.h"

namespace notifs {

// The Teams message's title and lines without HTML, one label and its value
// per line, each line ending in a line feed.
std::string FormatReportText(const Report& report);

}  // namespace notifs
