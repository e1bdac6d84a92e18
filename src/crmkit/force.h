#pragma once

// The Salesforce client (sessions, requests, records, errors); may use platform only.
//
// The session: password login over SOAP (or an OAuth 2.0 login), then REST
// requests and SOQL queries authenticated with the session id.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crmkit/sobject.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/retry.h"

namespace crmkit {

// Salesforce sets no bound of its own; this keeps a silent server from holding
// the job for ever. It applies to each exchange separately, and is the limit
// of a session whose caller names none.
inline constexpr std::chrono::seconds kExchangeTimeout{120};

// Returned by Query on a session that never received a session id.
inline const platform::Error ErrAuthentication{"authentication failure"};

// One page of a query answer.
struct QueryResult {
  std::int64_t TotalSize = 0;
  bool Done = false;
  std::string NextRecordsURL;
  std::vector<SObject> Records;
};

// What arrived of an answer to httpRequest.
struct HttpAnswer {
  std::string data;            // the body of a success status; empty otherwise
  long status = 0;             // 0 when no answer arrived
  std::string errorCode = {};  // Salesforce's code of a refusal, e.g. REQUEST_LIMIT_EXCEEDED
  std::string limitInfo = {};  // the answer's Sforce-Limit-Info header, e.g. "api-usage=25/15000"
};

// The error is set for a refusal, an exchange that failed, and a success body
// whose reading failed part way (`data` then holds what did arrive).
using HttpResult = platform::Partial<HttpAnswer>;

struct Client {
  struct {
    std::string id;
    std::string name;
    std::string fullName;
    std::string email;
  } user;
  std::string clientID;
  std::string baseURL;  // login server: scheme and host

  // Nothing on success, with the session, the instance address and user
  // filled; on failure the Client keeps what it had.
  platform::Status LoginPassword(const std::string& username, const std::string& password,
                                 const std::string& token);

  // OAuth 2.0 logins at baseURL + "/services/oauth2/token": the access token
  // becomes the session id, and the answer's instance address the instance
  // address. Nothing on success; on failure the Client keeps what it had. The
  // client-credentials grant sends clientID as the consumer key.
  platform::Status LoginClientCredentials(const std::string& clientSecret);
  platform::Status LoginJWT(const std::string& assertion);

  // Takes over a session opened elsewhere.
  void Resume(std::string session, std::string instanceAddress);

  // Opens a new session for this client (through Resume) with the login that
  // opened the first; its error is the text a failed login ends the job with.
  using Renewal = std::function<platform::Status(Client&)>;
  // Sessions end (the org's session timeout): with a renewal set, a request
  // refused with INVALID_SESSION_ID logs in again once and is sent once more,
  // since a 401 means it was not processed. Once a request is refused again
  // right after a new login, no refusal renews the session for the rest of
  // the run: it fails as it would without renewal.
  void SetRenewal(Renewal renewal) { renewal_ = std::move(renewal); }
  // Sessions opened by the renewal so far.
  int Renewals() const { return renewals_; }
  // Set once a renewal failed; no other is tried, and the run cannot go on.
  const std::optional<platform::Error>& RenewalFailure() const { return renewalFailure_; }
  bool LoggedIn() const { return !sessionID.empty(); }
  // Never logged.
  const std::string& SessionID() const { return sessionID; }
  // Scheme and host of the organisation's server.
  const std::string& InstanceURL() const { return instanceURL; }
  // Without a leading "v".
  const std::string& APIVersion() const { return apiVersion; }
  // The run's retries, or null when none are made.
  platform::Retries* RetryPolicy() const {
    return httpClient ? httpClient->RetryPolicy() : nullptr;
  }

  // One page of a SOQL query, or of a "/services/data..." next-page path; every
  // record comes back linked to this session.
  platform::Result<std::unique_ptr<QueryResult>> Query(const std::string& q);

  // A request the record calls do not cover, such as the sObject Collections:
  // `path` is below the instance ("/services/data/v51.0/composite/sobjects");
  // the answer as it arrived, with the session's bearer token sent.
  HttpResult Send(const std::string& method, const std::string& path,
                  std::optional<std::string> body);
  // The path of `req` below the versioned REST root.
  std::string RestPath(const std::string& req);

  // A new record linked to this session, typed by the first name when one is
  // given.
  template <class... Names>
  std::unique_ptr<crmkit::SObject> SObject(const Names&... typeName) {
    return newSObject({std::string_view(typeName)...});
  }

 private:
  friend struct crmkit::SObject;
  friend struct ClientInternals;
  friend std::unique_ptr<Client> NewClient(const std::string& url, const std::string& clientID,
                                           const std::string& apiVersion,
                                           platform::HttpClientOptions http);

  std::string sessionID;    // the bearer token of every REST request; never logged
  std::string apiVersion;   // without a leading "v"
  std::string instanceURL;  // scheme and host of the organisation's server
  // Lives as long as the session, so that connections are reused.
  std::unique_ptr<platform::HttpClient> httpClient;
  Renewal renewal_;
  bool renewOnRefusal_ = true;
  int renewals_ = 0;
  std::optional<platform::Error> renewalFailure_;

  // A new session after `answer` refused the old one; false when there is
  // none to try or the login failed.
  bool renewedAfter(const platform::HttpResponse& answer);
  // Salesforce's word that the session is not (or no longer) valid.
  static bool refusesSession(const platform::HttpResponse& answer);

  HttpResult httpRequest(const std::string& method, const std::string& url,
                         std::optional<std::string> body);
  // The address of a path below the versioned REST root. Drops every "v" from
  // the stored apiVersion, for good.
  std::string makeURL(const std::string& req);

  // `secret` is kept out of every line and error text.
  platform::Status loginOAuth(std::string form, std::string_view secret);
  std::unique_ptr<crmkit::SObject> newSObject(std::initializer_list<std::string_view> typeNames);
};

// Whether the error of a failed password login says that the org's SOAP
// login() is switched off (Salesforce retires it): no password will do, only
// another kind of login.
bool SaysSOAPLoginDisabled(std::string_view loginError);

// A logged-out session for the login server `url` (one trailing "/" dropped),
// whose exchanges, the login included, run with `http`'s time limit and proxies.
std::unique_ptr<Client> NewClient(const std::string& url, const std::string& clientID,
                                  const std::string& apiVersion,
                                  platform::HttpClientOptions http = {.timeout = kExchangeTimeout});

}  // namespace crmkit
