#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace withsecure {

struct Organization {
  std::string ID;
  std::string Name;
  std::string Type;

  bool operator==(const Organization&) const = default;
};

// Every organization the API client may see, in the answer's order. A full
// page of 1000 is refused rather than silently truncated, since paging is not
// followed. On error the list is empty.
platform::Partial<std::vector<Organization>> GetOrganizations();

}  // namespace withsecure
