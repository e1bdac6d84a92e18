#pragma once

// Salesforce: the SOAP password login and the REST API (queries and record
// writes) over the in-memory store, every REST call guarded by a session id
// from a successful login.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "sim/inventory.h"
#include "sim/reply.h"
#include "sim/store.h"

namespace sim {

struct SalesforceConfig {
  std::string user;
  std::string password;
  std::string securityToken;
  std::uint64_t seed = 1;
};

inline constexpr std::string_view kSoapLoginPrefix = "/services/Soap/u/";
inline constexpr std::string_view kRestPrefix = "/services/data/";

class Salesforce {
 public:
  explicit Salesforce(SalesforceConfig config);

  // Scheme, host and port that the login answers as the instance address.
  void SetOrigin(std::string origin) { origin_ = std::move(origin); }
  // Empties the store and seeds the Atera assets again.
  void Reset(const Inventory& inventory);

  Reply Login(const Call& call);
  Reply Rest(const Call& call);

  const Store& store() const { return store_; }
  // Every session id handed out, for tests that look for them in the job's output.
  const std::set<std::string, std::less<>>& sessions() const { return sessions_; }

 private:
  Reply Query(const Call& call, std::string_view version);
  Reply Sobjects(const Call& call, std::string_view version, const std::vector<std::string>& rest);

  SalesforceConfig config_;
  std::string origin_;
  Store store_;
  std::set<std::string, std::less<>> sessions_;
  std::uint64_t logins_ = 0;
};

// "51.0": digits, one dot, digits.
bool IsApiVersion(std::string_view text);

// A record as the REST API shows it: attributes first, then the given fields.
std::string RecordJson(const ObjectDef& object, const Record& record, std::string_view version,
                       const std::vector<int>& fields);

}  // namespace sim
