#pragma once

// The Salesforce fields the job writes, object by object, with the type and
// text length each must have in the organisation. The organisation's set-up
// and the simulator are checked against this list.

#include <algorithm>
#include <span>
#include <string_view>

namespace salesforce {

enum class FieldType { kText, kNumber, kDateTime, kLookup };

struct WrittenField {
  std::string_view name;
  FieldType type;
  int length = 0;                // characters a text field holds; 0 for other types
  std::string_view lookup = {};  // object a lookup points to
  bool externalID = false;       // the unique external identifier of the object
  // Written apart from the record, by the marking of what WithSecure no
  // longer lists; a record's own write leaves it alone.
  bool marking = false;
};

struct WrittenObject {
  std::string_view name;
  std::span<const WrittenField> fields;
};

// Salesforce's longest plain text field; the job never cuts what it sends.
inline constexpr int kTextLength = 255;

// Each object's fields in the order its writes list them: a licence's by name,
// an asset's with the key and links first.
inline constexpr WrittenField kLicenceFields[] = {
    {"Compte__c", FieldType::kLookup, 0, "Account"},
    {"ExternalID__c", FieldType::kText, kTextLength, {}, true},
    {"Organization_Name__c", FieldType::kText, kTextLength},
    {"Produit__c", FieldType::kText, kTextLength},
    {"Quantite__c", FieldType::kNumber},
};

// A single write's body lists a record's members sorted by name, a
// collection's in this order: both must be one order, byte for byte.
static_assert(std::ranges::is_sorted(kLicenceFields, {}, &WrittenField::name));

inline constexpr WrittenField kAssetFields[] = {
    {"ExternalID__c", FieldType::kText, kTextLength, {}, true},
    {"Licence__c", FieldType::kLookup, 0, "Software_WithSecure__c"},
    {"Asset_RMM__c", FieldType::kLookup, 0, "Asset_Atera__c"},
    {"Type__c", FieldType::kText, kTextLength},
    {"Nom_d_hote__c", FieldType::kText, kTextLength},
    {"Model__c", FieldType::kText, kTextLength},
    {"Serial_Number__c", FieldType::kText, kTextLength},
    {"IP_Address__c", FieldType::kText, kTextLength},
    {"Public_Address__c", FieldType::kText, kTextLength},
    {"MAC_Address__c", FieldType::kText, kTextLength},
    {"Last_User__c", FieldType::kText, kTextLength},
    {"Protection_Status__c", FieldType::kText, kTextLength},
    {"OS__c", FieldType::kText, kTextLength},
    {"Version__c", FieldType::kText, kTextLength},
    {"Last_Contact_Date__c", FieldType::kDateTime},
    {"Registration_Date__c", FieldType::kDateTime},
    {"Missing_Since__c", FieldType::kDateTime, 0, {}, false, true},
};

inline constexpr char kMissingSinceField[] = "Missing_Since__c";

inline constexpr WrittenObject kWrittenObjects[] = {
    {"Software_WithSecure__c", kLicenceFields},
    {"Asset_WithSecure__c", kAssetFields},
};

}  // namespace salesforce
