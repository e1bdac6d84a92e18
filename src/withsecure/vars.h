#pragma once

// Package state: written once at start-up, read by every request afterwards.

#include <chrono>
#include <string>

#include "platform/http_client.h"

#ifndef ORVANSYNC_WITHSECURE_API_URL
#define ORVANSYNC_WITHSECURE_API_URL "https://api.connect.withsecure.com/"
#endif

namespace withsecure {

// Scheme, host and a final "/"; API paths are appended without a separator.
inline std::string apiBaseURL = ORVANSYNC_WITHSECURE_API_URL;

// The bearer token from Init. Never logged.
inline std::string authToken;

// One client for every WithSecure exchange, so the connection is reused.
inline platform::HttpClient client{platform::HttpClientOptions{std::chrono::seconds(60)}};

}  // namespace withsecure
