#include "init.h"
#include "main.h"
#include "salesforce/vars.h"
#include "withsecure/vars.h"

int main() {
  // The server addresses are settings of the build, never of the environment.
  withsecure::apiBaseURL = ORVANSYNC_WITHSECURE_API_URL;
  salesforce::loginURL = ORVANSYNC_SALESFORCE_LOGIN_URL;

  orvansync::init();
  orvansync::main();
  return 0;
}
