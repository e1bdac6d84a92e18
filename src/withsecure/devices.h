/*
 * Describes one device of a listing as a plain value: it owns its data and has no behaviour beyond
 * equality. Nested types group the related keys, and the members that would otherwise start
 * indeterminate have initialisers, so a fresh Device is fully defined before a decoder fills it
 * in.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/timestamp.h"

namespace withsecure {

// One device as the API reports it. Absent and null keys leave the zero value
// (empty text, 0, false, the zero instant, an empty list).
struct Device {
  struct CompanyInfo {
    std::string ID;
    std::string Name;
    std::string Type;
    bool operator==(const CompanyInfo&) const = default;
  };
  struct OsInfo {
    std::string Name;
    std::string Version;
    bool EndOfLife = false;
    bool operator==(const OsInfo&) const = default;
  };
  struct SubscriptionInfo {
    std::string Key;
    std::string Name;
    std::string ProductVariant;
    bool operator==(const SubscriptionInfo&) const = default;
  };
  struct EdrIncidentCounts {
    // The explicit zeros matter: a default-initialised object would otherwise hold indeterminate
    // integers, and comparing them would be undefined.
    std::int64_t RiskLow = 0;
    std::int64_t RiskMedium = 0;
    std::int64_t RiskHigh = 0;
    std::int64_t RiskSevere = 0;
    bool operator==(const EdrIncidentCounts&) const = default;
  };

  std::string ID;
  std::string Type;
  std::string ClientVersion;
  CompanyInfo Company;
  std::vector<std::string> Labels;
  OsInfo Os;
  std::string ProfileName;
  std::string ProfileState;
  platform::Timestamp RegistrationTimestamp;
  platform::Timestamp StatusUpdateTimestamp;
  SubscriptionInfo Subscription;
  std::string ActiveDirectoryGroup;
  std::string ApplicationControlState;
  std::string DeviceControlState;
  std::string DataguardState;
  // The address fields are single texts as the API writes them; nothing splits them.
  std::string DNSAddress;
  std::string FirewallState;
  std::string IPAddresses;
  std::string Ipv6Addresses;
  std::string PublicIPAddress;
  std::string MacAddresses;
  std::string LastUser;
  // False also stands for a key that was absent or null, so it does not prove that the API
  // answered no.
  bool CurrentUserAdmin = false;
  std::string MalwareState;
  std::string MalwareDbVersion;
  platform::Timestamp MalwareDbUpdateTimestamp;
  std::string Name;
  bool Online = false;
  std::string PatchOverallState;
  platform::Timestamp PatchLastScanTimestamp;
  platform::Timestamp PatchLastInstallTimestamp;
  std::string ProtectionStatusOverview;
  std::string ProtectionStatus;
  std::string SerialNumber;
  std::string ComputerModel;
  std::string BiosVersion;
  std::string UserPrincipalName;
  std::string WinsAddress;
  // Zero may mean that the size was not reported, so check the total before dividing the free
  // space by it.
  std::int64_t SystemDriveTotalSize = 0;
  std::int64_t SystemDriveFreeSpace = 0;
  std::int64_t PhysicalMemoryTotalSize = 0;
  std::int64_t PhysicalMemoryFree = 0;
  bool DiscEncryptionEnabled = false;
  std::int64_t VMRiskScore = 0;
  bool PublicInternet = false;
  EdrIncidentCounts EdrIncidents;

  // Compares all members, so a field added above joins in by itself. Labels in another order make
  // two devices unequal.
  bool operator==(const Device&) const = default;
};

}  // namespace withsecure
