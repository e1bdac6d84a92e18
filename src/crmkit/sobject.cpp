/*
 * Reads and edits a record's field map and writes the record to Salesforce through the session
 * linked to it. Create, Update and Upsert follow one path: check what the address needs, encode
 * the permitted fields with encodeBody, send the request, and turn a failed one into a logged line
 * and an error. Create and Upsert then hand the answer to setIDFromResponseData, which stores the
 * id under "Id", where a later Update looks for it. Type, id and external-id name are ordinary
 * entries of the same map, so Set can change them and isWritten must keep them out of bodies.
 */
#include "crmkit/sobject.h"

#include <algorithm>

#include <fmt/format.h>

#include "crmkit/force.h"
#include "crmkit/json_internal.h"
#include "platform/form.h"
#include "platform/linelog.h"

namespace crmkit {
namespace {

// Go-style rendering of bytes, as the diagnostic lines show answer data: "[]",
// "[123 125]".
std::string byteList(std::string_view data) {
  std::string out = "[";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += ' ';
    // The cast makes fmt print a number instead of a character, and keeps bytes above 127
    // positive: 0xC3 shows as 195.
    out += fmt::format("{}", static_cast<unsigned char>(data[i]));
  }
  out += ']';
  return out;
}

// Whether a field goes into the body of a write.
bool isWritten(const std::string& name, const std::string& externalIDField) {
  // With ExternalIDField set to "Ext__c", the entries "Ext__c" and "ExternalIDField" both stay
  // out, in Create and Update as well as Upsert. When no external-id field is named,
  // externalIDField is empty and the last test matches only an empty name.
  if (name == "attributes" || name == "Id" || name == "ExternalIDField" || name == externalIDField)
    return false;
  return std::find(BlacklistedUpdateFields.begin(), BlacklistedUpdateFields.end(), name) ==
         BlacklistedUpdateFields.end();
}

// The body of a write; a failure has written its diagnostic line.
platform::Result<std::string> encodeBody(const SObject& record) {
  const std::string externalIDField = record.ExternalIDFieldName();
  auto body = EncodeJSON(record.fields, [&externalIDField](const std::string& name) {
    return isWritten(name, externalIDField);
  });
  if (!body) {
    platform::linelog::Println("[crmkit]", "failed to convert sobject to json,",
                               body.error().message);
    return platform::Fail(
        fmt::format("failed to convert sobject to json: {}", body.error().message));
  }
  return body;
}

// A write that no request was made for: the record lacks what addresses it.
std::unexpected<platform::Error> notWritable(std::string_view missing) {
  return platform::Fail(fmt::format("record not written: it has no {}", missing));
}

// The cause a failed request gives its write.
std::unexpected<platform::Error> requestFailed(const platform::Error& error) {
  return platform::Fail(fmt::format("failed to process http request: {}", error.message));
}

// For a request that went through but whose answer gave no usable id.
std::unexpected<platform::Error> responseUnread(const platform::Error& error) {
  return platform::Fail(fmt::format("failed to parse response: {}", error.message));
}

}  // namespace

// Returns a copy, so changing it leaves the record alone. A missing key and a stored null look the
// same to the caller.
Value SObject::InterfaceField(const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? Value() : it->second;
}

std::string SObject::StringField(const std::string& key) const {
  const auto it = fields.find(key);
  if (it == fields.end()) return "";
  const std::string* text = it->second.String();
  return text ? *text : "";
}

std::string SObject::ID() const { return StringField("Id"); }

std::string SObject::ExternalIDFieldName() const { return StringField("ExternalIDField"); }

// Takes two lookups: "ExternalIDField" = "Ext__c" and "Ext__c" = "A-7" give "A-7". A number stored
// under "Ext__c" reads as empty text, and Upsert then refuses the record.
std::string SObject::ExternalID() const { return StringField(ExternalIDFieldName()); }

std::optional<SObjectAttributes> SObject::AttributesField() const {
  const auto it = fields.find("attributes");
  if (it == fields.end()) return std::nullopt;
  // Locally set types are held as an attributes record, while decoded JSON holds a plain object;
  // both forms must be read here, or Type would be empty for one of them.
  if (const SObjectAttributes* attributes = it->second.Attributes()) return *attributes;
  if (const Value::Object* object = it->second.AsObject()) {
    // Members that are absent, null or not text leave their field empty.
    SObjectAttributes attributes;
    if (auto type = object->find("type"); type != object->end() && type->second.String())
      attributes.Type = *type->second.String();
    if (auto url = object->find("url"); url != object->end() && url->second.String())
      attributes.URL = *url->second.String();
    return attributes;
  }
  return std::nullopt;
}

// Empty when the attributes are absent or of another kind, which the three writes treat as a
// missing type.
std::string SObject::Type() const {
  const auto attributes = AttributesField();
  return attributes ? attributes->Type : "";
}

SObject& SObject::Set(const std::string& key, Value value) {
  // Replaces an existing entry; a plain insert would keep the old value.
  fields.insert_or_assign(key, std::move(value));
  return *this;
}

void SObject::setID(const std::string& id) { Set("Id", id); }

