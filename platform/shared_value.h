// A value that several threads may read and change at once, for the test seams of the
// platform layer (fault switches, budgets, call counters). It reads and assigns like a plain
// value and copies as one, so that a test can take a snapshot of a record of them.
#pragma once

#include <atomic>

namespace plat {

template <class T>
class SharedValue {
 public:
  constexpr SharedValue(T value = T()) : value_(value) {}
  SharedValue(const SharedValue& other) : value_(other.load()) {}
  SharedValue& operator=(const SharedValue& other) {
    value_.store(other.load());
    return *this;
  }
  SharedValue& operator=(T value) {
    value_.store(value);
    return *this;
  }
  operator T() const { return load(); }
  T load() const { return value_.load(); }

  T operator++() { return ++value_; }
  T operator--() { return --value_; }
  T operator++(int) { return value_++; }
  T operator--(int) { return value_--; }
  T operator+=(T n) { return value_ += n; }
  T operator-=(T n) { return value_ -= n; }

  // A budget: -1 (any negative value) means no limit, otherwise the units still allowed.
  // Takes up to `want` units and gives how many were granted, atomically.
  T take(T want) {
    T left = value_.load();
    for (;;) {
      if (left < 0) return want;
      T granted = left < want ? left : want;
      if (value_.compare_exchange_weak(left, left - granted)) return granted;
    }
  }

 private:
  std::atomic<T> value_;
};

}  // namespace plat
