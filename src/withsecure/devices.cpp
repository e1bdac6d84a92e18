#include "withsecure/client.h"

#include <functional>
#include <iterator>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "withsecure/decode_internal.h"

namespace withsecure {

// Two million devices at 200 a page: far past any real organization, and
// still a bound on a listing that never ends with fresh anchors.
constexpr int kMaxPages = 10000;

platform::Partial<std::vector<Device>> Client::GetDevices(const std::string& orgID) {
  std::vector<Device> devices;
  platform::Status listed = ForEachDevicePage(orgID, [&devices](std::vector<Device>& page) {
    if (devices.empty()) {
      devices = std::move(page);
    } else {
      devices.insert(devices.end(), std::make_move_iterator(page.begin()),
                     std::make_move_iterator(page.end()));
    }
  });
  if (!listed) return {std::move(devices), std::move(listed.error())};
  return {std::move(devices), std::nullopt};
}

platform::Status Client::ForEachDevicePage(
    const std::string& orgID, const std::function<void(std::vector<Device>&)>& onPage) {
  static constexpr std::string_view kPath = "devices/v1/devices";
  platform::Params params{{"limit", {"200"}}, {"organizationId", {orgID}}};
  // An API that hands back an anchor twice would otherwise page for ever.
  std::unordered_set<std::string> anchorsSeen;

  for (int pages = 1;; ++pages) {
    auto [data, err] = request("GET", kPath, params, "");
    if (err) return platform::Fail(fmt::format("get on '{}': {}", kPath, err->message));

    auto page = DecodeDevices(data);
    if (!page)
      return platform::Fail(
          fmt::format("error decoding response from '{}': {}", kPath, page.error().message));
    // The answer's text goes before its devices are used: only the devices
    // the caller keeps stay in memory.
    std::string().swap(data);
    onPage(page->Items);
    if (page->NextAnchor.empty()) return {};
    // The page that repeats an anchor decoded fine, so its devices are kept.
    if (!anchorsSeen.insert(page->NextAnchor).second)
      return platform::Fail(
          fmt::format("get on '{}': repeated anchor '{}'", kPath, page->NextAnchor));
    if (pages == kMaxPages)
      return platform::Fail(fmt::format("get on '{}': more than {} pages", kPath, kMaxPages));
    params["anchor"] = {std::move(page->NextAnchor)};
  }
}

}  // namespace withsecure
