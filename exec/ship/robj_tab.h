// `RObjTab`: the per-thread table that numbers the operators and shipped
// sub-query links of one call message, so that column references between
// them travel as numbers.
//
// Sender: add(obj) gives the next number (0, 1, ...); find(obj) the number
// an object got, -1 when it has none. Receiver: add(no, obj) registers a
// rebuilt object and fills every slot that waited for it; map(no, slot)
// fills the slot at once or makes it wait. Objects are numbered before
// their fields are written and registered after they are rebuilt, so a
// reference to an ancestor waits until the ancestor's entry ends.
//
// 128 entries. A sender's 129th object raises 1138 (the message cannot
// carry it); a receiver refuses numbers outside 0-127, a number
// registered twice and, at done(), references left waiting, with 570.
//
// Waiting slots are kept in a list of their own, never chained through
// the slots, so a refused message leaves no slot holding a chain word.
// reset() starts a message; done() checks and empties the table. One
// message at a time per thread.
#pragma once

#include <cstdint>

struct RObjTab {
  static constexpr int kSize = 128;

  int32_t count = 0;
  void *obj[kSize] = {};
  struct Wait {
    void **slot;
    int32_t no;
  };
  Wait *waits = nullptr;  // heap, grown by doubling
  int32_t wait_num = 0;
  int32_t wait_cap = 0;

  ~RObjTab();
  void reset();
  int32_t add(void *o);              // sender
  int32_t find(const void *o) const;
  void add(int32_t no, void *o);     // receiver
  void map(int32_t no, void **slot);
  void done();                        // receiver: 570 when a slot still waits
};

// The calling thread's table.
RObjTab &robj_tab();
