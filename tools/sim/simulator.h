#pragma once

// One HTTP server on a loopback port that serves the three simulated services
// side by side, applies the fault plan, and keeps what tests read back.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "platform/error.h"
#include "sim/entra/entra.h"
#include "sim/faults.h"
#include "sim/http_server.h"
#include "sim/options.h"
#include "sim/salesforce/salesforce.h"
#include "sim/teams/teams.h"
#include "sim/teams/workflows.h"
#include "sim/withsecure/inventory.h"
#include "sim/withsecure/withsecure.h"

namespace sim {

struct LoggedRequest {
  std::uint64_t number = 0;
  std::uint64_t connection = 0;  // which accepted connection carried it
  std::string method;
  std::string target;
  int status = 0;  // 0: no answer (dropped)
  std::string fault;
  // "name\nvalue\n" for each header, credentials masked: one allocation per
  // request instead of two per header, as every request is logged.
  std::string headers;
  std::string body;
};

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds 127.0.0.1 on the configured port and returns the port bound.
  platform::Result<int> Bind();
  // Serves until Stop(); call after a successful Bind().
  void Run();
  // Ends Run() from any thread; slow bodies and pauses end early.
  void Stop();

  int port() const { return port_; }
  // Service requests received so far, as numbered in the request log.
  std::uint64_t requests() const;

 private:
  // What a service request was given on arrival, all decided under mutex_ at
  // once so that its number, counts, fault and log entry agree.
  struct Admission {
    std::uint64_t number = 0;
    std::size_t logIndex = 0;
    bool rest = false;        // a Salesforce REST request, which the API limit counts
    bool withSecure = false;  // a WithSecure request, whose answer carries a transaction id
    bool overLimit = false;
    std::string limitInfo;  // Sforce-Limit-Info of a REST answer
    FaultKind fault = FaultKind::kNone;
    bool throttled = false;
  };

  void Handle(const httplib::Request& request, httplib::Response& response);
  void ServeInternal(const Call& call, httplib::Response& response);
  Admission Admit(const httplib::Request& request, const Call& call);
  // The steps of Admit, each called with mutex_ held.
  void CountRequest(const Call& call, Admission& admission);
  void ChargeApiUsage(Admission& admission);
  void CountConnection();
  void DecideFault(const Call& call, Admission& admission);
  void LogRequest(const httplib::Request& request, const Call& call, Admission& admission);
  // The answer the request gets: a refusal, or its service's, with the
  // headers its service adds to every answer.
  Reply Answer(const Call& call, const Admission& admission);
  // Writes the answer as the request's fault has it and returns its status.
  int Send(Reply reply, FaultKind fault, httplib::Response& response);
  void RecordStatus(const Admission& admission, int status);
  void PrintRequestLine(const httplib::Request& request, const Admission& admission,
                        int status) const;
  Reply Route(const Call& call);
  Reply InjectedError(const Call& call) const;
  Reply injectedErrorBody(const Call& call) const;
  // 429 in the words of the service the call is for.
  Reply Throttled(const Call& call) const;
  Reply Internal(const Call& call);
  std::string StateJson() const;
  std::string CountsJson() const;  // call with mutex_ held
  std::string InventoryJson() const;
  // A test's change of the inventory between two runs (`change`:
  // "devices/remove", "devices/restore", "devices/change",
  // "organizations/remove" or "organizations/restore").
  Reply ChangeInventory(std::string_view change, const std::string& body);
  void ResetState();

  Options options_;
  // Changed only under mutex_, once the server runs.
  Inventory inventory_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> runCalled_{false};
  std::atomic<bool> runReturned_{false};
  int port_ = 0;

  // Everything below is shared by the server's threads and guarded by mutex_.
  mutable std::mutex mutex_;
  FaultPlan faults_;
  WithSecure withSecure_;
  Salesforce salesforce_;
  Teams teams_;
  Entra entra_;
  Workflows workflows_;
  std::uint64_t requests_ = 0;
  // Requests per service, and the REST requests that count against the API limit.
  std::uint64_t withSecureRequests_ = 0;
  std::uint64_t salesforceRequests_ = 0;
  std::uint64_t teamsRequests_ = 0;
  // REST requests that may write: every method but GET and HEAD.
  std::uint64_t salesforceWrites_ = 0;
  std::int64_t apiUsage_ = 0;
  std::uint64_t connections_ = 0;  // accepted connections that carried a service request
  std::map<std::string, std::uint64_t, std::less<>> faultCounts_;
  // Requests per service as --throttle counts them, logins included.
  std::map<std::string, std::uint64_t, std::less<>> throttleCounts_;
  std::vector<LoggedRequest> log_;
  bool inventoryChanged_ = false;  // a reset generates it again

  // Last, so that it goes first: no handler may outlive the state it uses.
  LoopbackServer server_;
};

}  // namespace sim
