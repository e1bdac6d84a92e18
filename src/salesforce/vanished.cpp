/*
 * Finds the licences and assets of given organisations and prepares the updates that zero a
 * quantity or set and clear a missing mark. OrganizationLicences fills a vector of licences, whose
 * ids LinkedAssets looks up to fill one of assets; ZeroedLicences and MarkedAssets turn such
 * records into FieldUpdates for an executor to write. Each record carries its organisation's
 * position in the first list of names, so that list must keep its order from step to step.
 * HasMissingSinceField tells whether the field behind the mark exists, which both the asset lookup
 * and the marking use.
 */
#include "salesforce/vanished.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "crmkit/json.h"
#include "platform/ascii.h"
#include "salesforce/asset.h"
#include "salesforce/fields.h"
#include "salesforce/licence.h"

namespace salesforce {
namespace {

// An absent value and one that holds no text both read as an empty string.
std::string storedText(const std::optional<crmkit::Value>& value) {
  const std::string* text = value ? value->String() : nullptr;
  return text != nullptr ? *text : std::string();
}

}  // namespace

// `labels` runs parallel to `values`: labels_[i] names values_[i] in the errors, so both need the
// same length. `read_` takes its size from the member `values_`, since the parameter has been
// moved from by then; the members' declaration order makes this work.
EveryMatch::EveryMatch(Lookup lookup, std::vector<std::string> values,
                       std::vector<std::string> labels, Texts texts,
                       std::function<void(std::size_t, const FoundRecord&)> onFound)
    : lookup_(std::move(lookup)),
      values_(std::move(values)),
      labels_(std::move(labels)),
      texts_(std::move(texts)),
      onFound_(std::move(onFound)),
      read_(values_.size(), false) {
  // Set whatever the caller's lookup says, because one value can match several records, such as
  // the licences of one organisation.
  lookup_.everyMatch = true;
}

void EveryMatch::Found(std::size_t, std::size_t i, const FoundRecord* found) {
  // Set even when nothing was found, so that Read(i) tells a value without records from one whose
  // lookup failed.
  read_[i] = true;
  if (found != nullptr && !found->id.empty()) onFound_(i, *found);
}

std::string EveryMatch::LookupFailed(std::size_t, std::size_t i, const std::string& cause) const {
  // The text is only known at run time, so the compiler does not check its placeholders; one that
  // asks for more arguments than are given here throws.
  return fmt::format(fmt::runtime(texts_.oneFailed), labels_[i], cause);
}

std::string EveryMatch::LookupsFailed(std::size_t, std::size_t values,
                                      const std::string& cause) const {
  return fmt::format(fmt::runtime(texts_.manyFailed), values, cause);
}

// `object` and `field` are kept as views, so the texts behind them must outlive this set.
FieldUpdates::FieldUpdates(std::string_view object, std::string_view field,
                           std::vector<Update> updates, Texts texts)
    : object_(object), field_(field), updates_(std::move(updates)), texts_(std::move(texts)) {}

// The record's id is known from an earlier read, so every entry becomes an update without a
// decision; Encode then supplies its single field.
Decision FieldUpdates::Decide(std::size_t i) {
  return Decision::Written(
      {.operation = Operation::kUpdate, .object = object_, .id = updates_[i].id});
}

void FieldUpdates::Encode(std::size_t i, BodySink& body) const {
  body.Raw(field_, updates_[i].value);
}

std::string FieldUpdates::WriteFailed(std::size_t i) const {
  return fmt::format(fmt::runtime(texts_.failed), updates_[i].label);
}

std::string FieldUpdates::DryRunLine(std::size_t i, const Write&) const {
  return fmt::format(fmt::runtime(texts_.dryRunLine), updates_[i].label);
}

EveryMatch OrganizationLicences(const std::vector<std::string>& names,
                                std::vector<StoredLicence>& found) {
  // The order of the fields listed here fixes the indexes used in the callback: 0 organisation
  // name, 1 external id, 2 quantity. The names serve as both lookup values and labels.
  return EveryMatch(
      {kLicenceObject, {kLicenceOrganizationField, kLicenceExternalIDField, kLicenceQuantityField}},
      names, names,
      {"error querying the licences of '{}':\n{}",
       "error querying the licences of {} organisations:\n{}"},
      [&names, &found](std::size_t i, const FoundRecord& record) {
        // Salesforce compares texts whatever their case: a record that holds
        // another listed organisation's name exactly is that one's.
        std::string name = storedText(record.fields[0]);
        // With "Acme" and "ACME" both listed, a record holding "ACME" that turns up for "Acme" is
        // dropped there and kept for "ACME". With only "Acme" listed, the same record stays with
        // "Acme".
        if (name != names[i] && std::find(names.begin(), names.end(), name) != names.end()) return;
        found.push_back({record.id, storedText(record.fields[1]), record.fields[2], i});
      });
}

// The ids and labels are copied, but the callback keeps the span: the licences must stay in place,
// in the same order, until the lookup is done. `names` is needed only during this call.
EveryMatch LinkedAssets(std::span<const StoredLicence> licences, std::span<const std::string> names,
                        std::vector<StoredAsset>& found) {
  std::vector<std::string> ids;
  std::vector<std::string> labels;
  for (const StoredLicence& licence : licences) {
    ids.push_back(licence.id);
    labels.push_back(fmt::format("licence '{}' of '{}'", licence.key, names[licence.organization]));
  }
  Lookup lookup{kAssetObject,
                {"Licence__c", kAssetExternalIDField, "Nom_d_hote__c", kMissingSinceField}};
  lookup.alwaysChunked = true;
  return EveryMatch(
      std::move(lookup), std::move(ids), std::move(labels),
      {"error querying the assets of {}:\n{}", "error querying the assets of {} licences:\n{}"},
      [licences, &found](std::size_t i, const FoundRecord& record) {
        const std::optional<crmkit::Value>& missing = record.fields[3];
        // An asset gets its organisation from the licence it was found through, as `i` is the
        // position in `licences`. A mark that is null or absent counts as not missing.
        found.push_back({record.id, storedText(record.fields[1]), storedText(record.fields[2]),
                         missing && !missing->IsNull(), licences[i].organization});
      });
}

FieldUpdates ZeroedLicences(std::span<const StoredLicence> licences,
                            std::span<const std::string> names) {
  std::vector<FieldUpdates::Update> updates;
  for (const StoredLicence& licence : licences) {
    // The organisation goes along with the update, so a caller can count the outcome under it
    // through at(i).
    updates.push_back(
        {licence.id, crmkit::Value(0),
         fmt::format("licence '{}' of '{}'", licence.key, names[licence.organization]),
         licence.organization});
  }
  return FieldUpdates(kLicenceObject, kLicenceQuantityField, std::move(updates),
                      {"{} not set to 0", "Dry run: would set the quantity of {} to 0"});
}

FieldUpdates MarkedAssets(std::span<const StoredAsset> assets, bool missing,
                          const platform::Timestamp& since) {
  const std::string sinceText = platform::FormatRFC3339Seconds(since);
  std::vector<FieldUpdates::Update> updates;
  for (const StoredAsset& asset : assets) {
    // The default Value is the null that clears the field.
    updates.push_back({asset.id, missing ? crmkit::Value(sinceText) : crmkit::Value(),
                       fmt::format("asset '{}' (device {})", asset.hostname, asset.externalID),
                       asset.organization});
  }
  if (missing) {
    // The date becomes part of a format text, which works because an RFC 3339 time holds no
    // braces; the "{}" is left for the asset's label.
    return FieldUpdates(
        kAssetObject, kMissingSinceField, std::move(updates),
        {"{} not marked as missing", "Dry run: would mark {} as missing since " + sinceText});
  }
  return FieldUpdates(
      kAssetObject, kMissingSinceField, std::move(updates),
      {"{} not cleared of its missing mark", "Dry run: would clear the missing mark of {}"});
}

platform::Result<bool> HasMissingSinceField(crmkit::Client& client) {
  crmkit::HttpResult answer =
      client.Send("GET", client.RestPath(fmt::format("sobjects/{}/describe", kAssetObject)), {});
  if (answer.error) return platform::Fail(std::move(*answer.error));
  auto description = crmkit::DecodeJSON(answer.value.data);
  if (!description) return platform::Fail(std::move(description.error()));
  const crmkit::Value::Object* object = description->AsObject();
  const crmkit::Value* fields = nullptr;
  if (object != nullptr) {
    if (auto it = object->find("fields"); it != object->end()) fields = &it->second;
  }
  // An answer without a list of fields is an error, not a "no", so an unexpected reply is not
  // mistaken for a missing field.
  if (fields == nullptr || fields->AsList() == nullptr)
    return platform::Fail("the description of the object lists no fields");
  for (const crmkit::Value& field : *fields->AsList()) {
    const crmkit::Value::Object* members = field.AsObject();
    if (members == nullptr) continue;
    const auto name = members->find("name");
    // Salesforce field names ignore case, hence the folded comparison. Entries without a text name
    // are passed over.
    if (name != members->end() && name->second.String() != nullptr &&
        platform::ascii::EqualFold(*name->second.String(), kMissingSinceField))
      return true;
  }
  return false;
}

}  // namespace salesforce
