#pragma once

#include <string>
#include <vector>

namespace withsecure {

// One organization as the API reports it.
struct Organization {
  std::string ID;
  std::string Name;
  std::string Type;

  bool operator==(const Organization&) const = default;
};

}  // namespace withsecure
