#pragma once

// A JSON answer of the simulator, read through JSON pointers; what is absent
// or of another type reads as a marker value the test can compare.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace e2e {

class Json {
 public:
  explicit Json(const std::string& text) { parsed_ = !parser_.parse(text).get(root_); }
  bool ok() const { return parsed_; }
  std::string Text(std::string_view pointer) const {
    std::string_view s;
    if (root_.at_pointer(pointer).get(s)) return "<absent>";
    return std::string(s);
  }
  std::int64_t Int(std::string_view pointer) const {
    std::int64_t n = -1;
    if (root_.at_pointer(pointer).get(n)) return -1;
    return n;
  }
  // A number, whole or with a fraction; -1 when absent.
  double Number(std::string_view pointer) const {
    double d = -1;
    if (root_.at_pointer(pointer).get(d)) return -1;
    return d;
  }
  std::string Bool(std::string_view pointer) const {
    bool b = false;
    if (root_.at_pointer(pointer).get(b)) return "<absent>";
    return b ? "true" : "false";
  }
  std::size_t Count(std::string_view pointer) const {
    simdjson::dom::array a;
    if (root_.at_pointer(pointer).get(a)) return 0;
    return a.size();
  }
  bool Has(std::string_view pointer) const { return root_.at_pointer(pointer).error() == 0; }

 private:
  simdjson::dom::parser parser_;
  simdjson::dom::element root_;
  bool parsed_ = false;
};

}  // namespace e2e
