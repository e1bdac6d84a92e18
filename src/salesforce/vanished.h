#pragma once

// What WithSecure no longer lists, found in Salesforce and marked there: the
// licences of an organisation that lost all their devices go to a quantity
// of 0, and its assets whose device was not listed get "Missing_Since__c".
// Nothing is ever deleted. Each step is a RecordSet, so that every executor
// reads and writes them as it does the other records.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crmkit/force.h"
#include "crmkit/value.h"
#include "platform/error.h"
#include "platform/timestamp.h"
#include "salesforce/plan.h"

namespace salesforce {

// A licence record of an organisation, as Salesforce holds it.
struct StoredLicence {
  std::string id;
  std::string key;  // its ExternalID__c
  std::optional<crmkit::Value> quantite;
  std::size_t organization = 0;  // position in the organisations looked up
};

// An asset record linked to one of those licences.
struct StoredAsset {
  std::string id;
  std::string externalID;
  std::string hostname;
  bool missing = false;  // "Missing_Since__c" is set
  std::size_t organization = 0;
};

// Every record that a lookup finds for each of some values, handed to
// `onFound`; nothing is written. The failures' texts name a value by its
// label: "{}" in `oneFailed` takes it, then the cause; in `manyFailed`, the
// number of values read together, then the cause.
class EveryMatch : public RecordSet {
 public:
  struct Texts {
    std::string oneFailed;
    std::string manyFailed;
  };
  EveryMatch(Lookup lookup, std::vector<std::string> values, std::vector<std::string> labels,
             Texts texts, std::function<void(std::size_t, const FoundRecord&)> onFound);

  // Whether the records of value `i` were read.
  bool Read(std::size_t i) const { return read_[i]; }

  std::size_t size() const override { return values_.size(); }
  std::span<const Lookup> Lookups() const override { return {&lookup_, 1}; }
  std::string_view LookupValue(std::size_t, std::size_t i) const override { return values_[i]; }
  void Found(std::size_t lookup, std::size_t i, const FoundRecord* found) override;
  std::string LookupFailed(std::size_t lookup, std::size_t i,
                           const std::string& cause) const override;
  std::string LookupsFailed(std::size_t lookup, std::size_t values,
                            const std::string& cause) const override;
  Decision Decide(std::size_t) override { return Decision::Skipped({}); }

 private:
  Lookup lookup_;
  std::vector<std::string> values_;
  std::vector<std::string> labels_;
  Texts texts_;
  std::function<void(std::size_t, const FoundRecord&)> onFound_;
  std::vector<bool> read_;
};

// One field set to a value (null clears it) on records named by their
// identifier. The texts name a record by its label ("{}").
class FieldUpdates : public RecordSet {
 public:
  struct Update {
    std::string id;
    crmkit::Value value;
    std::string label;             // "licence 'KEY' of 'ORG'"
    std::size_t organization = 0;  // what the update is counted under
  };
  struct Texts {
    std::string failed;      // the error of an update that did not go through
    std::string dryRunLine;  // what a dry run says instead
  };
  FieldUpdates(std::string_view object, std::string_view field, std::vector<Update> updates,
               Texts texts);

  const Update& at(std::size_t i) const { return updates_[i]; }

  std::size_t size() const override { return updates_.size(); }
  Decision Decide(std::size_t i) override;
  void Encode(std::size_t i, BodySink& body) const override;
  std::string WriteFailed(std::size_t i) const override;
  std::string IDMissing(std::size_t i) const override { return WriteFailed(i); }
  std::string DryRunLine(std::size_t i, const Write& write) const override;

 private:
  std::string_view object_;
  std::string_view field_;
  std::vector<Update> updates_;
  Texts texts_;
};

// The licences whose "Organization_Name__c" is one of `names`, every one of
// them, into `found`; `names` and `found` outlive the lookup.
EveryMatch OrganizationLicences(const std::vector<std::string>& names,
                                std::vector<StoredLicence>& found);

// The assets linked to `licences`, every one of them, into `found`.
EveryMatch LinkedAssets(std::span<const StoredLicence> licences, std::span<const std::string> names,
                        std::vector<StoredAsset>& found);

// `licences` updated to a quantity of 0.
FieldUpdates ZeroedLicences(std::span<const StoredLicence> licences,
                            std::span<const std::string> names);

// `assets` marked as missing since `since`, at whole seconds, or, with
// `missing` false, cleared of that mark.
FieldUpdates MarkedAssets(std::span<const StoredAsset> assets, bool missing,
                          const platform::Timestamp& since);

// Whether the organisation has the field that the marking writes, from the
// description of its asset object.
platform::Result<bool> HasMissingSinceField(crmkit::Client& client);

}  // namespace salesforce
