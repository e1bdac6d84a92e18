#pragma once

// Salesforce: the SOAP password login, the OAuth token endpoint and the REST API (queries and
// record writes) over the in-memory store, every REST call guarded by a session id from a
// successful login.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sim/faults.h"
#include "sim/reply.h"
#include "sim/salesforce/sf_error.h"
#include "sim/salesforce/store.h"
#include "sim/withsecure/inventory.h"

namespace sim {

struct SalesforceConfig {
  std::string user;
  std::string password;
  std::string securityToken;
  std::uint64_t seed = 1;
  // The External Client App of the OAuth logins.
  std::string consumerKey;
  std::string consumerSecret;
  std::string jwtPublicKeyPem;          // the uploaded certificate's key; empty: JWT refused
  std::int64_t clockOffsetSeconds = 0;  // added to this machine's clock for expiry
  bool runAsUser = true;                // the app has a client-credentials run-as user
  std::vector<RefusalRule> refusals;    // validation rules of the organisation
  // Life of a session id or access token, as the org's session timeout sets
  // it; 0: sessions never end.
  std::int64_t sessionLifetimeSeconds = 0;
  // Record writes refused with UNABLE_TO_LOCK_ROW, numbered from 1 with each
  // record of a collection counting as one.
  Selection lockRow;
  // The org's SOAP login() is switched off, as in orgs created since Winter
  // '26 and in every org once it is retired: each SOAP login is a fault.
  bool soapLoginDisabled = false;
  // Custom fields ("Object.Field") the org does not have.
  std::vector<std::string> withoutFields = {};
};

// Rows per query answer; the rest is fetched through "nextRecordsUrl".
inline constexpr std::size_t kQueryBatchSize = 2000;
// Records in one sObject Collections request.
inline constexpr std::size_t kMaxCollectionRecords = 200;
inline constexpr std::size_t kMaxOpenCursors = 10;

inline constexpr std::string_view kSoapLoginPrefix = "/services/Soap/u/";
inline constexpr std::string_view kRestPrefix = "/services/data/";
inline constexpr std::string_view kTokenPath = "/services/oauth2/token";

class Salesforce {
 public:
  explicit Salesforce(SalesforceConfig config);

  // Scheme, host and port that the login answers as the instance address.
  void SetOrigin(std::string origin) { origin_ = std::move(origin); }
  // Scheme, host and port of the org's My Domain, the OAuth answers' instance.
  void SetMyDomain(std::string origin) { myDomain_ = std::move(origin); }
  // Empties the store and seeds the Atera assets again.
  void Reset(const Inventory& inventory);

  Reply Login(const Call& call);
  // The OAuth 2.0 token endpoint: client-credentials and JWT bearer grants.
  Reply Token(const Call& call);
  Reply Rest(const Call& call);

  const Schema& schema() const { return schema_; }
  const Store& store() const { return store_; }
  // Every session id handed out, for tests that look for them in the job's output.
  const std::set<std::string, std::less<>>& sessions() const { return sessions_; }

 private:
  enum class TokenGrant { kClientCredentials, kJwtBearer };
  Reply IssueToken(TokenGrant grant);
  // Every session id and access token handed out goes through here, so that
  // each gets its end.
  void KeepSession(const std::string& session);
  bool SessionValid(std::string_view session) const;
  // Numbers one record write; the refusal when another process "holds" the
  // record `id` (the record written, or for a new one the id it would get).
  std::optional<SfError> LockedRow(std::string_view id);
  std::int64_t NowSeconds() const;
  Reply Query(const Call& call, std::string_view version);
  Reply QueryMore(const Call& call, std::string_view version, std::string_view locator);
  Reply Sobjects(const Call& call, std::string_view version, const std::vector<std::string>& rest);
  Reply Collection(const Call& call, const std::vector<std::string>& rest);

  // A query's remaining rows, fetched a batch at a time.
  struct Cursor {
    const ObjectDef* object = nullptr;
    std::vector<int> fields;
    std::vector<std::size_t> positions;
  };
  // Answers rows [offset, offset + batch) and opens or keeps the cursor.
  std::string QueryPage(std::string_view version, const std::string& locator, const Cursor& cursor,
                        std::size_t offset);

  SalesforceConfig config_;
  std::string origin_;
  std::string myDomain_;
  Schema schema_;
  Store store_;
  std::set<std::string, std::less<>> sessions_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> sessionEnds_;
  std::uint64_t logins_ = 0;
  std::uint64_t writes_ = 0;  // record writes numbered for lockRow
  // Open query cursors by locator id; like Salesforce, at most ten stay open
  // and opening another releases the oldest.
  std::map<std::string, Cursor, std::less<>> cursors_;
  std::deque<std::string> cursorOrder_;
  std::uint64_t cursorSerial_ = 0;
};

// "51.0": digits, one dot, digits.
bool IsApiVersion(std::string_view text);

// A number as Salesforce writes it in JSON, as Java's Double.toString does:
// "5.0", "0.25", "1.0E7" from ten million up and "1.0E-4" below a thousandth.
std::string JavaDouble(double value);

// A record as the REST API shows it: attributes first, then the given fields,
// numbers as JavaDouble writes them.
std::string RecordJson(const ObjectDef& object, const Record& record, std::string_view version,
                       const std::vector<int>& fields);

}  // namespace sim
