#pragma once
// Header fields of a request or response: ordered, repeatable, names compared without case.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  // Appends a field, keeping any of the same name.
  void add(std::string name, std::string value);
  // Replaces every field of the name with one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first value of the name.
  std::optional<std::string> get(std::string_view name) const;
  // The value when the name occurs exactly once; none when absent or repeated.
  std::optional<std::string> single(std::string_view name) const;
  std::vector<std::string> getAll(std::string_view name) const;
  bool contains(std::string_view name) const { return count(name) > 0; }
  std::size_t count(std::string_view name) const;

  // Every field of `other` replaces the fields of its name here (the rest stays).
  void overrideWith(const Headers& other);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  bool operator==(const Headers&) const = default;

 private:
  std::vector<Field> fields_;
};

// ASCII comparison without case, as HTTP field names are compared.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace qv::http
