#include "sync.h"

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "notifs/plain.h"
#include "platform/log.h"
#include "salesforce/batch.h"
#include "salesforce/dry_run.h"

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

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

// Logs what a batched step did and adds it to the run's counters of its kind.
void countOutcome(const salesforce::StepOutcome& outcome, const char* kind, const char* plural,
                  std::int64_t& succeeded, std::int64_t& errors, std::int64_t& unwritten) {
  for (const salesforce::RecordFailure& failure : outcome.failures)
    log::Errorf("Error pushing {} '{}' to salesforce:\n{}", kind, failure.name, failure.message);
  for (const salesforce::GroupFailure& group : outcome.groupFailures)
    log::Errorf("Error pushing {} {} to salesforce:\n{}", group.count, plural, group.cause);
  succeeded += outcome.succeeded;
  errors += outcome.errors();
  unwritten += outcome.unwritten;
}

// Counts of what batch mode left unwritten once the daily API limit was reached.
struct Unwritten {
  std::int64_t licences = 0;
  std::int64_t assets = 0;
};

void pushLicencesOneByOne(crmkit::Client& client,
                          std::map<std::string, salesforce::Licence>& sfLicences,
                          notifs::Report& report, bool dryRun) {
  // A push fills the licence's ID only once it succeeds, so a failed one
  // leaves the entry as it was.
  for (auto& [key, licence] : sfLicences) {
    if (client.RenewalFailure()) return;
    const platform::Status status =
        dryRun ? salesforce::DryRunPush(client, licence) : salesforce::Push(client, licence);
    if (!status) {
      log::Errorf("Error pushing licence '{}' to salesforce:\n{}", key, status.error().message);
      ++report.LicenceErrors;
      continue;
    }
    ++report.LicenceSuccess;
  }
}

void pushAssetsOneByOne(crmkit::Client& client, std::vector<salesforce::Asset>& sfAssets,
                        notifs::Report& report, bool dryRun) {
  for (salesforce::Asset& asset : sfAssets) {
    if (client.RenewalFailure()) return;
    const platform::Status pushed =
        dryRun ? salesforce::DryRunPush(client, asset) : salesforce::Push(client, asset);
    if (!pushed) {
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
// written. False when the organisation's devices could not be listed.
bool syncOrganization(const Services& services, const withsecure::Organization& organization,
                      notifs::Report& report, salesforce::Batch* batch, bool dryRun,
                      Unwritten& unwritten) {
  auto [devices, listing_error] = services.withsecure.GetDevices(organization.ID);
  if (listing_error) {
    log::Errorf("Error getting devices from withsecure organizations '{}':\n{}", organization.Name,
                listing_error->message);
    LogWithSecureTransaction(services.withsecure);
    return false;
  }
  report.AssetsTotal += count(devices.size());

  auto sfLicences = extractLicences(devices);
  report.LicenceTotal += count(sfLicences.size());

  if (batch == nullptr) {
    pushLicencesOneByOne(services.salesforce, sfLicences, report, dryRun);
  } else {
    countOutcome(salesforce::PushLicences(*batch, sfLicences), "licence", "licences",
                 report.LicenceSuccess, report.LicenceErrors, unwritten.licences);
  }

  auto [sfAssets, extract_error] = extractAssets(devices, sfLicences);
  if (extract_error) {
    log::Errorf("Error extracting assets from withsecure '{}':\n{}", organization.Name,
                extract_error->message);
    report.AssetsErrors += count(devices.size());
    return true;
  }
  // The assets carry everything the pushes need: an organisation's devices
  // are let go before they run, and their pages go back to the system, so
  // that the listing stays the run's high-water mark in either mode.
  devices = {};
  malloc_trim(0);

  if (batch == nullptr) {
    pushAssetsOneByOne(services.salesforce, sfAssets, report, dryRun);
  } else {
    countOutcome(salesforce::PushAssets(*batch, sfAssets), "asset", "assets", report.AssetsSuccess,
                 report.AssetsErrors, unwritten.assets);
  }

  log::Debugf("{} assets | {} licences pushed into salesforce for {}", sfAssets.size(),
              sfLicences.size(), organization.Name);
  return true;
}

}  // namespace

void LogWithSecureTransaction(const withsecure::Client& client) {
  if (const std::string& id = client.LastTransaction(); !id.empty())
    log::Debugf("WithSecure X-Transaction of the failed request: {}", id);
}

notifs::Report newReport(const platform::Instant& start) {
  notifs::Report report;
  report.AppName = "orvansync";
  report.BeginAt = start;
  return report;
}

platform::Result<bool> RunSync(const Services& services, notifs::Report& finalReport,
                               const RunOptions& options, OrganizationCounts& organizationCounts) {
  auto [organizations, listing_error] = services.withsecure.GetOrganizations();
  if (listing_error) {
    LogWithSecureTransaction(services.withsecure);
    return platform::Fail(
        fmt::format("Error getting organizations from withsecure:\n{}", listing_error->message));
  }
  organizationCounts.Listed = count(organizations.size());
  std::optional<salesforce::Batch> batch;
  if (options.SalesforceBatchSize > 1) {
    batch.emplace();
    batch->client = &services.salesforce;
    batch->size = options.SalesforceBatchSize;
    batch->dryRun = options.DryRun;
  }
  Unwritten unwritten;
  for (const withsecure::Organization& organization : organizations) {
    if (!syncOrganization(services, organization, finalReport, batch ? &*batch : nullptr,
                          options.DryRun, unwritten))
      ++organizationCounts.Failed;
    // The Salesforce session ended and no new one could be opened.
    if (const auto& failure = services.salesforce.RenewalFailure()) return platform::Fail(*failure);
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
  const platform::Result<bool> sent = notifs::SendTeamsReport(services.teams, finalReport);
  if (!sent) return sent;
  const bool delivered = *sent;
  if (delivered) {
    log::Infof("{} ended in {}", "orvansync",
               platform::RunTime(finalReport.BeginAt, finalReport.EndAt));
  } else {
    log::Errorf("Error sending report to teams");
  }
  return delivered;
}

}  // namespace orvansync
