#pragma once

// The marking of what WithSecure no longer lists, once every organisation is
// done: per organisation listed whole, its licences in Salesforce that no
// device uses any more go to a quantity of 0, its assets whose device the run
// did not list get "Missing_Since__c", and those listed again lose it.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "run_result.h"
#include "sync.h"

namespace orvansync {

// What the run keeps, while it lists, for the marking at its end.
class Listed {
 public:
  // An organisation's listing, whole or not, with the licence keys it gave
  // and its devices' external identifiers.
  void Add(const std::string& organization, bool whole, const Inventory& inventory);

  // The names of the organisations every listing of which was whole.
  std::vector<std::string> WholeOrganizations() const;
  // The names of the others.
  std::vector<std::string> PartialOrganizations() const;
  // Whether a device of the run, of any organisation, uses the subscription.
  bool LicenceInUse(const std::string& key) const { return licenceKeys_.contains(key); }
  bool DeviceListed(const std::string& externalID) const;

 private:
  std::vector<std::string> organizations(bool whole) const;

  // Each organisation's name, and whether every listing of it was whole.
  std::map<std::string, bool> whole_;
  std::set<std::string> licenceKeys_;
  // The devices of the run, as hashes, sorted once the listing is done: eight
  // bytes a device, where the texts would take ten times that.
  mutable std::vector<std::uint64_t> devices_;
  mutable bool sorted_ = true;
};

// More than this many assets to mark, and more than half of the
// organisation's, is taken for a listing cut short: nothing is marked.
inline constexpr std::int64_t kMarkingGuard = 10;

void MarkVanished(const Services& services, const Listed& listed, const platform::Instant& start,
                  bool dryRun, RunCounts& counts);

}  // namespace orvansync
