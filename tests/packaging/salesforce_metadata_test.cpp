// The organisation's set-up (the metadata an admin deploys), the job's own
// list of the fields it writes, and the simulator's schema must agree: a field
// that one of them lacks or types otherwise fails the real run or its tests.

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "salesforce/fields.h"
#include "sim/salesforce/schema.h"

namespace {

namespace fs = std::filesystem;

const fs::path kMetadata = fs::path(ORVANSYNC_SOURCE_DIR) / "packaging/salesforce";
const fs::path kObjects = kMetadata / "force-app/main/default/objects";

// One field as each of the three sides describes it, in one vocabulary.
struct Field {
  std::string type;  // Text, Number, DateTime, Lookup
  int length = 0;
  std::string lookup;
  bool externalId = false;
  bool operator==(const Field&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Field& f) {
  return out << f.type << "(" << f.length << ")" << (f.lookup.empty() ? "" : " -> " + f.lookup)
             << (f.externalId ? " external id" : "");
}

std::string TypeName(salesforce::FieldType type) {
  switch (type) {
    case salesforce::FieldType::kText:
      return "Text";
    case salesforce::FieldType::kNumber:
      return "Number";
    case salesforce::FieldType::kDateTime:
      return "DateTime";
    case salesforce::FieldType::kLookup:
      return "Lookup";
  }
  return "?";
}

std::map<std::string, Field> JobFields(const salesforce::WrittenObject& object) {
  std::map<std::string, Field> fields;
  for (const salesforce::WrittenField& f : object.fields) {
    fields[std::string(f.name)] = {TypeName(f.type), f.length, std::string(f.lookup), f.externalID};
  }
  return fields;
}

// The custom fields of the simulator's object; the objects outside its store
// (accounts) are named as Salesforce names them.
std::map<std::string, Field> SimFields(const std::string& object) {
  std::map<std::string, Field> fields;
  const sim::Schema schema;
  const sim::ObjectDef* def = schema.Find(object);
  if (def == nullptr) return fields;
  for (const sim::FieldDef& f : def->fields) {
    if (!f.name.ends_with("__c")) continue;
    Field field;
    switch (f.kind) {
      case sim::FieldKind::kText:
        field.type = "Text";
        break;
      case sim::FieldKind::kNumber:
        field.type = "Number";
        break;
      case sim::FieldKind::kDateTime:
        field.type = "DateTime";
        break;
      case sim::FieldKind::kReference:
        field.type = "Lookup";
        field.lookup =
            f.referenceObject.empty() && f.referencePrefix == "001" ? "Account" : f.referenceObject;
        break;
      case sim::FieldKind::kId:
        field.type = "Id";
        break;
    }
    field.length = f.kind == sim::FieldKind::kText ? f.length : 0;
    field.externalId = f.externalId && f.unique;
    fields[f.name] = field;
  }
  return fields;
}

std::map<std::string, Field> MetadataFields(const std::string& object) {
  std::map<std::string, Field> fields;
  const fs::path dir = kObjects / object / "fields";
  if (!fs::is_directory(dir)) return fields;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(entry.path().c_str());
    EXPECT_TRUE(parsed) << entry.path() << ": " << parsed.description();
    const pugi::xml_node root = doc.child("CustomField");
    const std::string name = root.child_value("fullName");
    EXPECT_EQ(entry.path().filename().string(), name + ".field-meta.xml");
    Field field;
    field.type = root.child_value("type");
    field.length = root.child("length").text().as_int(0);
    field.lookup = root.child_value("referenceTo");
    field.externalId =
        root.child("externalId").text().as_bool() && root.child("unique").text().as_bool();
    if (field.type == "Number") {
      // Counts: whole numbers, as the job sends them.
      EXPECT_EQ(root.child("scale").text().as_int(-1), 0) << name;
    }
    fields[name] = field;
  }
  return fields;
}

TEST(SalesforceSetUp, MetadataJobAndSimulatorAgreeOnEveryWrittenField) {
  for (const salesforce::WrittenObject& object : salesforce::kWrittenObjects) {
    const std::string name(object.name);
    SCOPED_TRACE(name);
    const auto job = JobFields(object);
    EXPECT_EQ(MetadataFields(name), job) << "packaging/salesforce differs from the job";
    EXPECT_EQ(SimFields(name), job) << "the simulator's schema differs from the job";
  }
}

TEST(SalesforceSetUp, EveryWrittenObjectIsDefinedWithItsAutoNumberName) {
  for (const salesforce::WrittenObject& object : salesforce::kWrittenObjects) {
    const std::string name(object.name);
    SCOPED_TRACE(name);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((kObjects / name / (name + ".object-meta.xml")).c_str()));
    const pugi::xml_node root = doc.child("CustomObject");
    EXPECT_STREQ(root.child_value("deploymentStatus"), "Deployed");
    const pugi::xml_node nameField = root.child("nameField");
    EXPECT_STREQ(nameField.child_value("type"), "AutoNumber");
    // The simulator numbers records the same way.
    const sim::Schema schema;
    const sim::ObjectDef* def = schema.Find(name);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(std::string(nameField.child_value("displayFormat")),
              def->autoNumberPrefix + "{00000}");
  }
}

// The integration user creates and edits the two objects and every field the
// job writes, and reads the Atera assets it links to by serial number.
TEST(SalesforceSetUp, PermissionSetGrantsWhatTheJobDoesAndNoDeletion) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(
      (kMetadata /
       "force-app/main/default/permissionsets/Orvansync_Integration.permissionset-meta.xml")
          .c_str()));
  const pugi::xml_node root = doc.child("PermissionSet");

  std::map<std::string, std::string> objects;  // object -> "CERD" rights held
  for (const pugi::xml_node p : root.children("objectPermissions")) {
    std::string rights;
    for (const char* right : {"allowCreate", "allowEdit", "allowRead", "allowDelete"}) {
      if (p.child(right).text().as_bool()) rights += right[5];
    }
    EXPECT_FALSE(p.child("modifyAllRecords").text().as_bool());
    objects[p.child_value("object")] = rights;
  }
  std::map<std::string, std::string> fields;  // field -> "R" or "RE"
  for (const pugi::xml_node p : root.children("fieldPermissions")) {
    fields[p.child_value("field")] = std::string(p.child("readable").text().as_bool() ? "R" : "") +
                                     (p.child("editable").text().as_bool() ? "E" : "");
  }

  std::map<std::string, std::string> wantObjects = {{"Account", "R"}, {"Asset_Atera__c", "R"}};
  std::map<std::string, std::string> wantFields = {{"Asset_Atera__c.Vendor_Serial_Number__c", "R"}};
  for (const salesforce::WrittenObject& object : salesforce::kWrittenObjects) {
    wantObjects[std::string(object.name)] = "CER";
    for (const salesforce::WrittenField& f : object.fields) {
      wantFields[std::string(object.name) + "." + std::string(f.name)] = "RE";
    }
  }
  EXPECT_EQ(objects, wantObjects);
  EXPECT_EQ(fields, wantFields);
}

}  // namespace
