#pragma once

// The dynamically typed field value of a Salesforce record: any JSON value or
// a record's attributes.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace crmkit {

// The record's type and resource path; URL is empty for records made locally.
struct SObjectAttributes {
  std::string Type;
  std::string URL;

  bool operator==(const SObjectAttributes&) const = default;
};

// Owns one T on the heap and copies it deeply, so that a value can hold a map
// of values. A moved-from box reads as an empty T.
template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  const T& get() const {
    static const T kEmpty{};
    return p_ ? *p_ : kEmpty;
  }
  T& get() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  bool operator==(const Box& other) const { return get() == other.get(); }

 private:
  std::unique_ptr<T> p_;
};

struct Value {
  using List = std::vector<Value>;
  using Object = std::map<std::string, Value>;
  using Data = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, List,
                            Box<Object>, SObjectAttributes>;

  Data data = nullptr;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data(b) {}
  template <std::signed_integral T>
  Value(T n) : data(static_cast<std::int64_t>(n)) {}
  // Unsigned values beyond the signed range can only be held as a number.
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T n) {
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      data = static_cast<std::int64_t>(n);
    else
      data = static_cast<double>(n);
  }
  template <std::floating_point T>
  Value(T d) : data(static_cast<double>(d)) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(std::string_view s) : data(std::string(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(List list) : data(std::move(list)) {}
  Value(Object object) : data(Box<Object>(std::move(object))) {}
  Value(SObjectAttributes attributes) : data(std::move(attributes)) {}

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(data); }
  const bool* Bool() const { return std::get_if<bool>(&data); }
  const std::int64_t* Int() const { return std::get_if<std::int64_t>(&data); }
  const double* Double() const { return std::get_if<double>(&data); }
  const std::string* String() const { return std::get_if<std::string>(&data); }
  const List* AsList() const { return std::get_if<List>(&data); }
  List* AsList() { return std::get_if<List>(&data); }
  const Object* AsObject() const {
    const auto* box = std::get_if<Box<Object>>(&data);
    return box ? &box->get() : nullptr;
  }
  Object* AsObject() {
    auto* box = std::get_if<Box<Object>>(&data);
    return box ? &box->get() : nullptr;
  }
  const SObjectAttributes* Attributes() const { return std::get_if<SObjectAttributes>(&data); }

  bool operator==(const Value& other) const { return data == other.data; }
};

}  // namespace crmkit
