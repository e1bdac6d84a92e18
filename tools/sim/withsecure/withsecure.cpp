/*
 * Answers the WithSecure endpoints from an in-memory inventory: a token request stores a bearer
 * token with its end time, and a listing request must present one that has not ended. A listing
 * builds the row of currently listed items, cuts a page out of it by offset and limit, and stores
 * the next page's cursor under an opaque anchor. The client sends that anchor back with the same
 * query to go on. Tokens and anchors live in the object's maps, so they are known only to the
 * instance that made them.
 */
#include "sim/withsecure/withsecure.h"

#include <charconv>

#include <fmt/format.h>

#include "platform/json_writer.h"
#include "sim/json_out.h"
#include "sim/random.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::string_view kWithSecureTokenPath = "/as/token.oauth2";
constexpr std::string_view kOrganizationsPath = "/organizations/v1/organizations";
constexpr std::string_view kDevicesPath = "/devices/v1/devices";
constexpr std::size_t kMaxOrganizationLimit = 1000;
constexpr std::size_t kMaxDeviceLimit = 200;
constexpr std::size_t kDefaultLimit = 50;

Reply OAuthError(int status, std::string_view error, std::string_view description) {
  return JsonReply(status,
                   JsonObject().Str("error", error).Str("error_description", description).Finish());
}

Reply ApiError(int status, std::string_view code, std::string_view message) {
  return JsonReply(
      status,
      JsonObject().Int("status", status).Str("code", code).Str("message", message).Finish());
}

// The credentials of an "Authorization" header of the given scheme, if present.
std::optional<std::string> Credentials(const Call& call, std::string_view scheme) {
  // The size test comes first because it makes the read at header[scheme.size()] valid. A bare
  // "Basic" yields nothing, while "Basic " yields an empty string. The scheme matches in either
  // case, the credentials are returned untouched.
  std::string header = call.Header("Authorization");
  if (header.size() <= scheme.size() ||
      !EqualsIgnoreCase(header.substr(0, scheme.size()), scheme) || header[scheme.size()] != ' ') {
    return std::nullopt;
  }
  return header.substr(scheme.size() + 1);
}

}  // namespace

// Keeps a reference, so the inventory must outlive this object. The index is built once and holds
// positions, unlisted devices included, so that a device returning to the listing is found without
// a rebuild.
WithSecure::WithSecure(WithSecureConfig config, const Inventory& inventory)
    : config_(std::move(config)), inventory_(inventory) {
  for (std::size_t i = 0; i < inventory_.devices.size(); ++i) {
    devicesByOrganization_[inventory_.devices[i].organizationId].push_back(i);
  }
}

bool WithSecure::Serves(std::string_view path) {
  return path == kWithSecureTokenPath || path == kOrganizationsPath || path == kDevicesPath;
}

// Any path other than the two compared here falls through to the device listing, so callers have
// to ask Serves first.
Reply WithSecure::Handle(const Call& call) {
  if (call.path == kWithSecureTokenPath) return Token(call);
  return List(call, call.path == kOrganizationsPath);
}

Reply WithSecure::Token(const Call& call) {
  if (call.method() != "POST") return OAuthError(405, "invalid_request", "use POST");
  auto basic = Credentials(call, "Basic");
  // A missing header, another scheme and undecodable Base64 all end as an empty optional and share
  // the 401 given for wrong credentials.
  auto decoded = basic ? Base64Decode(*basic) : std::nullopt;
  if (!decoded || *decoded != config_.clientId + ":" + config_.secret) {
    Reply reply = OAuthError(401, "invalid_client", "Client authentication failed");
    reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"WithSecure\"");
    return reply;
  }
  if (!StartsWith(ToLowerAscii(call.Header("Content-Type")), "application/x-www-form-urlencoded")) {
    return OAuthError(400, "invalid_request",
                      "Content-Type must be application/x-www-form-urlencoded");
  }
  auto form = ParseQuery(call.body());
  if (!form) return OAuthError(400, "invalid_request", "malformed form body");
  if (QueryValue(*form, "grant_type") != "client_credentials") {
    return OAuthError(400, "unsupported_grant_type", "grant_type must be client_credentials");
  }
  // Formatted, not " " + text + " ": GCC 12 at -O3 warns falsely (-Wrestrict)
  // on the latter.
  const std::string scopes = fmt::format(" {} ", QueryValue(*form, "scope").value_or(""));
  // The padding spaces make this a whole-word search: "a connect.api.read" passes,
  // "connect.api.readwrite" does not, and an absent scope becomes two spaces and fails.
  if (scopes.find(" connect.api.read ") == std::string::npos) {
    return OAuthError(400, "invalid_scope", "scope must include connect.api.read");
  }
  // Counted before use, so the first token is made with 1. The text depends on the seed and this
  // count, not on the clock.
  ++issued_;
  std::string token = fmt::format("wst_{:016x}{:016x}", Mix(config_.seed * 7919 + issued_),
                                  Mix(issued_ ^ 0xA5A5A5A5ULL));
  tokens_.insert(token);
  tokenEnds_[token] =
      std::chrono::steady_clock::now() + std::chrono::seconds(config_.tokenLifetimeSeconds);
  return JsonReply(200, JsonObject()
                            .Str("access_token", token)
                            .Str("token_type", "Bearer")
                            .Int("expires_in", config_.tokenLifetimeSeconds)
                            .Finish());
}

