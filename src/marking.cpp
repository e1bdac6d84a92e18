/*
 * Compares the devices and licence keys gathered while listing with the records Salesforce holds,
 * then writes the differences back. Add fills a Listed during the listing; MarkVanished afterwards
 * reads the licences, reads the assets linked to them, decides everything in memory and writes in
 * three passes: quantities to 0, missing marks, cleared marks. Every pass goes through the same
 * executor with its own MarkingTally, and a failed session renewal stops the passes after it. The
 * organisation numbers in the stored records index one `names` vector, which has to keep its order
 * to the end.
 */
#include "marking.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/log.h"
#include "platform/timestamp.h"
#include "salesforce/unchanged.h"
#include "salesforce/vanished.h"

namespace orvansync {

namespace log = platform::log;

namespace {

// Two identifiers with the same hash count as the same device. std::hash promises equal results
// only within one execution, so the values must not be kept from one run to the next.
std::uint64_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Logs the failures of the marking's reads and writes; counts what went
// through, per organisation, in `done`.
class MarkingTally : public salesforce::Outcomes {
 public:
  // `onSuccess` may be empty, `nameOf` may not: Failed calls it unchecked, and calling an empty
  // std::function throws.
  MarkingTally(std::function<std::string(std::size_t)> nameOf,
               std::function<void(std::size_t)> onSuccess)
      : nameOf_(std::move(nameOf)), onSuccess_(std::move(onSuccess)) {}

  void Succeeded(std::size_t i) override {
    // The two reading passes give nullptr here, as they have nothing to count.
    if (onSuccess_) onSuccess_(i);
  }
  void Failed(std::size_t i, std::string message) override {
    log::Errorf("Error marking what withsecure no longer lists for {}:\n{}", nameOf_(i), message);
  }
  void GroupFailed(std::int64_t records, std::string cause) override {
    log::Errorf("Error marking what withsecure no longer lists ({} records):\n{}", records, cause);
  }
  void Unwritten(std::int64_t) override {}
  void NotAttempted(std::int64_t) override {}

