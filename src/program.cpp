#include <new>

#include "init.h"
#include "main.h"
#include "platform/log.h"
#include "salesforce/vars.h"
#include "withsecure/vars.h"

int main() {
  platform::log::EndProcessWhenOutOfMemory();
  // The server addresses are settings of the build, never of the environment.
  withsecure::apiBaseURL = ORVANSYNC_WITHSECURE_API_URL;
  salesforce::loginURL = ORVANSYNC_SALESFORCE_LOGIN_URL;

  try {
    orvansync::init();
    orvansync::main();
  } catch (const std::bad_alloc&) {
    // An array size too large to ask for at all: no allocation had failed yet.
    platform::log::Fatal("out of memory");
  }
  return 0;
}
