// A function pointer that one thread may swap while others call through
// it: the doors of the storage base, filled in when their subsystem starts
// (redo_if.h, encry_if.h, svc_if.h, the checkpoint's services), and the
// file layer's table (file_io.h), whose entries tests swap while storage
// threads run. A swap stores the pointer (release), every use loads it
// (acquire), so whatever was set up for the new function before the swap
// is visible to the thread that calls it. Each pointer is a value on its
// own: a door of several functions may be seen half swapped for a moment.
#pragma once

#include <atomic>

template <class Fn>
class DoorFn;

template <class R, class... A>
class DoorFn<R (*)(A...)> {
 public:
  using Fn = R (*)(A...);
  constexpr DoorFn(Fn f = nullptr) : fn_(f) {}
  DoorFn(const DoorFn &o) : fn_(o.get()) {}
  DoorFn &operator=(Fn f) {
    fn_.store(f, std::memory_order_release);
    return *this;
  }
  DoorFn &operator=(const DoorFn &o) { return *this = o.get(); }
  // The function now set, or null.
  Fn get() const { return fn_.load(std::memory_order_acquire); }
  // Calls the function now set; it must be set.
  R operator()(A... a) const { return get()(a...); }

 private:
  std::atomic<Fn> fn_;
};
