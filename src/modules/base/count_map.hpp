#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

// A map from a key to an integer count that remembers the order in which keys were first
// counted. A missing key counts 0; equality ignores that order. Listings sort explicitly, but
// the first-seen order feeds the variation logarithm, whose last bits depend on it.
template <class Key, class Hash = std::hash<Key>>
class CountMap {
  public:
    using value_type = std::pair<Key, std::int64_t>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    void add(const Key& key, std::int64_t amount = 1) {
        auto [it, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted) {
            entries_.emplace_back(key, amount);
        } else {
            entries_[it->second].second += amount;
        }
    }

    // Makes the count of `key` exactly `count`, whatever it was.
    void set(const Key& key, std::int64_t count) {
        auto [it, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted) {
            entries_.emplace_back(key, count);
        } else {
            entries_[it->second].second = count;
        }
    }

    [[nodiscard]] std::int64_t get(const Key& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? 0 : entries_[it->second].second;
    }

    [[nodiscard]] bool contains(const Key& key) const { return index_.contains(key); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const { return entries_.end(); }
    [[nodiscard]] const std::vector<value_type>& entries() const { return entries_; }

    void reserve(std::size_t n) {
        entries_.reserve(n);
        index_.reserve(n);
    }

    // Sum of all counts.
    [[nodiscard]] std::int64_t total() const {
        std::int64_t sum = 0;
        for (const auto& entry : entries_) sum += entry.second;
        return sum;
    }

    friend bool operator==(const CountMap& a, const CountMap& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, count] : a.entries_) {
            if (b.get(key) != count) return false;
        }
        return true;
    }

  private:
    std::vector<value_type> entries_;
    std::unordered_map<Key, std::size_t, Hash> index_;
};

// Genes of an entity: symbol (one code point) to count.
using SymbolCounts = CountMap<char32_t>;

}  // namespace korvane
