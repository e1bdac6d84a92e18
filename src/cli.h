#pragma once

// The two arguments the program answers without running: --help and
// --version. Neither reads the environment nor touches the network.

#include <optional>
#include <string>
#include <string_view>

namespace orvansync {

// What the job does, its variables one per line, its exit statuses and where
// its documentation is.
std::string HelpText();

// The version, the build's server addresses and the libcurl in use.
std::string VersionText(std::string_view withsecureURL, std::string_view salesforceURL);

// The text to print for the program's first argument, when it is one of the
// two; nothing for any other argument (ignored, the job runs).
std::optional<std::string> AnswerFor(std::string_view firstArgument, std::string_view withsecureURL,
                                     std::string_view salesforceURL);

}  // namespace orvansync
