// The job program in a company network: a service whose certificate a
// company CA signs, trusted through ORVANSYNC_CA_FILE, and the services
// reached over https through a real proxy (tinyproxy, started here).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/local_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/tls_front.h"

#include "job_harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::vector<std::string> kSmallInventory = {"--orgs", "1", "--devices-per-org", "3"};

// The Teams webhook of the simulator behind https, with a certificate that
// only the test CA vouches for.
class CompanyCA : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start(kSmallInventory));
    ASSERT_TRUE(dir_.WriteFile("company-ca.pem", ca_.pem()));
    ASSERT_TRUE(dir_.WriteFile("empty.pem", ""));
    ASSERT_TRUE(dir_.WriteFile("not-a-certificate.pem", "-----BEGIN NOTHING-----\n"));
    // The CA that matters after a damaged block.
    ASSERT_TRUE(dir_.WriteFile(
        "damaged-block.pem", other_.pem() + testsupport::WithBadBase64(other_.pem()) + ca_.pem()));
  }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }
  std::string TeamsUrl() const {
    return fmt::format("https://127.0.0.1:{}/webhook/demo-key", front_.port());
  }

  e2e::Sim sim_;
  testsupport::TempDir dir_;
  const testsupport::TestCA ca_;
  const testsupport::TestCA other_{"another test CA"};
  const testsupport::Identity identity_ = ca_.IssueForAddresses({"127.0.0.1"});
  testsupport::TlsFront front_{identity_, ORVANSYNC_E2E_PORT};
};

TEST_F(CompanyCA, ServiceSignedByItIsRefusedWithoutTheFileAndReachedWithIt) {
  const e2e::JobRun refused = e2e::RunJob({{"TEAMS_URL", TeamsUrl()}});
  EXPECT_EQ(refused.result.exitStatus, 1);
  ASSERT_FALSE(refused.log.empty());
  EXPECT_THAT(refused.log.back(), StartsWith("[FTAL] "));
  EXPECT_THAT(refused.log.back(), HasSubstr("certificate"));
  EXPECT_TRUE(sim_.ReadState().messages.empty());

  const e2e::JobRun trusted =
      e2e::RunJob({{"TEAMS_URL", TeamsUrl()}, {"ORVANSYNC_CA_FILE", Path("company-ca.pem")}});
  EXPECT_EQ(trusted.result.exitStatus, 0) << trusted.result.out;
  EXPECT_EQ(sim_.ReadState().messages.size(), 1u);
  EXPECT_EQ(front_.requests().size(), 1u);
}

TEST_F(CompanyCA, UnusableFileEndsTheStartUpBeforeAnyRequest) {
  const std::string fifo = Path("ca.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {Path("missing.pem"), "cannot be read: No such file or directory"},
      {fifo, "cannot be read: not a regular file"},
      {Path("empty.pem"), "is not usable: no PEM certificate found"},
      {Path("not-a-certificate.pem"), "is not usable: no PEM certificate found"},
      {Path("damaged-block.pem"),
       fmt::format("is not usable: PEM block 2 of 3, at line {}, is damaged: bad base64 decode",
                   std::ranges::count(other_.pem(), '\n') + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::int64_t before = sim_.ReadState().requests;
    const e2e::JobRun run = e2e::RunJob({{"ORVANSYNC_CA_FILE", c.path}});
    EXPECT_EQ(run.result.exitStatus, 1);
    EXPECT_EQ(run.log,
              (std::vector<std::string>{
                  e2e::StartupLog()[0],
                  "[FTAL] Environment variable ORVANSYNC_CA_FILE: \"" + c.path + "\" " + c.why}));
    EXPECT_EQ(sim_.ReadState().requests, before);
  }
}

// Every secret from a file, as systemd credentials hand them over: the run is
// the same, and a Workflows address keeps the "&" of its query.
TEST(SecretsInFiles, TheRunTakesEverySecretFromItsFile) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(kSmallInventory));
  testsupport::TempDir dir;
  const std::map<std::string, std::string> secrets = {{"TEAMS_URL", e2e::WorkflowUrl()},
                                                      {"WITHSECURE_SECRET", "demo-secret"},
                                                      {"SALESFORCE_PWD", "demo-password"},
                                                      {"SALESFORCE_SECURITY_TOKEN", "demo-token"}};
  // The simulator's host does not tell the format a Workflows address wants.
  std::map<std::string, std::string> env = {{"TEAMS_FORMAT", "adaptive-card"}};
  for (const auto& [name, value] : secrets) {
    ASSERT_TRUE(dir.WriteFile(name, value + "\n"));
    env[name] = "";
    env[name + "_FILE"] = (dir.path() / name).string();
  }
  const e2e::JobRun run = e2e::RunJob(env);
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_EQ(sim.ReadState().cards.size(), 1u);

  env["WITHSECURE_SECRET"] = "demo-secret";
  const e2e::JobRun both = e2e::RunJob(env);
  EXPECT_EQ(both.result.exitStatus, 1);
  EXPECT_EQ(both.log, (std::vector<std::string>{
                          e2e::StartupLog()[0],
                          "[FTAL] Environment variables WITHSECURE_SECRET and "
                          "WITHSECURE_SECRET_FILE are both set: set either WITHSECURE_SECRET or "
                          "WITHSECURE_SECRET_FILE, not both"}));
}

