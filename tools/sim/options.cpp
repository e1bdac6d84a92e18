/*
 * Turns the argument list into an Options value, or into a failure whose message names the option
 * at fault. ParseOptions holds two tables from option name to action, one for options with a value
 * and one for plain flags, and both write straight into the Options being built. The small parsers
 * in front of it each check one option's text. The first bad argument ends the parsing, so a
 * caller gets a complete Options or none. Once all arguments are read, a last pass loads the key
 * file and checks the texts that go into URLs.
 */
#include "sim/options.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "sim/salesforce/jwt_check.h"

namespace sim {
namespace {

// Takes the whole text as a decimal number from min to max, both included. from_chars skips no
// blanks and accepts no plus sign, so " 5" and "+5" fail, as does an empty text.
platform::Result<std::int64_t> Integer(const std::string& name, const std::string& text,
                                       std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters: for "12x" from_chars succeeds with 12 but stops at
  // the x. A number too large for 64 bits is reported in ec alone and leaves value at 0, which the
  // range test could let through.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return platform::Fail(
        fmt::format("{}: expected a whole number from {} to {}, got '{}'", name, min, max, text));
  }
  return value;
}

platform::Result<double> Share(const std::string& name, const std::string& text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The range is written negated so that NaN, which from_chars reads from "nan", is refused: every
  // comparison with it is false, so "value < 0 || value > 1" would accept it.
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 1)) {
    return platform::Fail(fmt::format("{}: expected a share from 0 to 1, got '{}'", name, text));
  }
  return value;
}

// Adds to out without clearing it, so an option given twice adds up: "--error-on 1,2 --error-on
// 2,5" ends as 1, 2 and 5. Numbers before a bad item stay in out on failure, but ParseOptions then
// gives up the whole Options.
platform::Status RequestList(const std::string& name, const std::string& text,
                             std::set<std::uint64_t>& out) {
  std::size_t start = 0;
  // The test is <= so that an empty last item is still looked at: in "3,5," the last start is 4,
  // the text's size, where substr gives an empty string that Integer refuses. An empty text is
  // refused the same way. A valid list leaves by the break after its last item.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto n = Integer(name, item, 1, INT64_MAX);
    if (!n) return platform::Fail(n.error());
    out.insert(static_cast<std::uint64_t>(*n));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {};
}

// "service:N", every Nth request of that service throttled.
platform::Status Throttle(const std::string& name, const std::string& text,
                          std::map<std::string, std::int64_t, std::less<>>& out) {
  const std::size_t colon = text.find(':');
  const std::string service = text.substr(0, colon);
  // Without a colon, service is the whole text, so "teams" alone would pass the name test; the
  // colon has to be tested for itself. Names must match exactly, in lower case.
  if (colon == std::string::npos ||
      (service != "withsecure" && service != "salesforce" && service != "teams")) {
    return platform::Fail(
        fmt::format("{}: expected withsecure:N, salesforce:N or teams:N, got '{}'", name, text));
  }
  auto every = Integer(name, text.substr(colon + 1), 1, INT64_MAX);
  if (!every) return platform::Fail(every.error());
  // A second value for the same service replaces the first, while other services keep theirs:
  // teams:3 followed by teams:5 leaves 5.
  out[service] = *every;
  return {};
}

// "Field=value" or "Object.Field=value".
platform::Status Refusal(const std::string& name, const std::string& text,
                         std::vector<RefusalRule>& out) {
  // The first '=' ends the target, so the value may be empty or hold more '=' signs and dots:
  // "Account.Name=a=b.c" gives object Account, field Name and value "a=b.c".
  std::size_t eq = text.find('=');
  std::string target = text.substr(0, eq);
  // The empty() test must come before back(), which is undefined on an empty string. A final dot
  // would mean an object without a field.
  if (eq == std::string::npos || target.empty() || target.back() == '.') {
    return platform::Fail(
        fmt::format("{}: expected FIELD=VALUE or OBJECT.FIELD=VALUE, got '{}'", name, text));
  }
  RefusalRule rule;
  std::size_t dot = target.find('.');
  if (dot != std::string::npos) {
    rule.object = target.substr(0, dot);
    target = target.substr(dot + 1);
  }
  rule.field = target;
  rule.value = text.substr(eq + 1);
  out.push_back(std::move(rule));
  return {};
}

}  // namespace

