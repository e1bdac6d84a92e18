/*
 * Runs the HTTP server that plays the cloud services and passes requests on to them. Bind comes
 * first, then Run, which blocks until Stop is called from another thread. Handle turns internal
 * paths aside, lets Admit number a request and decide its faults, has Answer build the reply and
 * Send deliver it, and ends with RecordStatus completing the log entry. mutex_ guards the
 * counters, the log, the inventory and the services; it is not held during the pauses in Handle,
 * so one delayed request does not hold up the others.
 */
#include "sim/simulator.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <simdjson.h>

#include "sim/http_server.h"
#include "sim/json_out.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::string_view kInternalPrefix = "/_sim/";
constexpr std::size_t kWorkerThreads = 16;
// The burst allowance shown in Sforce-Limit-Info, never enforced.
constexpr int kApiBurstLimit = 250;

// The connection whose first service request has been counted: the state
// counts those connections only, not the ones tests open to read it.
thread_local std::uint64_t countedConnection = 0;

// Gives injected REST errors their code. 403 carries the same one as the refusal in Answer when
// the API limit is reached; a status without a case, such as 500, gives UNKNOWN_EXCEPTION.
std::string_view SalesforceErrorCode(int status) {
  switch (status) {
    case 401:
      return "INVALID_SESSION_ID";
    case 403:
      return "REQUEST_LIMIT_EXCEEDED";
    case 404:
      return "NOT_FOUND";
    case 503:
      return "SERVER_UNAVAILABLE";
    default:
      return "UNKNOWN_EXCEPTION";
  }
}

// The service a path belongs to, by the names --throttle takes.
std::string_view ServiceOf(std::string_view path) {
  if (WithSecure::Serves(path)) return "withsecure";
  if (StartsWith(path, kRestPrefix) || StartsWith(path, kSoapLoginPrefix) || path == kTokenPath)
    return "salesforce";
  if (StartsWith(path, kWebhookPrefix) || StartsWith(path, kWorkflowsPrefix)) return "teams";
  return "";
}

// Request lines never show the webhook's key.
std::string ShownTarget(std::string_view target) {
  if (StartsWith(target, kWebhookPrefix)) return std::string(kWebhookPrefix) + "...";
  // Only the part before the query is shown. Without a "?" find returns npos, and substr then
  // keeps the whole target.
  if (StartsWith(target, kWorkflowsPrefix)) return std::string(target.substr(0, target.find('?')));
  return std::string(target);
}

// The fault a request is logged with; a throttled request is not served, so
// its throttle is the fault that shows.
std::string_view ShownFault(FaultKind fault, bool throttled) {
  return throttled ? "throttle" : FaultName(fault);
}

// The target split into the path and query the services take, both as sent.
Call CallOf(const httplib::Request& request) {
  // The split is at the first "?", which belongs to neither part: "/a?b=1?c" gives the path "/a"
  // and the query "b=1?c".
  std::string_view target = request.target;
  std::size_t question = target.find('?');
  return Call{request, std::string(target.substr(0, question)),
              question == std::string_view::npos ? "" : std::string(target.substr(question + 1))};
}

// Headers become one text of alternating lines, name then value, and a header sent twice appears
// twice. "Bearer abc" in an Authorization header is kept as "Bearer (hidden)". The entry copies
// what it needs, because it outlives the request.
LoggedRequest Describe(const httplib::Request& request, const Call& call, std::uint64_t number) {
  LoggedRequest entry;
  entry.number = number;
  entry.connection = CurrentConnection();
  entry.method = request.method;
  entry.target = request.target;
  for (const auto& [name, value] : request.headers) {
    // httplib adds the connection's addresses as pseudo-headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    entry.headers += name;
    entry.headers += '\n';
    if (EqualsIgnoreCase(name, "Authorization")) {
      entry.headers += std::string_view(value).substr(0, value.find(' '));
      entry.headers += " (hidden)";
    } else {
      entry.headers += value;
    }
    entry.headers += '\n';
  }
  // The login bodies hold the password and security token, the client secret
  // or the signed assertion.
  if (StartsWith(call.path, kSoapLoginPrefix)) {
    entry.body = "(login request hidden)";
  } else if (call.path == kTokenPath || IsEntraTokenPath(call.path)) {
    entry.body = "(token request hidden)";
  } else {
    entry.body = request.body;
  }
  return entry;
}

}  // namespace

