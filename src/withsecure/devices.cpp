#include "withsecure/client.h"

#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "withsecure/decode_internal.h"

namespace withsecure {

// Two million devices at 200 a page: far past any real organization, and
// still a bound on a listing that never ends with fresh anchors.
constexpr int kMaxPages = 10000;

platform::Partial<std::vector<Device>> Client::GetDevices(const std::string& orgID) {
  static constexpr std::string_view kPath = "devices/v1/devices";
  platform::Params params{{"limit", {"200"}}, {"organizationId", {orgID}}};
  std::vector<Device> devices;
  // An API that hands back an anchor twice would otherwise page for ever.
  std::unordered_set<std::string> anchorsSeen;

  for (int pages = 1;; ++pages) {
    auto [data, err] = request("GET", kPath, params, "");
    if (err)
      return {std::move(devices),
              platform::Error{fmt::format("get on '{}': {}", kPath, err->message)}};

    auto page = decodeDevices(data);
    if (!page)
      return {std::move(devices),
              platform::Error{fmt::format("error decoding response from '{}': {}", kPath,
                                          page.error().message)}};

    if (devices.empty()) {
      devices = std::move(page->Items);
    } else {
      devices.insert(devices.end(), std::make_move_iterator(page->Items.begin()),
                     std::make_move_iterator(page->Items.end()));
    }
    if (page->NextAnchor.empty()) return {std::move(devices), std::nullopt};
    // The page that repeats an anchor decoded fine, so its devices are kept.
    if (!anchorsSeen.insert(page->NextAnchor).second)
      return {std::move(devices), platform::Error{fmt::format("get on '{}': repeated anchor '{}'",
                                                              kPath, page->NextAnchor)}};
    if (pages == kMaxPages)
      return {std::move(devices),
              platform::Error{fmt::format("get on '{}': more than {} pages", kPath, kMaxPages)}};
    params["anchor"] = {std::move(page->NextAnchor)};
  }
}

}  // namespace withsecure