// This text is not drawn from the tables in ParseOptions: an option, limit or default changed
// there or in Options must be changed here by hand. It does not pass through fmt, so braces are
// not doubled. The raw string ends at the first closing parenthesis directly followed by a double
// quote, so that pair cannot stand inside the text.
std::string UsageText() {
  return R"(Usage: orvansync-sim [options]

Serves, on 127.0.0.1 only, local stand-ins for the three services orvansync
talks to, and prints "listening on 127.0.0.1:PORT" once it accepts connections.
  WithSecure API   /as/token.oauth2, /organizations/v1/organizations, /devices/v1/devices
  Salesforce       /services/Soap/u/51.0 (login), /services/oauth2/token (OAuth
                   client-credentials and JWT bearer logins),
                   /services/data/v51.0/... (REST: queries, record writes,
                   sObject Collections, sobjects/OBJECT/describe)
  Teams webhook    /webhook/KEY
  Teams Workflows  /powerautomate/automations/direct/workflows/ID/triggers/manual/paths/invoke
                   ?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=SIG
                   (with --workflow-auth: ?api-version=1 and a bearer token instead)
  Entra ID         /TENANT/oauth2/v2.0/token (client-credentials grant)
  Test state       GET /_sim/state (records, messages, cards, counts, request log),
                   GET /_sim/counts (requests per service, Salesforce write
                   requests and the records they wrote, API usage),
                   GET /_sim/inventory (organizations and devices served),
                   POST /_sim/reset (seeded records and generated inventory again,
                   counts and messages cleared)
  Test changes     POST /_sim/devices/remove ["ID",...] (devices leave the listing),
                   POST /_sim/devices/restore ["ID",...] (back to their place),
                   POST /_sim/devices/change {"id":"ID","set":{"MEMBER":VALUE,...}}
                   (a device's members replaced or added; not id nor company),
                   POST /_sim/organizations/remove ["ID",...] and .../restore
                   (organizations leave the listing, and come back)
Point the job at it with ORVANSYNC_WITHSECURE_API_URL=http://127.0.0.1:PORT/ and
ORVANSYNC_SALESFORCE_LOGIN_URL=http://127.0.0.1:PORT at configure time, and
TEAMS_URL=http://127.0.0.1:PORT/webhook/KEY, or the Workflows address above
with TEAMS_FORMAT=adaptive-card.

Server:
  --port N                 port to listen on; 0 (default) picks a free one
  --port-file PATH         write the port there once listening
  --verbose                one line per request on standard error
  --request-log N          keep the first N service requests for /_sim/state
                           (default 100000); 0 keeps none, for benchmarks
  --help                   this text

Data (deterministic for a given seed):
  --orgs N                 organizations (default 3)
  --devices-per-org N      devices in each organization (default 25)
  --seed N                 seed of the generator, tokens, anchors, fault shares (default 1)

Credentials (demo defaults):
  --ws-client-id ID        WithSecure client id (demo-client)
  --ws-secret SECRET       WithSecure client secret (demo-secret)
  --sf-user NAME           Salesforce user name (demo@example.com)
  --sf-password PASSWORD   Salesforce password (demo-password)
  --sf-token TOKEN         Salesforce security token, appended to the password (demo-token)
  --sf-consumer-key KEY    consumer key of the External Client App (orvansync-demo)
  --sf-consumer-secret S   its consumer secret (demo-consumer-secret)
  --sf-jwt-public-key FILE PEM public key of the app's certificate, which checks the
                           JWT bearer assertions; without it every assertion is refused
  --sf-clock-offset SECS   seconds added to this machine's clock when the token
                           endpoint checks an assertion's expiry (default 0)
  --sf-no-run-as-user      the app has no run-as user: the client-credentials
                           grant is refused
  --sf-soap-login-disabled the org's SOAP login() is switched off (retired): every
                           SOAP login answers the fault sf:INVALID_OPERATION; the
                           OAuth logins still work
  --teams-key KEY          last part of the webhook path (demo-key)
  --teams-answer TEXT      body of the webhook's answer to a valid post (1)
  --workflow-id ID         workflow id in the Workflows webhook's path
                           (5a1f0c9e2b7d4e3f8a6c0b1d2e3f4a5b)
  --workflow-sig SIG       signature the Workflows webhook's query must carry (demo-sig)
  --workflow-refuse        the Workflows webhook answers every signed post 400
  --workflow-auth TENANT[:OBJECT_ID]
                           the Workflows trigger requires sign-in: a bearer token of
                           the flow service (https://service.flow.microsoft.com/)
                           from TENANT and, when given, of the service principal
                           OBJECT_ID; posts signed with a "sig" are refused
  --entra-tenant ID        tenant whose token endpoint is served
                           (6f2c1d4e-8a3b-4c5d-9e0f-1a2b3c4d5e6f)
  --entra-client-id ID     application id of the app registration
                           (9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d)
  --entra-client-secret S  its client secret (demo-entra-secret)
  --entra-object-id ID     object id of its service principal, the tokens' "oid"
                           (2d4f6a8c-0e1b-4d3f-a5c7-e9b1d3f5a7c9)

Time:
  --ws-token-lifetime S    seconds a WithSecure token lives, as its expires_in says
                           (default 1800); a listing with an expired token answers 401
  --sf-session-lifetime S  seconds a Salesforce session id or OAuth access token lives
                           (default 0: for ever); a REST request with an ended session
                           answers 401 INVALID_SESSION_ID

Faults (requests are numbered from 1 among those the fault path matches):
  --latency MS             delay every service request by MS milliseconds
  --fault-path PREFIX      faults only hit requests whose path starts with PREFIX
                           (default: every request outside /_sim/)
  --error-status CODE      status of injected errors (default 500)
  --error-share P          answer a share P (0 to 1) of requests with the error status
  --error-on N[,N...]      answer these requests with the error status
  --drop-share P, --drop-on N[,N...]
                           close the connection without answering
  --cut-share P, --cut-on N[,N...]
                           send the headers and half the body, then close
  --slow-body MS           send bodies in ten pieces spread over MS milliseconds;
                           every body unless --slow-share or --slow-on choose some
  --slow-share P, --slow-on N[,N...]
  --delay MS               hold answers back MS milliseconds before their headers;
                           every answer unless --delay-share or --delay-on choose some
  --delay-share P, --delay-on N[,N...]
  --throttle SERVICE:N     answer every Nth request of SERVICE (withsecure, salesforce
                           or teams; logins and token requests count) 429 Too Many
                           Requests with Retry-After; may be given once per service
  --retry-after S          Retry-After of 429 and 503 answers, in seconds (default 1);
                           an --error-status of 429 or 503 carries it too
  --retry-after-date       give Retry-After as the HTTP date S seconds ahead instead
  --repeat-anchor          a device page asked for with an anchor answers that same
                           anchor as its next one, so the paging never ends

Salesforce limits and rules:
  --api-limit N            the org's API allowance: REST requests beyond the first N
                           answer 403 REQUEST_LIMIT_EXCEEDED (default 1000000); every
                           REST answer carries Sforce-Limit-Info: api-usage=USED/N
  --refuse [OBJECT.]FIELD=VALUE
                           refuse every write that leaves FIELD at VALUE with
                           FIELD_CUSTOM_VALIDATION_EXCEPTION, as a validation rule
                           would (one record of a collection, or a single write);
                           may be given several times
  --sf-without-field OBJECT.FIELD
                           the org lacks this custom field (as one where that part of
                           the set-up was never deployed): queries and writes naming
                           it answer INVALID_FIELD and its object's describe leaves
                           it out; may be given several times
  --lock-row-share P, --lock-row-on N[,N...]
                           refuse these Salesforce record writes (numbered from 1,
                           each record of a collection counting as one) with 400
                           UNABLE_TO_LOCK_ROW, as a record another process holds;
                           the rest of a collection is written
)";
}

// args must not include the program's name, since its first element is looked up as an option like
// the rest. Arguments apply in the order given: for an option holding a single value the last one
// wins, while request lists, refusals and left-out fields gather. --help only sets its flag, so a
// bad argument beside it still fails the parse.
platform::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  // The setters and flags below refer to members of o, so o must stay in place while they are in
  // use, and none of them may be kept beyond this call.
  Options o;
  using Setter = std::function<platform::Status(const std::string& name, const std::string&)>;
  // target refers to a member of o, so capturing it by reference reaches the member itself; min
  // and max are parameters that end with this call and have to be copied.
  auto integer = [](auto& target, std::int64_t min, std::int64_t max) -> Setter {
    return [&target, min, max](const std::string& name, const std::string& v) -> platform::Status {
      auto n = Integer(name, v, min, max);
      if (!n) return platform::Fail(n.error());
      // The members differ in type (port is an int, requestLog has 64 bits), hence the cast to the
      // target's own. The cast checks nothing, so each range in the table must fit its member, as
      // 0 to 65535 fits port.
      target = static_cast<std::remove_reference_t<decltype(target)>>(*n);
      return {};
    };
  };
  // Accepts any text, an empty one too; the few texts with rules of their own are checked after
  // the loop.
  auto text = [](std::string& target) -> Setter {
    return [&target](const std::string&, const std::string& v) -> platform::Status {
      target = v;
      return {};
    };
  };
  auto share = [](double& target) -> Setter {
    return [&target](const std::string& name, const std::string& v) -> platform::Status {
      auto s = Share(name, v);
      if (!s) return platform::Fail(s.error());
      target = *s;
      return {};
    };
  };
  auto list = [](std::set<std::uint64_t>& target) -> Setter {
    return [&target](const std::string& name, const std::string& v) {
      return RequestList(name, v, target);
    };
  };
  FaultOptions& f = o.faults;
  // Setters are bound to their members here but run only when the loop meets their name. A name
  // belongs in this table or in flags, not in both: the loop asks flags first, so without "=value"
  // it would be taken as a flag and its value read as the next option.
  const std::map<std::string, Setter> valued = {
      {"--port", integer(o.port, 0, 65535)},
      {"--port-file", text(o.portFile)},
      {"--request-log", integer(o.requestLog, 0, 10000000)},
      {"--orgs", integer(o.data.orgs, 0, 100000)},
      {"--devices-per-org", integer(o.data.devicesPerOrg, 0, 1000000)},
      {"--seed", integer(o.data.seed, 0, INT64_MAX)},
      {"--ws-client-id", text(o.wsClientId)},
      {"--ws-secret", text(o.wsSecret)},
      {"--sf-user", text(o.sfUser)},
      {"--sf-password", text(o.sfPassword)},
      {"--sf-token", text(o.sfToken)},
      {"--sf-consumer-key", text(o.sfConsumerKey)},
      {"--sf-consumer-secret", text(o.sfConsumerSecret)},
      {"--sf-jwt-public-key", text(o.sfJwtPublicKey)},
      {"--sf-clock-offset", integer(o.sfClockOffsetSeconds, -31536000, 31536000)},
      {"--ws-token-lifetime", integer(o.wsTokenLifetimeSeconds, 1, 86400)},
      {"--sf-session-lifetime", integer(o.sfSessionLifetimeSeconds, 0, 31536000)},
      {"--teams-key", text(o.teamsKey)},
      {"--teams-answer", text(o.teamsAnswer)},
      {"--workflow-id", text(o.workflowId)},
      {"--workflow-sig", text(o.workflowSig)},
      {"--workflow-auth",
       [&o](const std::string&, const std::string& v) -> platform::Status {
         // Without a colon the whole text is the tenant. The object id then has to be emptied
         // explicitly, as npos + 1 wraps to 0 and substr would copy the tenant into it.
         const std::size_t colon = v.find(':');
         o.workflowAuthTenant = v.substr(0, colon);
         o.workflowAuthObjectId = colon == std::string::npos ? "" : v.substr(colon + 1);
         // "T" and "T:O" pass, while "", ":O" and "T:" fail: an empty object id is accepted only
         // when no colon announced one.
         if (o.workflowAuthTenant.empty() ||
             (colon != std::string::npos && o.workflowAuthObjectId.empty())) {
           return platform::Fail("--workflow-auth: expected TENANT or TENANT:OBJECT_ID");
         }
         return {};
       }},
      {"--entra-tenant", text(o.entraTenant)},
      {"--entra-client-id", text(o.entraClientId)},
      {"--entra-client-secret", text(o.entraClientSecret)},
      {"--entra-object-id", text(o.entraObjectId)},
      {"--latency", integer(f.latencyMs, 0, 3600000)},
      {"--fault-path", text(f.pathPrefix)},
      {"--error-status", integer(f.errorStatus, 100, 599)},
      {"--error-share", share(f.error.share)},
      {"--error-on", list(f.error.requests)},
      {"--drop-share", share(f.drop.share)},
      {"--drop-on", list(f.drop.requests)},
      {"--cut-share", share(f.cut.share)},
      {"--cut-on", list(f.cut.requests)},
      {"--slow-body", integer(f.slowBodyMs, 0, 3600000)},
      {"--slow-share", share(f.slow.share)},
      {"--slow-on", list(f.slow.requests)},
      {"--api-limit", integer(o.apiLimit, 0, INT64_MAX)},
      {"--sf-without-field",
       [&o](const std::string& name, const std::string& v) -> platform::Status {
         // A result from CheckLeftOutField is an objection, so a field is stored only when there
         // is none; the option's name is put in front of the message here.
         if (auto error = CheckLeftOutField(v)) return platform::Fail(name + ": " + *error);
         o.sfWithoutFields.push_back(v);
         return {};
       }},
      {"--refuse", [&o](const std::string& name,
                        const std::string& v) { return Refusal(name, v, o.refusals); }},
      {"--delay", integer(f.delayMs, 0, 3600000)},
      {"--delay-share", share(f.delay.share)},
      {"--delay-on", list(f.delay.requests)},
      {"--throttle", [&f](const std::string& name,
                          const std::string& v) { return Throttle(name, v, f.throttleEvery); }},
      {"--retry-after", integer(f.retryAfterSeconds, 0, 86400)},
      {"--lock-row-share", share(o.lockRow.share)},
      {"--lock-row-on", list(o.lockRow.requests)},
  };
  // Each flag can only be switched on; there is no form that switches it off again.
  const std::map<std::string, bool*> flags = {{"--verbose", &o.verbose},
                                              {"--help", &o.help},
                                              {"-h", &o.help},
                                              {"--repeat-anchor", &o.repeatAnchor},
                                              {"--workflow-refuse", &o.workflowRefuse},
                                              {"--sf-no-run-as-user", &o.sfNoRunAsUser},
                                              {"--sf-soap-login-disabled", &o.sfSoapLoginDisabled},
                                              {"--retry-after-date", &f.retryAfterDate}};

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Splits at the first '=' only, so the value may hold more: "--refuse=Account.Name=x" gives
    // --refuse and "Account.Name=x". The value must be copied before resize cuts it off.
    if (std::size_t eq = name.find('='); eq != std::string::npos && name.starts_with("--")) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // A flag written with a value is not taken here: "--verbose=1" goes on to the setters, is not
    // found there and fails as an unknown option.
    if (auto flag = flags.find(name); flag != flags.end() && !value) {
      *flag->second = true;
      continue;
    }
    auto setter = valued.find(name);
    if (setter == valued.end()) return platform::Fail(fmt::format("unknown option '{}'", args[i]));
    // The next argument is the value whatever it looks like, which lets "--sf-clock-offset -60"
    // work; likewise "--port-file --verbose" names a file "--verbose". "--port=" has an empty
    // value, not a missing one, so it does not take the next argument.
    if (!value) {
      if (i + 1 >= args.size()) return platform::Fail(fmt::format("{} needs a value", name));
      value = args[++i];
    }
    if (platform::Status set = setter->second(name, *value); !set)
      return platform::Fail(set.error());
  }
  // Done after the loop so that only the last path given is opened.
  if (!o.sfJwtPublicKey.empty()) {
    std::ifstream in(o.sfJwtPublicKey, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    // Reading through rdbuf() leaves in's own state alone, so this catches a file that could not
    // be opened, not an empty one, which goes on to CheckRsaPublicKey as an empty text.
    if (!in)
      return platform::Fail(fmt::format("--sf-jwt-public-key: cannot read '{}'", o.sfJwtPublicKey));
    o.sfJwtPublicKeyPem = pem.str();
    if (platform::Status key = CheckRsaPublicKey(o.sfJwtPublicKeyPem); !key)
      return platform::Fail(
          fmt::format("--sf-jwt-public-key: '{}': {}", o.sfJwtPublicKey, key.error().message));
  }
  // The webhook key, workflow id and tenant each stand as one part of a URL path, where '/' would
  // begin another part and '?' or '#' would end the path. Their defaults are not empty, so an
  // empty one comes from the command line, as in "--teams-key=". Checking after the loop judges
  // only the values that remain, not ones replaced by a later argument.
  if (o.teamsKey.empty() || o.teamsKey.find_first_of("/?#") != std::string::npos) {
    return platform::Fail("--teams-key: must be non-empty, without '/', '?' or '#'");
  }
  if (o.workflowId.empty() || o.workflowId.find_first_of("/?#") != std::string::npos) {
    return platform::Fail("--workflow-id: must be non-empty, without '/', '?' or '#'");
  }
  if (o.entraTenant.empty() || o.entraTenant.find_first_of("/?#") != std::string::npos) {
    return platform::Fail("--entra-tenant: must be non-empty, without '/', '?' or '#'");
  }
  // The signature is a query value, so other characters matter: '&' would begin the next parameter
  // and '#' the fragment, while '/' and '?' may stand in a query.
  if (o.workflowSig.empty() || o.workflowSig.find_first_of("&#") != std::string::npos) {
    return platform::Fail("--workflow-sig: must be non-empty, without '&' or '#'");
  }
  return o;
}

}  // namespace sim
