// What a stand-in keeps of what it saw: the last few hundred records and the count of all of
// them. A lab run passes millions of messages; the tests and the control socket read only the
// latest, and a total. Reads like a vector of the records kept, the oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

template <typename T>
class SimHistory {
 public:
  static constexpr size_t kKeep = 512;
  using value_type = T;
  using const_iterator = typename std::deque<T>::const_iterator;
  using iterator = typename std::deque<T>::iterator;
  using const_reverse_iterator = typename std::deque<T>::const_reverse_iterator;

  explicit SimHistory(size_t keep = kKeep) : mKeep(keep == 0 ? 1 : keep) {}

  void push_back(const T &t) {
    if (mRecs.size() == mKeep) mRecs.pop_front();
    mRecs.push_back(t);
    mTotal++;
  }
  // Forgets the records and the count.
  void clear() {
    mRecs.clear();
    mTotal = 0;
  }

  // Records seen since the start (or the last clear), kept or not.
  uint64_t total() const { return mTotal; }
  size_t keep() const { return mKeep; }

  // The records kept.
  size_t size() const { return mRecs.size(); }
  bool empty() const { return mRecs.empty(); }
  const T &operator[](size_t i) const { return mRecs[i]; }
  T &operator[](size_t i) { return mRecs[i]; }
  const T &at(size_t i) const { return mRecs.at(i); }
  const T &front() const { return mRecs.front(); }
  const T &back() const { return mRecs.back(); }
  T &back() { return mRecs.back(); }
  const_iterator begin() const { return mRecs.begin(); }
  const_iterator end() const { return mRecs.end(); }
  iterator begin() { return mRecs.begin(); }
  const_reverse_iterator rbegin() const { return mRecs.rbegin(); }
  const_reverse_iterator rend() const { return mRecs.rend(); }
  iterator end() { return mRecs.end(); }
  operator std::vector<T>() const { return std::vector<T>(mRecs.begin(), mRecs.end()); }

 private:
  size_t mKeep;
  uint64_t mTotal = 0;
  std::deque<T> mRecs;
};
