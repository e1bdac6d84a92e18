#pragma once

// The simulator in this test's process on a free loopback port, for tests that
// speak to it over HTTP themselves.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/in_process_sim.h"

namespace e2e {

// The REST API root of the API version the job speaks.
constexpr char kRest[] = "/services/data/v51.0";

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

  testsupport::InProcessSim sim_;
  int port_ = 0;
};

}  // namespace e2e
