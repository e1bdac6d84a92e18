/*
 * Compares a stored field with the value about to be sent, with one test per kind of value. A
 * stored value of an unexpected type, or a date that cannot be parsed, counts as different, which
 * errs towards a write.
 */
#include "salesforce/unchanged.h"

#include <string>

namespace salesforce {
namespace {

const std::string* textOf(const std::optional<crmkit::Value>& stored) {
  return stored ? stored->String() : nullptr;
}

bool isNull(const std::optional<crmkit::Value>& stored) { return !stored || stored->IsNull(); }

// Salesforce writes the zone without a colon ("+0000"); RFC 3339 wants one.
std::optional<platform::Timestamp> parseDateTime(std::string_view text) {
  std::string withColon(text);
  const std::size_t n = withColon.size();
  // In "2024-06-20T09:54:00.000+0000" n is 28, the sign stands at 23 and the colon goes in at 26,
  // giving "+00:00". A text ending in "Z" or "+00:00" has no sign at n - 5 and passes unchanged.
  if (n > 5 && (withColon[n - 5] == '+' || withColon[n - 5] == '-') &&
      withColon.find(':', n - 5) == std::string::npos) {
    withColon.insert(n - 2, 1, ':');
  }
  return platform::ParseRFC3339(withColon);
}

}  // namespace

bool SameText(const std::optional<crmkit::Value>& stored, std::string_view sent) {
  if (isNull(stored)) return sent.empty();
  const std::string* text = textOf(stored);
  return text != nullptr && *text == sent;
}

bool SameInstant(const std::optional<crmkit::Value>& stored, const platform::Timestamp& sent) {
  const std::string* text = textOf(stored);
  if (text == nullptr) return false;
  const std::optional<platform::Timestamp> at = parseDateTime(*text);
  // Whole seconds: what the job writes, and what Salesforce keeps of it.
  return at && at->seconds == sent.seconds;
}

bool SameNumber(const std::optional<crmkit::Value>& stored, std::int64_t sent) {
  if (!stored) return false;
  if (const std::int64_t* whole = stored->Int()) return *whole == sent;
  // A stored 5.0 equals 5; 5.5 does not.
  if (const double* number = stored->Double()) return *number == static_cast<double>(sent);
  return false;
}

bool SameRecordID(const std::optional<crmkit::Value>& stored, std::string_view sent) {
  if (isNull(stored)) return sent.empty();
  const std::string* text = textOf(stored);
  if (text == nullptr) return false;
  const std::string_view id = *text;
  if (id == sent) return true;
  // An 18-character id is the 15-character one and three check characters.
  const auto body = [](std::string_view any) { return any.substr(0, 15); };
  // Requiring one length of each keeps two shorter texts with a common start from matching. The
  // comparison respects case, which tells 15-character ids apart.
  return ((id.size() == 15 && sent.size() == 18) || (id.size() == 18 && sent.size() == 15)) &&
         body(id) == body(sent);
}

}  // namespace salesforce
