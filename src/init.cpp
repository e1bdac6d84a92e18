#include "init.h"

#include "envfile/envfile.h"
#include "notifs/main.h"
#include "platform/checkenv.h"
#include "platform/log.h"
#include "salesforce/login.h"
#include "withsecure/init.h"

namespace orvansync {

void loadEnvironment() {
  // A missing or unusable .env is normal: the environment is then the whole
  // configuration, so the loader's own error is not worth showing.
  if (!envfile::Load())
    platform::log::Infof("No .env file to load, getting environement variable.");

  platform::log::SetLevel(platform::log::LevelFromName(platform::checkEnv("LOG_LEVEL", "info")));
}

void runStartupStages() {
  notifs::TeamsAddressStage();
  withsecure::SessionStage();
  salesforce::SessionStage();
}

void init() {
  loadEnvironment();
  runStartupStages();
}

}  // namespace orvansync
