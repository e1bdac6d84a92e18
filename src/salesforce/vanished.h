#pragma once

// What WithSecure no longer lists, found in Salesforce and marked there: the
// licences of an organisation that lost all their devices go to a quantity
// of 0, and its assets whose device was not listed get "Missing_Since__c".
// Nothing is ever deleted. Each step is a RecordSet, so that every executor
// reads and writes them as it does the other records.

#include <cstddef>
#include <cstdint>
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

// The licences whose "Organization_Name__c" is one of the organisations'
// names, every one of them; nothing is written.
class OrganizationLicences : public RecordSet {
 public:
  explicit OrganizationLicences(std::vector<std::string> names);

  const std::string& Name(std::size_t i) const { return names_[i]; }
  // What was found, in the order of the answers.
  std::vector<StoredLicence>& Licences() { return found_; }
  // Whether the licences of organisation `i` were read.
  bool Read(std::size_t i) const { return read_[i]; }

  std::size_t size() const override { return names_.size(); }
  std::span<const Lookup> Lookups() const override { return lookups_; }
  std::string_view LookupValue(std::size_t lookup, std::size_t i) const override;
  void Found(std::size_t lookup, std::size_t i, const FoundRecord* found) override;
  std::string LookupFailed(std::size_t lookup, std::size_t i,
                           const std::string& cause) const override;
  std::string LookupsFailed(std::size_t lookup, std::size_t values,
                            const std::string& cause) const override;
  Decision Decide(std::size_t i) override;

 private:
  std::vector<std::string> names_;
  std::vector<Lookup> lookups_;
  std::vector<StoredLicence> found_;
  std::vector<bool> read_;
};

// The assets linked to those licences, every one of them; nothing is written.
class LinkedAssets : public RecordSet {
 public:
  explicit LinkedAssets(std::span<const StoredLicence> licences);

  std::vector<StoredAsset>& Assets() { return found_; }
  // Whether the assets of licence `i` were read.
  bool Read(std::size_t i) const { return read_[i]; }

  std::size_t size() const override { return licences_.size(); }
  std::span<const Lookup> Lookups() const override { return lookups_; }
  std::string_view LookupValue(std::size_t lookup, std::size_t i) const override;
  void Found(std::size_t lookup, std::size_t i, const FoundRecord* found) override;
  std::string LookupFailed(std::size_t lookup, std::size_t i,
                           const std::string& cause) const override;
  std::string LookupsFailed(std::size_t lookup, std::size_t values,
                            const std::string& cause) const override;
  Decision Decide(std::size_t i) override;

 private:
  std::span<const StoredLicence> licences_;
  std::vector<Lookup> lookups_;
  std::vector<StoredAsset> found_;
  std::vector<bool> read_;
};

// Licences updated to a quantity of 0.
class ZeroedLicences : public RecordSet {
 public:
  ZeroedLicences(std::vector<StoredLicence> licences, std::span<const std::string> names);

  const StoredLicence& at(std::size_t i) const { return licences_[i]; }

  std::size_t size() const override { return licences_.size(); }
  Decision Decide(std::size_t i) override;
  void Encode(std::size_t i, BodySink& body) const override;
  std::string WriteFailed(std::size_t i) const override;
  std::string IDMissing(std::size_t i) const override { return WriteFailed(i); }
  std::string DryRunLine(std::size_t i, const Write& write) const override;

 private:
  std::vector<StoredLicence> licences_;
  std::span<const std::string> names_;
};

// Assets whose "Missing_Since__c" is set to the run's start (those WithSecure
// no longer lists) or cleared (those it lists again).
class MarkedAssets : public RecordSet {
 public:
  struct Mark {
    StoredAsset asset;
    bool missing = false;  // set it; else clear it
  };
  MarkedAssets(std::vector<Mark> marks, const platform::Timestamp& since);

  const Mark& at(std::size_t i) const { return marks_[i]; }

  std::size_t size() const override { return marks_.size(); }
  Decision Decide(std::size_t i) override;
  void Encode(std::size_t i, BodySink& body) const override;
  std::string WriteFailed(std::size_t i) const override;
  std::string IDMissing(std::size_t i) const override { return WriteFailed(i); }
  std::string DryRunLine(std::size_t i, const Write& write) const override;

 private:
  std::vector<Mark> marks_;
  std::string since_;  // RFC 3339 at whole seconds
};

// Whether the organisation has the field that the marking writes, from the
// description of its asset object.
platform::Result<bool> HasMissingSinceField(crmkit::Client& client);

}  // namespace salesforce
