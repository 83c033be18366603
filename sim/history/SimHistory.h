// What a stand-in keeps of what it saw: the last few hundred records and the count of all of
// them. A lab run passes millions of messages; the tests and the control socket read only the
// latest, and a total. Reads like a vector of the records kept, the oldest first. The records
// lie in a ring: once it is full, a new record is made in the slot of the one it pushes out,
// so that a record costs no copy beyond its own making, and one that owns a buffer no
// allocation when the one before it was as large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <vector>

template <typename T>
class SimHistory {
 public:
  static constexpr size_t kKeep = 512;
  using value_type = T;

  // The i-th record kept, the oldest first, of a history h.
  template <typename H, typename V>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::remove_const_t<V>;
    using difference_type = std::ptrdiff_t;
    using pointer = V *;
    using reference = V &;

    Iter() = default;
    Iter(H *h, size_t i) : mH(h), mI(i) {}
    // An iterator converts to its read-only form.
    operator Iter<const H, const V>() const { return Iter<const H, const V>(mH, mI); }

    reference operator*() const { return (*mH)[mI]; }
    pointer operator->() const { return &(*mH)[mI]; }
    reference operator[](difference_type n) const { return (*mH)[offset(n)]; }
    Iter &operator++() { return mI++, *this; }
    Iter operator++(int) { return Iter(mH, mI++); }
    Iter &operator--() { return mI--, *this; }
    Iter operator--(int) { return Iter(mH, mI--); }
    Iter &operator+=(difference_type n) { return mI = offset(n), *this; }
    Iter &operator-=(difference_type n) { return mI = offset(-n), *this; }
    Iter operator+(difference_type n) const { return Iter(mH, offset(n)); }
    friend Iter operator+(difference_type n, const Iter &it) { return it + n; }
    Iter operator-(difference_type n) const { return Iter(mH, offset(-n)); }
    difference_type operator-(const Iter &o) const {
      return static_cast<difference_type>(mI) - static_cast<difference_type>(o.mI);
    }
    bool operator==(const Iter &o) const { return mI == o.mI; }
    bool operator!=(const Iter &o) const { return mI != o.mI; }
    bool operator<(const Iter &o) const { return mI < o.mI; }
    bool operator>(const Iter &o) const { return mI > o.mI; }
    bool operator<=(const Iter &o) const { return mI <= o.mI; }
    bool operator>=(const Iter &o) const { return mI >= o.mI; }

   private:
    size_t offset(difference_type n) const {
      return static_cast<size_t>(static_cast<difference_type>(mI) + n);
    }
    H *mH = nullptr;
    size_t mI = 0;
  };
  using iterator = Iter<SimHistory, T>;
  using const_iterator = Iter<const SimHistory, const T>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  explicit SimHistory(size_t keep = kKeep) : mKeep(keep == 0 ? 1 : keep) {}

  void push_back(const T &t) {
    // The oldest record is where the new one goes: a copy of it is taken first.
    if (mRecs.size() == mKeep && &t == &mRecs[mOldest]) {
      T copy(t);
      next() = std::move(copy);
      return;
    }
    next() = t;
  }
  // The slot of a new record, now the newest: once the history is full it is the oldest one's,
  // with its contents as they were (the caller sets every field).
  T &next() {
    mTotal++;
    if (mRecs.size() < mKeep) {
      // Growing: the records keep their order, the oldest at 0, and their places.
      mRecs.emplace_back();
      return mRecs.back();
    }
    T &slot = mRecs[mOldest];
    mOldest = mOldest + 1 == mKeep ? 0 : mOldest + 1;
    return slot;
  }
  // Forgets the records and the count.
  void clear() {
    mRecs.clear();
    mOldest = 0;
    mTotal = 0;
  }

  // Records seen since the start (or the last clear), kept or not.
  uint64_t total() const { return mTotal; }
  size_t keep() const { return mKeep; }

  // The records kept.
  size_t size() const { return mRecs.size(); }
  bool empty() const { return mRecs.empty(); }
  const T &operator[](size_t i) const { return mRecs[slotOf(i)]; }
  T &operator[](size_t i) { return mRecs[slotOf(i)]; }
  const T &at(size_t i) const {
    if (i >= mRecs.size()) throw std::out_of_range("SimHistory::at");
    return (*this)[i];
  }
  const T &front() const { return (*this)[0]; }
  const T &back() const { return (*this)[mRecs.size() - 1]; }
  T &back() { return (*this)[mRecs.size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, mRecs.size()); }
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, mRecs.size()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

 private:
  size_t slotOf(size_t i) const {
    const size_t at = mOldest + i;
    return at < mRecs.size() ? at : at - mRecs.size();
  }
  size_t mKeep;
  uint64_t mTotal = 0;
  size_t mOldest = 0;  // the slot of the oldest record once the ring is full
  std::deque<T> mRecs;
};
