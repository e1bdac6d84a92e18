/*
 * Turns WithSecure's JSON answers into records by walking a simdjson tree alongside a table of
 * fields for each record type. The entry points parse the text, then one set of decodeValue
 * overloads handles scalars, lists and records, with each table entry leading back into that set
 * for its member's type. The first value of the wrong type stops the walk, and its path is
 * assembled as the calls return. The parser belongs to the thread and is reused, so what a record
 * keeps must be copied out of it before the next parse.
 */
#include "withsecure/decode_internal.h"

#include <simdjson.h>

#include <array>
#include <optional>
#include <span>
#include <type_traits>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/json_writer.h"
#include "platform/timestamp.h"

namespace withsecure {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Why decoding stopped. The path is filled in while unwinding, so a successful
// decode never builds any text.
struct Fault {
  std::string path;  // items[3].os.name
  // The expected and found wording; decodeDocument puts the path in front of it.
  std::string what;
};
using FaultOr = std::optional<Fault>;

// simdjson sorts numbers by how they are written and by size: 3600 is an integer, 3600.0 a number
// with a fraction, and 9223372036854775808 is the first to exceed the signed range.
const char* kindOf(element e) {
  switch (e.type()) {
    case element_type::ARRAY:
      return "a list";
    case element_type::OBJECT:
      return "an object";
    case element_type::INT64:
      return "an integer";
    case element_type::UINT64:
      return "an integer beyond the signed 64-bit range";
    case element_type::DOUBLE:
      return "a number with a fraction or exponent";
    case element_type::STRING:
      return "text";
    case element_type::BOOL:
      return "a flag";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "an unknown value";
}

// The path starts empty because the place is unknown here; the callers add it step by step through
// prefix.
Fault mismatch(const char* expected, element e) {
  return Fault{{}, fmt::format("expected {}, found {}", expected, kindOf(e))};
}

// Puts one outer step before the path built so far, so it has to be called from the innermost
// level outwards. A bad name in the fourth item's os grows as "name", "os.name", "[3].os.name",
// "items[3].os.name".
void prefix(Fault& f, std::string_view head) {
  if (f.path.empty()) {
    f.path = head;
  } else if (f.path.front() == '[') {
    // An index follows its list's name directly, without a dot.
    f.path.insert(0, head);
  } else {
    // The dot goes in first and the head is then inserted before it, giving head, dot, old path.
    f.path.insert(0, 1, '.');
    f.path.insert(0, head);
  }
}

// One row of a record's table: a key and the function that decodes that key's value into the right
// member of R.
template <class R>
struct Field {
  // A view, not a copy, so it must refer to text that outlives the table, as the string literals
  // below do. Error paths use this spelling too.
  std::string_view key;
  FaultOr (*decode)(element, R&);
};

// Each record's fields, in the order the API usually writes them.
std::span<const Field<respAuth>> fieldsOf(std::type_identity<respAuth>);
std::span<const Field<Organization>> fieldsOf(std::type_identity<Organization>);
std::span<const Field<resultOrganizations>> fieldsOf(std::type_identity<resultOrganizations>);
std::span<const Field<Device>> fieldsOf(std::type_identity<Device>);
std::span<const Field<Device::CompanyInfo>> fieldsOf(std::type_identity<Device::CompanyInfo>);
std::span<const Field<Device::OsInfo>> fieldsOf(std::type_identity<Device::OsInfo>);
std::span<const Field<Device::SubscriptionInfo>> fieldsOf(
    std::type_identity<Device::SubscriptionInfo>);
std::span<const Field<Device::EdrIncidentCounts>> fieldsOf(
    std::type_identity<Device::EdrIncidentCounts>);
std::span<const Field<resultDevices>> fieldsOf(std::type_identity<resultDevices>);

// Null leaves a scalar as it is, so a record decoded fresh keeps its zero value.

FaultOr decodeValue(element e, std::string& out) {
  std::string_view text;
  if (e.get_string().get(text) == simdjson::SUCCESS) {
    // The view points into the parser's buffers, which the next parse overwrites, so the text is
    // copied.
    out.assign(text);
    return std::nullopt;
  }
  if (e.is_null()) return std::nullopt;
  return mismatch("text", e);
}

// Numbers are not converted: 3600.0 and integers beyond the signed 64-bit range are refused along
// with text such as "3600".
FaultOr decodeValue(element e, std::int64_t& out) {
  switch (e.type()) {
    case element_type::INT64:
      // The case label has already established the type, which value_unsafe relies on.
      out = e.get_int64().value_unsafe();
      return std::nullopt;
    case element_type::NULL_VALUE:
      return std::nullopt;
    default:
      return mismatch("an integer", e);
  }
}

// Only true and false count as flags; 0, 1 and "true" are mismatches.
FaultOr decodeValue(element e, bool& out) {
  switch (e.type()) {
    case element_type::BOOL:
      out = e.get_bool().value_unsafe();
      return std::nullopt;
    case element_type::NULL_VALUE:
      return std::nullopt;
    default:
      return mismatch("a flag", e);
  }
}

FaultOr decodeValue(element e, platform::Timestamp& out) {
  std::string_view text;
  if (e.get_string().get(text) == simdjson::SUCCESS) {
    // Text in another form fails the whole answer instead of leaving a zero instant. The quotation
    // is cut at 64 bytes, which bounds the message however long the text is.
    if (const auto parsed = platform::ParseRFC3339(text)) {
      out = *parsed;
      return std::nullopt;
    }
    // Instant texts are not secret, and the text shows what form arrived.
    return Fault{{},
                 fmt::format("expected an RFC 3339 instant, found {}",
                             platform::json::Quote(text.substr(0, 64)))};
  }
  if (e.is_null()) return std::nullopt;
  return mismatch("an RFC 3339 instant", e);
}

// Declared ahead of the bodies because the list version calls the record version for its entries,
// and that one is defined below it. For a vector the first template wins as the more specialised;
// the plain overloads above win over both for their own types.
template <class T>
FaultOr decodeValue(element e, std::vector<T>& out);
template <class R>
FaultOr decodeValue(element e, R& out);

// A null list is an empty one; a null entry is the entry's zero value.
template <class T>
FaultOr decodeValue(element e, std::vector<T>& out) {
  simdjson::dom::array array;
  if (e.get_array().get(array) != simdjson::SUCCESS) {
    if (e.is_null()) {
      out.clear();
      return std::nullopt;
    }
    return mismatch("a list", e);
  }
  // Clearing first makes a repeated key replace the earlier list rather than append to it.
  out.clear();
  // Only a hint: simdjson caps the size it reports for very large arrays, and emplace_back grows
  // the vector past it if needed.
  out.reserve(array.size());
  std::size_t index = 0;
  for (const element item : array) {
    // The entry is created with its zero value and decoded in place, so a null entry stays in the
    // list and the indexes match the answer's. A failure leaves a partly filled list, which
    // decodeDocument drops with the record.
    if (auto bad = decodeValue(item, out.emplace_back())) {
      prefix(*bad, fmt::format("[{}]", index));
      return bad;
    }
    ++index;
  }
  return std::nullopt;
}

// Case-insensitive match of a JSON key against an ASCII field name. Besides
// ASCII, the two letters that fold onto ASCII ones match too: the long s and
// the Kelvin sign. Deliberate: a key that folds onto the field name under
// Unicode simple folding matches, as it did in the decoder this one replaced.
bool equalFold(std::string_view key, std::string_view name) {
  using platform::ascii::ToLower;
  // Counts bytes of the key, while the loop counts letters of the name; a folded letter takes two
  // or three bytes, so the two can drift apart. An O followed by the long s matches "os" with i
  // going 0, 1, 3.
  std::size_t i = 0;
  for (const char c : name) {
    const char want = ToLower(c);
    if (i >= key.size()) return false;
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (ToLower(key[i]) != want) return false;
      ++i;
    } else if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  // The key must be used up as well: "names" against "name" stops at 4 of 5 bytes and does not
  // match.
  return i == key.size();
}

// An exact match anywhere wins over a case-insensitive one. The search starts
// after the previous match, because keys mostly arrive in table order.
template <class R>
const Field<R>* findField(std::span<const Field<R>> fields, std::string_view key,
                          std::size_t& next) {
  const std::size_t n = fields.size();
  // Looks at each field once, wrapping at the end. After a match on the last field `next` equals
  // n, and the first step turns it back to 0.
  for (std::size_t i = 0, j = next; i < n; ++i, ++j) {
    if (j >= n) j = 0;
    if (fields[j].key == key) {
      next = j + 1;
      return &fields[j];
    }
  }
  // Reached only when no field matches exactly. `next` stays where it was, so an odd or unknown
  // key does not disturb the expected order.
  for (const Field<R>& f : fields) {
    if (equalFold(key, f.key)) return &f;
  }
  return nullptr;
}

// Walks the members as they arrive, writing into `out` without resetting it. A key given twice is
// therefore applied twice: a later scalar overwrites the earlier one, and a second nested object
// changes only the members it names.
template <class R>
FaultOr decodeValue(element e, R& out) {
  simdjson::dom::object object;
  if (e.get_object().get(object) != simdjson::SUCCESS) {
    if (e.is_null()) return std::nullopt;
    return mismatch("an object", e);
  }
  const std::span<const Field<R>> fields = fieldsOf(std::type_identity<R>{});
  std::size_t next = 0;
  for (const simdjson::dom::key_value_pair member : object) {
    const Field<R>* f = findField(fields, member.key, next);
    if (f == nullptr) continue;  // keys the API adds later are ignored
    if (auto bad = f->decode(member.value, out)) {
      // The table's spelling goes into the path, not the key as it arrived, so an answer's own
      // text stays out of it.
      prefix(*bad, f->key);
      return bad;
    }
  }
  return std::nullopt;
}

// Recovers the record type from a member pointer, so that bind needs only the pointer. The general
// template has no body, and an argument of another kind does not compile.
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

// The member is a template argument, not a captured value, so the lambda captures nothing and
// converts to the plain function pointer in Field. The member's type selects the decodeValue
// overload at compile time.
template <auto M>
constexpr auto bind(std::string_view key) {
  using R = typename MemberOf<decltype(M)>::Record;
  return Field<R>{key, [](element e, R& r) { return decodeValue(e, r.*M); }};
}

std::span<const Field<respAuth>> fieldsOf(std::type_identity<respAuth>) {
  // Static, because the returned span only refers to the array and is used after the function has
  // returned. The same holds for the tables below.
  static constexpr std::array kFields{
      bind<&respAuth::AccessToken>("access_token"),
      bind<&respAuth::TokenType>("token_type"),
      bind<&respAuth::ExpiresIn>("expires_in"),
  };
  return kFields;
}

std::span<const Field<Organization>> fieldsOf(std::type_identity<Organization>) {
  static constexpr std::array kFields{
      bind<&Organization::ID>("id"),
      bind<&Organization::Name>("name"),
      bind<&Organization::Type>("type"),
  };
  return kFields;
}

std::span<const Field<resultOrganizations>> fieldsOf(std::type_identity<resultOrganizations>) {
  static constexpr std::array kFields{
      bind<&resultOrganizations::Items>("items"),
      bind<&resultOrganizations::Anchor>("anchor"),
  };
  return kFields;
}

std::span<const Field<Device::CompanyInfo>> fieldsOf(std::type_identity<Device::CompanyInfo>) {
  static constexpr std::array kFields{
      bind<&Device::CompanyInfo::ID>("id"),
      bind<&Device::CompanyInfo::Name>("name"),
      bind<&Device::CompanyInfo::Type>("type"),
  };
  return kFields;
}

std::span<const Field<Device::OsInfo>> fieldsOf(std::type_identity<Device::OsInfo>) {
  static constexpr std::array kFields{
      bind<&Device::OsInfo::Name>("name"),
      bind<&Device::OsInfo::Version>("version"),
      bind<&Device::OsInfo::EndOfLife>("endOfLife"),
  };
  return kFields;
}

std::span<const Field<Device::SubscriptionInfo>> fieldsOf(
    std::type_identity<Device::SubscriptionInfo>) {
  static constexpr std::array kFields{
      bind<&Device::SubscriptionInfo::Key>("key"),
      bind<&Device::SubscriptionInfo::Name>("name"),
      bind<&Device::SubscriptionInfo::ProductVariant>("productVariant"),
  };
  return kFields;
}

std::span<const Field<Device::EdrIncidentCounts>> fieldsOf(
    std::type_identity<Device::EdrIncidentCounts>) {
  static constexpr std::array kFields{
      bind<&Device::EdrIncidentCounts::RiskLow>("riskLow"),
      bind<&Device::EdrIncidentCounts::RiskMedium>("riskMedium"),
      bind<&Device::EdrIncidentCounts::RiskHigh>("riskHigh"),
      bind<&Device::EdrIncidentCounts::RiskSevere>("riskSevere"),
  };
  return kFields;
}

std::span<const Field<Device>> fieldsOf(std::type_identity<Device>) {
  // The order affects only the speed of findField, not the result. A key missing here is skipped
  // silently and its member keeps its zero value.
  static constexpr std::array kFields{
      bind<&Device::ID>("id"),
      bind<&Device::Type>("type"),
      bind<&Device::ClientVersion>("clientVersion"),
      bind<&Device::Company>("company"),
      bind<&Device::Labels>("labels"),
      bind<&Device::Os>("os"),
      bind<&Device::ProfileName>("profileName"),
      bind<&Device::ProfileState>("profileState"),
      bind<&Device::RegistrationTimestamp>("registrationTimestamp"),
      bind<&Device::StatusUpdateTimestamp>("statusUpdateTimestamp"),
      bind<&Device::Subscription>("subscription"),
      bind<&Device::ActiveDirectoryGroup>("activeDirectoryGroup"),
      bind<&Device::ApplicationControlState>("applicationControlState"),
      bind<&Device::DeviceControlState>("deviceControlState"),
      bind<&Device::DataguardState>("dataguardState"),
      bind<&Device::DNSAddress>("dnsAddress"),
      bind<&Device::FirewallState>("firewallState"),
      bind<&Device::IPAddresses>("ipAddresses"),
      bind<&Device::Ipv6Addresses>("ipv6Addresses"),
      bind<&Device::PublicIPAddress>("publicIpAddress"),
      bind<&Device::MacAddresses>("macAddresses"),
      bind<&Device::LastUser>("lastUser"),
      bind<&Device::CurrentUserAdmin>("currentUserAdmin"),
      bind<&Device::MalwareState>("malwareState"),
      bind<&Device::MalwareDbVersion>("malwareDbVersion"),
      bind<&Device::MalwareDbUpdateTimestamp>("malwareDbUpdateTimestamp"),
      bind<&Device::Name>("name"),
      bind<&Device::Online>("online"),
      bind<&Device::PatchOverallState>("patchOverallState"),
      bind<&Device::PatchLastScanTimestamp>("patchLastScanTimestamp"),
      bind<&Device::PatchLastInstallTimestamp>("patchLastInstallTimestamp"),
      bind<&Device::ProtectionStatusOverview>("protectionStatusOverview"),
      bind<&Device::ProtectionStatus>("protectionStatus"),
      bind<&Device::SerialNumber>("serialNumber"),
      bind<&Device::ComputerModel>("computerModel"),
      bind<&Device::BiosVersion>("biosVersion"),
      bind<&Device::UserPrincipalName>("userPrincipalName"),
      bind<&Device::WinsAddress>("winsAddress"),
      bind<&Device::SystemDriveTotalSize>("systemDriveTotalSize"),
      bind<&Device::SystemDriveFreeSpace>("systemDriveFreeSpace"),
      bind<&Device::PhysicalMemoryTotalSize>("physicalMemoryTotalSize"),
      bind<&Device::PhysicalMemoryFree>("physicalMemoryFree"),
      bind<&Device::DiscEncryptionEnabled>("discEncryptionEnabled"),
      bind<&Device::VMRiskScore>("vmRiskScore"),
      bind<&Device::PublicInternet>("publicInternet"),
      bind<&Device::EdrIncidents>("edrIncidents"),
  };
  // Stops the build when a row is added or dropped without changing this count; it does not
  // compare the table with Device's members.
  static_assert(kFields.size() == 46);
  return kFields;
}

std::span<const Field<resultDevices>> fieldsOf(std::type_identity<resultDevices>) {
  // An absent or null nextAnchor leaves the text empty, which marks the last page.
  static constexpr std::array kFields{
      bind<&resultDevices::Items>("items"),
      bind<&resultDevices::NextAnchor>("nextAnchor"),
  };
  return kFields;
}

// Exactly the four white space characters JSON allows; std::isspace would accept others, such as a
// form feed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One JSON document into a fresh record. The parser keeps its buffers between
// calls, so a listing of many pages allocates them once.
template <class R>
platform::Result<R> decodeDocument(std::string_view data) {
  // One parser per thread and per record type. Its elements and text views last only until its
  // next parse.
  static thread_local simdjson::dom::parser parser;
  element root;
  if (const auto error = parser.parse(data.data(), data.size()).get(root)) {
    return platform::Fail(fmt::format("invalid JSON: {}", simdjson::error_message(error)));
  }
  R out;
  if (auto bad = decodeValue(root, out)) {
    // An empty path means the root itself has the wrong type, as in "cannot decode: expected an
    // object, found a list".
    if (bad->path.empty()) return platform::Fail(fmt::format("cannot decode: {}", bad->what));
    return platform::Fail(fmt::format("cannot decode \"{}\": {}", bad->path, bad->what));
  }
  return out;
}

}  // namespace

// Scans bytes without building anything. For a space followed by {"a":"}"} the brace inside the
// text is passed over, the last one brings the depth to 0 at index 9, and the result is 10.
std::size_t FirstValueLength(std::string_view data) {
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n && isSpace(data[i])) ++i;
  if (i == n) return 0;
  const char first = data[i];
  if (first == '{' || first == '[') {
    // The loop starts on the opening bracket itself, so depth is at least 1 before a closing one
    // can lower it. Braces and square brackets share the count, so "[}" measures 2 and is left for
    // the parser to refuse.
    std::size_t depth = 0;
    bool inText = false;
    for (; i < n; ++i) {
      const char c = data[i];
      if (inText) {
        if (c == '\\') {
          // Skips the escaped byte, so that an escaped quote does not end the text.
          ++i;
        } else if (c == '"') {
          inText = false;
        }
      } else if (c == '"') {
        inText = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    // The data ended with a bracket or a text still open.
    return 0;
  }
  if (first == '"') {
    for (++i; i < n; ++i) {
      if (data[i] == '\\') {
        ++i;
      } else if (data[i] == '"') {
        return i + 1;
      }
    }
    return 0;
  }
  if (data.substr(i, 4) == "null") return i + 4;
  // A number or another literal runs to the next delimiter.
  while (i < n && !isSpace(data[i]) &&
         std::string_view(",:[]{}\"").find(data[i]) == std::string_view::npos)
    ++i;
  // Nothing closes a number, so the end of the data ends it too: "42" gives 2.
  return i;
}

platform::Result<respAuth> DecodeAuth(std::string_view data) {
  // The parser refuses anything but white space after a value, hence the cut before it.
  const std::size_t length = FirstValueLength(data);
  // An incomplete first value goes to the parser whole, which says what is wrong.
  return decodeDocument<respAuth>(length == 0 ? data : data.substr(0, length));
}

platform::Result<resultOrganizations> DecodeOrganizations(std::string_view data) {
  return decodeDocument<resultOrganizations>(data);
}

platform::Result<resultDevices> DecodeDevices(std::string_view data) {
  return decodeDocument<resultDevices>(data);
}

}  // namespace withsecure
