#pragma once

// How licences and assets are written and shown. Only the package and its
// tests include this header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/timestamp.h"
#include "salesforce/asset.h"
#include "salesforce/fields.h"
#include "salesforce/licence.h"
#include "salesforce/plan.h"
#include "salesforce/unchanged.h"

namespace salesforce {

// A SOQL string literal: quoted, with backslashes and single quotes escaped,
// so that outside values cannot change what a query selects.
std::string SOQLLiteral(std::string_view value);

// One member of a record, bound to the Salesforce field it is written to: a
// text, a whole number, or an instant written as RFC 3339 text at whole
// seconds. A record's table names each field once; the struct's order is the
// order FormatRecord shows them in.
template <class R>
struct RecordField {
  std::string_view label;  // the member's name, as FormatRecord shows it
  // The Salesforce field; empty: never written. A view rather than a pointer,
  // so that the check below stays a constant expression under the sanitizers.
  std::string_view name = {};
  std::string R::*text = nullptr;
  std::int64_t R::*number = nullptr;
  platform::Timestamp R::*instant = nullptr;
  // The record's key: an update leaves the value the record already has.
  bool key = false;
  // Written only when the record is created, and then always as this value.
  const char* createdAs = nullptr;
};

inline constexpr RecordField<Licence> kLicenceMembers[] = {
    {.label = "ID", .text = &Licence::ID},
    {.label = "ExternalID",
     .name = kLicenceExternalIDField,
     .text = &Licence::ExternalID,
     .key = true},
    // The member is never filled: a created licence is filed under the one account.
    {.label = "Account",
     .name = kLicenceAccountField,
     .text = &Licence::Account,
     .createdAs = kLicenceAccount},
    {.label = "OrganizationName",
     .name = kLicenceOrganizationField,
     .text = &Licence::OrganizationName},
    {.label = "Quantite", .name = kLicenceQuantityField, .number = &Licence::Quantite},
    {.label = "Produit", .name = kLicenceProductField, .text = &Licence::Produit},
};

inline constexpr RecordField<Asset> kAssetMembers[] = {
    {.label = "ID", .text = &Asset::ID},
    {.label = "ExternalID", .name = kAssetExternalIDField, .text = &Asset::ExternalID, .key = true},
    {.label = "Licence", .name = "Licence__c", .text = &Asset::Licence},
    {.label = "AssetAtera", .name = "Asset_RMM__c", .text = &Asset::AssetAtera},
    {.label = "Type", .name = "Type__c", .text = &Asset::Type},
    {.label = "Hostname", .name = "Nom_d_hote__c", .text = &Asset::Hostname},
    {.label = "Model", .name = "Model__c", .text = &Asset::Model},
    {.label = "SerialNumber", .name = "Serial_Number__c", .text = &Asset::SerialNumber},
    {.label = "IPAddress", .name = "IP_Address__c", .text = &Asset::IPAddress},
    {.label = "PublicAddress", .name = "Public_Address__c", .text = &Asset::PublicAddress},
    {.label = "MACAddress", .name = "MAC_Address__c", .text = &Asset::MACAddress},
    {.label = "LastUser", .name = "Last_User__c", .text = &Asset::LastUser},
    {.label = "ProtectionStatus", .name = "Protection_Status__c", .text = &Asset::ProtectionStatus},
    {.label = "OS", .name = "OS__c", .text = &Asset::OS},
    {.label = "Version", .name = "Version__c", .text = &Asset::Version},
    {.label = "LastContactDate",
     .name = "Last_Contact_Date__c",
     .instant = &Asset::LastContactDate},
    {.label = "RegistrationDate",
     .name = "Registration_Date__c",
     .instant = &Asset::RegistrationDate},
};

// The members in the order their fields stand in `fields` (fields.h): the
// order a write lists them. A field without a member is N.
template <class R, std::size_t N, std::size_t M>
constexpr std::array<std::size_t, M> WriteOrder(const RecordField<R> (&members)[N],
                                                const WrittenField (&fields)[M]) {
  std::array<std::size_t, M> order{};
  for (std::size_t f = 0; f < M; ++f) {
    order[f] = N;
    for (std::size_t m = 0; m < N; ++m) {
      if (members[m].name == fields[f].name) order[f] = m;
    }
  }
  return order;
}

// Whether the written members are the fields the organisation is set up with
// (fields.h), each once and of a matching type; only the fields the marking
// writes have no member.
template <class R, std::size_t N, std::size_t M>
constexpr bool MatchesSetUp(const RecordField<R> (&members)[N], const WrittenField (&fields)[M]) {
  std::size_t named = 0;
  for (const RecordField<R>& member : members) named += member.name.empty() ? 0 : 1;
  std::size_t ofRecord = 0;
  for (const WrittenField& field : fields) ofRecord += field.marking ? 0 : 1;
  if (named != ofRecord) return false;
  const std::array<std::size_t, M> order = WriteOrder(members, fields);
  for (std::size_t f = 0; f < M; ++f) {
    if (fields[f].marking) {
      if (order[f] != N) return false;
      continue;
    }
    if (order[f] == N) return false;
    const RecordField<R>& member = members[order[f]];
    const FieldType type = fields[f].type;
    if (member.number != nullptr && type != FieldType::kNumber) return false;
    if (member.instant != nullptr && type != FieldType::kDateTime) return false;
    if (member.text != nullptr && type != FieldType::kText && type != FieldType::kLookup)
      return false;
  }
  return true;
}
static_assert(MatchesSetUp(kLicenceMembers, kLicenceFields));
static_assert(MatchesSetUp(kAssetMembers, kAssetFields));

inline constexpr auto kLicenceWriteOrder = WriteOrder(kLicenceMembers, kLicenceFields);
inline constexpr auto kAssetWriteOrder = WriteOrder(kAssetMembers, kAssetFields);

// The type the organisation gives the field `name` among `fields`.
constexpr FieldType TypeOf(std::span<const WrittenField> fields, std::string_view name) {
  for (const WrittenField& field : fields) {
    if (field.name == name) return field.type;
  }
  return FieldType::kText;
}

// Whether a field as Salesforce answered it holds the member's value.
template <class R>
bool HoldsMember(const std::optional<crmkit::Value>& stored, const R& record,
                 const RecordField<R>& member, FieldType type) {
  if (member.number != nullptr) return SameNumber(stored, record.*member.number);
  if (member.instant != nullptr) return SameInstant(stored, record.*member.instant);
  if (type == FieldType::kLookup) return SameRecordID(stored, record.*member.text);
  return SameText(stored, record.*member.text);
}

// The member's value into a write's body: a text, a whole number, or an
// instant as RFC 3339 text at whole seconds.
template <class R>
void EncodeMember(const R& record, const RecordField<R>& member, BodySink& body) {
  if (member.text != nullptr) {
    body.Text(member.name, record.*member.text);
  } else if (member.number != nullptr) {
    body.Number(member.name, record.*member.number);
  } else {
    body.Text(member.name, platform::FormatRFC3339Seconds(record.*member.instant));
  }
}

// "&{ID:... ExternalID:... Account:... OrganizationName:... Quantite:3 Produit:...}"
std::string FormatRecord(const Licence& licence);

// "&{ID:... ExternalID:... ... RegistrationDate:2024-03-05 14:07:09 +0100 +0100}"
std::string FormatRecord(const Asset& asset);

}  // namespace salesforce
