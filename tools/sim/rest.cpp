// The REST side of the simulated organisation: queries, and record creates,
// updates and upserts, each refused the way Salesforce refuses them.

#include <fmt/format.h>
#include <simdjson.h>

#include "sim/ids.h"
#include "sim/salesforce.h"
#include "sim/soql.h"
#include "sim/text.h"

namespace sim {
namespace {

SfError NotFound() { return {404, "NOT_FOUND", "The requested resource does not exist"}; }

// Also the answer for a lone path segment that is not an id of the object, since Sobjects then
// takes it for a field name.
SfError NoSuchExternalIdField(std::string_view name) {
  return {404, "NOT_FOUND",
          fmt::format("Provided external ID field does not exist or is not accessible: {}", name)};
}

Reply MethodNotAllowed(const Call& call, std::string_view allowed) {
  return SfErrorReply(
      {405, "METHOD_NOT_ALLOWED",
       fmt::format("HTTP Method '{}' not allowed. Allowed are {}", call.method(), allowed)});
}

SfError ParserError(std::string message) { return {400, "JSON_PARSER_ERROR", std::move(message)}; }

// A write's body: one JSON object of plain values. "attributes" may come along
// and is ignored, as Salesforce does.
std::expected<FieldValues, SfError> DecodeFields(const std::string& body) {
  // Tested ahead of the parser so that an empty body gets this message rather than the Malformed
  // JSON one.
  if (body.empty())
    return std::unexpected(ParserError("The request body is either invalid or incomplete"));
  // The parser owns the memory behind doc and its strings and dies with this call, so names and
  // texts are copied into std::string before they go into fields.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto error = parser.parse(body).get(doc)) {
    return std::unexpected(
        ParserError(fmt::format("Malformed JSON: {}", simdjson::error_message(error))));
  }
  simdjson::dom::object object;
  // get returns an error code, so a true result means the document is an array or a bare value and
  // not an object.
  if (doc.get_object().get(object)) {
    return std::unexpected(ParserError(
        "Cannot deserialize instance of SObject from a value that is not a JSON object"));
  }
  // Entries keep the order of the body, and a name sent twice is kept twice; nothing is merged
  // here.
  FieldValues fields;
  for (simdjson::dom::key_value_pair member : object) {
    std::string name(member.key);
    if (EqualsIgnoreCase(name, "attributes")) continue;
    simdjson::dom::element v = member.value;
    switch (v.type()) {
      case simdjson::dom::element_type::INT64:
        fields.emplace_back(name, Value{v.get_int64().value_unsafe()});
        break;
      // simdjson reports UINT64 just for integers above the signed 64-bit range, such as
      // 9223372036854775808. They are kept as double, which may round the last digits.
      case simdjson::dom::element_type::UINT64:
        fields.emplace_back(name, Value{static_cast<double>(v.get_uint64().value_unsafe())});
        break;
      case simdjson::dom::element_type::DOUBLE:
        fields.emplace_back(name, Value{v.get_double().value_unsafe()});
        break;
      case simdjson::dom::element_type::STRING:
        fields.emplace_back(name, Value{std::string(v.get_string().value_unsafe())});
        break;
      case simdjson::dom::element_type::BOOL:
        fields.emplace_back(name, Value{v.get_bool().value_unsafe()});
        break;
      // An explicit null is kept as an empty Value, so the store can tell a field sent as null
      // from one not sent at all.
      case simdjson::dom::element_type::NULL_VALUE:
        fields.emplace_back(name, Value{});
        break;
      // A nested value refuses the whole body, including fields already decoded. The object under
      // "attributes" never gets here because it is skipped before the switch.
      case simdjson::dom::element_type::ARRAY:
      case simdjson::dom::element_type::OBJECT:
        return std::unexpected(ParserError(fmt::format(
            "Cannot deserialize instance of {} from {} value", name,
            v.type() == simdjson::dom::element_type::ARRAY ? "START_ARRAY" : "START_OBJECT")));
    }
  }
  return fields;
}

// Builds the success body of a write. With created unset the member is left out, as for a plain
// create; an upsert sets it to true or false. The id goes in without JSON escaping, so it must
// hold no quote or backslash.
std::string WriteResult(std::string_view id, std::optional<bool> created) {
  std::string out = fmt::format("{{\"id\":\"{}\",\"success\":true,\"errors\":[]", id);
  if (created) out += *created ? ",\"created\":true" : ",\"created\":false";
  out += '}';
  return out;
}

// RecordJson takes field positions, so a full record is asked for with 0 to n - 1 in definition
// order: three fields give 0, 1, 2.
std::vector<int> AllFields(const ObjectDef& object) {
  std::vector<int> all(object.fields.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return all;
}

// Returns what follows the scheme name, matched in any case: "bearer abc" gives "abc". The header
// must be longer than the scheme, so "Bearer " with nothing after it counts as no session.
std::optional<std::string> SessionOf(const Call& call) {
  std::string header = call.Header("Authorization");
  for (std::string_view scheme : {"Bearer ", "OAuth "}) {
    if (header.size() > scheme.size() &&
        EqualsIgnoreCase(header.substr(0, scheme.size()), scheme)) {
      return header.substr(scheme.size());
    }
  }
  return std::nullopt;
}

}  // namespace

// Checks the session first, then the version, then the resource, so a call without a valid session
// gets 401 even for a path that does not exist. The path must start with kRestPrefix: substr
// throws if it is shorter than the prefix.
Reply Salesforce::Rest(const Call& call) {
  auto session = SessionOf(call);
  if (!session || !sessions_.contains(*session)) {
    return SfErrorReply({401, "INVALID_SESSION_ID", "Session expired or invalid"});
  }
  auto segments = PathSegments(std::string_view(call.path).substr(kRestPrefix.size()));
  // The order of these tests matters: the length test comes before the index and the substr.
  // "v51.0" passes with "51.0" handed to IsApiVersion, while a bare "v" is refused.
  if (!segments || segments->front().size() < 2 || segments->front()[0] != 'v' ||
      !IsApiVersion(std::string_view(segments->front()).substr(1))) {
    return SfErrorReply(NotFound());
  }
  // Query and Sobjects take the version as a view of this string, which lives until they return.
  // It keeps its leading v.
  std::string version = segments->front();
  std::vector<std::string> rest(segments->begin() + 1, segments->end());
  // The version alone, with or without a slash at the end, lists the resources. The version needs
  // no escaping there, as it has passed IsApiVersion.
  if (rest.empty() || (rest.size() == 1 && rest[0].empty())) {
    return JsonReply(200, fmt::format("{{\"query\":\"/services/data/{0}/query\",\"sobjects\":"
                                      "\"/services/data/{0}/sobjects\"}}",
                                      version));
  }
  if (rest[0] == "query" && (rest.size() == 1 || (rest.size() == 2 && rest[1].empty()))) {
    return Query(call, version);
  }
  // "sobjects" without a type falls through to the 404.
  if (rest[0] == "sobjects" && rest.size() >= 2) return Sobjects(call, version, rest);
  return SfErrorReply(NotFound());
}

Reply Salesforce::Query(const Call& call, std::string_view version) {
  if (call.method() != "GET") return MethodNotAllowed(call, "GET,HEAD");
  auto params = ParseQuery(call.query);
  // A query string that cannot be parsed leaves q unset and so gets the same answer as a missing
  // or empty q.
  std::optional<std::string> q = params ? QueryValue(*params, "q") : std::nullopt;
  if (!q || q->empty()) {
    return SfErrorReply({400, "MALFORMED_QUERY", "A query string has to be specified"});
  }
  auto query = ParseSoql(*q);
  if (!query) return SfErrorReply(query.error());
  // These are pointers to records and not copies, so the store must not be written to until the
  // body is built.
  std::vector<const Record*> records = RunSoql(*query, store_);
  // All matches go into one reply: totalSize is the number of records that follow and done is
  // always true, so a client has no further page to fetch.
  std::string body = fmt::format("{{\"totalSize\":{},\"done\":true,\"records\":[", records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) body += ',';
    body += RecordJson(*query->object, *records[i], version, query->fields);
  }
  body += "]}";
  return JsonReply(200, std::move(body));
}