// Whatever follows a NUL byte would be lost on the way to the service, which
// would then get another secret than the file holds.
TEST(SecretsInFiles, AFileHoldingANulByteEndsTheStartUpBeforeAnyRequest) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(kSmallInventory));
  testsupport::TempDir dir;
  const struct {
    std::string name;
    std::string value;
  } cases[] = {
      {"TEAMS_URL", e2e::WebhookUrl()},
      {"WITHSECURE_SECRET", "demo-secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / c.name).string();
    ASSERT_TRUE(dir.WriteFile(c.name, c.value + '\0' + "junk\n"));
    const std::int64_t before = sim.ReadState().requests;
    const e2e::JobRun run = e2e::RunJob({{c.name, ""}, {c.name + "_FILE", path}});
    EXPECT_EQ(run.result.exitStatus, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), fmt::format("[FTAL] Environment variable {}_FILE: \"{}\" holds a "
                                          "NUL byte",
                                          c.name, path));
    EXPECT_EQ(sim.ReadState().requests, before);
  }
}

// tinyproxy on a loopback port, asking for a user name and password, with
// its log of every connection in a file.
class Tinyproxy {
 public:
  static constexpr const char* kBinary = "/usr/bin/tinyproxy";
  static constexpr const char* kUser = "orvansync";
  static constexpr const char* kPassword = "proxy-Pa55";

