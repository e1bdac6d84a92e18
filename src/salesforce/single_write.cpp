// A write of one record as a request of its own: the record's body in a
// crmkit record, created, updated or upserted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crmkit/sobject.h"
#include "salesforce/executor_internal.h"

namespace salesforce {
namespace {

// Every field of the body set on a crmkit record, which sends them in byte
// order of their names.
class RecordFields : public BodySink {
 public:
  explicit RecordFields(crmkit::SObject& record) : record_(record) {}

  void Text(std::string_view name, std::string_view value) override { set(name, value); }
  void Number(std::string_view name, std::int64_t value) override { set(name, value); }
  void Null(std::string_view name) override { set(name, nullptr); }
  void Raw(std::string_view name, const crmkit::Value& value) override { set(name, value); }

 private:
  void set(std::string_view name, crmkit::Value value) {
    record_.Set(std::string(name), std::move(value));
  }

  crmkit::SObject& record_;
};

}  // namespace

platform::Result<std::string> WriteOne(crmkit::Client& client, const RecordSet& records,
                                       std::size_t i, const Write& write) {
  std::unique_ptr<crmkit::SObject> record =
      write.object.empty() ? client.SObject() : client.SObject(write.object);
  if (write.operation == Operation::kUpdate) record->Set("Id", std::string(write.id));
  if (write.operation == Operation::kUpsert)
    record->Set("ExternalIDField", std::string(write.externalIDField));
  RecordFields fields(*record);
  records.Encode(i, fields);

  const platform::Result<crmkit::SObject*> written = [&] {
    switch (write.operation) {
      case Operation::kUpdate:
        return record->Update();
      case Operation::kUpsert:
        return record->Upsert();
      case Operation::kCreate:
        break;
    }
    return record->Create();
  }();
  if (!written) return platform::Fail(records.WriteFailed(i));
  std::string id = (*written)->ID();
  if (id.empty()) return platform::Fail(records.IDMissing(i));
  return id;
}

}  // namespace salesforce
