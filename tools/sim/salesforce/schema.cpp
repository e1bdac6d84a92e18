/*
 * Builds the fixed description of three custom objects and answers lookups in it by name.
 * BuildSchema puts each object together from the shared system fields and its own custom ones, and
 * Schema keeps a copy from which the fields an organisation lacks are erased. CheckLeftOutField
 * tests such a name against a fresh, complete build, so its answer does not depend on what a given
 * Schema was left without. Objects and fields are found by linear, case-blind search, and fields
 * are handed around as indexes, which hold only for the Schema they were looked up in.
 */
#include "sim/salesforce/schema.h"

#include <fmt/format.h>

#include "sim/text.h"

namespace sim {
namespace {

// Salesforce's longest plain text field.
constexpr int kTextLength = 255;

// A record's name: 80 characters at most, as every object's Name field.
constexpr int kNameLength = 80;

// Goes through a local because FieldDef's constructor takes no length, and a text field needs one
// to replace the default of 0.
FieldDef Text(std::string name, std::string label, bool writable = true, int length = kTextLength) {
  FieldDef f{std::move(name), std::move(label), FieldKind::kText, writable};
  f.length = length;
  return f;
}

// Supplies the first five fields of an object. Their order must stay that of kIdField to
// kSystemModstampField in the header, which address them by fixed index; custom fields may only be
// appended after them.
std::vector<FieldDef> SystemFields(std::string nameLabel, bool nameWritable) {
  return {
      {"Id", "Record ID", FieldKind::kId, false},
      Text("Name", std::move(nameLabel), nameWritable, kNameLength),
      {"CreatedDate", "Created Date", FieldKind::kDateTime, false},
      {"LastModifiedDate", "Last Modified Date", FieldKind::kDateTime, false},
      {"SystemModstamp", "System Modstamp", FieldKind::kDateTime, false},
  };
}

FieldDef DateTime(std::string name, std::string label) {
  return {std::move(name), std::move(label), FieldKind::kDateTime};
}

// The prefix must equal the keyPrefix of the object referred to, as with "a0A" for a licence. An
// empty object name marks a target outside the store, which then has just its prefix to go by.
FieldDef Reference(std::string name, std::string label, std::string prefix, std::string object) {
  FieldDef f{std::move(name), std::move(label), FieldKind::kReference};
  f.referencePrefix = std::move(prefix);
  f.referenceObject = std::move(object);
  return f;
}

// Returns a new, independent list at each call, so the constructor may erase from its copy while
// CheckLeftOutField still sees every field.
std::vector<ObjectDef> BuildSchema() {
  ObjectDef licence{std::string(kLicenceObject),
                    "Software WithSecure",
                    "Software WithSecure",
                    "a0A",
                    "LIC-",
                    SystemFields("Software WithSecure Name", false)};
  // Both flags are set: one lets an upsert address the record by this field, the other marks its
  // values as unique.
  FieldDef licenceKey = Text("ExternalID__c", "ExternalID");
  licenceKey.externalId = true;
  licenceKey.unique = true;
  licence.fields.push_back(licenceKey);
  licence.fields.push_back(Reference("Compte__c", "Compte", "001", ""));
  licence.fields.push_back(Text("Organization_Name__c", "Nom de l'organisation"));
  licence.fields.push_back({"Quantite__c", "Quantité", FieldKind::kNumber});
  licence.fields.push_back(Text("Produit__c", "Produit"));

  ObjectDef asset{std::string(kAssetObject),
                  "Asset WithSecure",
                  "Assets WithSecure",
                  "a0B",
                  "AWS-",
                  SystemFields("Asset WithSecure Name", false)};
  FieldDef external = Text("ExternalID__c", "ExternalID");
  external.externalId = true;
  external.unique = true;
  asset.fields.push_back(external);
  // These two references tie an asset to the other objects defined here. Changing a key prefix on
  // either object means changing it here as well.
  asset.fields.push_back(Reference("Licence__c", "Licence", "a0A", std::string(kLicenceObject)));
  asset.fields.push_back(Reference("Asset_RMM__c", "Asset RMM", "a0C", std::string(kAteraObject)));
  asset.fields.push_back(Text("Type__c", "Type"));
  asset.fields.push_back(Text("Nom_d_hote__c", "Nom d'hôte"));
  asset.fields.push_back(Text("Model__c", "Modèle"));
  asset.fields.push_back(Text("Serial_Number__c", "Numéro de série"));
  asset.fields.push_back(Text("IP_Address__c", "Adresse IP"));
  asset.fields.push_back(Text("Public_Address__c", "Adresse publique"));
  asset.fields.push_back(Text("MAC_Address__c", "Adresse MAC"));
  asset.fields.push_back(Text("Last_User__c", "Dernier utilisateur"));
  asset.fields.push_back(Text("Protection_Status__c", "Statut de protection"));
  asset.fields.push_back(Text("OS__c", "OS"));
  asset.fields.push_back(Text("Version__c", "Version"));
  asset.fields.push_back(DateTime("Last_Contact_Date__c", "Date du dernier contact"));
  asset.fields.push_back(DateTime("Registration_Date__c", "Date d'enregistrement"));
  asset.fields.push_back(DateTime("Missing_Since__c", "Absent de WithSecure depuis"));

  // The empty auto-number prefix and the writable Name go together: records of this object are
  // named by the caller, while the two objects above pair a prefix with a read-only Name.
  ObjectDef atera{std::string(kAteraObject),
                  "Asset Atera",
                  "Assets Atera",
                  "a0C",
                  "",
                  SystemFields("Asset Atera Name", true)};
  atera.fields.push_back(Text("Vendor_Serial_Number__c", "Vendor Serial Number"));
  atera.fields.push_back(Text("Customer_Name__c", "Customer Name"));

  return {licence, asset, atera};
}

// The position among `objects` of the object that "Object.Field" names, and
// the index of its field; -1 for what is not there.
std::pair<int, int> Named(const std::vector<ObjectDef>& objects, std::string_view name) {
  // Splits at the first dot. A name without one gives {-1, -1}; a known object with an unknown
  // field gives its position and -1, such as {2, -1} for the third object. Callers therefore need
  // to test only the field.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {-1, -1};
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (EqualsIgnoreCase(objects[i].name, name.substr(0, dot)))
      return {static_cast<int>(i), FindField(objects[i], name.substr(dot + 1))};
  }
  return {-1, -1};
}

}  // namespace

