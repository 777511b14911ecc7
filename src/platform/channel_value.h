#pragma once

#include <QByteArray>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrum {

// One value carried by a channel between the application and the host: null, bool, int32, int64,
// double, text, bytes, list or map with text keys. Immutable once made.
class ChannelValue {
 public:
  using List = std::vector<ChannelValue>;
  using Map = std::map<std::string, ChannelValue>;

  ChannelValue() = default;
  ChannelValue(std::nullptr_t) {}
  ChannelValue(bool value) : value_(value) {}
  ChannelValue(std::int32_t value) : value_(value) {}
  ChannelValue(std::int64_t value) : value_(value) {}
  ChannelValue(double value) : value_(value) {}
  ChannelValue(std::string value) : value_(std::move(value)) {}
  ChannelValue(const char* value) : value_(std::string(value)) {}
  ChannelValue(QByteArray value) : value_(std::move(value)) {}
  ChannelValue(List value) : value_(std::move(value)) {}
  ChannelValue(Map value) : value_(std::move(value)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool isBool() const { return std::holds_alternative<bool>(value_); }
  bool isInt32() const { return std::holds_alternative<std::int32_t>(value_); }
  bool isInt64() const { return std::holds_alternative<std::int64_t>(value_); }
  bool isDouble() const { return std::holds_alternative<double>(value_); }
  bool isText() const { return std::holds_alternative<std::string>(value_); }
  bool isBytes() const { return std::holds_alternative<QByteArray>(value_); }
  bool isList() const { return std::holds_alternative<List>(value_); }
  bool isMap() const { return std::holds_alternative<Map>(value_); }

  // Each accessor gives the value only when it holds exactly that type.
  std::optional<bool> asBool() const { return get<bool>(); }
  std::optional<std::int32_t> asInt32() const { return get<std::int32_t>(); }
  std::optional<std::int64_t> asInt64() const { return get<std::int64_t>(); }
  std::optional<double> asDouble() const { return get<double>(); }
  const std::string* asText() const { return std::get_if<std::string>(&value_); }
  const QByteArray* asBytes() const { return std::get_if<QByteArray>(&value_); }
  const List* asList() const { return std::get_if<List>(&value_); }
  const Map* asMap() const { return std::get_if<Map>(&value_); }

  // The entry of a map under key; null when this is not a map or has no such entry.
  const ChannelValue& operator[](const std::string& key) const;
  bool has(const std::string& key) const;

  friend bool operator==(const ChannelValue&, const ChannelValue&) = default;

 private:
  template <typename T>
  std::optional<T> get() const {
    if (const T* value = std::get_if<T>(&value_)) return *value;
    return std::nullopt;
  }

  std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, QByteArray, List, Map>
      value_;
};

}  // namespace kestrum
