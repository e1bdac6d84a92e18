#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "platform/timestamp.h"
#include "salesforce/records_internal.h"

namespace salesforce {
namespace {

// Every member in the struct's order, named: "&{ID:a0X Quantite:3 ...}", the
// way the diagnostic texts have always shown a record.
template <class R, std::size_t N>
std::string formatMembers(const R& record, const RecordField<R> (&members)[N]) {
  std::string out = "&{";
  for (const RecordField<R>& member : members) {
    if (out.size() > 2) out += ' ';
    out += member.label;
    out += ':';
    if (member.text != nullptr) {
      out += record.*member.text;
    } else if (member.number != nullptr) {
      out += fmt::format("{}", record.*member.number);
    } else {
      out += platform::FormatDefault(record.*member.instant);
    }
  }
  out += '}';
  return out;
}

}  // namespace

std::string FormatRecord(const Licence& licence) { return formatMembers(licence, kLicenceMembers); }

std::string FormatRecord(const Asset& asset) { return formatMembers(asset, kAssetMembers); }

}  // namespace salesforce
