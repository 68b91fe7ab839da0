// A stage that feeds fixed rows into other stages, and the loopback
// network door of the stage tests that run on this node alone.
#pragma once

#include <vector>

#include "cluster/msg/msg_dispatch.h"
#include "exec/exec_thd.h"
#include "exec/stages/data_ej.h"

// Sends its rows (both input slots on each while its keys are hashed) and
// ends.
struct FeedEj : DataEj {
  using DataEj::DataEj;
  std::vector<std::vector<uint8_t>> rows;
  void execute(char *frame) override {
    ExecThd *ex = exec_thd();
    for (const auto &r : rows) {
      ex->in_row1 = ex->in_row2 = r.data();
      eject_srow(frame, r.data(), (int)r.size());
    }
    ex->in_row1 = ex->in_row2 = nullptr;
    end_eject();
  }
};

inline int join_ej_loop_post(uint16_t, MsgBuff *b) {
  b->head.seq = 0;
  msg_number_frags(b);
  return msg_handler1(b);
}

