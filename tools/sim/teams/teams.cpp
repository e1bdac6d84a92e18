/*
 * Answers calls to the simulated webhook. The key in the path is checked first, then the method,
 * then the JSON body, and a failed check ends the call with its own plain-text reply. Only a post
 * that passes them is appended to messages_, so a refused call leaves no trace there.
 */
#include "sim/teams/teams.h"

#include <simdjson.h>

namespace sim {
namespace {

Reply TextReply(int status, std::string body) {
  return Reply{status, "text/plain; charset=utf-8", std::move(body), {}};
}

// A member that must be text when present; absent and null give "".
bool TextMember(const simdjson::dom::object& object, const char* key, std::string& out) {
  simdjson::dom::element value;
  if (object[key].get(value)) return true;
  if (value.is_null()) return true;
  std::string_view text;
  if (value.get_string().get(text)) return false;
  out = text;
  return true;
}

}  // namespace

Teams::Teams(std::string key, std::string answer)
    : key_(std::move(key)), answer_(std::move(answer)) {}

Reply Teams::Handle(const Call& call) {
  // Relies on the path starting with kWebhookPrefix: substr throws on a shorter one.
  if (call.path.substr(kWebhookPrefix.size()) != key_) return TextReply(404, "Webhook not found\n");
  if (call.method() != "POST") return TextReply(405, "Method Not Allowed\n");
  // Teams answers these two texts for cards it cannot take.
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  TeamsMessage message;
  std::string summary;
  if (parser.parse(call.body()).get_object().get(object) ||
      !TextMember(object, "title", message.title) || !TextMember(object, "text", message.text) ||
      !TextMember(object, "summary", summary)) {
    return TextReply(400, "Bad payload received by generic incoming webhook.");
  }
  // A summary alone is enough: {"summary":"x"} is accepted and kept with an empty text, the
  // summary surviving only in body.
  if (message.text.empty() && summary.empty())
    return TextReply(400, "Summary or Text is required.");
  message.body = call.body();
  message.contentType = call.Header("Content-Type");
  messages_.push_back(std::move(message));
  return TextReply(200, answer_);
}

}  // namespace sim
