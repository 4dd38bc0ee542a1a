// A small ordered map in two vectors: the (key, value) items in the order
// they were added, and the keys in order beside each item's place. A
// property bag holds some tens of values and is built, read in key order and
// thrown away once per message: two buffers in place of a tree node per
// value save the writer most of its allocations and pointer chasing, and an
// insertion shifts small key entries rather than the values.
//
// It offers the part of std::map's interface the format code uses, with the
// same results and the same iteration order. Unlike std::map, references
// and iterators into the map do not survive an insertion or an erase (a
// value may move when the buffer grows or when another is erased), and a
// key must not be changed through an iterator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace pstformat {

template <class K, class V>
class FlatMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using size_type = size_t;

 private:
  // One entry of the key order: the key beside its item's place, so that an
  // insertion in the middle shifts these small entries, never the values.
  struct Slot {
    K key;
    uint32_t item;
  };

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = FlatMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using Owner = std::conditional_t<Const, const FlatMap*, FlatMap*>;

    Iter() = default;
    Iter(Owner owner, size_t pos) : owner_(owner), pos_(pos) {}
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& other) : owner_(other.owner_), pos_(other.pos_) {}  // NOLINT: as std::map's

    reference operator*() const { return owner_->items_[owner_->order_[pos_].item]; }
    pointer operator->() const { return &**this; }
    Iter& operator++() {
      ++pos_;
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++pos_;
      return was;
    }
    Iter& operator--() {
      --pos_;
      return *this;
    }
    Iter operator--(int) {
      Iter was = *this;
      --pos_;
      return was;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.pos_ == b.pos_ && a.owner_ == b.owner_; }

   private:
    friend class FlatMap;
    friend class Iter<!Const>;
    Owner owner_ = nullptr;
    size_t pos_ = 0;
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, order_.size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, order_.size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  void clear() {
    items_.clear();
    order_.clear();
  }
  void reserve(size_t n) {
    items_.reserve(n);
    order_.reserve(n);
  }

  iterator find(const K& key) { return {this, FindPos(key)}; }
  const_iterator find(const K& key) const { return {this, FindPos(key)}; }
  size_t count(const K& key) const { return FindPos(key) != order_.size() ? 1 : 0; }
  bool contains(const K& key) const { return FindPos(key) != order_.size(); }

  V& at(const K& key) {
    const size_t pos = FindPos(key);
    if (pos == order_.size()) throw std::out_of_range("FlatMap::at");
    return items_[order_[pos].item].second;
  }
  const V& at(const K& key) const {
    const size_t pos = FindPos(key);
    if (pos == order_.size()) throw std::out_of_range("FlatMap::at");
    return items_[order_[pos].item].second;
  }

  V& operator[](const K& key) { return Place(key).first->second; }

  // As std::map: an existing key keeps its value.
  template <class... Args>
  std::pair<iterator, bool> emplace(const K& key, Args&&... args) {
    return Place(key, std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(const value_type& item) { return Place(item.first, item.second); }
  std::pair<iterator, bool> insert(value_type&& item) { return Place(item.first, std::move(item.second)); }

  // A new item is made from `value` itself, not made empty and then set.
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
    auto placed = Place(key, std::forward<M>(value));  // untouched when the key is there
    if (!placed.second) placed.first->second = std::forward<M>(value);
    return placed;
  }

  // The item after the erased one, as std::map answers.
  iterator erase(const_iterator at) {
    EraseAt(at.pos_);
    return {this, at.pos_};
  }
  iterator erase(iterator at) { return erase(const_iterator(at)); }
  size_t erase(const K& key) {
    const size_t pos = FindPos(key);
    if (pos == order_.size()) return 0;
    EraseAt(pos);
    return 1;
  }

  friend bool operator==(const FlatMap& a, const FlatMap& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // The first place whose key is not below `key`.
  size_t LowerBound(const K& key) const {
    // Values are mostly added in key order: the end is the usual place.
    if (order_.empty() || order_.back().key < key) return order_.size();
    return static_cast<size_t>(
        std::lower_bound(order_.begin(), order_.end(), key, [](const Slot& s, const K& k) { return s.key < k; }) -
        order_.begin());
  }
  size_t FindPos(const K& key) const {
    const size_t pos = LowerBound(key);
    return pos != order_.size() && order_[pos].key == key ? pos : order_.size();
  }

  // The key's item, made from `args` (or by default) when it is missing.
  template <class... Args>
  std::pair<iterator, bool> Place(const K& keyRef, Args&&... args) {
    const K key = keyRef;  // the caller's key may live in the buffer that moves
    const size_t pos = LowerBound(key);
    if (pos != order_.size() && order_[pos].key == key) return {{this, pos}, false};
    items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(pos), Slot{key, static_cast<uint32_t>(items_.size() - 1)});
    return {{this, pos}, true};
  }

  // The last item moves into the erased item's place.
  void EraseAt(size_t pos) {
    const uint32_t gone = order_[pos].item;
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(pos));
    const uint32_t last = static_cast<uint32_t>(items_.size() - 1);
    if (gone != last) {
      items_[gone] = std::move(items_[last]);
      order_[FindPos(items_[gone].first)].item = gone;
    }
    items_.pop_back();
  }

  std::vector<value_type> items_;  // in the order they were added
  std::vector<Slot> order_;        // by key
};

}  // namespace pstformat
