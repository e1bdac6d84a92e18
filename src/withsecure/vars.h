#pragma once

// Package state: written once at start-up, read by every request afterwards.

#include <chrono>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace withsecure {

// Scheme, host and a final "/"; API paths are appended without a separator.
// The program sets it from its build settings before start-up.
inline std::string apiBaseURL = "https://api.connect.withsecure.com/";

// The bearer token from Init. Never logged.
inline std::string authToken;

// The limit of each WithSecure exchange, taken when the client is made; the
// program may set a shorter one before start-up.
inline std::chrono::milliseconds exchangeTimeout{std::chrono::seconds(60)};

// Made by client() on first use rather than before main, so that no libcurl
// set-up runs during static initialisation. Emptying it makes the next
// exchange start a fresh client.
inline std::optional<platform::HttpClient> httpClient;

// One client for every WithSecure exchange, so the connection is reused.
inline platform::HttpClient& client() {
  if (!httpClient) httpClient.emplace(platform::HttpClientOptions{exchangeTimeout});
  return *httpClient;
}

}  // namespace withsecure
