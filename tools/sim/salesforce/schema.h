#pragma once

// The three custom objects the job reads and writes, with their fields as the
// organisation defines them. Names are matched without regard to case, as
// Salesforce does, and always written back in their defined form.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

enum class FieldKind { kId, kText, kNumber, kDateTime, kReference };

struct FieldDef {
  FieldDef(std::string name, std::string label, FieldKind kind, bool writable = true)
      : name(std::move(name)), label(std::move(label)), kind(kind), writable(writable) {}

  std::string name;
  std::string label;  // appears in some error messages
  FieldKind kind = FieldKind::kText;
  bool writable = true;
  int length = 0;           // characters a text field holds
  bool externalId = false;  // may address a record in an upsert
  bool unique = false;
  std::string referencePrefix;  // key prefix of the referenced object
  std::string referenceObject;  // empty for objects outside the store (accounts)
};

struct ObjectDef {
  std::string name;
  std::string label;
  std::string labelPlural;
  std::string keyPrefix;
  std::string autoNumberPrefix;  // empty when Name is a writable text field
  std::vector<FieldDef> fields;  // Id, Name, the three system dates, then custom
};

inline constexpr std::size_t kIdField = 0;
inline constexpr std::size_t kNameField = 1;
inline constexpr std::size_t kCreatedDateField = 2;
inline constexpr std::size_t kLastModifiedDateField = 3;
inline constexpr std::size_t kSystemModstampField = 4;

inline constexpr std::string_view kLicenceObject = "Software_WithSecure__c";
inline constexpr std::string_view kAssetObject = "Asset_WithSecure__c";
inline constexpr std::string_view kAteraObject = "Asset_Atera__c";

// One organisation's objects: every field the job's set-up deploys, less the
// custom fields this org was left without (an org where part of the set-up
// was never deployed).
class Schema {
 public:
  // `without`: "Object.Field" names that CheckLeftOutField accepted.
  explicit Schema(const std::vector<std::string>& without = {});

  const std::vector<ObjectDef>& objects() const { return objects_; }
  const ObjectDef* Find(std::string_view name) const;

 private:
  std::vector<ObjectDef> objects_;
};

// Whether "Object.Field" names a custom field of the whole set-up, one that
// an org may lack; the error otherwise.
std::optional<std::string> CheckLeftOutField(std::string_view name);

// Index into object.fields, or -1.
int FindField(const ObjectDef& object, std::string_view name);

}  // namespace sim