bool WithSecure::Authorized(const Call& call) const {
  auto token = Credentials(call, "Bearer");
  if (!token) return false;
  // An expired token gets the same answer as one never issued.
  const auto end = tokenEnds_.find(*token);
  // Expiry is decided here by comparison; ended tokens stay in the map. The end itself is
  // excluded, so a lifetime of 0 gives tokens that are refused at once.
  return end != tokenEnds_.end() && std::chrono::steady_clock::now() < end->second;
}

std::string WithSecure::AnchorFor(const Cursor& cursor) {
  // All four cursor fields enter the key, so the same position always gets the same anchor and
  // asking for a page again adds no new entry. The limit is not part of it: a client may change
  // the page size midway.
  std::string key = fmt::format("{}|{}|{}|{}", cursor.organizations, cursor.allOrganizations,
                                cursor.organizationId, cursor.offset);
  std::uint64_t a = HashText(config_.seed, key);
  std::uint64_t b = Mix(a);
  // Leading bytes that encode to "+/+/", and 13 bytes in all for "==" padding:
  // anchors are opaque, and a client that does not escape them breaks here.
  std::string bytes = "\xFB\xFF\xBF";
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(a >> (8 * i)));
  for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>(b >> (8 * i)));
  std::string anchor = Base64Encode(bytes);
  anchors_[anchor] = cursor;
  return anchor;
}

Reply WithSecure::List(const Call& call, bool organizations) {
  if (call.method() != "GET") return ApiError(405, "methodNotAllowed", "use GET");
  if (!Authorized(call)) {
    Reply reply = ApiError(401, "unauthorized", "missing or invalid bearer token");
    reply.headers.emplace_back("WWW-Authenticate", "Bearer");
    return reply;
  }
  auto params = ParseQuery(call.query);
  if (!params) return ApiError(400, "badRequest", "malformed query");

  std::size_t maxLimit = organizations ? kMaxOrganizationLimit : kMaxDeviceLimit;
  std::size_t limit = kDefaultLimit;
  if (auto text = QueryValue(*params, "limit")) {
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), limit);
    // Comparing end with the text's end refuses trailing characters such as "50x". An empty value,
    // a sign or an overflowing number is caught by ec.
    if (ec != std::errc() || end != text->data() + text->size() || limit < 1 || limit > maxLimit) {
      return ApiError(400, "badRequest", fmt::format("limit must be between 1 and {}", maxLimit));
    }
  }

  Cursor cursor;
  cursor.organizations = organizations;
  auto organizationId = organizations ? std::nullopt : QueryValue(*params, "organizationId");
  // Tells an absent organizationId from an empty one, since both leave the string empty: absent
  // lists every organization's devices, empty looks up that very id.
  cursor.allOrganizations = !organizations && !organizationId;
  cursor.organizationId = organizationId.value_or("");
  auto anchor = QueryValue(*params, "anchor");
  if (anchor) {
    auto it = anchors_.find(*anchor);
    if (it == anchors_.end()) return ApiError(400, "badRequest", "invalid anchor");
    const Cursor& saved = it->second;
    // An anchor is bound to the query that produced it, as its offset would point into a different
    // row of items otherwise.
    if (saved.organizations != cursor.organizations ||
        saved.allOrganizations != cursor.allOrganizations ||
        saved.organizationId != cursor.organizationId) {
      return ApiError(400, "badRequest", "anchor does not belong to this query");
    }
    cursor.offset = saved.offset;
  }

  // Pointers into the inventory, so only the page's own items are copied. The row is rebuilt per
  // request from what is listed now, so offsets count listed items only. An unknown organizationId
  // leaves it empty and gets a 200 with no items.
  std::vector<const std::string*> items;
  if (organizations) {
    for (const auto& org : inventory_.organizations) {
      if (org.listed) items.push_back(&org.json);
    }
  } else if (cursor.allOrganizations) {
    for (const auto& device : inventory_.devices) {
      if (device.listed) items.push_back(&device.json);
    }
  } else if (auto it = devicesByOrganization_.find(cursor.organizationId);
             it != devicesByOrganization_.end()) {
    items.reserve(it->second.size());
    for (std::size_t i : it->second) {
      if (inventory_.devices[i].listed) items.push_back(&inventory_.devices[i].json);
    }
  }
  // Clamping gives an empty page when the listing has shrunk below the saved offset. With 120
  // items and limit 50 the pages are 0-50, 50-100 and 100-120; the last has end equal to the size
  // and so gets no next anchor.
  std::size_t begin = std::min(cursor.offset, items.size());
  std::size_t end = std::min(begin + limit, items.size());
  std::string body = "{\"items\":[";
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) body += ',';
    body += *items[i];
  }
  body += ']';
  std::string next;
  // The first page has no anchor to repeat and gets a regular one; from then on the same page and
  // anchor come back without end, even where the listing is exhausted.
  if (config_.repeatAnchor && anchor) {
    next = *anchor;
  } else if (end < items.size()) {
    Cursor following = cursor;
    following.offset = end;
    next = AnchorFor(following);
  }
  if (!next.empty()) {
    body += ",\"nextAnchor\":";
    platform::json::AppendString(body, next);
  }
  body += '}';
  return JsonReply(200, std::move(body));
}

std::string TransactionId(std::uint64_t seed, std::uint64_t request) {
  // The two 64-bit halves are cut into 32, 16, 16 and 16, 48 bits for the 8-4-4-4-12 digits. The
  // masks are needed because a width such as 04x is only a minimum: high >> 16 alone could print
  // 12 digits.
  const std::uint64_t high = Mix(seed * 6151 + request);
  const std::uint64_t low = Mix(high ^ request);
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF,
                     high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFULL);
}

}  // namespace sim
