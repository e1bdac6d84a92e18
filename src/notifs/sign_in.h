#pragma once

// Signing in to a Teams Workflows trigger whose "who can trigger" setting
// refuses anonymous posts: a Microsoft Entra ID token for the flow service,
// obtained with the client-credentials grant of an app registration.

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http_client.h"

namespace notifs {

// The flow service's audience in the public cloud; the other clouds have
// their own.
inline constexpr std::string_view kPublicFlowAudience = "https://service.flow.microsoft.com/";

// Every audience a flow service answers to, the public cloud's first.
inline constexpr std::string_view kFlowAudiences[] = {
    kPublicFlowAudience,
    "https://gov.service.flow.microsoft.us/",
    "https://high.service.flow.microsoft.us/",
    "https://service.powerautomate.cn/",
    "https://service.flow.appsplatform.us/",
};

struct SignIn {
  std::string tokenURL;      // the tenant's token endpoint, whole
  std::string clientID;      // the app registration's application (client) id
  std::string clientSecret;  // never shown
  std::string audience;      // one of kFlowAudiences
};

// An access token for `signIn.audience`, to be sent as a bearer. An error
// naming the identity platform's "error" and "error_description" when it
// refuses, or why the exchange or its answer failed; never the secret.
platform::Result<std::string> RequestFlowToken(const SignIn& signIn,
                                               const platform::HttpClientOptions& http);

}  // namespace notifs
