// Plain record fields that more than one thread touches, read and written atomically. The
// records stay plain (cleared with a single assignment); only the accesses are atomic.
#pragma once

#include <atomic>

template <class T>
inline T AtomicLoad(const T& field, std::memory_order order = std::memory_order_acquire) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}
template <class T>
inline void AtomicStore(T& field, T value, std::memory_order order = std::memory_order_release) {
  std::atomic_ref<T>(field).store(value, order);
}
template <class T>
inline T AtomicAdd(T& field, T value, std::memory_order order = std::memory_order_acq_rel) {
  return std::atomic_ref<T>(field).fetch_add(value, order);
}
template <class T>
inline T AtomicSub(T& field, T value, std::memory_order order = std::memory_order_acq_rel) {
  return std::atomic_ref<T>(field).fetch_sub(value, order);
}
template <class T>
inline T AtomicExchange(T& field, T value, std::memory_order order = std::memory_order_acq_rel) {
  return std::atomic_ref<T>(field).exchange(value, order);
}
// Raises the field to at least `value`.
template <class T>
inline void AtomicMax(T& field, T value) {
  std::atomic_ref<T> a(field);
  T seen = a.load(std::memory_order_relaxed);
  while (seen < value && !a.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}
// Statistics: only the value matters, not what it orders.
template <class T>
inline T RelaxedLoad(const T& field) {
  return AtomicLoad(field, std::memory_order_relaxed);
}
template <class T>
inline void RelaxedAdd(T& field, T value) {
  AtomicAdd(field, value, std::memory_order_relaxed);
}
