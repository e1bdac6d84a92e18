#pragma once

// A Salesforce record: field names mapped to dynamic values, with a few
// reserved entries that carry the record's type, id and external-id field
// name, and a link to the session that writes it. Records made locally and
// records read from a query have the same form.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "crmkit/value.h"
#include "platform/error.h"

namespace crmkit {

struct Client;

// Read-only fields that Salesforce refuses in a write; never sent in a body.
inline constexpr std::array<std::string_view, 15> BlacklistedUpdateFields = {
    "LastModifiedDate", "LastReferencedDate", "IsClosed",      "ContactPhone", "CreatedById",
    "CaseNumber",       "ContactFax",         "ContactMobile", "IsDeleted",    "LastViewedDate",
    "SystemModstamp",   "CreatedDate",        "ContactEmail",  "ClosedDate",   "LastModifiedById"};

struct SObject {
  std::map<std::string, Value> fields;

  // Null when there is no entry under `key`.
  Value InterfaceField(const std::string& key) const;
  // The entry when it is text, else empty text.
  std::string StringField(const std::string& key) const;
  std::string ID() const;
  std::string ExternalIDFieldName() const;
  // The value of the field that "ExternalIDField" names, when it is text.
  std::string ExternalID() const;
  // From an attributes record, or from the {"type", "url"} object of a query.
  std::optional<SObjectAttributes> AttributesField() const;
  std::string Type() const;

  // Any key, reserved ones included; returns the record for chaining.
  SObject& Set(const std::string& key, Value value);

  // Each returns this record, or the cause of its failure; the diagnostic
  // lines of a failure are written all the same.
  platform::Result<SObject*> Create();
  platform::Result<SObject*> Update();
  platform::Result<SObject*> Upsert();

 private:
  friend struct Client;
  friend struct ClientInternals;

  Client* client() const { return client_; }
  void setID(const std::string& id);
  void setClient(Client* client) { client_ = client; }
  void setType(const std::string& typeName);
  // The entries a write sends: everything but the reserved entries, the
  // external-id field and the blacklisted names.
  Value::Object makeCopy() const;
  // Stores the id of a write answer; fails unless it reports success with an id.
  platform::Status setIDFromResponseData(std::string_view respData);

  // The session that writes the record: a link beside its fields, never one
  // of them, so that nothing of it can reach a body.
  Client* client_ = nullptr;
};

}  // namespace crmkit