 private:
  std::function<std::string(std::size_t)> nameOf_;
  std::function<void(std::size_t)> onSuccess_;
};

// The run's start at whole seconds, in UTC: when the devices were last seen
// missing.
platform::Timestamp sinceOf(const platform::Instant& start) {
  platform::Timestamp since;
  since.seconds = std::chrono::floor<std::chrono::seconds>(start.wall.time_since_epoch()).count();
  return since;
}

}  // namespace

void Listed::Add(const std::string& organization, bool whole, const Inventory& inventory) {
  // The entry starts as true only when the name is new, so one partial listing is enough to make
  // the organisation partial for good: whole, partial, whole ends as false.
  bool& listedWhole = whole_.try_emplace(organization, true).first->second;
  listedWhole = listedWhole && whole;
  // Keys and devices are kept from partial listings too, since a licence or device seen anywhere
  // in the run is in use.
  for (const auto& [key, licence] : inventory.licences) licenceKeys_.insert(key);
  for (const salesforce::Asset& asset : inventory.assets)
    devices_.push_back(hashOf(asset.ExternalID));
  // The new hashes sit unsorted at the end, and binary_search needs a sorted range, so the next
  // lookup has to sort again.
  sorted_ = false;
}

std::vector<std::string> Listed::organizations(bool whole) const {
  std::vector<std::string> names;
  for (const auto& [name, listedWhole] : whole_) {
    if (listedWhole == whole) names.push_back(name);
  }
  return names;
}

std::vector<std::string> Listed::WholeOrganizations() const { return organizations(true); }

std::vector<std::string> Listed::PartialOrganizations() const { return organizations(false); }

bool Listed::DeviceListed(const std::string& externalID) const {
  // Sorting waits for the first lookup after an Add, so a series of Adds costs one sort. This
  // changes the members inside a const method: lookups from several threads would need a lock or
  // an earlier sort.
  if (!sorted_) {
    std::sort(devices_.begin(), devices_.end());
    sorted_ = true;
  }
  return std::binary_search(devices_.begin(), devices_.end(), hashOf(externalID));
}

void MarkVanished(const Services& services, const Listed& listed, const platform::Instant& start,
                  bool dryRun, RunCounts& counts) {
  const std::vector<std::string> names = listed.WholeOrganizations();
  // With no organisation listed whole there is nothing to compare, so no query is sent.
  if (names.empty()) return;
  salesforce::Executor& records = services.records;
  // Runs one set of reads or writes to its end. The result tells only whether the session can
  // still be used: a record that failed is logged by the tally and does not stop the passes that
  // follow.
  const auto runs = [&](salesforce::RecordSet& set, std::function<std::string(std::size_t)> nameOf,
                        std::function<void(std::size_t)> onSuccess) {
    MarkingTally tally(std::move(nameOf), std::move(onSuccess));
    records.Run(set, tally);
    return !services.salesforce.RenewalFailure();
  };

  // Their licences, then the assets linked to those.
  std::vector<salesforce::StoredLicence> stored;
  salesforce::EveryMatch licences = salesforce::OrganizationLicences(names, stored);
  if (!runs(
          licences, [&names](std::size_t i) { return fmt::format("'{}'", names[i]); }, nullptr))
    return;
  std::vector<salesforce::StoredAsset> linked;
  // Built from `stored`, so the licence pass must have run first.
  salesforce::EveryMatch assets = salesforce::LinkedAssets(stored, names, linked);
  const auto licenceName = [&](std::size_t i) {
    return fmt::format("licence '{}' of '{}'", stored[i].key, names[stored[i].organization]);
  };
  if (!runs(assets, licenceName, nullptr)) return;

  // What each organisation would mark, set to 0 and clear; an organisation
  // whose records could not all be read is left alone.
  std::vector<bool> readWhole(names.size(), true);
  // The first read is indexed by organisation, the second by licence. One licence whose assets
  // could not be read rules out its whole organisation. This has to come before `stored` is
  // filtered, as the indexes of `assets` are positions in the unfiltered vector.
  for (std::size_t o = 0; o < names.size(); ++o) readWhole[o] = licences.Read(o);
  for (std::size_t l = 0; l < stored.size(); ++l) {
    if (!assets.Read(l)) readWhole[stored[l].organization] = false;
  }
  // The devices of an organisation not listed whole may use any
  // subscription, a shared one too: no device left unlisted can be taken for
  // vanished, nor any licence for unused. Listed ones are cleared still.
  const std::vector<std::string> partial = listed.PartialOrganizations();
  if (!partial.empty()) {
    log::Warnf(
        "Nothing marked as missing from withsecure and no licence set to 0 in this run: the "
        "devices of '{}' were not all listed",
        fmt::join(partial, "', '"));
  }
  std::vector<std::int64_t> inSalesforce(names.size(), 0);
  std::vector<std::int64_t> toMark(names.size(), 0);
  std::vector<salesforce::StoredAsset> missing;
  std::vector<salesforce::StoredAsset> back;
  // An asset listed and unmarked, or unlisted and already marked, needs no write; leaving the
  // latter out keeps this run's time from replacing its earlier mark. With a partial organisation
  // in the run `toMark` stays at 0, so the guard below cannot trip either.
  for (const salesforce::StoredAsset& asset : linked) {
    ++inSalesforce[asset.organization];
    const bool listedNow = listed.DeviceListed(asset.externalID);
    if (!listedNow && !asset.missing && partial.empty()) {
      ++toMark[asset.organization];
      missing.push_back(asset);
    } else if (listedNow && asset.missing) {
      back.push_back(asset);
    }
  }
  std::vector<bool> guarded(names.size(), false);
  for (std::size_t o = 0; o < names.size(); ++o) {
    if (!readWhole[o]) continue;
    // Both conditions must hold. 11 of 20 is guarded (11 > 10 and 22 > 20), 11 of 22 is not (22 >
    // 22 is false), and 10 of 10 is not, so small organisations can still have everything marked.
    if (toMark[o] > kMarkingGuard && toMark[o] * 2 > inSalesforce[o]) {
      guarded[o] = true;
      log::Warnf(
          "Mark vanished: would mark {} of {} assets of '{}' as missing; a listing this short is "
          "more likely a fault: nothing marked",
          toMark[o], inSalesforce[o], names[o]);
    }
  }
  std::erase_if(missing, [&](const salesforce::StoredAsset& asset) {
    return !readWhole[asset.organization] || guarded[asset.organization];
  });
  // The guard does not hold back clearing: a short listing casts doubt on absent devices, not on
  // those it contains.
  std::erase_if(
      back, [&](const salesforce::StoredAsset& asset) { return !readWhole[asset.organization]; });
  // Leaves only the licences to set to 0; those already at 0 are dropped to spare a write.
  // Positions in `stored` shift here, so indexes taken earlier no longer apply.
  std::erase_if(stored, [&](const salesforce::StoredLicence& licence) {
    const std::size_t o = licence.organization;
    return !partial.empty() || !readWhole[o] || guarded[o] || listed.LicenceInUse(licence.key) ||
           salesforce::SameNumber(licence.quantite, 0);
  });

  // The success callback reads stored[i] for update i, so the updates must match `stored` one for
  // one and in order, and `stored` must not change until the pass is over.
  salesforce::FieldUpdates zeroing = salesforce::ZeroedLicences(stored, names);
  // The returned function keeps a reference to the updates, so they must outlive the pass that
  // uses it.
  const auto labelOf = [](const salesforce::FieldUpdates& updates) {
    return [&updates](std::size_t i) { return updates.at(i).label; };
  };
  const bool stillOpen = runs(zeroing, labelOf(zeroing), [&](std::size_t i) {
    // Counted whether or not this is a dry run; only the log line depends on `dryRun`.
    ++counts.licencesZeroed;
    if (!dryRun) {
      log::Infof("Licence '{}' of '{}' no longer has a device: quantity set to 0", stored[i].key,
                 names[stored[i].organization]);
    }
  });
  if (!stillOpen) return;

  std::vector<std::int64_t> marked(names.size(), 0);
  std::vector<std::int64_t> cleared(names.size(), 0);
  const platform::Timestamp since = sinceOf(start);
  salesforce::FieldUpdates marking = salesforce::MarkedAssets(missing, true, since);
  if (!runs(marking, labelOf(marking), [&](std::size_t i) {
        ++marked[marking.at(i).organization];
        ++counts.assetsMarkedMissing;
      }))
    return;
  salesforce::FieldUpdates clearing = salesforce::MarkedAssets(back, false, since);
  // The result is ignored because only the summary follows, and that needs no session.
  runs(clearing, labelOf(clearing), [&](std::size_t i) {
    ++cleared[clearing.at(i).organization];
    ++counts.assetsCleared;
  });
  // An organisation that was not read whole gets no line, while a guarded one still gets its line,
  // with 0 marked.
  for (std::size_t o = 0; o < names.size(); ++o) {
    if (!readWhole[o]) continue;
    if (dryRun) {
      log::Infof(
          "Dry run: {} assets of '{}' would be marked as missing from withsecure, {} no "
          "longer missing",
          marked[o], names[o], cleared[o]);
    } else {
      log::Infof("{} assets of '{}' marked as missing from withsecure, {} no longer missing",
                 marked[o], names[o], cleared[o]);
    }
  }
}

}  // namespace orvansync
