#pragma once

// withsecure: the WithSecure API client: a bearer token from the client
// credentials, then the organization and device listings. Uses platform only;
// the start-up makes the client and the run reads through it.

#include "withsecure/client.h"         // IWYU pragma: export
#include "withsecure/devices.h"        // IWYU pragma: export
#include "withsecure/organizations.h"  // IWYU pragma: export
