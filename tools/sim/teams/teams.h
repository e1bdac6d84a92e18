#pragma once

// A Microsoft Teams incoming webhook: takes a JSON card, keeps it, answers "1".

#include <string>
#include <string_view>
#include <vector>

#include "sim/reply.h"

namespace sim {

inline constexpr std::string_view kWebhookPrefix = "/webhook/";

struct TeamsMessage {
  std::string title;
  std::string text;
  std::string body;  // as received
  std::string contentType;
};

class Teams {
 public:
  // key: the last part of the webhook path; answer: what an accepted post gets.
  Teams(std::string key, std::string answer);

  Reply Handle(const Call& call);
  const std::vector<TeamsMessage>& messages() const { return messages_; }
  void Clear() { messages_.clear(); }

 private:
  std::string key_;
  std::string answer_;
  std::vector<TeamsMessage> messages_;
};

}  // namespace sim
