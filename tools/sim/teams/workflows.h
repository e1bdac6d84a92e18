#pragma once

// A Teams Workflows webhook ("When a Teams webhook request is received"): a
// Power Automate trigger address signed by its query's "sig", which takes an
// Adaptive Card message and answers 202 with an empty body.

#include <string>
#include <string_view>
#include <vector>

#include "sim/entra/entra.h"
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
  // Set: the trigger takes only posts signed in to this tenant ("Any user in
  // my tenant"), and from this service principal too when authObjectId is set
  // ("Specific users in my tenant"); the address then carries no signature.
  std::string authTenant = {};
  std::string authObjectId = {};
};

class Workflows {
 public:
  explicit Workflows(WorkflowsOptions options);

  // `entra` checks the bearer tokens of a trigger that requires sign-in.
  Reply Handle(const Call& call, const Entra& entra);
  const std::vector<TeamsCard>& cards() const { return cards_; }
  void Clear() { cards_.clear(); }

 private:
  // What is wrong with the sign-in of a call; no reply when it may trigger.
  std::optional<Reply> SignInProblem(const Call& call, const Entra& entra) const;

  WorkflowsOptions options_;
  std::vector<TeamsCard> cards_;
};

// What is wrong with a card message, empty when Teams would show it.
std::string CardProblem(std::string_view json);

}  // namespace sim
