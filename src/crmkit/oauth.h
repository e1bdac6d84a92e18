#pragma once

// The answer of Salesforce's OAuth 2.0 token endpoint, read apart from the
// exchange so that any bytes can be fed to it.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace crmkit {

// The members the login uses; absent ones stay empty.
struct OAuthAnswer {
  std::string accessToken;       // "access_token"; a secret
  std::string instanceURL;       // "instance_url"
  std::string id;                // "id": the identity address, ending in org id / user id
  std::string error;             // "error", on a refusal
  std::string errorDescription;  // "error_description", on a refusal
};

// Fails when the body is not one JSON object or a member has a type other
// than text.
platform::Result<OAuthAnswer> DecodeOAuthAnswer(std::string_view body);

}  // namespace crmkit
