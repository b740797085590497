#pragma once
// A set that keeps its members in the order they were first added. Application lists and the
// query results of the routing profile are ordered sets: the order is what the user sees and
// what the core configuration is written in.

#include "platform/json/data_class.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qv {

template <class T>
class OrderedSet {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  OrderedSet() = default;
  OrderedSet(std::initializer_list<T> items) {
    for (const auto& item : items) insert(item);
  }
  template <class It>
  OrderedSet(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  // Adds the item at the end unless it is held already; true when added.
  bool insert(T item) {
    if (!index_.insert(item).second) return false;
    items_.push_back(std::move(item));
    return true;
  }
  bool contains(const T& item) const { return index_.count(item) != 0; }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const std::vector<T>& items() const { return items_; }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  // The same members in the same order.
  bool operator==(const OrderedSet& other) const { return items_ == other.items_; }
  // The same members, whatever their order.
  bool sameMembers(const OrderedSet& other) const { return index_ == other.index_; }

  std::size_t hash() const { return hashFields<OrderedSet>(items_); }
  std::string toString() const { return dataValueText(items_); }

 private:
  std::vector<T> items_;
  std::unordered_set<T> index_;
};

}  // namespace qv
