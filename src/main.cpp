#include "main.h"

#include <cstdio>

#include "init.h"
#include "notifs/main.h"
#include "notifs/plain.h"
#include "platform/clock.h"
#include "platform/log.h"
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

std::pair<std::vector<salesforce::Asset>, platform::Status> extractAssets(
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
  if (!lookup) return lookup.error();
  if (const crmkit::SObject* existing = lookup->Existing()) {
    log::Infof("Dry run: would update licence '{}'", licence.ExternalID);
    licence.ID = existing->ID();
  } else {
    log::Infof("Dry run: would create licence '{}'", licence.ExternalID);
    licence.ID = kDryRunNewLicenceID;
  }
  return std::nullopt;
}

// A dry run's asset push: the checks and the Atera lookup, no upsert.
platform::Status lookupAsset(salesforce::Asset& asset) {
  if (platform::Status err = salesforce::Lookup(asset)) return err;
  log::Infof("Dry run: would upsert asset '{}' (device {})", asset.Hostname, asset.ExternalID);
  return std::nullopt;
}

// With `dryRun`, every push stops after its reads: the counters move as they
// would, and nothing is written.
void syncOrganization(const withsecure::Organization& organization, notifs::Report& report,
                      bool dryRun) {
  auto [devices, listing_error] = withsecure::GetDevices(organization.ID);
  if (listing_error) {
    log::Errorf("Error getting devices from withsecure organizations '{}':\n{}", organization.Name,
                listing_error->message);
    return;
  }
  report.AssetsTotal += static_cast<std::int64_t>(devices.size());

  auto sfLicences = extractLicences(devices);
  report.LicenceTotal += static_cast<std::int64_t>(sfLicences.size());

  for (auto& [key, entry] : sfLicences) {
    salesforce::Licence pushed = entry;
    if (const platform::Status err = dryRun ? lookupLicence(pushed) : salesforce::Push(pushed)) {
      log::Errorf("Error pushing licence '{}' to salesforce:\n{}", key, err->message);
      ++report.LicenceErrors;
      continue;
    }
    entry = std::move(pushed);
    ++report.LicenceSuccess;
  }

  auto [sfAssets, extract_error] = extractAssets(devices, sfLicences);
  if (extract_error) {
    log::Errorf("Error extracting assets from withsecure '{}':\n{}", organization.Name,
                extract_error->message);
    report.AssetsErrors += static_cast<std::int64_t>(devices.size());
    return;
  }

  for (salesforce::Asset& asset : sfAssets) {
    if (const platform::Status err = dryRun ? lookupAsset(asset) : salesforce::Push(asset)) {
      log::Errorf("Error pushing asset '{}' to salesforce:\n{}", asset.Hostname, err->message);
      ++report.AssetsErrors;
      continue;
    }
    ++report.AssetsSuccess;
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
  notifs::Report finalReport = newReport();
  main(finalReport, RunOptions{});
}

bool main(notifs::Report& finalReport, const RunOptions& options) {
  auto [organizations, listing_error] = withsecure::GetOrganizations();
  if (listing_error) {
    log::Fatalf("Error getting organizations from withsecure:\n{}", listing_error->message);
  }
  for (const withsecure::Organization& organization : organizations) {
    syncOrganization(organization, finalReport, options.DryRun);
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