  explicit Tinyproxy(const testsupport::TempDir& dir)
      : port_(testsupport::ClosedLoopbackPort()), log_(dir.path() / "tinyproxy.log") {
    const std::string config = fmt::format(
        "Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nLogLevel Connect\n"
        "LogFile \"{}\"\nBasicAuth {} {}\n",
        port_, log_.string(), kUser, kPassword);
    if (!dir.WriteFile("tinyproxy.conf", config)) return;
    const std::string configPath = (dir.path() / "tinyproxy.conf").string();
    const char* argv[] = {kBinary, "-d", "-c", configPath.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, kBinary, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it accepts connections.
    for (int i = 0; i < 200 && pid_ > 0 && !Listening(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Tinyproxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  bool Listening() const {
    httplib::Client probe("127.0.0.1", port_);
    probe.set_connection_timeout(0, 100000);
    return static_cast<bool>(probe.Get("/"));
  }
  std::string Address(bool withCredentials = true) const {
    return withCredentials ? fmt::format("http://{}:{}@127.0.0.1:{}", kUser, kPassword, port_)
                           : fmt::format("http://127.0.0.1:{}", port_);
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  int port_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// Teams and Salesforce behind https at 0.0.0.0, an address of this machine
// that does not count as loopback, so the job sends it through the proxy.
class BehindProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(Tinyproxy::kBinary, X_OK) != 0) {
      GTEST_SKIP() << Tinyproxy::kBinary
                   << " is missing: install tinyproxy-bin (scripts/setup does) to run this test";
    }
    ASSERT_TRUE(sim_.Start(SimArgs()));
    ASSERT_TRUE(dir_.WriteFile("company-ca.pem", ca_.pem()));
    front_.set_public_origin(Origin());
    proxy_ = std::make_unique<Tinyproxy>(dir_);
    ASSERT_TRUE(proxy_->Listening());
  }
  virtual std::vector<std::string> SimArgs() const {
    return {"--orgs", "1", "--devices-per-org", "3"};
  }
  std::string Origin() const { return fmt::format("https://0.0.0.0:{}", front_.port()); }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> more = {}) const {
    std::map<std::string, std::string> env = {
        {"https_proxy", proxy_->Address()},
        {"ORVANSYNC_CA_FILE", (dir_.path() / "company-ca.pem").string()},
        {"TEAMS_URL", Origin() + "/webhook/demo-key"},
        {"SALESFORCE_CLIENT_SECRET", "demo-consumer-secret"},
        {"SALESFORCE_CLIENT_ID", "orvansync-demo"},
        {"SALESFORCE_URL", Origin()},
        {"SALESFORCE_USER", ""},
        {"SALESFORCE_PWD", ""},
        {"SALESFORCE_SECURITY_TOKEN", ""}};
    for (auto& [name, value] : more) env[name] = value;
    return env;
  }
  void ExpectNoProxyCredentials(const e2e::JobRun& run) const {
    EXPECT_THAT(run.result.out + run.result.err, ::testing::Not(HasSubstr(Tinyproxy::kPassword)));
  }

  e2e::Sim sim_;
  testsupport::TempDir dir_;
  const testsupport::TestCA ca_;
  const testsupport::Identity identity_ = ca_.IssueForAddresses({"0.0.0.0", "127.0.0.1"});
  testsupport::TlsFront front_{identity_, ORVANSYNC_E2E_PORT};
  std::unique_ptr<Tinyproxy> proxy_;
};

TEST_F(BehindProxy, SalesforceAndTeamsAreReachedThroughTheTunnel) {
  const e2e::JobRun run = e2e::RunJob(Env());
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  ExpectNoProxyCredentials(run);
  const e2e::State state = sim_.ReadState();
  ASSERT_EQ(state.messages.size(), 1u);
  EXPECT_EQ(state.Records("Asset_WithSecure__c").size(), 3u);
  // Every Salesforce request and the report went through the front, and the
  // proxy opened tunnels to it.
  std::size_t salesforce = 0;
  for (const auto& request : front_.requests())
    salesforce += request.target.starts_with("/services/");
  EXPECT_GE(salesforce, 2u);
  EXPECT_THAT(proxy_->Log(), HasSubstr(fmt::format("CONNECT 0.0.0.0:{} HTTP/1.1", front_.port())));
}

// The proxy's "200 Connection established" never passes for the webhook's
// answer: a refusal behind the tunnel is seen as the refusal it is, and error
// texts name the service, not the proxy.
TEST_F(BehindProxy, TheServicesOwnAnswerIsTheOneSeen) {
  const e2e::JobRun refused = e2e::RunJob(Env({{"TEAMS_URL", Origin() + "/webhook/not-the-key"}}));
  EXPECT_EQ(refused.result.exitStatus, 0);
  ExpectNoProxyCredentials(refused);
  EXPECT_THAT(refused.result.out, HasSubstr("code de retour HTTP : 404\n"));
  EXPECT_THAT(refused.result.out, HasSubstr("Error sending report to teams"));

  // A Workflows webhook whose signature is wrong answers 401.
  const e2e::JobRun unauthorised = e2e::RunJob(
      Env({{"TEAMS_URL",
            Origin() + e2e::WorkflowUrl("wrong-sig")
                           .substr(fmt::format("http://127.0.0.1:{}", ORVANSYNC_E2E_PORT).size())},
           {"TEAMS_FORMAT", "adaptive-card"}}));
  EXPECT_EQ(unauthorised.result.exitStatus, 0);
  EXPECT_THAT(unauthorised.result.out, HasSubstr("'" + Origin() + "' code de retour HTTP : 401\n"));

  // The proxy refuses the tunnel without its password: the error names the
  // service's scheme and host, and the job ends at the first exchange.
  const e2e::JobRun noPassword = e2e::RunJob(Env({{"https_proxy", proxy_->Address(false)}}));
  EXPECT_EQ(noPassword.result.exitStatus, 1);
  ASSERT_FALSE(noPassword.log.empty());
  EXPECT_THAT(noPassword.log.back(), HasSubstr("\"" + Origin() + "\""));
  EXPECT_THAT(noPassword.log.back(), ::testing::Not(HasSubstr("Connection established")));
}

// The job build whose three services are all at https://0.0.0.0:PORT, with
// the TLS front on that port: WithSecure too goes through the tunnel.
class AllServicesBehindProxy : public BehindProxy {
 protected:
  // The Workflows trigger requires sign-in; the classic webhook stays open.
  std::vector<std::string> SimArgs() const override {
    std::vector<std::string> args = BehindProxy::SimArgs();
    args.insert(args.end(), {"--workflow-auth", kSimTenant});
    return args;
  }
  static std::string TlsOrigin() {
    return fmt::format("https://0.0.0.0:{}", ORVANSYNC_E2E_TLS_PORT);
  }
  e2e::JobRun Run(std::map<std::string, std::string> more = {}) const {
    std::map<std::string, std::string> env = {
        {"https_proxy", proxy_->Address()},
        {"ORVANSYNC_CA_FILE", (dir_.path() / "company-ca.pem").string()},
        {"TEAMS_URL", TlsOrigin() + "/webhook/demo-key"}};
    for (auto& [name, value] : more) env[name] = value;
    return e2e::RunJobProgram(ORVANSYNC_E2E_TLS_BINARY, env);
  }

  static constexpr const char* kSimTenant = "6f2c1d4e-8a3b-4c5d-9e0f-1a2b3c4d5e6f";

  testsupport::TlsFront fixedFront_{identity_, ORVANSYNC_E2E_PORT, ORVANSYNC_E2E_TLS_PORT};
};

TEST_F(AllServicesBehindProxy, WithSecureSalesforceAndTeamsAnswerThroughTheTunnel) {
  fixedFront_.set_public_origin(TlsOrigin());
  const e2e::JobRun run = Run();
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  ExpectNoProxyCredentials(run);
  EXPECT_EQ(sim_.ReadState().messages.size(), 1u);
  EXPECT_EQ(sim_.ReadState().Records("Asset_WithSecure__c").size(), 3u);
  std::set<std::string> reached;
  for (const auto& request : fixedFront_.requests())
    reached.insert(request.target.substr(0, request.target.find('?')));
  for (const char* path : {"/as/token.oauth2", "/organizations/v1/organizations",
                           "/devices/v1/devices", "/services/Soap/u/51.0", "/webhook/demo-key"}) {
    EXPECT_TRUE(reached.contains(path)) << path;
  }
  EXPECT_THAT(proxy_->Log(),
              HasSubstr(fmt::format("CONNECT 0.0.0.0:{} HTTP/1.1", ORVANSYNC_E2E_TLS_PORT)));
}

TEST_F(AllServicesBehindProxy, RefusalsNameTheServiceAndNoProxyGoesDirect) {
  fixedFront_.set_public_origin(TlsOrigin());
  // WithSecure's 401 through the tunnel is its own, not the proxy's 200.
  const e2e::JobRun refused = Run({{"WITHSECURE_SECRET", "not-the-secret"}});
  EXPECT_EQ(refused.result.exitStatus, 1);
  ASSERT_FALSE(refused.log.empty());
  EXPECT_EQ(refused.log.back(), "[FTAL] Initializing WithSecure: error response status code: 401");

  // The proxy refuses the tunnel: the error names WithSecure's scheme and
  // host, never the proxy's address.
  const e2e::JobRun noTunnel = Run({{"https_proxy", proxy_->Address(false)}});
  EXPECT_EQ(noTunnel.result.exitStatus, 1);
  ASSERT_FALSE(noTunnel.log.empty());
  EXPECT_THAT(noTunnel.log.back(), StartsWith("[FTAL] Initializing WithSecure: "));
  EXPECT_THAT(noTunnel.log.back(), HasSubstr("\"" + TlsOrigin() + "\""));
  EXPECT_THAT(noTunnel.log.back(), ::testing::Not(HasSubstr(proxy_->Address(false))));

  // no_proxy names the services' host: the job connects directly.
  const std::string before = proxy_->Log();
  const e2e::JobRun direct = Run({{"no_proxy", "0.0.0.0"}});
  EXPECT_EQ(direct.result.exitStatus, 0) << direct.result.out;
  EXPECT_EQ(proxy_->Log(), before);
}

// The identity platform too is reached through the tunnel, and the signed-in
// post after it.
TEST_F(AllServicesBehindProxy, TeamsSignInGoesThroughTheTunnel) {
  fixedFront_.set_public_origin(TlsOrigin());
  const std::string workflow = e2e::WorkflowUrl();
  const std::string path = workflow.substr(workflow.find("/powerautomate/"));
  const e2e::JobRun run =
      Run({{"TEAMS_URL", TlsOrigin() + path.substr(0, path.find('?')) + "?api-version=1"},
           {"TEAMS_FORMAT", "adaptive-card"},
           {"TEAMS_TENANT_ID", kSimTenant},
           {"TEAMS_CLIENT_ID", "9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"},
           {"TEAMS_CLIENT_SECRET", "demo-entra-secret"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  ExpectNoProxyCredentials(run);
  EXPECT_EQ(sim_.ReadState().cards.size(), 1u);
  bool tokenRequested = false;
  for (const auto& request : fixedFront_.requests())
    tokenRequested |= request.target == fmt::format("/{}/oauth2/v2.0/token", kSimTenant);
  EXPECT_TRUE(tokenRequested);
}

}  // namespace
