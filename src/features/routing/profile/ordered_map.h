#pragma once
// A map that keeps its keys in the order of their first assignment; assigning an existing key
// again replaces its value in place. The routing queries answer in this order.

#include "platform/json/data_class.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

template <class K, class V>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  void assign(const K& key, V value) {
    if (auto found = index_.find(key); found != index_.end()) {
      entries_[found->second].second = std::move(value);
      return;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
  }
  // Adds the entry only when the key is new; true when added.
  bool putIfAbsent(const K& key, V value) {
    if (index_.count(key) != 0) return false;
    assign(key, std::move(value));
    return true;
  }
  // Removes the key; the others keep their order. True when it was there.
  bool erase(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    const std::size_t at = found->second;
    index_.erase(found);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    for (auto& [k, i] : index_) {
      if (i > at) --i;
    }
    return true;
  }
  bool contains(const K& key) const { return index_.count(key) != 0; }
  // The value of the key, or nullptr.
  const V* find(const K& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::vector<V> values() const {
    std::vector<V> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.second);
    return out;
  }

  // The same entries in the same order.
  bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }
  // The same keys with the same values, whatever their order.
  bool sameEntries(const OrderedMap& other) const {
    if (size() != other.size()) return false;
    for (const auto& [key, value] : entries_) {
      const V* theirs = other.find(key);
      if (theirs == nullptr || !(*theirs == value)) return false;
    }
    return true;
  }

  std::size_t hash() const { return hashFields<OrderedMap>(entries_); }
  std::string toString() const {
    std::string out = "{";
    for (const auto& [key, value] : entries_) {
      if (out.size() > 1) out += ", ";
      appendDataValue(out, key);
      out += ": ";
      appendDataValue(out, value);
    }
    return out + "}";
  }

 private:
  std::vector<value_type> entries_;
  std::unordered_map<K, std::size_t> index_;
};

}  // namespace qv
