/*
 * Looks up environment variables, with a default or a fatal end.
 */
#include "platform/checkenv.h"

#include <cstdlib>

#include "platform/log.h"

namespace platform {

std::string checkEnv(const std::string& keyName, const std::string& defaultValue) {
  const char* value = std::getenv(keyName.c_str());
  // An empty value falls through to the default, like an unset one.
  if (value != nullptr && *value != '\0') return value;
  if (!defaultValue.empty()) return defaultValue;
  log::Fatalf("Environment variable {} is not set", keyName);
}

}  // namespace platform
