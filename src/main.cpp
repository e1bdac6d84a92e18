#include "main.h"

#include "init.h"
#include "notifs/main.h"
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

void syncOrganization(const withsecure::Organization& organization, notifs::Report& report) {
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
    if (const platform::Status err = salesforce::Push(pushed)) {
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
    if (const platform::Status err = salesforce::Push(asset)) {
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

void main() {
  notifs::Report finalReport;
  finalReport.AppName = "orvansync";
  finalReport.BeginAt = start;

  auto [organizations, listing_error] = withsecure::GetOrganizations();
  if (listing_error) {
    log::Fatalf("Error getting organizations from withsecure:\n{}", listing_error->message);
  }
  for (const withsecure::Organization& organization : organizations) {
    syncOrganization(organization, finalReport);
  }

  finalReport.EndAt = platform::Now();
  if (notifs::SendTeamsReport(finalReport)) {
    log::Infof("{} ended in {}", "orvansync",
               platform::RunTime(finalReport.BeginAt, finalReport.EndAt));
  } else {
    log::Errorf("Error sending report to teams");
  }
}

}  // namespace orvansync
