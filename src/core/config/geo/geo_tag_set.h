#pragma once
// The category names of one geo database, in file order, with constant-time lookup.

#include "platform/json/data_class.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qv {

class GeoTagSet {
 public:
  GeoTagSet() = default;
  GeoTagSet(std::initializer_list<std::string_view> names) {
    for (const auto name : names) add(std::string(name));
  }

  // Adds the name at the end unless it is already held; true when added.
  bool add(std::string name) {
    if (!index_.insert(name).second) return false;
    names_.push_back(std::move(name));
    return true;
  }
  bool contains(std::string_view name) const { return index_.count(std::string(name)) != 0; }
  bool empty() const { return names_.empty(); }
  std::size_t size() const { return names_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }

  bool operator==(const GeoTagSet& other) const { return names_ == other.names_; }
  std::size_t hash() const { return hashFields<GeoTagSet>(names_); }
  std::string toString() const { return dataValueText(names_); }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> index_;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::GeoTagSet);
