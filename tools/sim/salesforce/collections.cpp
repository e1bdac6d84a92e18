// The sObject Collections endpoints: up to 200 records created, updated by id
// or upserted by external id in one request, answered with one result per
// record in the order sent.

#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <simdjson.h>

#include "platform/json_writer.h"
#include "sim/salesforce/ids.h"
#include "sim/salesforce/record_json.h"
#include "sim/salesforce/salesforce.h"
#include "sim/text.h"

namespace sim {
namespace {

// Chosen once per request from the path and the method; it then applies to all its records.
enum class Operation { kCreate, kUpdate, kUpsert };

// The outcome of one record. An unset created leaves that member out of the JSON, and errors stays
// empty on success.
struct RecordResult {
  std::string id;  // empty: none shown
  bool success = false;
  std::optional<bool> created;  // upserts only
  std::vector<SfError> errors;
};

// A created record gives {"id":"...","success":true,"errors":[]}; a failed one without an id
// starts at "success". Texts go through AppendString because messages can quote what the client
// sent.
std::string ResultJson(const RecordResult& r) {
  std::string out = "{";
  if (!r.id.empty()) {
    out += "\"id\":";
    platform::json::AppendString(out, r.id);
    out += ',';
  }
  out += r.success ? "\"success\":true,\"errors\":[" : "\"success\":false,\"errors\":[";
  for (std::size_t i = 0; i < r.errors.size(); ++i) {
    const SfError& e = r.errors[i];
    if (i > 0) out += ',';
    out += "{\"statusCode\":";
    platform::json::AppendString(out, e.errorCode);
    out += ",\"message\":";
    platform::json::AppendString(out, e.message);
    out += ",\"fields\":[";
    for (std::size_t f = 0; f < e.fields.size(); ++f) {
      if (f > 0) out += ',';
      platform::json::AppendString(out, e.fields[f]);
    }
    out += "]}";
  }
  out += ']';
  if (r.created) out += *r.created ? ",\"created\":true" : ",\"created\":false";
  out += '}';
  return out;
}

// The result has no id and no created flag, so a failed record shows just success false and its
// error.
RecordResult Failed(SfError error) {
  RecordResult r;
  r.errors.push_back(std::move(error));
  return r;
}

// Takes the entry named name (any case) out of fields.
std::optional<Value> TakeField(FieldValues& fields, std::string_view name) {
  // All matching entries are removed, and the last one wins: "Id" followed by "id" yields the
  // value of "id". An empty result means the field was not sent, which differs from a field sent
  // as null.
  std::optional<Value> taken;
  std::erase_if(fields, [&](auto& entry) {
    if (!EqualsIgnoreCase(entry.first, name)) return false;
    taken = std::move(entry.second);
    return true;
  });
  return taken;
}

// One record as decoded, before any write. Either object is set and refused is empty, or the other
// way round, so refused must be tested before object is used.
struct Incoming {
  const ObjectDef* object = nullptr;  // null when refused
  FieldValues fields;
  std::optional<SfError> refused;  // fails this record alone
};

}  // namespace

// Works in three passes: pick the operation from path and method, decode the whole body, then
// write record by record. A fault in the first two refuses the request; a fault in the third fails
// one record, unless allOrNone undoes the rest. rest must hold at least its two leading segments.
Reply Salesforce::Collection(const Call& call, const std::vector<std::string>& rest) {
  // rest: "composite", "sobjects"[, SObject, external-id field]
  std::vector<std::string> tail(rest.begin() + 2, rest.end());
  // A slash at the end leaves one empty segment, which is treated as no segment.
  if (tail.size() == 1 && tail[0].empty()) tail.clear();
  // Has no initial value: each branch below either sets it or returns.
  Operation operation;
  const ObjectDef* target = nullptr;
  // Like target, this is set for upserts alone; both may be used only where operation is kUpsert.
  int keyField = -1;
  if (tail.empty()) {
    if (call.method() == "POST") {
      operation = Operation::kCreate;
    } else if (call.method() == "PATCH") {
      operation = Operation::kUpdate;
    } else {
      return SfErrorReply(
          {405, "METHOD_NOT_ALLOWED",
           fmt::format("HTTP Method '{}' not allowed. Allowed are POST,PATCH", call.method())});
    }
  } else if (tail.size() == 2) {
    target = schema_.Find(tail[0]);
    if (target == nullptr) {
      return SfErrorReply({404, "NOT_FOUND", "The requested resource does not exist"});
    }
    keyField = FindField(*target, tail[1]);
    if (keyField < 0 || !target->fields[keyField].externalId) {
      return SfErrorReply(
          {404, "NOT_FOUND",
           fmt::format("Provided external ID field does not exist or is not accessible: {}",
                       tail[1])});
    }
    if (call.method() != "PATCH") {
      return SfErrorReply(
          {405, "METHOD_NOT_ALLOWED",
           fmt::format("HTTP Method '{}' not allowed. Allowed are PATCH", call.method())});
    }
    operation = Operation::kUpsert;
  } else {
    return SfErrorReply({404, "NOT_FOUND", "The requested resource does not exist"});
  }

  // The whole request is read before any record is written: a fault in it
  // refuses the request and writes nothing.
  // One parser per worker thread: a new one allocates its buffers on every request.
  thread_local simdjson::dom::parser parser;
  // doc and the views taken from it point into the parser's buffers, which the next parse on this
  // thread overwrites, so nothing kept beyond this call may refer to them.
  simdjson::dom::element doc;
  if (call.body().empty()) {
    return SfErrorReply(ParserError("The request body is either invalid or incomplete"));
  }
  if (auto error = parser.parse(call.body()).get(doc)) {
    return SfErrorReply(
        ParserError(fmt::format("Malformed JSON: {}", simdjson::error_message(error))));
  }
  bool allOrNone = false;
  simdjson::dom::array records;
  simdjson::dom::object root;
  // A root that is not an object, a missing "records" and a "records" that is not an array all end
  // here, because simdjson carries the first error through the chain.
  if (doc.get_object().get(root) || root["records"].get_array().get(records)) {
    return SfErrorReply(ParserError("The request body is either invalid or incomplete"));
  }
  // The flag is optional and a missing one leaves false. One that is present must be a JSON
  // boolean: null or the text "true" refuses the request.
  if (simdjson::dom::element flag; !root["allOrNone"].get(flag)) {
    if (flag.get_bool().get(allOrNone)) {
      return SfErrorReply(ParserError("Cannot deserialize instance of boolean from allOrNone"));
    }
  }
  // A request exactly at the limit passes; one record more refuses it before any record is
  // decoded.
  if (records.size() > kMaxCollectionRecords) {
    return SfErrorReply(
        {400, "EXCEEDED_ID_LIMIT",
         fmt::format("record limit reached. cannot submit more than {} records into this call",
                     kMaxCollectionRecords)});
  }
  std::vector<Incoming> incoming;
  for (simdjson::dom::element element : records) {
    simdjson::dom::object record;
    if (element.get_object().get(record)) {
      return SfErrorReply(
          ParserError("Cannot deserialize instance of SObject from a value that "
                      "is not a JSON object"));
    }
    // A record of no type or of an unknown one fails alone, and the others
    // are written: Salesforce names a missing type 'null'.
    std::string_view type;
    // Missing attributes, a missing type, a type that is not text and an empty one all become
    // "null", which then goes through the same lookup as an unknown type.
    if (record["attributes"]["type"].get_string().get(type) || type.empty()) type = "null";
    const ObjectDef* object = schema_.Find(type);
    if (object == nullptr) {
      // The refused record still takes its place in the list, so that result i answers record i.
      incoming.push_back(
          {nullptr,
           {},
           SfError{400, "INVALID_TYPE", fmt::format("sObject type '{}' is not supported.", type)}});
      continue;
    }
    // Comparing addresses is enough, as both pointers come from schema_.Find. Unlike an unknown
    // type, a known type that differs from the one in the path refuses the whole request.
    if (target != nullptr && object != target) {
      return SfErrorReply(
          {400, "INVALID_TYPE",
           fmt::format("The type {} of a record does not match the request's type {}", type,
                       target->name)});
    }
    auto fields = DecodeRecord(record);
    // A field that cannot be decoded refuses the request and not just its record; nothing has been
    // written yet.
    if (!fields) return SfErrorReply(fields.error());
    incoming.push_back({object, std::move(*fields), std::nullopt});
  }

  // Upserts: the same external id twice in one request refuses both records.
  std::vector<std::optional<std::string>> keys(incoming.size());
  // Counts by IndexKey, while keys holds the text as sent, so values the index treats as equal
  // count as one. Keys "a1", "a1", "b2" give counts 2 and 1: the first two records fail later and
  // the third is written.
  std::unordered_map<std::string, int> keyCounts;
  if (operation == Operation::kUpsert) {
    const FieldDef& key = target->fields[keyField];
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      if (incoming[i].refused) continue;
      // The key is taken out of the fields because Upsert gets it as an argument of its own.
      auto value = TakeField(incoming[i].fields, key.name);
      const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
      // A key that is missing, null, not text or empty leaves keys[i] unset, which the write loop
      // reports as not specified.
      if (text != nullptr && !text->empty()) {
        keys[i] = *text;
        ++keyCounts[*IndexKey(key, *value)];
      }
    }
  }

