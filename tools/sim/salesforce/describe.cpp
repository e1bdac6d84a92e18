/*
 * Builds the JSON that describes an object type and its fields, using nothing but the object's
 * definition and the API version. DescribeJson joins one FieldJson per field, in definition order,
 * and wraps them in the members of the object itself. FieldJson takes the type names and lengths
 * from ShapeOf and the target of a lookup from ReferenceTarget. Whether an object or field is
 * custom is read from its name alone, by the ending __c. No state is kept between calls.
 */
#include "sim/salesforce/describe.h"

#include <fmt/format.h>

#include "sim/json_out.h"

namespace sim {
namespace {

// Salesforce counts three bytes a character in a text field's byteLength.
constexpr int kBytesPerCharacter = 3;
// Serves as both length and byteLength, so ids are not multiplied by the bytes per character as
// text is.
constexpr int kIdLength = 18;
// A Number field's digits in all, as the set-up deploys it; none after the point.
constexpr int kNumberPrecision = 18;

// The part of a field's description that follows from its kind. Lengths stay 0 for numbers and
// dates.
struct Shape {
  std::string_view type;
  std::string_view soapType;
  int length = 0;
  int byteLength = 0;
};

// A text field of length 80 gets a byteLength of 240. The switch has no default, so a compiler can
// warn when a new kind is not handled.
Shape ShapeOf(const FieldDef& field) {
  switch (field.kind) {
    case FieldKind::kId:
      return {"id", "tns:ID", kIdLength, kIdLength};
    case FieldKind::kText:
      return {"string", "xsd:string", field.length, field.length * kBytesPerCharacter};
    case FieldKind::kNumber:
      return {"double", "xsd:double"};
    case FieldKind::kDateTime:
      return {"datetime", "xsd:dateTime"};
    case FieldKind::kReference:
      return {"reference", "tns:ID", kIdLength, kIdLength};
  }
  // Reached only if kind holds a value outside the enumerators; the type names are then empty.
  return {};
}

// The object a lookup points to, as Salesforce names it.
std::string_view ReferenceTarget(const FieldDef& field) {
  if (!field.referenceObject.empty()) return field.referenceObject;
  return field.referencePrefix == "001" ? "Account" : "";
}

// Takes the position and not the field, because the id and name fields are recognised by their
// index.
std::string FieldJson(const ObjectDef& object, std::size_t index) {
  const FieldDef& field = object.fields[index];
  const Shape shape = ShapeOf(field);
  const bool custom = field.name.ends_with("__c");
  // Just the name field can be auto-numbered, and only when the object defines a prefix for it.
  const bool autoNumber = index == kNameField && !object.autoNumberPrefix.empty();
  // What the org fills itself: the id, an auto-numbered or defaulted name,
  // the system dates.
  const bool system = !custom;
  const bool number = field.kind == FieldKind::kNumber;
  std::string referenceTo = "[]";
  std::string relationship = "null";
  // Both values are encoded by AppendValue first because Raw is given finished JSON. For a lookup
  // named Asset__c the relationship becomes "Asset__r": the last letter is replaced by r. Other
  // kinds keep [] and null.
  if (field.kind == FieldKind::kReference) {
    referenceTo.clear();
    AppendValue(referenceTo, Value(std::string(ReferenceTarget(field))));
    referenceTo = "[" + referenceTo + "]";
    relationship.clear();
    AppendValue(relationship, Value(field.name.substr(0, field.name.size() - 1) + "r"));
  }
  // Members in Salesforce's order, which is alphabetical.
  return JsonObject()
      .Bool("autoNumber", autoNumber)
      .Int("byteLength", shape.byteLength)
      .Bool("calculated", false)
      .Bool("createable", field.writable)
      .Bool("custom", custom)
      .Bool("defaultedOnCreate", system)
      .Int("digits", 0)
      .Bool("externalId", field.externalId)
      .Bool("filterable", true)
      .Bool("idLookup", index == kIdField || index == kNameField || field.externalId)
      .Str("label", field.label)
      .Int("length", shape.length)
      .Str("name", field.name)
      .Bool("nillable", custom)
      .Int("precision", number ? kNumberPrecision : 0)
      .Raw("referenceTo", referenceTo)
      .Raw("relationshipName", relationship)
      .Int("scale", 0)
      .Str("soapType", shape.soapType)
      .Str("type", shape.type)
      .Bool("unique", field.unique)
      .Bool("updateable", field.writable)
      .Finish();
}

}  // namespace

// The version goes into the addresses as given, so it must carry its leading v. The {ID} in
// rowTemplate is literal text for the client to fill in.
std::string DescribeJson(const ObjectDef& object, std::string_view version) {
  std::string fields = "[";
  for (std::size_t i = 0; i < object.fields.size(); ++i) {
    if (i > 0) fields += ',';
    fields += FieldJson(object, i);
  }
  fields += ']';
  const std::string base = fmt::format("/services/data/{}/sobjects/{}", version, object.name);
  return JsonObject()
      .Bool("createable", true)
      .Bool("custom", object.name.ends_with("__c"))
      .Bool("deletable", true)
      .Raw("fields", fields)
      .Str("keyPrefix", object.keyPrefix)
      .Str("label", object.label)
      .Str("labelPlural", object.labelPlural)
      .Str("name", object.name)
      .Bool("queryable", true)
      .Bool("updateable", true)
      .Raw("urls", JsonObject()
                       .Str("describe", base + "/describe")
                       .Str("rowTemplate", base + "/{ID}")
                       .Str("sobject", base)
                       .Finish())
      .Finish();
}

}  // namespace sim
