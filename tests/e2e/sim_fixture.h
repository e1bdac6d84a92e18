#pragma once

// The simulator in this test's process on a free loopback port, for tests that
// speak to it over HTTP themselves.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "sim/options.h"
#include "sim/simulator.h"

namespace e2e {

class InProcessSim : public ::testing::Test {
 protected:
  // Takes orvansync-sim's options; the port is chosen by the system.
  void StartSim(std::vector<std::string> args) {
    auto options = sim::ParseOptions(args);
    ASSERT_TRUE(options) << options.error().message;
    sim_ = std::make_unique<sim::Simulator>(*options);
    auto port = sim_->Bind();
    ASSERT_TRUE(port) << port.error().message;
    port_ = *port;
    thread_ = std::thread([this] { sim_->Run(); });
  }

  void TearDown() override {
    if (sim_) {
      sim_->Stop();
      thread_.join();
    }
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_url_encode(false);  // paths are escaped here, as the job escapes them
    return client;
  }

  std::unique_ptr<sim::Simulator> sim_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace e2e
