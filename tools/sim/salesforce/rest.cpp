// The REST side of the simulated organisation: queries, objects' descriptions,
// and record creates, updates and upserts, each refused the way Salesforce
// refuses them.

#include <fmt/format.h>
#include <simdjson.h>

#include "sim/salesforce/describe.h"
#include "sim/salesforce/ids.h"
#include "sim/salesforce/record_json.h"
#include "sim/salesforce/salesforce.h"
#include "sim/salesforce/soql.h"
#include "sim/text.h"

namespace sim {
namespace {

SfError NotFound() { return {404, "NOT_FOUND", "The requested resource does not exist"}; }

SfError NoSuchExternalIdField(std::string_view name) {
  return {404, "NOT_FOUND",
          fmt::format("Provided external ID field does not exist or is not accessible: {}", name)};
}

// The allowed text goes into the message as given, so each caller must list the methods its own
// branch accepts.
Reply MethodNotAllowed(const Call& call, std::string_view allowed) {
  return SfErrorReply(
      {405, "METHOD_NOT_ALLOWED",
       fmt::format("HTTP Method '{}' not allowed. Allowed are {}", call.method(), allowed)});
}

// A write's body: one JSON object of plain values.
std::expected<FieldValues, SfError> DecodeFields(const std::string& body) {
  // Answered separately so that an empty body gets its own message and not the parser's "Malformed
  // JSON" text.
  if (body.empty())
    return std::unexpected(ParserError("The request body is either invalid or incomplete"));
  // One parser per worker thread: a new one allocates its buffers on every request.
  thread_local simdjson::dom::parser parser;
  // doc and the object taken from it point into the thread's parser and last only until its next
  // parse. DecodeRecord copies names and strings out, so the returned fields do not depend on it.
  simdjson::dom::element doc;
  if (auto error = parser.parse(body).get(doc)) {
    return std::unexpected(
        ParserError(fmt::format("Malformed JSON: {}", simdjson::error_message(error))));
  }
  simdjson::dom::object object;
  // True when the get fails, which covers valid JSON that is an array or a bare value.
  if (doc.get_object().get(object)) {
    return std::unexpected(ParserError(
        "Cannot deserialize instance of SObject from a value that is not a JSON object"));
  }
  return DecodeRecord(object);
}

// Without a value for created the member is left out, as for a plain create. An upsert passes true
// or false to tell whether a record was inserted.
std::string WriteResult(std::string_view id, std::optional<bool> created) {
  std::string out = fmt::format("{{\"id\":\"{}\",\"success\":true,\"errors\":[]", id);
  if (created) out += *created ? ",\"created\":true" : ",\"created\":false";
  out += '}';
  return out;
}

// Positions in object.fields, the form in which RecordJson takes its field list.
std::vector<int> AllFields(const ObjectDef& object) {
  std::vector<int> all(object.fields.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return all;
}

std::optional<std::string> SessionOf(const Call& call) {
  std::string header = call.Header("Authorization");
  for (std::string_view scheme : {"Bearer ", "OAuth "}) {
    // The strict comparison means a header holding nothing after the scheme counts as having no
    // session. The scheme matches in any letter case, while the session id itself is returned
    // unchanged.
    if (header.size() > scheme.size() &&
        EqualsIgnoreCase(header.substr(0, scheme.size()), scheme)) {
      return header.substr(scheme.size());
    }
  }
  return std::nullopt;
}

}  // namespace

// The session is checked before the path, so a caller without a valid one gets 401 even for an
// address that does not exist. The path must begin with kRestPrefix, whose length is cut off to
// leave the version as the first segment, such as "v51.0".
Reply Salesforce::Rest(const Call& call) {
  auto session = SessionOf(call);
  if (!session || !SessionValid(*session)) {
    return SfErrorReply({401, "INVALID_SESSION_ID", "Session expired or invalid"});
  }
  auto segments = PathSegments(std::string_view(call.path).substr(kRestPrefix.size()));
  if (!segments || segments->front().size() < 2 || segments->front()[0] != 'v' ||
      !IsApiVersion(std::string_view(segments->front()).substr(1))) {
    return SfErrorReply(NotFound());
  }
  std::string version = segments->front();
  std::vector<std::string> rest(segments->begin() + 1, segments->end());
  // A trailing slash leaves one empty segment, so "v51.0" and "v51.0/" both list the resources.
  if (rest.empty() || (rest.size() == 1 && rest[0].empty())) {
    return JsonReply(200, fmt::format("{{\"query\":\"/services/data/{0}/query\",\"sobjects\":"
                                      "\"/services/data/{0}/sobjects\"}}",
                                      version));
  }
  // "query" and "query/" start a new query. A non-empty second segment is a locator and falls
  // through to QueryMore.
  if (rest[0] == "query" && (rest.size() == 1 || (rest.size() == 2 && rest[1].empty()))) {
    return Query(call, version);
  }
  if (rest[0] == "query" && rest.size() == 2) return QueryMore(call, version, rest[1]);
  if (rest[0] == "sobjects" && rest.size() >= 2) return Sobjects(call, version, rest);
  if (rest[0] == "composite" && rest.size() >= 2 && rest[1] == "sobjects") {
    return Collection(call, rest);
  }
  return SfErrorReply(NotFound());
}

Reply Salesforce::Query(const Call& call, std::string_view version) {
  if (call.method() != "GET") return MethodNotAllowed(call, "GET,HEAD");
  auto params = ParseQuery(call.query);
  std::optional<std::string> q = params ? QueryValue(*params, "q") : std::nullopt;
  if (!q || q->empty()) {
    return SfErrorReply({400, "MALFORMED_QUERY", "A query string has to be specified"});
  }
  auto query = ParseSoql(*q, schema_);
  if (!query) return SfErrorReply(query.error());
  // The cursor holds row positions and not records. Each page reads the store when it is built, so
  // a later page shows values written since the query ran.
  Cursor cursor{query->object, query->fields, RunSoql(*query, store_)};
  std::string locator;
  // A result of exactly 2000 rows fits one page and opens no cursor; 2001 rows open one.
  if (cursor.positions.size() > kQueryBatchSize) {
    locator = MakeId("01g", ++cursorSerial_);
    cursorOrder_.push_back(locator);
    // The order is that of opening, and fetching a page does not renew a cursor. With ten open,
    // the eleventh drops the one opened first, whose locator is then refused.
    if (cursorOrder_.size() > kMaxOpenCursors) {
      cursors_.erase(cursorOrder_.front());
      cursorOrder_.pop_front();
    }
    cursors_[locator] = std::move(cursor);
    // cursor has been moved from, so the page must be built from the map's entry.
    return JsonReply(200, QueryPage(version, locator, cursors_[locator], 0));
  }
  // The locator is empty here, which is harmless because a page that reaches the last row writes
  // no nextRecordsUrl.
  return JsonReply(200, QueryPage(version, locator, cursor, 0));
}

// "01g...-2000": the cursor's id, a dash, and the offset of the first row.
Reply Salesforce::QueryMore(const Call& call, std::string_view version, std::string_view locator) {
  if (call.method() != "GET") return MethodNotAllowed(call, "GET,HEAD");
  std::size_t dash = locator.rfind('-');
  std::size_t offset = 0;
  // There must be one to nine digits after the last dash. That bound keeps std::stoul from
  // throwing on an empty or oversized number.
  bool numeric = dash != std::string_view::npos && dash + 1 < locator.size() &&
                 locator.find_first_not_of("0123456789", dash + 1) == std::string_view::npos &&
                 locator.size() - dash - 1 < 10;
  if (numeric) offset = std::stoul(std::string(locator.substr(dash + 1)));
  auto cursor = numeric ? cursors_.find(locator.substr(0, dash)) : cursors_.end();
  // The end() test has to come first, since it guards the dereference. The offset may be any
  // existing row, not just a multiple of the batch size.
  if (cursor == cursors_.end() || offset >= cursor->second.positions.size()) {
    return SfErrorReply({400, "INVALID_QUERY_LOCATOR", "invalid query locator"});
  }
  return JsonReply(200, QueryPage(version, cursor->first, cursor->second, offset));
}

// With 4500 rows, offset 0 gives rows 0 to 1999 and a link ending in "-2000", that link gives the
// next 2000 and one ending in "-4000", and the last page holds 500 rows with done true and no
// link. totalSize stays 4500 on each page.
std::string Salesforce::QueryPage(std::string_view version, const std::string& locator,
                                  const Cursor& cursor, std::size_t offset) {
  std::size_t end = std::min(cursor.positions.size(), offset + kQueryBatchSize);
  bool done = end == cursor.positions.size();
  std::string body = fmt::format("{{\"totalSize\":{},\"done\":{},", cursor.positions.size(),
                                 done ? "true" : "false");
  if (!done) {
    body +=
        fmt::format("\"nextRecordsUrl\":\"/services/data/{}/query/{}-{}\",", version, locator, end);
  }
  body += "\"records\":[";
  const std::vector<Record>& records = store_.Records(*cursor.object);
  for (std::size_t i = offset; i < end; ++i) {
    if (i > offset) body += ',';
    body += RecordJson(*cursor.object, records[cursor.positions[i]], version, cursor.fields);
  }
  body += "]}";
  return body;
}

// The number of segments after the object's name selects the operation: none creates, one is
// "describe" or a record id, two are an external id field and its value. Rest guarantees that
// rest[1] exists.
Reply Salesforce::Sobjects(const Call& call, std::string_view version,
                           const std::vector<std::string>& rest) {
  const ObjectDef* object = schema_.Find(rest[1]);
  if (object == nullptr) return SfErrorReply(NotFound());
  std::vector<std::string> tail(rest.begin() + 2, rest.end());
  if (tail.size() == 1 && tail[0].empty()) tail.clear();  // "sobjects/Type/"

  if (tail.empty()) {
    if (call.method() != "POST") return MethodNotAllowed(call, "POST");
    auto fields = DecodeFields(call.body());
    if (!fields) return SfErrorReply(fields.error());
    // The lock check runs after the body is decoded, so a malformed body uses up no write number,
    // and before the store is touched, so a refused write changes nothing. LockedRow uses the id
    // only in its message.
    if (auto locked = LockedRow(MakeId(object->keyPrefix, writes_ + 1)))
      return SfErrorReply(*locked);
    auto id = store_.Create(*object, *fields);
    if (!id) return SfErrorReply(id.error());
    Reply reply = JsonReply(201, WriteResult(*id, std::nullopt));
    reply.headers.emplace_back(
        "Location", fmt::format("/services/data/{}/sobjects/{}/{}", version, object->name, *id));
    return reply;
  }

  // Must come before the record id branch, which would refuse "describe" as an unknown external id
  // field.
  if (tail.size() == 1 && tail[0] == "describe") {
    if (call.method() != "GET") return MethodNotAllowed(call, "GET,HEAD");
    return JsonReply(200, DescribeJson(*object, version));
  }

  if (tail.size() == 1) {
    const std::string& id = tail[0];
    // An id of the right shape but with another object's prefix is refused here too, before any
    // lookup.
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
    if (auto locked = LockedRow(id)) return SfErrorReply(*locked);
    if (auto error = store_.Update(*object, id, *fields)) return SfErrorReply(*error);
    return Reply{204, "", "", {}};
  }

  if (tail.size() == 2) {
    int field = FindField(*object, tail[0]);
    // FindField gives a negative number for an unknown name, so that test has to precede the
    // indexing.
    if (field < 0 || !object->fields[field].externalId) {
      return SfErrorReply(NoSuchExternalIdField(tail[0]));
    }
    const std::string& value = tail[1];
    if (value.empty()) return SfErrorReply(NotFound());
    if (call.method() == "GET") {
      std::vector<std::size_t> found = store_.FindEqual(*object, field, {value});
      if (found.empty()) return SfErrorReply(NotFound());
      return JsonReply(200, RecordJson(*object, store_.Records(*object)[found.front()], version,
                                       AllFields(*object)));
    }
    if (call.method() != "PATCH") return MethodNotAllowed(call, "GET,PATCH");
    auto fields = DecodeFields(call.body());
    if (!fields) return SfErrorReply(fields.error());
    // This lookup only supplies the id for the lock message: the matched record's, or a made-up
    // one when nothing matches. Upsert is given the field and value and does its own matching.
    std::vector<std::size_t> existing = store_.FindEqual(*object, field, {value});
    if (auto locked = LockedRow(existing.empty() ? MakeId(object->keyPrefix, writes_ + 1)
                                                 : store_.Records(*object)[existing.front()].id))
      return SfErrorReply(*locked);
    auto result = store_.Upsert(*object, field, value, *fields);
    if (!result) return SfErrorReply(result.error());
    // 201 tells the client that a record was inserted, 200 that an existing one was updated.
    return JsonReply(result->created ? 201 : 200, WriteResult(result->id, result->created));
  }
  return SfErrorReply(NotFound());
}

}  // namespace sim
