#pragma once

// A WithSecure device, upserted into the custom object "Asset_WithSecure__c"
// and linked to its licence and to the "Asset_Atera__c" record with the same
// serial number.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crmkit/force.h"
#include "platform/error.h"
#include "platform/timestamp.h"
#include "salesforce/plan.h"

namespace salesforce {

struct Asset {
  std::string ID;          // Salesforce identifier, set by a successful Push
  std::string ExternalID;  // the WithSecure device identifier
  std::string Licence;     // Salesforce identifier of the pushed licence
  std::string AssetAtera;  // Salesforce identifier of the matching Atera asset
  std::string Type;
  std::string Hostname;
  std::string Model;
  std::string SerialNumber;
  std::string IPAddress;
  std::string PublicAddress;
  std::string MACAddress;
  std::string LastUser;
  std::string ProtectionStatus;
  std::string OS;
  std::string Version;
  platform::Timestamp LastContactDate;
  platform::Timestamp RegistrationDate;
};

inline constexpr char kAssetObject[] = "Asset_WithSecure__c";
inline constexpr char kAssetExternalIDField[] = "ExternalID__c";
inline constexpr char kAteraObject[] = "Asset_Atera__c";
inline constexpr char kAteraSerialField[] = "Vendor_Serial_Number__c";

// An organisation's assets on their way: an asset without external
// identifier or licence is refused; the others take the identifier of the
// "Asset_Atera__c" record with the same serial number, if any, and are
// upserted by their external identifier. With the option skipUnchanged, the existing
// records are read first, and one that already holds every value the upsert
// would write is left as it is.
class AssetSet : public RecordSet {
 public:
  explicit AssetSet(std::span<Asset> assets, const RecordOptions& options = {});

  const Asset& at(std::size_t i) const { return assets_[i]; }
  // Assets whose record needed no write.
  std::int64_t Unchanged() const { return unchanged_; }
  // Assets with a serial number that no "Asset_Atera__c" record has.
  std::int64_t WithoutAteraMatch() const { return withoutAteraMatch_; }

  std::size_t size() const override { return assets_.size(); }
  std::optional<std::string> Refusal(std::size_t i) const override;
  std::span<const Lookup> Lookups() const override { return lookups_; }
  std::string_view LookupValue(std::size_t lookup, std::size_t i) const override;
  void Found(std::size_t lookup, std::size_t i, const FoundRecord* found) override;
  std::string LookupFailed(std::size_t lookup, std::size_t i,
                           const std::string& cause) const override;
  std::string LookupsFailed(std::size_t lookup, std::size_t values,
                            const std::string& cause) const override;
  Decision Decide(std::size_t i) override;
  void Encode(std::size_t i, BodySink& body) const override;
  void Written(std::size_t i, const std::string& id) override;
  std::string WriteFailed(std::size_t i) const override;
  std::string IDMissing(std::size_t i) const override;
  std::string DryRunLine(std::size_t i, const Write& write) const override;

 private:
  // What is kept of an asset's existing record: its identifier, whether it
  // holds every value but the Atera link, and that link.
  struct Existing {
    std::string id;
    bool othersHeld = true;
    std::optional<crmkit::Value> ateraLink;
  };

  std::span<Asset> assets_;
  std::vector<Lookup> lookups_;
  std::size_t ateraLookup_ = 0;
  // One per asset with the option skipUnchanged; empty otherwise.
  std::vector<std::optional<Existing>> existing_;
  std::int64_t unchanged_ = 0;
  std::int64_t withoutAteraMatch_ = 0;
};

// Looks up the Atera asset with the same serial number, then upserts the
// asset by its external identifier: what one request per record does for each
// asset. On success the asset's ID holds the record's identifier.
platform::Status Push(crmkit::Client& client, Asset& asset);

}  // namespace salesforce
