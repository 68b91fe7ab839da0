// The global stores a CREATE makes, registered for undo as they are made
// and dropped again when the statement fails, since the rollback of their
// rows does not free them in a running server.
#pragma once

#include <cstdint>
#include <vector>

#include "base/err.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"

class NewStores {
 public:
  NewStores() = default;
  NewStores(const NewStores &) = delete;
  NewStores &operator=(const NewStores &) = delete;
  ~NewStores() {
    if (kept_) return;
    for (uint32_t h : heads_) {
      try {
        drop_gstores(h);
      } catch (ZMEx &) {
        // The statement's own error is the one reported; a store left
        // over is found by the repair pass through its undo record.
      }
    }
  }
  uint32_t add(uint64_t key, int copies, int kind, int encry, int zone) {
    uint32_t head = create_gstore(key, copies, kind, encry, zone < 0 ? 0 : zone);
    heads_.push_back(head);
    undo_reg_new_gstos(head, true);
    return head;
  }
  // A store made elsewhere in the statement (already registered for undo),
  // dropped with the others on failure.
  void adopt(uint32_t head) { heads_.push_back(head); }
  // The statement committed: the stores stay.
  void keep() { kept_ = true; }
  // Ends the statement with frame.finish(): the stores stay once the DDL
  // transaction has committed, also when finish fails after that.
  template <typename Frame>
  void finish(Frame &frame) {
    try {
      frame.finish();
    } catch (ZMEx &) {
      if (frame.committed()) keep();
      throw;
    }
    keep();
  }

 private:
  std::vector<uint32_t> heads_;
  bool kept_ = false;
};
