#pragma once

// A WithSecure subscription with the number of devices that use it, written to
// the custom object "Software_WithSecure__c".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crmkit/force.h"
#include "platform/error.h"
#include "salesforce/plan.h"

namespace salesforce {

struct Licence {
  std::string ID;          // Salesforce identifier, set by a successful Push
  std::string ExternalID;  // the subscription key
  std::string Account;     // never filled, never sent
  std::string OrganizationName;
  std::int64_t Quantite = 0;
  std::string Produit;
};

inline constexpr char kLicenceObject[] = "Software_WithSecure__c";
inline constexpr char kLicenceExternalIDField[] = "ExternalID__c";
inline constexpr char kLicenceAccountField[] = "Compte__c";
inline constexpr char kLicenceOrganizationField[] = "Organization_Name__c";
inline constexpr char kLicenceQuantityField[] = "Quantite__c";
inline constexpr char kLicenceProductField[] = "Produit__c";
// The account that every created licence is filed under.
inline constexpr char kLicenceAccount[] = "0012p00002MLt0VAAT";

// An organisation's licences on their way: each is looked up by its key, then
// the record found is updated in place (its key and account stay as they
// are), or a record is created under the fixed account. With the option
// skipUnchanged, a record found that already holds the licence's values is
// left as it is. A written (or unchanged) licence's ID holds its record's
// identifier.
class LicenceSet : public RecordSet {
 public:
  explicit LicenceSet(std::vector<Licence*> licences, const RecordOptions& options = {});

  const Licence& at(std::size_t i) const { return *licences_[i]; }
  // Licences whose record needed no write.
  std::int64_t Unchanged() const { return unchanged_; }

  std::size_t size() const override { return licences_.size(); }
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
  // Whether the record found holds every value an update would set.
  bool holdsAll(std::size_t i) const;

  std::vector<Licence*> licences_;
  std::vector<Lookup> lookups_;
  // The record each licence's lookup found, if any.
  std::vector<std::optional<FoundRecord>> found_;
  RecordOptions options_;
  std::int64_t unchanged_ = 0;
};

// Looks the licence up by its external identifier, then updates the record
// found or creates one: what one request per record does for each licence.
// On success the licence's ID holds the record's identifier.
platform::Status Push(crmkit::Client& client, Licence& licence);

}  // namespace salesforce
