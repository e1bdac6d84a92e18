#pragma once

// What the rest of the job uses of the WithSecure client.

#include "withsecure/devices.h"        // IWYU pragma: export
#include "withsecure/init.h"           // IWYU pragma: export
#include "withsecure/organizations.h"  // IWYU pragma: export
