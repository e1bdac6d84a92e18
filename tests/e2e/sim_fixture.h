#pragma once

// The simulator in this test's process on a free loopback port, for tests that
// speak to it over HTTP themselves.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/job_harness.h"
#include "platform/form.h"
#include "support/in_process_sim.h"

namespace e2e {

class InProcessSim : public ::testing::Test {
 protected:
  // Takes orvansync-sim's options; the port is chosen by the system.
  void StartSim(std::vector<std::string> args) {
    ASSERT_TRUE(sim_.Start(std::move(args)));
    port_ = sim_.port();
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_url_encode(false);  // paths are escaped here, as the job escapes them
    return client;
  }

  // The org's My Domain as a Host header: the client-credentials grant is
  // served there and refused at the login address.
  httplib::Headers MyDomainHost() const { return {{"Host", "localhost:" + std::to_string(port_)}}; }

  // The REST address of a SOQL query. Appended piece by piece: GCC 12 at -O3
  // sees a false overflow in the temporaries of a concatenation here.
  static std::string QueryTarget(std::string_view soql) {
    std::string target = kRest;
    target += "/query?q=";
    target += platform::QueryEscape(soql);
    return target;
  }

  testsupport::InProcessSim sim_;
  int port_ = 0;
};

}  // namespace e2e
