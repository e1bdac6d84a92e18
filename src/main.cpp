#include "main.h"

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "init.h"
#include "notifs/main.h"
#include "notifs/plain.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "salesforce/batch.h"
#include "salesforce/vars.h"
#include "withsecure/withsecure.h"

namespace orvansync {

namespace log = platform::log;

std::map<std::string, salesforce::Licence> extractLicences(
    const std::vector<withsecure::Device>& devices) {
  std::map<std::string, salesforce::Licence> licences;
  for (const withsecure::Device& device : devices) {
    auto [entry, inserted] = licences.try_emplace(device.Subscription.Key);
    if (!inserted) {
      ++entry->second.Quantite;
      continue;
    }
    entry->second.ExternalID = device.Subscription.Key;
    entry->second.OrganizationName = device.Company.Name;
    entry->second.Quantite = 1;
    entry->second.Produit = device.Subscription.Name;
  }
  return licences;
}

platform::Partial<std::vector<salesforce::Asset>> extractAssets(
    const std::vector<withsecure::Device>& devices,
    const std::map<std::string, salesforce::Licence>& licences) {
  std::vector<salesforce::Asset> assets;
  assets.reserve(devices.size());
  for (const withsecure::Device& device : devices) {
    const auto licence = licences.find(device.Subscription.Key);
    if (licence == licences.end()) {
      return {std::move(assets),
              platform::Error{fmt::format("licence '{}' not found for device '{}'",
                                          device.Subscription.Key, device.ID)}};
    }
    salesforce::Asset asset;
    asset.ExternalID = device.ID;
    asset.Licence = licence->second.ID;
    asset.Type = device.Type;
    asset.Hostname = device.Name;
    asset.Model = device.ComputerModel;
    asset.SerialNumber = device.SerialNumber;
    asset.IPAddress = device.IPAddresses;
    asset.PublicAddress = device.PublicIPAddress;
    asset.MACAddress = device.MacAddresses;
    asset.LastUser = device.LastUser;
    asset.ProtectionStatus = device.ProtectionStatus;
    asset.OS = device.Os.Name + " " + device.Os.Version;
    asset.Version = device.ClientVersion;
    asset.LastContactDate = device.StatusUpdateTimestamp;
    asset.RegistrationDate = device.RegistrationTimestamp;
    assets.push_back(std::move(asset));
  }
  return {std::move(assets), std::nullopt};
}

namespace {

// A dry run's licence push: the lookup and no write. The licence takes the
// identifier of the record it would update, or a stand-in for the one it would
// create, so that its assets go on as they would in a real run.
platform::Status lookupLicence(salesforce::Licence& licence) {
  auto lookup = salesforce::Lookup(licence);
  if (!lookup) return platform::Fail(lookup.error());
  if (const crmkit::SObject* existing = lookup->Existing()) {
    log::Infof("Dry run: would update licence '{}'", licence.ExternalID);
    licence.ID = existing->ID();
  } else {
    log::Infof("Dry run: would create licence '{}'", licence.ExternalID);
    licence.ID = salesforce::kDryRunNewLicenceID;
  }
  return {};
}

// A dry run's asset push: the checks and the Atera lookup, no upsert.
platform::Status lookupAsset(salesforce::Asset& asset) {
  if (platform::Status looked = salesforce::Lookup(asset); !looked) return looked;
  log::Infof("Dry run: would upsert asset '{}' (device {})", asset.Hostname, asset.ExternalID);
  return {};
}

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

// Logs what a batched step did and returns the errors to count.
std::int64_t logOutcome(const salesforce::StepOutcome& outcome, const char* kind,
                        const char* plural) {
  for (const salesforce::RecordFailure& failure : outcome.failures)
    log::Errorf("Error pushing {} '{}' to salesforce:\n{}", kind, failure.name, failure.message);
  for (const salesforce::GroupFailure& group : outcome.groupFailures)
    log::Errorf("Error pushing {} {} to salesforce:\n{}", group.count, plural, group.cause);
  return outcome.errors();
}

// Counts of what batch mode left unwritten once the daily API limit was reached.
struct Unwritten {
  std::int64_t licences = 0;
  std::int64_t assets = 0;
};

void pushLicencesOneByOne(std::map<std::string, salesforce::Licence>& sfLicences,
                          notifs::Report& report, bool dryRun) {
  // A push fills the licence's ID only once it succeeds, so a failed one
  // leaves the entry as it was.
  for (auto& [key, licence] : sfLicences) {
    if (const platform::Status status = dryRun ? lookupLicence(licence) : salesforce::Push(licence);
        !status) {
      log::Errorf("Error pushing licence '{}' to salesforce:\n{}", key, status.error().message);
      ++report.LicenceErrors;
      continue;
    }
    ++report.LicenceSuccess;
  }
}

void pushAssetsOneByOne(std::vector<salesforce::Asset>& sfAssets, notifs::Report& report,
                        bool dryRun) {
  for (salesforce::Asset& asset : sfAssets) {
    if (const platform::Status pushed = dryRun ? lookupAsset(asset) : salesforce::Push(asset);
        !pushed) {
      log::Errorf("Error pushing asset '{}' to salesforce:\n{}", asset.Hostname,
                  pushed.error().message);
      ++report.AssetsErrors;
      continue;
    }
    ++report.AssetsSuccess;
  }
}

// `batch` is null in the mode of one request per record. With `dryRun`, every
// push stops after its reads: the counters move as they would, and nothing is
// written.
void syncOrganization(const withsecure::Organization& organization, notifs::Report& report,
                      salesforce::Batch* batch, bool dryRun, Unwritten& unwritten) {
  auto [devices, listing_error] = withsecure::GetDevices(organization.ID);
  if (listing_error) {
    log::Errorf("Error getting devices from withsecure organizations '{}':\n{}", organization.Name,
                listing_error->message);
    return;
  }
  report.AssetsTotal += count(devices.size());

  auto sfLicences = extractLicences(devices);
  report.LicenceTotal += count(sfLicences.size());

  if (batch == nullptr) {
    pushLicencesOneByOne(sfLicences, report, dryRun);
  } else {
    const salesforce::StepOutcome outcome = salesforce::PushLicences(*batch, sfLicences);
    report.LicenceSuccess += outcome.succeeded;
    report.LicenceErrors += logOutcome(outcome, "licence", "licences");
    unwritten.licences += outcome.unwritten;
  }

  auto [sfAssets, extract_error] = extractAssets(devices, sfLicences);
  if (extract_error) {
    log::Errorf("Error extracting assets from withsecure '{}':\n{}", organization.Name,
                extract_error->message);
    report.AssetsErrors += count(devices.size());
    return;
  }
  // The assets carry everything the pushes need: an organisation's devices
  // are let go before they run, and their pages go back to the system, so
  // that the listing stays the run's high-water mark in either mode.
  devices = {};
  malloc_trim(0);

  if (batch == nullptr) {
    pushAssetsOneByOne(sfAssets, report, dryRun);
  } else {
    const salesforce::StepOutcome outcome = salesforce::PushAssets(*batch, sfAssets);
    report.AssetsSuccess += outcome.succeeded;
    report.AssetsErrors += logOutcome(outcome, "asset", "assets");
    unwritten.assets += outcome.unwritten;
  }

  log::Debugf("{} assets | {} licences pushed into salesforce for {}", sfAssets.size(),
              sfLicences.size(), organization.Name);
}

}  // namespace

notifs::Report newReport() {
  notifs::Report report;
  report.AppName = "orvansync";
  report.BeginAt = start;
  return report;
}

void main() {
  RunOptions options;
  options.SalesforceBatchSize = batchSizeFromEnv();
  notifs::Report finalReport = newReport();
  main(finalReport, options);
}

bool main(notifs::Report& finalReport, const RunOptions& options) {
  auto [organizations, listing_error] = withsecure::GetOrganizations();
  if (listing_error) {
    log::Fatalf("Error getting organizations from withsecure:\n{}", listing_error->message);
  }
  std::optional<salesforce::Batch> batch;
  if (options.SalesforceBatchSize > 1) {
    batch.emplace();
    batch->client = salesforce::client.get();
    batch->size = options.SalesforceBatchSize;
    batch->dryRun = options.DryRun;
  }
  Unwritten unwritten;
  for (const withsecure::Organization& organization : organizations) {
    syncOrganization(organization, finalReport, batch ? &*batch : nullptr, options.DryRun,
                     unwritten);
  }
  if (batch) {
    if (batch->limitReached) {
      log::Errorf(
          "Salesforce's daily API request limit of the organisation was reached: {} licences and "
          "{} assets were not written",
          unwritten.licences, unwritten.assets);
    }
    if (const std::string usage = salesforce::ApiUsage(batch->limitInfo); !usage.empty())
      log::Debugf("Salesforce API usage at the end of the run: {}", usage);
  }

  finalReport.EndAt = platform::Now();
  if (options.DryRun) {
    const std::string text = notifs::formatReportText(finalReport);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    log::Infof("{} ended in {}", "orvansync",
               platform::RunTime(finalReport.BeginAt, finalReport.EndAt));
    return false;
  }
  const bool delivered = notifs::SendTeamsReport(finalReport);
  if (delivered) {
    log::Infof("{} ended in {}", "orvansync",
               platform::RunTime(finalReport.BeginAt, finalReport.EndAt));
  } else {
    log::Errorf("Error sending report to teams");
  }
  return delivered;
}

}  // namespace orvansync