Schema::Schema(const std::vector<std::string>& without) : objects_(BuildSchema()) {
  for (const std::string& name : without) {
    // Looked up afresh for each name, since an earlier erase moves the later fields of that object
    // down by one. A name given twice is not found the second time and is skipped.
    const auto [object, field] = Named(objects_, name);
    if (field < 0) continue;
    std::vector<FieldDef>& fields = objects_[object].fields;
    fields.erase(fields.begin() + field);
  }
}

// The pointer refers into objects_ and is good only as long as this Schema lives. An unknown name
// gives null.
const ObjectDef* Schema::Find(std::string_view name) const {
  for (const ObjectDef& object : objects_) {
    if (EqualsIgnoreCase(object.name, name)) return &object;
  }
  return nullptr;
}

std::optional<std::string> CheckLeftOutField(std::string_view name) {
  const std::vector<ObjectDef> whole = BuildSchema();
  const auto [object, field] = Named(whole, name);
  // The index test comes first because -1 must not reach the subscripts. The suffix test keeps
  // system fields such as Id from being left out, which would shift the fixed indexes.
  if (field < 0 || !whole[object].fields[field].name.ends_with("__c")) {
    return fmt::format("'{}' is not OBJECT.FIELD naming a custom field of {}, {} or {}", name,
                       kLicenceObject, kAssetObject, kAteraObject);
  }
  return std::nullopt;
}

int FindField(const ObjectDef& object, std::string_view name) {
  for (std::size_t i = 0; i < object.fields.size(); ++i) {
    if (EqualsIgnoreCase(object.fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace sim
