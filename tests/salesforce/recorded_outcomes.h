#pragma once

// What an executor reported of a step, kept for a test to read: each failed
// record with its name, each request that failed as a whole, and the counts;
// and the records the package's tests share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "salesforce/asset.h"
#include "salesforce/licence.h"
#include "salesforce/plan.h"

namespace salesforce_test {

// A licence of three devices with every field set but its ID.
inline salesforce::Licence SampleLicence() {
  salesforce::Licence licence;
  licence.ExternalID = "sub-1";
  licence.OrganizationName = "Acme";
  licence.Quantite = 3;
  licence.Produit = "Elements EPP";
  return licence;
}

struct RecordFailure {
  std::string name;
  std::string message;
};

struct GroupFailure {
  std::int64_t count = 0;
  std::string cause;
};

struct Recorded {
  std::int64_t succeeded = 0;
  std::vector<RecordFailure> failures;
  std::vector<GroupFailure> groupFailures;
  std::int64_t unwritten = 0;
  std::int64_t notAttempted = 0;

  // Every record that did not succeed and was attempted.
  std::int64_t errors() const {
    std::int64_t n = static_cast<std::int64_t>(failures.size()) + unwritten;
    for (const GroupFailure& group : groupFailures) n += group.count;
    return n;
  }
};

class RecordingOutcomes : public salesforce::Outcomes {
 public:
  RecordingOutcomes(Recorded& recorded, std::function<std::string(std::size_t)> nameOf)
      : recorded_(recorded), nameOf_(std::move(nameOf)) {}

  void Succeeded(std::size_t) override { ++recorded_.succeeded; }
  void Failed(std::size_t i, std::string message) override {
    recorded_.failures.push_back({nameOf_(i), std::move(message)});
  }
  void GroupFailed(std::int64_t records, std::string cause) override {
    recorded_.groupFailures.push_back({records, std::move(cause)});
  }
  void Unwritten(std::int64_t records) override { recorded_.unwritten += records; }
  void NotAttempted(std::int64_t records) override { recorded_.notAttempted += records; }

 private:
  Recorded& recorded_;
  std::function<std::string(std::size_t)> nameOf_;
};

// A licence table through `executor`, failures named by their key.
inline Recorded PushLicences(salesforce::Executor& executor,
                             std::map<std::string, salesforce::Licence>& licences) {
  std::vector<salesforce::Licence*> pointers;
  std::vector<std::string> keys;
  for (auto& [key, licence] : licences) {
    pointers.push_back(&licence);
    keys.push_back(key);
  }
  salesforce::LicenceSet set(std::move(pointers));
  Recorded recorded;
  RecordingOutcomes outcomes(recorded, [&keys](std::size_t i) { return keys[i]; });
  executor.Run(set, outcomes);
  return recorded;
}

// Assets through `executor`, failures named by their host name.
inline Recorded PushAssets(salesforce::Executor& executor, std::vector<salesforce::Asset>& assets) {
  salesforce::AssetSet set(assets);
  Recorded recorded;
  RecordingOutcomes outcomes(recorded, [&assets](std::size_t i) { return assets[i].Hostname; });
  executor.Run(set, outcomes);
  return recorded;
}

}  // namespace salesforce_test
