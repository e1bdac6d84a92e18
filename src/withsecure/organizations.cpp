/*
 * Fetches the organizations with a single GET and gives back either the complete decoded list or
 * an empty list with an error.
 */
#include "withsecure/client.h"

#include <fmt/format.h>

#include "withsecure/decode_internal.h"

namespace withsecure {

platform::Partial<std::vector<Organization>> Client::GetOrganizations() {
  static constexpr std::string_view kPath = "organizations/v1/organizations";
  // The limit has to equal the 1000 compared below; with a smaller one, a full page would pass for
  // the complete list.
  auto [data, err] = request("GET", kPath, platform::Params{{"limit", {"1000"}}}, "");
  if (err) return {{}, platform::Error{fmt::format("get on '{}': {}", kPath, err->message)}};

  auto result = DecodeOrganizations(data);
  if (!result)
    return {{},
            platform::Error{fmt::format("error decoding response from '{}': {}", kPath,
                                        result.error().message)}};
  // Paging is not followed, so a full page may hide more organizations.
  if (result->Items.size() == 1000)
    return {{}, platform::Error{"more than 1000 organizations, pagination not implemented"}};
  return {std::move(result->Items), std::nullopt};
}

}  // namespace withsecure
