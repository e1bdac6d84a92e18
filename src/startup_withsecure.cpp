/*
 * Turns the WithSecure credentials into a client whose Init has succeeded, so the caller gets
 * either a session to list devices with or the text of the first failure.
 */
#include "startup.h"

#include <utility>

#include <fmt/format.h>

#include "platform/log.h"
#include "sync.h"
#include "withsecure/withsecure.h"

namespace orvansync {

platform::Result<withsecure::Client> WithSecureSessionStage(const StartupContext& context) {
  // Both are read before any exchange, so a missing one costs no request.
  auto clientId = checkEnv("WITHSECURE_CLIENTID", "");
  if (!clientId) return platform::Fail(std::move(clientId.error()));
  // Read second: with both variables missing, the client id is the one reported.
  auto clientSecret = RequiredSecretEnv("WITHSECURE_SECRET");
  if (!clientSecret) return platform::Fail(std::move(clientSecret.error()));

  withsecure::Client client(context.build.withsecureAPIURL,
                            HttpOptions(context, context.build.withsecureTimeout));
  if (const platform::Status initialized = client.Init(*clientId, *clientSecret); !initialized) {
    // Logged before returning, because the client holding the transaction is local and goes away
    // with the failure.
    LogWithSecureTransaction(client);
    return platform::Fail(fmt::format("Initializing WithSecure: {}", initialized.error().message));
  }
  platform::log::Infof("Connexion à withsecure terminée avec succès.");
  return client;
}

}  // namespace orvansync