void SObject::setType(const std::string& typeName) {
  SObjectAttributes attributes;
  const auto it = fields.find("attributes");
  // Carries over the URL of an existing attributes record. An entry of any other kind is replaced
  // by one with an empty URL.
  if (it != fields.end() && it->second.Attributes()) attributes = *it->second.Attributes();
  attributes.Type = typeName;
  Set("attributes", std::move(attributes));
}

Value::Object SObject::makeCopy() const {
  const std::string externalIDField = ExternalIDFieldName();
  Value::Object copy;
  for (const auto& [name, value] : fields) {
    // Uses the same filter as encodeBody, so the copy holds the same top-level entries as a
    // request body.
    if (isWritten(name, externalIDField)) copy.emplace(name, value);
  }
  return copy;
}

platform::Status SObject::setIDFromResponseData(std::string_view respData) {
  // DecodeText and DecodeBool leave these untouched when a member is absent or null, so the
  // starting values make an incomplete answer count as unsuccessful.
  std::string id;
  bool success = false;
  platform::Status read;
  auto value = DecodeJSON(respData);
  if (!value) {
    read = platform::Fail(std::move(value.error()));
  } else if (const Value::Object* answer = value->AsObject()) {
    read = DecodeText(*answer, "id", id);
    // Runs only after "id" was read, so that the first decoding error is the one reported.
    if (read) read = DecodeBool(*answer, "success", success);
  } else if (!value->IsNull()) {
    read = platform::Fail(
        fmt::format("json: cannot unmarshal {} into a write answer", JSONKind(*value)));
  }
  if (!read) {
    platform::linelog::Println("[crmkit]", "failed to process response data,",
                               read.error().message);
    return read;
  }
  // Both are required: {"id":"001","success":false} and {"success":true} each fail and leave the
  // stored "Id" as it was.
  if (success && !id.empty()) {
    setID(id);
    return {};
  }
  platform::linelog::Println("[crmkit]", "unsuccessful");
  return platform::Fail("request was unsuccessful");
}

platform::Result<SObject*> SObject::Create() {
  Client* session = client();
  const std::string type = Type();
  // Checked before the session, so a record that lacks both is reported as having no type.
  if (type.empty()) return notWritable("type");
  if (session == nullptr) return notWritable("session");

  auto body = encodeBody(*this);
  if (!body) return platform::Fail(std::move(body.error()));
  const std::string url = session->makeURL("sobjects/" + type + "/");
  HttpResult answer = session->httpRequest("POST", url, std::move(*body));
  if (answer.error) {
    platform::linelog::Println("[crmkit]", "failed to process http request,",
                               answer.error->message);
    return requestFailed(*answer.error);
  }
  // The request has already gone through here, so an error means the id was not stored, not that
  // nothing was sent.
  if (platform::Status stored = setIDFromResponseData(answer.value.data); !stored) {
    platform::linelog::Println("[crmkit]", "failed to parse response,", stored.error().message);
    return responseUnread(stored.error());
  }
  return this;
}

platform::Result<SObject*> SObject::Update() {
  Client* session = client();
  const std::string type = Type();
  const std::string id = ID();
  if (type.empty()) return notWritable("type");
  if (session == nullptr) return notWritable("session");
  // An empty id would leave the address ending at the type, naming no record.
  if (id.empty()) return notWritable("id");

  auto body = encodeBody(*this);
  if (!body) return platform::Fail(std::move(body.error()));
  const std::string url = session->makeURL("sobjects/" + type + "/" + id);
  HttpResult answer = session->httpRequest("PATCH", url, std::move(*body));
  if (answer.error) {
    platform::linelog::Println("[crmkit]", "failed to process http request,",
                               byteList(answer.value.data), ",", answer.error->message);
    return requestFailed(*answer.error);
  }
  // The answer's data is not read on success; the record already holds its id.
  return this;
}

platform::Result<SObject*> SObject::Upsert() {
  Client* session = client();
  const std::string type = Type();
  const std::string externalIDField = ExternalIDFieldName();
  // Both the field's name and its value are needed, as together they address the record in place
  // of an id.
  const std::string externalID = ExternalID();
  if (type.empty() || session == nullptr || externalIDField.empty() || externalID.empty()) {
    platform::linelog::Println("[crmkit]", "required fields are missing");
    return platform::Fail("required fields are missing");
  }

  auto body = encodeBody(*this);
  if (!body) return platform::Fail(std::move(body.error()));
  // The external id is free text, so it is escaped: a "/" in it would otherwise split the path
  // into another segment.
  const std::string url = session->makeURL("sobjects/" + type + "/" + externalIDField + "/" +
                                           platform::PathEscape(externalID));
  HttpResult answer = session->httpRequest("PATCH", url, std::move(*body));
  if (answer.error) {
    platform::linelog::Println("[crmkit]", "failed to process http request,",
                               answer.error->message);
    return requestFailed(*answer.error);
  }
  // An empty answer is a success that brings no id, so "Id" keeps whatever it held; decoding it
  // would turn the write into a failure.
  if (answer.value.data.empty()) return this;
  if (platform::Status stored = setIDFromResponseData(answer.value.data); !stored) {
    platform::linelog::Println("[crmkit]", "failed to parse response,", stored.error().message);
    return responseUnread(stored.error());
  }
  return this;
}

}  // namespace crmkit