// Fills the simulated org and sets up the server, but opens no port; that is left to Bind. The
// handler captures this, so the object must stay at its address.
Simulator::Simulator(Options options)
    : options_(std::move(options)),
      inventory_(GenerateInventory(options_.data)),
      faults_(options_.faults, options_.data.seed),
      withSecure_({options_.wsClientId, options_.wsSecret, options_.data.seed,
                   options_.repeatAnchor, options_.wsTokenLifetimeSeconds},
                  inventory_),
      salesforce_({options_.sfUser, options_.sfPassword, options_.sfToken, options_.data.seed,
                   options_.sfConsumerKey, options_.sfConsumerSecret, options_.sfJwtPublicKeyPem,
                   options_.sfClockOffsetSeconds, !options_.sfNoRunAsUser, options_.refusals,
                   options_.sfSessionLifetimeSeconds, options_.lockRow,
                   options_.sfSoapLoginDisabled, options_.sfWithoutFields}),
      teams_(options_.teamsKey, options_.teamsAnswer),
      entra_({options_.entraTenant, options_.entraClientId, options_.entraClientSecret,
              options_.entraObjectId, options_.data.seed}),
      workflows_({options_.workflowId, options_.workflowSig, options_.workflowRefuse,
                  options_.workflowAuthTenant, options_.workflowAuthObjectId}) {
  // Clients hang up mid-answer, and dropped connections are written to on
  // purpose; neither may kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  salesforce_.Reset(inventory_);

  server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Without SO_REUSEPORT, so that a second simulator cannot share a fixed port.
  server_.set_socket_options([](socket_t sock) {
    int yes = 1;
    // Lets a restarted simulator take its fixed port again while connections of the last run are
    // still in TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Accepted sockets inherit it: answers written in several pieces must not
    // wait for the client's delayed acknowledgement.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // Clients reuse their connections like they would with the real services.
  server_.set_keep_alive_max_count(100000);
  // Called once an answer has been written whole.
  server_.set_logger([](const httplib::Request&, const httplib::Response&) { ReleaseAnswer(); });
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  // Routing is done on the raw target: httplib's own path is already decoded,
  // which would turn an escaped "/" in an external id into a separator.
  const std::string any = "[\\s\\S]*";
  // The pattern also takes line breaks, which "." would not match and a decoded path can contain.
  // HEAD requests come through the Get handler.
  server_.Get(any, handler);
  server_.Post(any, handler);
  server_.Patch(any, handler);
  server_.Put(any, handler);
  server_.Delete(any, handler);
  server_.Options(any, handler);
}

Simulator::~Simulator() { Stop(); }

// Port 0 asks the system for a free port; the number really bound is kept and returned. The two
// Salesforce addresses are set only here because they contain that number. Run needs a successful
// Bind before it.
platform::Result<int> Simulator::Bind() {
  constexpr const char* kHost = "127.0.0.1";
  if (options_.port == 0) {
    port_ = server_.bind_to_any_port(kHost);
  } else {
    port_ = server_.bind_to_port(kHost, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    // Saved at once, as formatting the message could change errno.
    int error = errno;
    return platform::Fail(
        fmt::format("cannot listen on {}:{}: {}", kHost, options_.port, std::strerror(error)));
  }
  salesforce_.SetOrigin(fmt::format("http://{}:{}", kHost, port_));
  // Another name of the same address, so that the org's own host can be told
  // from the login host.
  salesforce_.SetMyDomain(fmt::format("http://localhost:{}", port_));
  return port_;
}

// The two flags let Stop tell apart a run not yet begun, one on its way to the accept loop and one
// finished. If Stop came first, the loop is not entered.
void Simulator::Run() {
  runCalled_ = true;
  if (!stopping_) server_.listen_after_bind();
  runReturned_ = true;
}

void Simulator::Stop() {
  // Set before the wait, so that a Run starting now skips its loop. The pauses and slow bodies are
  // given the same flag.
  stopping_ = true;
  // Run may not have reached its accept loop yet; stop() only ends a running one.
  for (int i = 0; i < 500 && runCalled_ && !runReturned_ && !server_.is_running(); ++i) {
    // 500 turns of 2 milliseconds bound the wait to about one second.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  server_.stop();
  server_.CloseConnections();
}

std::uint64_t Simulator::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Simulator::Handle(const httplib::Request& received, httplib::Response& response) {
  // A request given back by RestoreLongHead replaces the received one for all that follows.
  // restored has to live as long as request, which may refer to it.
  const std::optional<httplib::Request> restored = RestoreLongHead(received);
  const httplib::Request& request = restored ? *restored : received;
  const Call call = CallOf(request);
  // Comes before Admit, so tests that read or reset the state do not count as requests, use up API
  // calls or meet faults.
  if (StartsWith(call.path, kInternalPrefix)) {
    ServeInternal(call, response);
    return;
  }

  const Admission admission = Admit(request, call);
  if (options_.faults.latencyMs > 0) Pause(options_.faults.latencyMs, stopping_);
  if (admission.fault == FaultKind::kDelay) Pause(options_.faults.delayMs, stopping_);
  int status = 0;  // dropped: no answer
  // A throttled request still gets its 429, even if a drop was decided for it as well.
  if (admission.fault == FaultKind::kDrop && !admission.throttled) {
    DropConnection(CurrentSocket());
  } else {
    status = Send(Answer(call, admission), admission.fault, response);
  }
  RecordStatus(admission, status);
  if (options_.verbose) PrintRequestLine(request, admission, status);
}

void Simulator::ServeInternal(const Call& call, httplib::Response& response) {
  Reply reply = Internal(call);
  HoldAnswer();
  response.status = reply.status;
  if (!reply.contentType.empty()) response.set_content(reply.body, reply.contentType);
}

// One lock covers all the steps, so numbers, usage, fault decisions and log entries follow the
// same order across threads. CountRequest goes first because the log needs its number, and
// DecideFault precedes LogRequest, which stores the fault.
Simulator::Admission Simulator::Admit(const httplib::Request& request, const Call& call) {
  Admission admission;
  admission.rest = StartsWith(call.path, kRestPrefix);
  admission.withSecure = WithSecure::Serves(call.path);
  std::lock_guard lock(mutex_);
  CountRequest(call, admission);
  if (admission.rest) ChargeApiUsage(admission);
  CountConnection();
  DecideFault(call, admission);
  LogRequest(request, call, admission);
  return admission;
}

// requests_ rises for every admitted request; a path that fits no branch raises it alone. A SOAP
// login counts as a Salesforce request but not as a write: writes are REST calls other than GET
// and HEAD.
void Simulator::CountRequest(const Call& call, Admission& admission) {
  admission.number = ++requests_;
  if (admission.withSecure) {
    ++withSecureRequests_;
  } else if (admission.rest || StartsWith(call.path, kSoapLoginPrefix)) {
    ++salesforceRequests_;
    if (admission.rest && call.method() != "GET" && call.method() != "HEAD") ++salesforceWrites_;
  } else if (StartsWith(call.path, kWebhookPrefix)) {
    ++teamsRequests_;
  }
}

// With a limit of 2, the first two REST calls report 1/2 and 2/2; the third finds the usage at 2,
// is marked over the limit and reports 2/2 again. The charge comes before faults are decided, so
// throttled and dropped calls are charged too.
void Simulator::ChargeApiUsage(Admission& admission) {
  // Refused requests do not count: the usage stays at the limit.
  admission.overLimit = apiUsage_ >= options_.apiLimit;
  if (!admission.overLimit) ++apiUsage_;
  // Current API versions add the burst allowance after the daily usage;
  // bursts are not kept here, so its use stays at zero.
  admission.limitInfo =
      fmt::format("api-usage={}/{}; api-bursts=0/{}", apiUsage_, options_.apiLimit, kApiBurstLimit);
}

// The last counted number is kept per worker thread, so further requests of that connection on the
// thread find their own number and add nothing.
void Simulator::CountConnection() {
  if (countedConnection != CurrentConnection()) {
    countedConnection = CurrentConnection();
    ++connections_;
  }
}

// A fault and a throttle can both fall on one request, and then both are counted. Throttling
// counts each service by itself: with 3 set for a service, its 3rd, 6th and 9th requests are
// throttled.
void Simulator::DecideFault(const Call& call, Admission& admission) {
  admission.fault = faults_.Decide(call.path);
  if (admission.fault != FaultKind::kNone) ++faultCounts_[std::string(FaultName(admission.fault))];
  const std::string_view service = ServiceOf(call.path);
  if (auto every = options_.faults.throttleEvery.find(service);
      every != options_.faults.throttleEvery.end()) {
    admission.throttled = ++throttleCounts_[std::string(service)] % every->second == 0;
    if (admission.throttled) ++faultCounts_["throttle"];
  }
}

void Simulator::LogRequest(const httplib::Request& request, const Call& call,
                           Admission& admission) {
  // When the log is full nothing is added and this index equals its size, which tells RecordStatus
  // that there is no entry to complete.
  admission.logIndex = log_.size();
  if (log_.size() < static_cast<std::size_t>(options_.requestLog)) {
    log_.push_back(Describe(request, call, admission.number));
    log_.back().fault = ShownFault(admission.fault, admission.throttled);
  }
}

// The tests stand in order of precedence: throttling, the API limit, an injected error; only a
// request that passes all three reaches a service. Refusals therefore leave the services' state
// alone, yet still carry the usage or transaction header. The lock covers Route, so the services
// handle one request at a time.
Reply Simulator::Answer(const Call& call, const Admission& admission) {
  Reply reply;
  if (admission.throttled) {
    reply = Throttled(call);
  } else if (admission.overLimit) {
    reply = JsonReply(
        403,
        R"([{"message":"TotalRequests Limit exceeded.","errorCode":"REQUEST_LIMIT_EXCEEDED"}])");
  } else if (admission.fault == FaultKind::kError) {
    reply = InjectedError(call);
  } else {
    std::lock_guard lock(mutex_);
    reply = Route(call);
  }
  if (admission.rest) reply.headers.emplace_back("Sforce-Limit-Info", admission.limitInfo);
  if (admission.withSecure) {
    reply.headers.emplace_back("X-Transaction",
                               TransactionId(options_.data.seed, admission.number));
  }
  return reply;
}

// The status returned is the one meant for the client, even when the body is cut short. A reply
// without a content type, such as a 204, gets no body here unless a body fault applies.
int Simulator::Send(Reply reply, FaultKind fault, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (fault == FaultKind::kCut) {
    SendCutBody(response, reply);
  } else if (fault == FaultKind::kSlow) {
    SendSlowBody(response, reply, options_.faults.slowBodyMs, stopping_);
  } else if (!reply.contentType.empty()) {
    HoldAnswer();
    // set_content's work without its copy of the body.
    response.body = std::move(reply.body);
    response.set_header("Content-Type", reply.contentType);
  }
  return reply.status;
}

void Simulator::RecordStatus(const Admission& admission, int status) {
  std::lock_guard lock(mutex_);
  // The entry is another request's, or none, once the log was full or reset.
  if (admission.logIndex < log_.size() && log_[admission.logIndex].number == admission.number) {
    log_[admission.logIndex].status = status;
  }
}

// A throttled request reads like "#3 conn 1 GET /x -> 429 fault throttle"; status 0 is printed as
// "dropped".
void Simulator::PrintRequestLine(const httplib::Request& request, const Admission& admission,
                                 int status) const {
  const bool faulted = admission.fault != FaultKind::kNone || admission.throttled;
  fmt::print(stderr, "#{} conn {} {} {} -> {}{}{}\n", admission.number, CurrentConnection(),
             request.method, ShownTarget(request.target),
             status == 0 ? "dropped" : std::to_string(status), faulted ? " fault " : "",
             ShownFault(admission.fault, admission.throttled));
}

// The first match wins. The caller must hold mutex_, as Answer does, because the services change
// their state here.
Reply Simulator::Route(const Call& call) {
  if (WithSecure::Serves(call.path)) return withSecure_.Handle(call);
  if (StartsWith(call.path, kSoapLoginPrefix)) return salesforce_.Login(call);
  if (call.path == kTokenPath) return salesforce_.Token(call);
  if (StartsWith(call.path, kRestPrefix)) return salesforce_.Rest(call);
  if (StartsWith(call.path, kWebhookPrefix)) return teams_.Handle(call);
  if (StartsWith(call.path, kWorkflowsPrefix)) return workflows_.Handle(call, entra_);
  if (IsEntraTokenPath(call.path)) return entra_.Token(call);
  return JsonReply(404, JsonObject().Str("message", "no such resource").Finish());
}

// Refuses without asking the service, in a form that fits the path: REST calls through
// SfErrorReply, Teams paths as plain text, the rest as JSON. All of them get a Retry-After header.
Reply Simulator::Throttled(const Call& call) const {
  Reply reply;
  if (StartsWith(call.path, kRestPrefix)) {
    reply = SfErrorReply({429, "REQUEST_THROTTLED", "Too many requests, try again later"});
  } else if (ServiceOf(call.path) == "teams") {
    reply = Reply{429, "text/plain; charset=utf-8", "Too Many Requests", {}};
  } else {
    reply = JsonReply(429, JsonObject()
                               .Int("status", 429)
                               .Str("code", "tooManyRequests")
                               .Str("message", "rate limit exceeded")
                               .Finish());
  }
  reply.headers.emplace_back("Retry-After", RetryAfterValue(options_.faults));
  return reply;
}

Reply Simulator::InjectedError(const Call& call) const {
  Reply reply = injectedErrorBody(call);
  // Services that refuse for a while say how long.
  if (reply.status == 429 || reply.status == 503)
    reply.headers.emplace_back("Retry-After", RetryAfterValue(options_.faults));
  return reply;
}

// The configured status is the same for every path and only the body differs, so a client meets
// the format it has to parse. With 503, a REST call gets SERVER_UNAVAILABLE and a SOAP login gets
// a SOAP fault.
Reply Simulator::injectedErrorBody(const Call& call) const {
  int status = options_.faults.errorStatus;
  if (StartsWith(call.path, kSoapLoginPrefix)) {
    return Reply{status,
                 "text/xml;charset=UTF-8",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                 "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                 "<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>simulated "
                 "failure</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>",
                 {}};
  }
  if (call.path == kTokenPath) {
    return JsonReply(status, JsonObject()
                                 .Str("error", "unknown_error")
                                 .Str("error_description", "retry your request")
                                 .Finish());
  }
  if (StartsWith(call.path, kRestPrefix)) {
    // A 401 is Salesforce's answer to a lost session, whatever the cause.
    return SfErrorReply({status, std::string(SalesforceErrorCode(status)),
                         status == 401 ? "Session expired or invalid" : "simulated failure"});
  }
  if (StartsWith(call.path, kWebhookPrefix)) {
    return Reply{status, "text/plain; charset=utf-8", "simulated failure", {}};
  }
  if (StartsWith(call.path, kWorkflowsPrefix)) {
    return JsonReply(status,
                     R"({"error":{"code":"SimulatedFailure","message":"simulated failure"}})");
  }
  return JsonReply(status, JsonObject()
                               .Int("status", status)
                               .Str("code", "simulatedFailure")
                               .Str("message", "simulated failure")
                               .Finish());
}

// Handle has checked the prefix, so substr stays in range. mutex_ is taken here only for the
// counts; ResetState and ChangeInventory lock it themselves and must be called without it. A known
// name with the wrong method ends in the 404.
Reply Simulator::Internal(const Call& call) {
  std::string_view name = std::string_view(call.path).substr(kInternalPrefix.size());
  if (name == "state" && call.method() == "GET") return JsonReply(200, StateJson());
  if (name == "inventory" && call.method() == "GET") return JsonReply(200, InventoryJson());
  if (name == "counts" && call.method() == "GET") {
    std::lock_guard lock(mutex_);
    return JsonReply(200, CountsJson());
  }
  if (name == "reset" && call.method() == "POST") {
    ResetState();
    return Reply{204, "", "", {}};
  }
  if ((name.starts_with("devices/") || name.starts_with("organizations/")) &&
      call.method() == "POST")
    return ChangeInventory(name, call.body());
  return JsonReply(404, JsonObject().Str("message", "no such resource").Finish());
}

// change is what follows the internal prefix, such as "devices/remove". The body is read in full
// before the inventory is touched, so a malformed one changes nothing.
Reply Simulator::ChangeInventory(std::string_view change, const std::string& body) {
  const auto refused = [](int status, std::string_view message) {
    return JsonReply(status, JsonObject().Str("message", message).Finish());
  };
  std::optional<ChangeRefused> error;
  // The arrays, objects and strings read below point into the parser, so it has to outlive them.
  simdjson::dom::parser parser;
  std::lock_guard lock(mutex_);
  const bool organizations = change.starts_with("organizations/");
  change.remove_prefix(change.find('/') + 1);
  if (change == "remove" || change == "restore") {
    simdjson::dom::array list;
    std::vector<std::string> ids;
    if (parser.parse(body).get_array().get(list)) return refused(400, "expected a list of ids");
    for (simdjson::dom::element id : list) {
      std::string_view text;
      if (id.get_string().get(text)) return refused(400, "expected a list of ids");
      ids.emplace_back(text);
    }
    error = organizations ? SetOrganizationsListed(inventory_, ids, change == "restore")
                          : SetListed(inventory_, ids, change == "restore");
  } else if (change == "change" && !organizations) {
    simdjson::dom::object request;
    std::string_view id;
    simdjson::dom::object set;
    // Each get returns an error code that is zero on success, so the first failing step refuses
    // the request.
    if (parser.parse(body).get_object().get(request) || request["id"].get_string().get(id) ||
        request["set"].get_object().get(set)) {
      return refused(400, "expected {\"id\":ID,\"set\":{MEMBER:VALUE,...}}");
    }
    error = ChangeDevice(inventory_, id, simdjson::minify(set));
  } else {
    return refused(404, "no such resource");
  }
  if (error) return refused(error->status, error->message);
  // Set only once a change went through; it tells ResetState that the inventory has to be
  // generated again.
  inventoryChanged_ = true;
  return Reply{204, "", "", {}};
}

// Takes the data, counters and log back to the start while the server keeps running. The inventory
// is generated again only after a change, which spares the work otherwise, and must be in place
// before Salesforce is reset from it. The next request is number 1 again.
void Simulator::ResetState() {
  std::lock_guard lock(mutex_);
  if (inventoryChanged_) {
    // The same devices in the same order, as generated from the options.
    inventory_ = GenerateInventory(options_.data);
    inventoryChanged_ = false;
  }
  salesforce_.Reset(inventory_);
  teams_.Clear();
  workflows_.Clear();
  faults_.Reset();
  faultCounts_.clear();
  throttleCounts_.clear();
  log_.clear();
  requests_ = 0;
  connections_ = 0;
  withSecureRequests_ = 0;
  salesforceRequests_ = 0;
  salesforceWrites_ = 0;
  teamsRequests_ = 0;
  apiUsage_ = 0;
}

}  // namespace sim
