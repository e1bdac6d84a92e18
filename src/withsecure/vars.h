#pragma once

// Package state: written once at start-up, read by every request afterwards.

#include <chrono>
#include <string>

#include "platform/http_client.h"

namespace withsecure {

// Scheme, host and a final "/"; API paths are appended without a separator.
// The program sets it from its build settings before start-up.
inline std::string apiBaseURL = "https://api.connect.withsecure.com/";

// The bearer token from Init. Never logged.
inline std::string authToken;

// One client for every WithSecure exchange, so the connection is reused.
inline platform::HttpClient client{platform::HttpClientOptions{std::chrono::seconds(60)}};

}  // namespace withsecure
