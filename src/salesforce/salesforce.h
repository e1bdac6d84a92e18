#pragma once

// The job's records in Salesforce (licences, assets) and its session; may use crmkit and platform.
//
// What the rest of the job uses of the Salesforce mapping.

#include "salesforce/asset.h"    // IWYU pragma: export
#include "salesforce/licence.h"  // IWYU pragma: export
#include "salesforce/plan.h"     // IWYU pragma: export
#include "salesforce/session.h"  // IWYU pragma: export
