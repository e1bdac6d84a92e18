#include "salesforce/licence.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "salesforce/executor_internal.h"
#include "salesforce/records_internal.h"

namespace salesforce {
namespace {

// What a licence's write sets on a record it finds, beside its key: the
// fields compared to tell whether the record already holds them.
bool isUpdated(const RecordField<Licence>& member) {
  return !member.name.empty() && !member.key && member.createdAs == nullptr;
}

// The licence lookup: the key, and with `compared` the fields an update sets.
Lookup licenceLookup(bool compared) {
  Lookup lookup{kLicenceObject, {kLicenceExternalIDField}};
  if (compared) {
    for (const RecordField<Licence>& member : kLicenceMembers) {
      if (isUpdated(member)) lookup.fields.push_back(member.name);
    }
  }
  return lookup;
}

}  // namespace

LicenceSet::LicenceSet(std::vector<Licence*> licences, const RecordOptions& options)
    : licences_(std::move(licences)),
      lookups_{licenceLookup(options.skipUnchanged)},
      found_(licences_.size()),
      options_(options) {}

std::optional<std::string> LicenceSet::Refusal(std::size_t i) const {
  const Licence& licence = at(i);
  if (!licence.ExternalID.empty()) return std::nullopt;
  return fmt::format("licence for '{}' with description '{}' has no external ID",
                     licence.OrganizationName, licence.Produit);
}

std::string_view LicenceSet::LookupValue(std::size_t, std::size_t i) const {
  return at(i).ExternalID;
}

void LicenceSet::Found(std::size_t, std::size_t i, const FoundRecord* found) {
  if (found != nullptr) found_[i] = *found;
}

std::string LicenceSet::LookupFailed(std::size_t, std::size_t i, const std::string& cause) const {
  return fmt::format("error querying existing licence '{}':\n{}", at(i).ExternalID, cause);
}

std::string LicenceSet::LookupsFailed(std::size_t, std::size_t, const std::string& cause) const {
  return "error querying existing licences:\n" + cause;
}

bool LicenceSet::holdsAll(std::size_t i) const {
  const FoundRecord& found = *found_[i];
  std::size_t field = 1;  // after the key
  for (const RecordField<Licence>& member : kLicenceMembers) {
    if (!isUpdated(member)) continue;
    if (!HoldsMember(found.fields[field++], at(i), member, TypeOf(kLicenceFields, member.name)))
      return false;
  }
  return true;
}

Decision LicenceSet::Decide(std::size_t i) {
  const std::optional<FoundRecord>& found = found_[i];
  if (!found) return Decision::Written({.operation = Operation::kCreate, .object = kLicenceObject});
  // A record without an identifier cannot be updated; nothing is sent for it.
  if (found->id.empty()) return Decision::Failed(WriteFailed(i));
  if (options_.skipUnchanged && holdsAll(i)) {
    ++unchanged_;
    return Decision::Skipped(found->id);
  }
  return Decision::Written(
      {.operation = Operation::kUpdate, .object = found->type, .id = found->id});
}

void LicenceSet::Encode(std::size_t i, BodySink& body) const {
  const Licence& licence = at(i);
  const std::optional<FoundRecord>& found = found_[i];
  for (std::size_t m : kLicenceWriteOrder) {
    const RecordField<Licence>& member = kLicenceMembers[m];
    if (member.createdAs != nullptr) {
      // The account is set once, when the record is created.
      if (!found) body.Text(member.name, member.createdAs);
    } else if (member.key && found) {
      // An update sends the key back as the record holds it.
      if (const auto& key = found->fields.front()) body.Raw(member.name, *key);
    } else {
      EncodeMember(licence, member, body);
    }
  }
}

void LicenceSet::Written(std::size_t i, const std::string& id) { licences_[i]->ID = id; }

std::string LicenceSet::WriteFailed(std::size_t i) const {
  return fmt::format("object nil returned: {}", FormatRecord(at(i)));
}

std::string LicenceSet::IDMissing(std::size_t i) const {
  return fmt::format("id not returned: {}", FormatRecord(at(i)));
}

std::string LicenceSet::DryRunLine(std::size_t i, const Write& write) const {
  return fmt::format("Dry run: would {} licence '{}'",
                     write.operation == Operation::kUpdate ? "update" : "create", at(i).ExternalID);
}

platform::Status Push(crmkit::Client& client, Licence& licence) {
  LicenceSet licences({&licence});
  return RunOne(client, licences);
}

}  // namespace salesforce
