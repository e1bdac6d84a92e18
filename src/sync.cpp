/*
 * Runs one synchronisation: devices listed from WithSecure become licences and assets, these are
 * written to Salesforce, and the totals end in a Teams report or, in a dry run, on standard
 * output. RunSync takes the organisations one after another; for each, syncOrganization gathers
 * the device pages in an Inventory, writes the licences, links the assets to them and then writes
 * the assets. Tally turns the outcome of each write into log lines and counters. RunState carries
 * what only makes sense across organisations, so the duplicate count, the marking and the report
 * wait until the loop is over.
 */
#include "sync.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "marking.h"
#include "notifs/plain.h"
#include "platform/log.h"

namespace orvansync {

namespace log = platform::log;

// Groups devices by subscription key, one licence per key, with the number of devices as its
// quantity. Devices with keys A, B, A give A a quantity of 2 and B a quantity of 1. The map may
// already hold earlier pages, whose quantities keep growing.
void AddLicences(std::map<std::string, salesforce::Licence>& licences,
                 const std::vector<withsecure::Device>& devices) {
  for (const withsecure::Device& device : devices) {
    auto [entry, inserted] = licences.try_emplace(device.Subscription.Key);
    if (!inserted) {
      ++entry->second.Quantite;
      continue;
    }
    // Only the first device of a key sets the names; later ones just raise the quantity.
    entry->second.ExternalID = device.Subscription.Key;
    entry->second.OrganizationName = device.Company.Name;
    entry->second.Quantite = 1;
    entry->second.Produit = device.Subscription.Name;
  }
}

std::map<std::string, salesforce::Licence> extractLicences(
    const std::vector<withsecure::Device>& devices) {
  std::map<std::string, salesforce::Licence> licences;
  AddLicences(licences, devices);
  return licences;
}

// Copies the device's own values; the Licence field stays unset here, since its value is known
// only when Inventory::LinkLicences runs.
salesforce::Asset AssetOf(const withsecure::Device& device) {
  salesforce::Asset asset;
  asset.ExternalID = device.ID;
  asset.Type = device.Type;
  asset.Hostname = device.Name;
  asset.Model = device.ComputerModel;
  asset.SerialNumber = device.SerialNumber;
  asset.IPAddress = device.IPAddresses;
  asset.PublicAddress = device.PublicIPAddress;
  asset.MACAddress = device.MacAddresses;
  asset.LastUser = device.LastUser;
  asset.ProtectionStatus = device.ProtectionStatus;
  // "Windows" and "11" give "Windows 11"; the space is added even when a part is empty.
  asset.OS = device.Os.Name + " " + device.Os.Version;
  asset.Version = device.ClientVersion;
  asset.LastContactDate = device.StatusUpdateTimestamp;
  asset.RegistrationDate = device.RegistrationTimestamp;
  return asset;
}

namespace {

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

// Logs and counts what became of the records of one kind: a line per failed
// record, named by `nameOf`, and a line per request that failed as a whole.
class Tally : public salesforce::Outcomes {
 public:
  // The four counters are references into the run's result and state, so they add up across
  // organisations and must outlive the tally. `nameOf` is called only for a failed record.
  Tally(const char* kind, const char* plural, std::function<std::string_view(std::size_t)> nameOf,
        std::int64_t& succeeded, std::int64_t& errors, std::int64_t& unwritten,
        std::int64_t& notAttempted)
      : kind_(kind),
        plural_(plural),
        nameOf_(std::move(nameOf)),
        succeeded_(succeeded),
        errors_(errors),
        unwritten_(unwritten),
        notAttempted_(notAttempted) {}

