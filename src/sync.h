#pragma once

// The synchronisation run: every WithSecure organisation's devices become
// licences and assets in Salesforce, and the counters are posted to Teams.

#include <map>
#include <string>
#include <vector>

#include "crmkit/force.h"
#include "notifs/report.h"
#include "notifs/webhook.h"
#include "platform/clock.h"
#include "run_result.h"
#include "salesforce/asset.h"
#include "salesforce/licence.h"
#include "salesforce/plan.h"
#include "settings.h"
#include "withsecure/withsecure.h"

namespace orvansync {

// The sessions the run works with, and the way its records are written, all
// made by the start-up.
struct Services {
  withsecure::Client& withsecure;
  crmkit::Client& salesforce;
  const notifs::Webhook& teams;
  salesforce::Executor& records;
};

// One licence per subscription key: the first device of a key names it, every
// device of the key counts once in Quantite.
std::map<std::string, salesforce::Licence> extractLicences(
    const std::vector<withsecure::Device>& devices);

// The same, added to the table of an organisation page after page.
void AddLicences(std::map<std::string, salesforce::Licence>& licences,
                 const std::vector<withsecure::Device>& devices);

// The asset of one device; its Licence is filled once its licence is pushed.
salesforce::Asset AssetOf(const withsecure::Device& device);

// What the run keeps of an organisation's listing: its licence table, and an
// asset per device, in list order, with the table entry of its subscription.
// The devices themselves go with their page.
class Inventory {
 public:
  void Add(const std::vector<withsecure::Device>& page);
  // Each asset takes its licence's identifier, empty where the push failed.
  void LinkLicences();

  std::map<std::string, salesforce::Licence> licences;
  std::vector<salesforce::Asset> assets;

 private:
  std::vector<const salesforce::Licence*> assetLicences_;
};

// The run report as the run starts: the job's name, zero counters, and the
// process start as its begin, so that the run time covers the start-up too.
notifs::Report NewReport(const platform::Instant& start);

// A debug line quoting the X-Transaction of WithSecure's answer to the
// exchange that just failed, for its support; nothing when there is none.
void LogWithSecureTransaction(const withsecure::Client& client);

// The whole run after start-up, from `start`, in the modes `settings` choose,
// into `result`, whose report `NewReport(start)` began: what it counted so far
// is there even when the run is cut short. A dry run prints the report on
// standard output instead of posting it.
void RunSync(const Services& services, const platform::Instant& start, const RunSettings& settings,
             RunResult& result);

}  // namespace orvansync
