// The job program against inputs that would make it leak a token, hang or
// fail every record quietly: a token endpoint naming a dangerous instance or
// handing out a huge token, and key files that are no files.

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted_server.h"
#include "support/temp_dir.h"

#include "job_harness.h"

namespace {

using ::testing::HasSubstr;

const std::vector<std::string> kOrgs = {"--orgs", "1", "--devices-per-org", "2"};

// The client-credentials login against `orgURL`, the password login's
// variables out of the way.
std::map<std::string, std::string> ClientCredentialsAt(const std::string& orgURL) {
  return {{"SALESFORCE_CLIENT_SECRET", "demo-consumer-secret"},
          {"SALESFORCE_CLIENT_ID", "orvansync-demo"},
          {"SALESFORCE_URL", orgURL},
          {"SALESFORCE_USER", ""},
          {"SALESFORCE_PWD", ""},
          {"SALESFORCE_SECURITY_TOKEN", ""}};
}

TEST(UntrustedAnswers, TokenAnswerThatWouldMisuseTheTokenEndsTheJob) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(kOrgs));
  const struct {
    const char* name;
    std::string body;
    std::string fatal;
  } cases[] = {
      {"instance in the clear on another machine",
       R"({"access_token":"stand-in-token","instance_url":"http://198.51.100.7:8080"})",
       "[crmkit] OAuth answer with an instance_url that is not allowed: "
       "\"http://198.51.100.7:8080\" (https, plain http only to this machine, no user name or "
       "password)"},
      {"instance that is not http",
       R"({"access_token":"stand-in-token","instance_url":"ftp://files.example"})",
       "[crmkit] OAuth answer with an instance_url that is not allowed: \"ftp://files.example\" "
       "(https, plain http only to this machine, no user name or password)"},
      {"5 MB token",
       R"({"instance_url":"https://acme.example","access_token":")" + std::string(5000000, 'x') +
           R"("})",
       "[crmkit] OAuth answer with an access_token of 5000000 bytes, more than the 65536 a "
       "request can carry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedServer tokenServer;
    tokenServer.AnswerInOrder({{200, c.body}});
    const e2e::JobRun run = e2e::RunJob(ClientCredentialsAt(tokenServer.url()));
    EXPECT_EQ(run.result.exitStatus, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(),
              "[FTAL] Initializing Salesforce: connexion impossible à salesforce "
              ":\n" +
                  c.fatal);
    EXPECT_EQ(tokenServer.requests().size(), 1u);
    EXPECT_THAT(run.result.out + run.result.err, ::testing::Not(HasSubstr("stand-in-token")));
    EXPECT_TRUE(sim.ReadState().messages.empty());
  }
}

TEST(UntrustedAnswers, KeyFileThatIsNoRegularFileEndsTheStartUpAtOnce) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(kOrgs));
  testsupport::TempDir dir;
  const std::string fifo = (dir.path() / "key.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const e2e::JobRun run = e2e::RunJob({{"SALESFORCE_JWT_KEY_FILE", path},
                                         {"SALESFORCE_CLIENT_ID", "orvansync-demo"},
                                         {"SALESFORCE_USER", "demo@example.com"}});
    EXPECT_EQ(run.result.exitStatus, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "[FTAL] Initializing Salesforce: SALESFORCE_JWT_KEY_FILE \"" + path +
                                  "\" cannot be read: not a regular file");
  }
}

TEST(UntrustedAnswers, RefusedOrgAddressShowsNeitherUserInfoNorPath) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(kOrgs));
  const e2e::JobRun run = e2e::RunJob(ClientCredentialsAt("http://u:p4ss@127.0.0.1:18995/x?k=v"));
  EXPECT_EQ(run.result.exitStatus, 1);
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(),
            "[FTAL] Initializing Salesforce: SALESFORCE_URL \"http://127.0.0.1:18995\" is not "
            "allowed: give the scheme and host of the org's My Domain, https (http only to this "
            "machine), for example https://acme.my.salesforce.com");
  EXPECT_THAT(run.result.out, ::testing::Not(HasSubstr("p4ss")));
}

}  // namespace