  void Succeeded(std::size_t) override { ++succeeded_; }
  void Failed(std::size_t i, std::string message) override {
    log::Errorf("Error pushing {} '{}' to salesforce:\n{}", kind_, nameOf_(i), message);
    ++errors_;
  }
  // One line stands for the whole request, but every record in it counts as an error: a failed
  // request of 200 records adds 200.
  void GroupFailed(std::int64_t records, std::string cause) override {
    log::Errorf("Error pushing {} {} to salesforce:\n{}", records, plural_, cause);
    errors_ += records;
  }
  // Errors without a line: one line at the end of the run counts them all.
  void Unwritten(std::int64_t records) override {
    errors_ += records;
    unwritten_ += records;
  }
  // Kept apart from successes and errors, so these records appear in neither.
  void NotAttempted(std::int64_t records) override { notAttempted_ += records; }

 private:
  const char* kind_;
  const char* plural_;
  std::function<std::string_view(std::size_t)> nameOf_;
  std::int64_t& succeeded_;
  std::int64_t& errors_;
  std::int64_t& unwritten_;
  std::int64_t& notAttempted_;
};

// Counts of what was left unwritten once the daily API limit was reached.
struct Unwritten {
  std::int64_t licences = 0;
  std::int64_t assets = 0;
};

// What the run keeps across its organisations besides the report.
struct RunState {
  Unwritten unwritten;
  // Every device's serial number, as a hash: serial numbers held by several
  // devices are counted once the run has listed them all.
  std::vector<std::uint64_t> serials;
  // Filled only when vanished records are to be marked; MarkVanished reads it after the last
  // organisation.
  Listed listed;
};

// Handles one organisation from listing to writing. A failed listing drops the pages already
// received and writes nothing for it, but the run goes on with the next organisation.
void syncOrganization(const Services& services, const RunSettings& settings,
                      const withsecure::Organization& organization, RunResult& result,
                      RunState& state) {
  notifs::Report& report = result.report;
  RunCounts& counts = result.counts;
  Unwritten& unwritten = state.unwritten;
  Inventory inventory;
  const platform::Status listed = services.withsecure.ForEachDevicePage(
      organization.ID,
      [&inventory](std::vector<withsecure::Device>& page) { inventory.Add(page); });
  // Stands before the early return so that a failed listing is recorded too, as false, along with
  // whatever pages had arrived.
  if (settings.markVanished) state.listed.Add(organization.Name, listed.has_value(), inventory);
  if (!listed) {
    log::Errorf("Error getting devices from withsecure organizations '{}':\n{}", organization.Name,
                listed.error().message);
    LogWithSecureTransaction(services.withsecure);
    ++result.counts.organizationsFailed;
    return;
  }
  for (const salesforce::Asset& asset : inventory.assets) {
    if (asset.SerialNumber.empty()) {
      ++counts.devicesWithoutSerial;
    } else {
      // Later steps only compare serial numbers for equality, so a fixed-size hash is kept instead
      // of the text.
      state.serials.push_back(std::hash<std::string_view>{}(asset.SerialNumber));
    }
  }
  // Reached only after a complete listing: a failed organisation adds nothing to the totals.
  report.AssetsTotal += count(inventory.assets.size());
  report.LicenceTotal += count(inventory.licences.size());

  // Any order of the licences is correct; the table's is kept.
  std::vector<salesforce::Licence*> licences;
  licences.reserve(inventory.licences.size());
  // Pointers, not copies: what the licence run stores in a record lands in the inventory, where
  // LinkLicences reads it.
  for (auto& [key, licence] : inventory.licences) licences.push_back(&licence);
  salesforce::LicenceSet licenceSet(std::move(licences), settings.records);
  // The index is the set's own numbering, so the name is looked up through the set rather than in
  // the inventory.
  Tally licenceTally(
      "licence", "licences",
      [&licenceSet](std::size_t i) -> std::string_view { return licenceSet.at(i).ExternalID; },
      report.LicenceSuccess, report.LicenceErrors, unwritten.licences, result.counts.notAttempted);
  services.records.Run(licenceSet, licenceTally);

  // Must follow the licence run and precede the asset run: it copies each licence's ID as it
  // stands now into the assets about to be written.
  inventory.LinkLicences();
  salesforce::AssetSet assetSet(inventory.assets, settings.records);
  Tally assetTally(
      "asset", "assets",
      [&assetSet](std::size_t i) -> std::string_view { return assetSet.at(i).Hostname; },
      report.AssetsSuccess, report.AssetsErrors, unwritten.assets, result.counts.notAttempted);
  services.records.Run(assetSet, assetTally);
  counts.licencesUnchanged += licenceSet.Unchanged();
  counts.assetsUnchanged += assetSet.Unchanged();
  counts.devicesWithoutAteraMatch += assetSet.WithoutAteraMatch();
  if (settings.records.skipUnchanged) {
    log::Infof("{} of {} assets and {} of {} licences unchanged in salesforce for {}",
               assetSet.Unchanged(), inventory.assets.size(), licenceSet.Unchanged(),
               inventory.licences.size(), organization.Name);
  }

  log::Debugf("{} assets | {} licences pushed into salesforce for {}", inventory.assets.size(),
              inventory.licences.size(), organization.Name);
}

// At the end of a run whose requests the daily API limit stopped, what was
// left unwritten; at debug level, the API usage Salesforce last reported.
void logAPILimit(const salesforce::Executor& records, const Unwritten& unwritten) {
  const std::optional<salesforce::APILimit> limit = records.Limit();
  if (!limit) return;
  // Reaching the limit is an error line; the usage below is logged whether or not it was reached.
  if (limit->reached) {
    log::Errorf(
        "Salesforce's daily API request limit of the organisation was reached: {} licences and "
        "{} assets were not written",
        unwritten.licences, unwritten.assets);
  }
  if (const std::string usage = salesforce::APIUsage(limit->limitInfo); !usage.empty())
    log::Debugf("Salesforce API usage at the end of the run: {}", usage);
}

// Serial numbers that several devices hold, counted once each.
std::int64_t sharedSerials(std::vector<std::uint64_t>& serials) {
  // Sorting, done in the caller's vector, puts equal hashes side by side so that one pass can
  // count them.
  std::sort(serials.begin(), serials.end());
  std::int64_t shared = 0;
  for (std::size_t i = 1; i < serials.size(); ++i) {
    // Counts a group at its second element only. Sorted 5, 7, 7, 7, 9, 9 gives 2: index 2 counts
    // for the 7s, index 3 does not because the two before it are already equal, and index 5 counts
    // for the 9s. The test i < 2 keeps index 1 from reading before the start.
    if (serials[i] == serials[i - 1] && (i < 2 || serials[i - 1] != serials[i - 2])) ++shared;
  }
  return shared;
}

// The counts the modes in use add to the report, in their order, then where
// WithSecure and the org disagree.
std::vector<notifs::ReportCount> extraCounts(const RunSettings& settings, const RunCounts& counts) {
  std::vector<notifs::ReportCount> extra;
  const bool skipUnchanged = settings.records.skipUnchanged;
  // With neither mode on, the report gets no extra counts at all, not even the three general ones
  // below.
  if (!skipUnchanged && !settings.markVanished) return extra;
  if (skipUnchanged) {
    extra.push_back({"Assets inchangés", counts.assetsUnchanged});
    extra.push_back({"Licences inchangées", counts.licencesUnchanged});
  }
  if (settings.markVanished) {
    extra.push_back({"Assets absents de WithSecure", counts.assetsMarkedMissing});
    extra.push_back({"Licences sans appareil", counts.licencesZeroed});
  }
  // Added once for either mode: one mode gives five counts, both give seven.
  extra.push_back({"Assets sans numéro de série", counts.devicesWithoutSerial});
  extra.push_back({"Assets sans asset Atera", counts.devicesWithoutAteraMatch});
  extra.push_back({"Numéros de série en double", counts.sharedSerials});
  return extra;
}

}  // namespace

// May be called once per page. `assets` and `assetLicences_` grow in step, so entry i of one
// belongs to entry i of the other; nothing may reorder or shorten `assets` before LinkLicences.
void Inventory::Add(const std::vector<withsecure::Device>& page) {
  // Comes first because the lookup below throws when a key is not yet in the map.
  AddLicences(licences, page);
  for (const withsecure::Device& device : page) {
    assets.push_back(AssetOf(device));
    // Map elements do not move when later pages insert more, so the pointer stays valid. A copy of
    // the inventory would still point into the original's licences.
    assetLicences_.push_back(&licences.at(device.Subscription.Key));
  }
}

// Call once, after the last Add and the licence run: the pointers are dropped at the end, and a
// second call with assets present would index an empty vector.
void Inventory::LinkLicences() {
  for (std::size_t i = 0; i < assets.size(); ++i) assets[i].Licence = assetLicences_[i]->ID;
  assetLicences_ = {};
}

void LogWithSecureTransaction(const withsecure::Client& client) {
  if (const std::string& id = client.LastTransaction(); !id.empty())
    log::Debugf("WithSecure X-Transaction of the failed request: {}", id);
}

// EndAt and the counts are filled in later by RunSync.
notifs::Report NewReport(const platform::Instant& start) {
  notifs::Report report;
  report.AppName = "orvansync";
  report.BeginAt = start;
  return report;
}

// Fills `result` in place, so the counts gathered so far survive an early return. `fatal` is set
// when the organisations cannot be listed, the Salesforce session cannot be renewed or sending the
// report returns an error; in the first two cases no report goes out.
void RunSync(const Services& services, const platform::Instant& start, const RunSettings& settings,
             RunResult& result) {
  notifs::Report& finalReport = result.report;
  auto [organizations, listingError] = services.withsecure.GetOrganizations();
  if (listingError) {
    LogWithSecureTransaction(services.withsecure);
    result.fatal =
        fmt::format("Error getting organizations from withsecure:\n{}", listingError->message);
    return;
  }
  result.counts.organizationsListed = count(organizations.size());
  RunState state;
  for (const withsecure::Organization& organization : organizations) {
    syncOrganization(services, settings, organization, result, state);
    // The Salesforce session ended and no new one could be opened.
    if (const auto& failure = services.salesforce.RenewalFailure()) {
      result.fatal = failure->message;
      return;
    }
  }
  // Counted over the whole run, so a serial number held in two organisations is found as well.
  result.counts.sharedSerials = sharedSerials(state.serials);
  if (settings.markVanished) {
    // Waits for the loop to end, since a device may be called vanished only against the listings
    // of all organisations.
    MarkVanished(services, state.listed, start, settings.dryRun, result.counts);
    if (const auto& failure = services.salesforce.RenewalFailure()) {
      result.fatal = failure->message;
      return;
    }
  }
  logAPILimit(services.records, state.unwritten);
  // Built after the marking, which receives the same counts by reference.
  finalReport.extraCounts = extraCounts(settings, result.counts);

  // Taken before the report is sent, so the reported duration leaves out the delivery.
  finalReport.EndAt = platform::Now();
  if (settings.dryRun) {
    const std::string text = notifs::FormatReportText(finalReport);
    // A dry run prints the report instead of posting it and leaves `delivered` untouched.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    log::Infof("{} ended in {}", "orvansync",
               platform::RunTime(finalReport.BeginAt, finalReport.EndAt));
    return;
  }
  // Three outcomes: an error is fatal, false is logged below without being fatal, and true marks
  // the report as delivered.
  const platform::Result<bool> sent = notifs::SendTeamsReport(services.teams, finalReport);
  if (!sent) {
    result.fatal = sent.error().message;
    return;
  }
  result.delivered = *sent;
  if (result.delivered) {
    log::Infof("{} ended in {}", "orvansync",
               platform::RunTime(finalReport.BeginAt, finalReport.EndAt));
  } else {
    log::Errorf("Error sending report to teams");
  }
}

}  // namespace orvansync
