#pragma once
// The store's JSON: objects keep the order of their keys, as nlohmann's ordered_json does, but
// find their keys through a hash index instead of a linear search. With the linear search a
// file of n keys costs n²/2 comparisons to load (40k keys took seconds); with the index it is
// linear.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::prefs {

// The object type for nlohmann::basic_json: a vector of pairs in insertion order with an index
// from key to position. Every change goes through these members, which keep the index right;
// erasing (rare in a settings store) renumbers what follows.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct IndexedOrderedMap : std::vector<std::pair<const Key, T>, Allocator> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  IndexedOrderedMap() = default;
  explicit IndexedOrderedMap(const Allocator& alloc) : Container(alloc) {}
  template <class It>
  IndexedOrderedMap(It first, It last, const Allocator& alloc = Allocator()) : Container(alloc) {
    insert(first, last);
  }
  IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container(alloc) {
    insert(init.begin(), init.end());
  }

  template <class KeyLike>
  std::pair<iterator, bool> emplace(KeyLike&& key, T&& value) {
    if (auto at = position(key); at != npos) return {this->begin() + at, false};
    Container::emplace_back(std::forward<KeyLike>(key), std::move(value));
    index_.emplace(this->back().first, this->size() - 1);
    return {std::prev(this->end()), true};
  }

  template <class KeyLike>
  T& operator[](KeyLike&& key) {
    return emplace(std::forward<KeyLike>(key), T{}).first->second;
  }
  template <class KeyLike>
  const T& operator[](const KeyLike& key) const {
    return at(key);
  }

  template <class KeyLike>
  T& at(const KeyLike& key) {
    const auto at = position(key);
    if (at == npos) throw std::out_of_range("key not found");
    return Container::operator[](at).second;
  }
  template <class KeyLike>
  const T& at(const KeyLike& key) const {
    const auto at = position(key);
    if (at == npos) throw std::out_of_range("key not found");
    return Container::operator[](at).second;
  }

  template <class KeyLike>
  size_type erase(const KeyLike& key) {
    const auto at = position(key);
    if (at == npos) return 0;
    erase(this->begin() + static_cast<std::ptrdiff_t>(at));
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto offset = std::distance(this->begin(), first);
    const auto count = std::distance(first, last);
    for (auto it = first; it != last; ++it) index_.erase(it->first);
    // Pairs with a const key cannot be assigned: each is rebuilt in place, as ordered_map does.
    for (auto it = first; std::next(it, count) != this->end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, count))};
    }
    Container::resize(this->size() - static_cast<size_type>(count));
    for (auto i = static_cast<size_type>(offset); i < this->size(); ++i) index_[Container::operator[](i).first] = i;
    return this->begin() + offset;
  }

  template <class KeyLike>
  size_type count(const KeyLike& key) const {
    return position(key) == npos ? 0 : 1;
  }
  template <class KeyLike>
  iterator find(const KeyLike& key) {
    const auto at = position(key);
    return at == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
  }
  template <class KeyLike>
  const_iterator find(const KeyLike& key) const {
    const auto at = position(key);
    return at == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) {
    if (auto at = position(value.first); at != npos) return {this->begin() + at, false};
    Container::push_back(value);
    index_.emplace(this->back().first, this->size() - 1);
    return {std::prev(this->end()), true};
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  void clear() noexcept {
    Container::clear();
    index_.clear();
  }

 private:
  static constexpr size_type npos = static_cast<size_type>(-1);
  template <class KeyLike>
  size_type position(const KeyLike& key) const {
    const auto it = index_.find(Key(key));
    return it == index_.end() ? npos : it->second;
  }
  size_type position(const Key& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? npos : it->second;
  }

  std::unordered_map<Key, size_type> index_;
};

// The store's document type.
using IndexedJson = nlohmann::basic_json<IndexedOrderedMap>;

}  // namespace qv::prefs
