#pragma once

// The WithSecure API: client-credentials token endpoint, organization and
// device listings with anchor paging, every listing guarded by a bearer token.

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/reply.h"
#include "sim/withsecure/inventory.h"

namespace sim {

struct WithSecureConfig {
  std::string clientId;
  std::string secret;
  std::uint64_t seed = 1;
  bool repeatAnchor = false;  // a page reached by an anchor hands the same anchor back
  std::int64_t tokenLifetimeSeconds = 1800;  // a token's expires_in, after which it is refused
};

class WithSecure {
 public:
  // The inventory may change between requests, but never its devices' number
  // and order.
  WithSecure(WithSecureConfig config, const Inventory& inventory);

  static bool Serves(std::string_view path);
  Reply Handle(const Call& call);
  // Every bearer token handed out, for tests that look for them in the job's output.
  const std::set<std::string, std::less<>>& tokens() const { return tokens_; }

 private:
  struct Cursor {
    std::string organizationId;  // empty with allOrganizations
    bool allOrganizations = false;
    bool organizations = false;  // a cursor of the organization listing
    std::size_t offset = 0;
  };

  Reply Token(const Call& call);
  Reply List(const Call& call, bool organizations);
  bool Authorized(const Call& call) const;
  std::string AnchorFor(const Cursor& cursor);

  WithSecureConfig config_;
  const Inventory& inventory_;
  // Positions in inventory_.devices, listed or not.
  std::map<std::string, std::vector<std::size_t>, std::less<>> devicesByOrganization_;
  std::set<std::string, std::less<>> tokens_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> tokenEnds_;
  std::map<std::string, Cursor, std::less<>> anchors_;
  std::uint64_t issued_ = 0;
};

// The id WithSecure gives every answer in X-Transaction, errors included, and
// asks clients to quote to its support: here a UUID made from the seed and the
// request's number, so that a run's ids repeat from one run to the next.
std::string TransactionId(std::uint64_t seed, std::uint64_t request);

}  // namespace sim
