#pragma once

// The simulator in this process, serving from its own thread for as long as
// this lives. Header-only, since only the targets that also link the
// simulator's library (orvansync_simlib) may use it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "sim/options.h"
#include "sim/simulator.h"

namespace testsupport {

class InProcessSim {
 public:
  InProcessSim() = default;
  // Stops the simulator and waits for its thread.
  ~InProcessSim() {
    if (sim_) {
      sim_->Stop();
      thread_.join();
    }
  }
  InProcessSim(const InProcessSim&) = delete;
  InProcessSim& operator=(const InProcessSim&) = delete;

  // Takes orvansync-sim's options; without "--port", the system chooses the
  // port. Fails when the options are wrong or the port is taken; call once.
  ::testing::AssertionResult Start(std::vector<std::string> args) {
    auto options = sim::ParseOptions(args);
    if (!options) return ::testing::AssertionFailure() << options.error().message;
    auto candidate = std::make_unique<sim::Simulator>(*options);
    auto port = candidate->Bind();
    if (!port) return ::testing::AssertionFailure() << port.error().message;
    sim_ = std::move(candidate);
    thread_ = std::thread([this] { sim_->Run(); });
    return ::testing::AssertionSuccess();
  }

  // A session id of the demo user, whose credentials are the simulator's
  // defaults, from a SOAP login; empty, with a failure added, when refused.
  std::string DemoSession() const {
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><env:Envelope "
        "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body><n1:login "
        "xmlns:n1=\"urn:partner.soap.sforce.com\"><n1:username>demo@example.com</n1:username>"
        "<n1:password>demo-passworddemo-token</n1:password></n1:login></env:Body></env:Envelope>";
    httplib::Client client("127.0.0.1", port());
    const auto res =
        client.Post("/services/Soap/u/51.0", {{"SOAPAction", "login"}}, envelope, "text/xml");
    if (!res || res->status != 200) {
      ADD_FAILURE() << "demo login refused";
      return "";
    }
    const std::string& body = res->body;
    const std::size_t from = body.find("<sessionId>") + 11;
    return body.substr(from, body.find("</sessionId>") - from);
  }

  bool running() const { return sim_ != nullptr; }
  // Valid once Start() succeeded.
  sim::Simulator& simulator() const { return *sim_; }
  int port() const { return sim_ ? sim_->port() : 0; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }

 private:
  std::unique_ptr<sim::Simulator> sim_;
  std::thread thread_;
};

}  // namespace testsupport