// The number of segments after the type picks the action: none creates a record, one addresses a
// record by id, two address it by external id field and value. The path is checked before the
// method, so a bad path gives 404 whatever the method.
Reply Salesforce::Sobjects(const Call& call, std::string_view version,
                           const std::vector<std::string>& rest) {
  const ObjectDef* object = FindObject(rest[1]);
  if (object == nullptr) return SfErrorReply(NotFound());
  std::vector<std::string> tail(rest.begin() + 2, rest.end());
  if (tail.size() == 1 && tail[0].empty()) tail.clear();  // "sobjects/Type/"

  if (tail.empty()) {
    if (call.method() != "POST") return MethodNotAllowed(call, "POST");
    auto fields = DecodeFields(call.body());
    if (!fields) return SfErrorReply(fields.error());
    auto id = store_.Create(*object, *fields);
    if (!id) return SfErrorReply(id.error());
    return JsonReply(201, WriteResult(*id, std::nullopt));
  }

  if (tail.size() == 1) {
    const std::string& id = tail[0];
    // The key prefix ties an id to its object, so a well-formed id of another type is refused here
    // before the store is asked.
    if (!LooksLikeId(id) || !StartsWith(id, object->keyPrefix)) {
      return SfErrorReply(NoSuchExternalIdField(id));
    }
    if (call.method() == "GET") {
      const Record* record = store_.Find(*object, id);
      if (record == nullptr) return SfErrorReply(NotFound());
      return JsonReply(200, RecordJson(*object, *record, version, AllFields(*object)));
    }
    if (call.method() != "PATCH") return MethodNotAllowed(call, "GET,PATCH");
    auto fields = DecodeFields(call.body());
    if (!fields) return SfErrorReply(fields.error());
    // Unlike Create and Upsert, Update returns an error or nothing, so a true result here is the
    // failure.
    if (auto error = store_.Update(*object, id, *fields)) return SfErrorReply(*error);
    return Reply{204, "", "", {}};
  }

  if (tail.size() == 2) {
    int field = FindField(*object, tail[0]);
    // FindField gives a negative number for an unknown name, which must be ruled out before it is
    // used as an index.
    if (field < 0 || !object->fields[field].externalId) {
      return SfErrorReply(NoSuchExternalIdField(tail[0]));
    }
    const std::string& value = tail[1];
    if (value.empty()) return SfErrorReply(NotFound());
    if (call.method() == "GET") {
      // Scans the records in store order and answers with the first match, ignoring case. Records
      // whose field holds no text, such as a null, are passed over because get_if returns null for
      // them.
      for (const Record& record : store_.Records(*object)) {
        const std::string* have = std::get_if<std::string>(&record.values[field]);
        if (have != nullptr && EqualsIgnoreCase(*have, value)) {
          return JsonReply(200, RecordJson(*object, record, version, AllFields(*object)));
        }
      }
      return SfErrorReply(NotFound());
    }
    if (call.method() != "PATCH") return MethodNotAllowed(call, "GET,PATCH");
    auto fields = DecodeFields(call.body());
    if (!fields) return SfErrorReply(fields.error());
    auto result = store_.Upsert(*object, field, value, *fields);
    if (!result) return SfErrorReply(result.error());
    // The status and the created member tell the same thing: 201 with true for a new record, 200
    // with false for an existing one.
    return JsonReply(result->created ? 201 : 200, WriteResult(result->id, result->created));
  }
  return SfErrorReply(NotFound());
}

}  // namespace sim
