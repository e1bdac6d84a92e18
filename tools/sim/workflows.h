#pragma once

// A Teams Workflows webhook ("When a Teams webhook request is received"): a
// Power Automate trigger address signed by its query's "sig", which takes an
// Adaptive Card message and answers 202 with an empty body.

#include <string>
#include <string_view>
#include <vector>

#include "sim/reply.h"

namespace sim {

inline constexpr std::string_view kWorkflowsPrefix = "/powerautomate/automations/direct/workflows/";

struct TeamsCard {
  std::string body;  // as received, checked to be a card message
  std::string contentType;
};

struct WorkflowsOptions {
  std::string id;       // the workflow's id in the path
  std::string sig;      // the signature the query must carry
  bool refuse = false;  // answer every valid post 400, as a flow whose trigger fails
};

class Workflows {
 public:
  explicit Workflows(WorkflowsOptions options);

  Reply Handle(const Call& call);
  const std::vector<TeamsCard>& cards() const { return cards_; }
  void Clear() { cards_.clear(); }

 private:
  WorkflowsOptions options_;
  std::vector<TeamsCard> cards_;
};

// What is wrong with a card message, empty when Teams would show it.
std::string CardProblem(std::string_view json);

}  // namespace sim
