#pragma once

// Start-up of the job: everything done before the synchronisation run.

#include "platform/clock.h"

namespace orvansync {

// When the process started, taken before start-up so that the reported run
// time covers the token request and the login too.
inline const platform::Instant start = platform::Now();

// Seeds the environment from an optional .env file, sets the log level and
// runs the start-up stages in order. A failing stage ends the process.
void init();

// The two halves of init: the environment and the log level, which never
// fail; then the Teams, WithSecure and Salesforce stages.
void loadEnvironment();
void runStartupStages();

}  // namespace orvansync