  // The record a lock would hold: the one updated, the one an upsert finds,
  // else the id a new record would get.
  const auto lockedId = [&](const Incoming& in, const std::optional<std::string>& key) {
    // Reads the Id but leaves it in the fields, since the update itself takes it out later. An
    // update without a text Id falls through to the last return.
    if (operation == Operation::kUpdate) {
      for (const auto& [name, value] : in.fields) {
        const std::string* id = std::get_if<std::string>(&value);
        if (EqualsIgnoreCase(name, "Id") && id != nullptr) return *id;
      }
    } else if (operation == Operation::kUpsert && key) {
      // FindEqual returns positions in Records, not ids, so the first one is looked up to get the
      // id.
      std::vector<std::size_t> found = store_.FindEqual(*target, keyField, {*key});
      if (!found.empty()) return store_.Records(*target)[found.front()].id;
    }
    return MakeId(in.object->keyPrefix, writes_ + 1);
  };

  std::optional<Store> before;
  // The copy must be made before the first write. It copies the whole store, so it is made only
  // when a rollback may be asked for.
  if (allOrNone) before = store_;
  std::vector<RecordResult> results;
  bool anyFailed = false;
  // A failure does not end the loop, even with allOrNone, so records after it are still tried and
  // report errors of their own.
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    Incoming& in = incoming[i];
    RecordResult result;
    // Must come first: a refused record has no object, and lockedId may dereference it.
    if (in.refused) {
      result = Failed(std::move(*in.refused));
    } else if (auto locked = LockedRow(lockedId(in, keys[i]))) {
      result = Failed(std::move(*locked));
    } else if (operation == Operation::kCreate) {
      auto id = store_.Create(*in.object, in.fields);
      result = id ? RecordResult{*id, true, std::nullopt, {}} : Failed(id.error());
    } else if (operation == Operation::kUpdate) {
      // Taken out so that Update is not handed the Id as a field to write.
      auto given = TakeField(in.fields, "Id");
      const std::string* id = given ? std::get_if<std::string>(&*given) : nullptr;
      if (id == nullptr || id->empty()) {
        result = Failed({400, "MISSING_ARGUMENT", "Id not specified in an update call"});
      } else if (!LooksLikeId(*id) || !StartsWith(*id, in.object->keyPrefix)) {
        // Named by the Id field's label, not by the object.
        result = Failed({400,
                         "MALFORMED_ID",
                         fmt::format("{}: id value of incorrect type: {}",
                                     in.object->fields[FindField(*in.object, "Id")].label, *id),
                         {"Id"}});
      } else if (store_.Find(*in.object, *id) == nullptr) {
        result = Failed({400, "INVALID_CROSS_REFERENCE_KEY", "invalid cross reference id"});
      } else {
        // The reply shows the id as stored and not as sent. It is copied so that it does not
        // depend on the record while Update changes it.
        std::string full = store_.Find(*in.object, *id)->id;
        auto error = store_.Update(*in.object, full, in.fields);
        result = error ? Failed(*error) : RecordResult{full, true, std::nullopt, {}};
      }
    } else {
      const FieldDef& key = target->fields[keyField];
      if (!keys[i]) {
        result = Failed({400, "MISSING_ARGUMENT", fmt::format("{} not specified", key.name)});
      } else if (keyCounts[*IndexKey(key, Value{*keys[i]})] > 1) {
        result = Failed({400,
                         "DUPLICATE_VALUE",
                         fmt::format("Duplicate external id specified: {}", *keys[i]),
                         {key.name}});
      } else {
        auto upserted = store_.Upsert(*target, keyField, *keys[i], in.fields);
        result = upserted ? RecordResult{upserted->id, true, upserted->created, {}}
                          : Failed(upserted.error());
      }
    }
    anyFailed = anyFailed || !result.success;
    results.push_back(std::move(result));
  }

  if (allOrNone && anyFailed) {
    // Puts back the copy made before the loop, undoing the writes of the records that had
    // succeeded.
    store_.RollBackTo(std::move(*before));
    for (RecordResult& r : results) {
      // Records that failed by themselves keep their own error. If the second of three creates
      // fails, the first and third get the rollback error and the second still shows its cause.
      if (!r.success) continue;
      r.success = false;
      r.created.reset();
      // A rolled-back create shows no id, and its id is never used again;
      // updates and upserts keep theirs.
      if (operation == Operation::kCreate) r.id.clear();
      r.errors.push_back({400, "ALL_OR_NONE_OPERATION_ROLLED_BACK",
                          "Record rolled back because not all records were valid and the request "
                          "was using AllOrNone header"});
    }
  }

  // The status is 200 even if every record failed, so a client must read each result. An empty
  // "records" array gives "[]".
  std::string body = "[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) body += ',';
    body += ResultJson(results[i]);
  }
  body += ']';
  return JsonReply(200, std::move(body));
}

}  // namespace sim
