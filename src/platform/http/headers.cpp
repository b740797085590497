/*
 * Keeps fields in one vector in insertion order and finds them by a linear scan that ignores ASCII
 * case. Edits are built from add and remove, and lookups share equalsIgnoringCase, so a name keeps
 * the spelling it was added with. Values come back as copies, which stay valid after later edits.
 */
#include "platform/http/headers.h"

#include <algorithm>

namespace qv::http {

namespace {
// Only A to Z change, whatever the locale; other bytes compare exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

Headers::Headers(std::initializer_list<Field> fields) : fields_(fields) {}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string name, std::string value) {
  // Removal comes first: the next line moves the name away, and a later removal would erase the
  // new field too.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Headers::single(std::string_view name) const {
  if (count(name) != 1) return std::nullopt;
  return get(name);
}

std::vector<std::string> Headers::getAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (equalsIgnoringCase(key, name)) values.push_back(value);
  }
  return values;
}

std::size_t Headers::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoringCase(f.first, name); }));
}

void Headers::overrideWith(const Headers& other) {
  std::vector<std::string> replaced;
  for (const auto& field : other.fields_) {
    // A structured binding would read better, but clang 14 (the fuzz tree's) cannot capture one.
    const std::string& key = field.first;
    const std::string& value = field.second;
    // Only a name's first occurrence clears the old fields, so repeats in other survive: A:1
    // overridden with a:2, A:3 gives a:2, A:3.
    const bool seen = std::any_of(replaced.begin(), replaced.end(),
                                  [&](const std::string& r) { return equalsIgnoringCase(r, key); });
    if (!seen) {
      remove(key);
      replaced.push_back(key);
    }
    add(key, value);
  }
}

}  // namespace qv::http
