// The probe's distributed-stage commands (see clu_probe.cpp): stages made
// on this node by command, rows made and checked by number, so that tests
// and benchmarks stream rows between processes through the real
// transport. Every stage has lpu 0; tid = coordinator << 24 | seq.
//
//   esink <seq> <step> <senders> [<node> ...]
//                                  an EjResult of this node's query seq
//                                  whose PEs are the nodes listed (node
//                                  loss fails it); a thread reads it to
//                                  its end ->
//                                  "ESINK seq <rows> <distinct> <bad>
//                                  <level> <no> <us>" (us: registration
//                                  to end)
//   efilter <coord> <seq> <step> <aim> <dest> <senders>
//                                  a FilterEj without filter, kind 6 to
//                                  node dest -> "EFILTER seq"
//   eprod <coord> <seq> <step> <aim> <dest> <rows> <size>
//                                  a producer of rows 0..rows-1 of `size`
//                                  bytes each, kind 6 to node dest ->
//                                  "EPROD seq"
//   efire <seq> <node> <step> [<node> <step> ...]
//                                  start signals of this node's query ->
//                                  "EFIRE seq"
#include "probe_stages.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/member/member.h"
#include "cluster/setup/clu_setup.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/filter_ej.h"
#include "runtime/task_pool.h"
#include "runtime/thd_init.h"
#include "runtime/thd_mgr.h"

namespace {

// Row i: 2-byte big-endian-offset SRow of one column: u32 i, then bytes
// drawn from i, `size` bytes in all.
std::vector<uint8_t> probe_row(uint32_t i, uint32_t size) {
  if (size < 9) size = 9;
  uint32_t data = size - 5;
  std::vector<uint8_t> r(size, 0);
  r[0] = 0x40 | 0x20;   // one column, 2-byte offsets
  r[1] = 0;
  r[2] = 0;             // null bitmap
  r[3] = (uint8_t)(data >> 8);
  r[4] = (uint8_t)data;
  memcpy(&r[5], &i, 4);
  for (uint32_t j = 9; j < size; ++j) r[j] = (uint8_t)(i * 13 + j * 7 + 3);
  return r;
}

struct ProbeProducer : DataEj {
  using DataEj::DataEj;
  uint32_t rows = 0, size = 0;
  void execute(char *frame) override {
    for (uint32_t i = 0; i < rows; ++i) {
      std::vector<uint8_t> r = probe_row(i, size);
      eject_srow(frame, r.data(), (int)r.size());
    }
    end_eject();
  }
};

// Built in its own context under the task pool; registered by the caller
// once it is complete (its start comes over the network, where no lock
// orders this thread's writes before the worker's reads).
template <class T, class... A>
T *probe_stage(A &&...a) {
  LinkMem *m = create_link_mem(task_mem, false);
  MemCtx *saved = curr_thd->curr_mem;
  curr_thd->curr_mem = m;
  T *s = new T(std::forward<A>(a)...);
  curr_thd->curr_mem = saved;
  s->owner = m;
  return s;
}

uint64_t tid_of(uint32_t coord, uint32_t seq) { return (uint64_t)coord << 24 | seq; }

void read_sink(EjResult *s, uint32_t seq, std::chrono::steady_clock::time_point t0,
               void (*answer)(const std::string &)) {
  Thd thd;
  memset((void *)&thd, 0, sizeof thd);
  thd_init(&thd, 9, 64 * 1024);
  uint64_t rows = 0, bad = 0;
  std::vector<bool> seen;
  uint64_t distinct = 0;
  int level = 0, no = 0;
  try {
    while (const uint8_t *r = s->get_srow(1)) {
      ++rows;
      int len = ej_srow_len(r, 1u << 20);
      uint32_t i = 0;
      if (len < 9) {
        ++bad;
        continue;
      }
      memcpy(&i, r + 5, 4);
      std::vector<uint8_t> want = probe_row(i, (uint32_t)len);
      if (memcmp(want.data(), r, (size_t)len) != 0) {
        ++bad;
        continue;
      }
      if (i >= seen.size()) seen.resize((size_t)i + 1, false);
      if (!seen[i]) {
        seen[i] = true;
        ++distinct;
      }
    }
  } catch (ZMEx &e) {
    level = e.level;
    no = e.no;
    clear_error();
  }
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  unreg_ejector(s);
  s->clear(nullptr);
  delete s;
  answer("ESINK " + std::to_string(seq) + " " + std::to_string(rows) + " " + std::to_string(distinct) + " " +
         std::to_string(bad) + " " + std::to_string(level) + " " + std::to_string(no) + " " + std::to_string(us));
  thd_release(&thd);
}

}  // namespace

void init_probe_stages() {
  init_eject_system();
  NodeDeadIf nif{};
  nif.eje_on_node_dead = eje_on_node_dead;
  set_node_dead_if(nif);
}

bool probe_stage_cmd(const std::string &line, void (*answer)(const std::string &)) {
  std::istringstream in(line);
  std::string w;
  in >> w;
  std::vector<uint32_t> v;
  for (uint32_t x; in >> x;) v.push_back(x);
  try {
    if (w == "esink" && v.size() >= 3) {
      auto t0 = std::chrono::steady_clock::now();
      int pe_num = (int)v.size() - 3;
      PE *pes = new PE[(size_t)pe_num + 1]();   // kept for the query's life: the process's
      for (int i = 0; i < pe_num; ++i) pes[i] = PE{(uint16_t)v[3 + (size_t)i], 0, 0};
      auto *s = new EjResult(tid_of((uint32_t)my_node_id, v[0]), (uint16_t)v[1], 0, (int32_t)v[2], nullptr, pe_num,
                             pes);
      reg_ejector(s);
      std::thread(read_sink, s, v[0], t0, answer).detach();
      return true;
    }
    if (w == "efilter" && v.size() >= 6) {
      auto *f = probe_stage<FilterEj>(tid_of(v[0], v[1]), (uint16_t)v[2], (uint16_t)v[3], (uint8_t)0, (uint16_t)1,
                            (uint8_t)6, (int16_t)0, 0, (const PE *)nullptr, PE{(uint16_t)v[4], 0, 0}, 0,
                            (Eval **)nullptr, 0, (Eval **)nullptr, (Eval *)nullptr, (int)v[5]);
      reg_ejector(f);
      answer("EFILTER " + std::to_string(v[1]));
      return true;
    }
    if (w == "eprod" && v.size() >= 7) {
      auto *p = probe_stage<ProbeProducer>(tid_of(v[0], v[1]), (uint16_t)v[2], (uint16_t)v[3], (uint8_t)0,
                                           (uint16_t)1, (uint8_t)6, (int16_t)0, 0, (const PE *)nullptr,
                                           PE{(uint16_t)v[4], 0, 0}, 0, (Eval **)nullptr, 0, (Eval **)nullptr,
                                           (Eval *)nullptr, 0u);
      p->rows = v[5];
      p->size = v[6];
      reg_ejector(p);
      answer("EPROD " + std::to_string(v[1]));
      return true;
    }
    if (w == "efire" && v.size() >= 3) {
      EjeList l;
      for (size_t i = 1; i + 1 < v.size(); i += 2) l.add({(uint16_t)v[i], (uint16_t)v[i + 1], 0});
      fire_ejectors(l, tid_of((uint32_t)my_node_id, v[0]));
      answer("EFIRE " + std::to_string(v[0]));
      return true;
    }
  } catch (ZMEx &e) {
    clear_error();
    answer("ERR " + w + " " + std::to_string(e.level) + " " + std::to_string(e.no));
    return true;
  }
  return false;
}
