// Plain fields that other threads read while their one owner writes them
// (a thread's current database, a session's command counter, ...), kept
// plain so the records' layout and the owner's own reads stay as they are.
// The owner stores through pub_store and the readers load through pub_load,
// both relaxed: each such value stands alone and publishes nothing else.
// The owner's own reads may stay plain, since no other thread writes.
#pragma once

#include <atomic>
#include <type_traits>

template <class T>
inline void pub_store(T &field, std::type_identity_t<T> v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}

template <class T>
inline T pub_load(const T &field) {
  return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
}
