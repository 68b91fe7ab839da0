// The creation calls of the aggregation and grouping stages (see
// grp_calls.h).
#include "exec/stages/grp_calls.h"
#include "runtime/sys_state.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/aggr_ej.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/hash_grp_ej.h"

namespace {

// An array of `n` i4 (or byte) values as its u16 length and bytes.
void put_array(MsgBuff **w, const void *p, int64_t n, int width) {
  // The length travels as a u16, so 16383 i4 values (65532 bytes) still fit and 16384 raise. The
  // product is 64-bit and tested before it is narrowed below.
  if (n < 0 || n * width > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  // An empty array is sent with a null pointer and length 0, whatever p holds.
  msg_put_data(w, n ? p : nullptr, (uint32_t)(n * width));
}

// The array of `n` values of `width` bytes, copied into the current
// (the stage's) context; null for none. 570 when its length is not n
// values.
template <class T>
T *get_array(MsgBuff *r, int64_t n) {
  uint32_t len = 0;
  const uint8_t *p = msg_get_data(r, &len);
  // The sign of n is tested here as well, because make_aggr passes the header's out_num, which has
  // not been through get_count. Three i4 values must come as exactly 12 bytes.
  ship_check(n >= 0 && (int64_t)len == n * (int64_t)sizeof(T));
  if (len == 0) return nullptr;
  T *c = (T *)mc_alloc(curr_mem(), len);
  // Copied bytewise, since an array inside a message need not be aligned for T.
  memcpy(c, p, len);
  return c;
}

// Refuses negative counts only. An upper bound comes from the array that follows, whose length
// must match the count.
int32_t get_count(MsgBuff *r) {
  int32_t n = msg_get_i4(r);
  ship_check(n >= 0);
  return n;
}

// The head is built without an lpu: send_rfc fills it in from its target, and the local_cre
// functions from the PE at hand.
EjHead head_of(uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input, uint8_t eje_mode, int dest_num,
               PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num, Eval **outs, Eval *filter) {
  return ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num, outs,
                    filter);
}

// --- Hash grouping ---

struct HashGrpArgs {
  // The pointer is borrowed from the caller and must stay valid until put_hashgrp has written
  // aggr_num ids from it.
  int grp_key_num, aggr_num;
  const int32_t *aggr_ids;
  int src_num;
  int32_t bucket_num;
  // HashGroup::run uses 0 for the one-phase plan, 1 for the partial stages and 2 for the merging
  // one. HashGrouping::run uses 3 for partial stages fed with dealt rows and 4 for those fed by
  // key hash.
  int grp_mode;
};

// Writes the fields in the order make_hashgrp reads them; nothing in the message names a field, so
// the two must change together.
void put_hashgrp(MsgBuff **w, const HashGrpArgs &a) {
  msg_put_i4(w, a.grp_key_num);
  msg_put_i4(w, a.aggr_num);
  put_array(w, a.aggr_ids, a.aggr_num, 4);
  msg_put_i4(w, a.src_num);
  msg_put_i4(w, a.bucket_num);
  msg_put_i4(w, a.grp_mode);
}

DataEj *make_hashgrp(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  // Declarators are initialised left to right, so the key count is read first. As arguments of one
  // call the two reads would have no fixed order.
  int32_t k = get_count(r), a = get_count(r);
  auto *ids = get_array<int32_t>(r, a);
  int32_t src = get_count(r);
  int32_t buckets = msg_get_i4(r);
  int32_t mode = msg_get_i4(r);
  // A hash grouping stage puts out its keys and then its aggregates: 2 keys and 3 aggregates need
  // 5 outputs. The sum is 64-bit so that large counts cannot overflow it.
  ship_check(h.out_num == (int64_t)k + a);
  return new HashGrpEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, k, a, ids, src,
                       buckets, mode);
}

// --- Grouping sets ---

struct GrpingArgs {
  // grp_key_num sizes key_types, aggr_num sizes aggr_ids and core_num sizes cores. All of them are
  // borrowed until put_grping has run.
  int grp_key_num, aggr_num;
  const int32_t *key_types, *aggr_ids;
  int core_num;
  const GroupingCore *cores;
  int src_num;
  uint32_t bucket_num;
};

void put_grping(MsgBuff **w, const GrpingArgs &a) {
  msg_put_i4(w, a.grp_key_num);
  msg_put_i4(w, a.aggr_num);
  put_array(w, a.key_types, a.grp_key_num, 4);
  put_array(w, a.aggr_ids, a.aggr_num, 4);
  msg_put_i4(w, a.core_num);
  // Each core is written as two counted arrays, its columns and then its level widths, so cores of
  // different sizes can follow one another.
  for (int c = 0; c < a.core_num; ++c) {
    const GroupingCore &g = a.cores[c];
    msg_put_i4(w, g.col_num);
    put_array(w, g.cols, g.col_num, 4);
    msg_put_i4(w, g.level_num);
    put_array(w, g.widths, g.level_num, 4);
  }
  // Here the bucket count goes before the sender count, the reverse of put_hashgrp; make_grping
  // relies on this order.
  msg_put_ui4(w, a.bucket_num);
  msg_put_i4(w, a.src_num);
}

DataEj *make_grping(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  int32_t k = get_count(r), a = get_count(r);
  auto *types = get_array<int32_t>(r, k);
  auto *ids = get_array<int32_t>(r, a);
  int32_t kn = get_count(r);
  // Each entry takes at least 12 bytes of the message, so a false count
  // ends at the message's end rather than in one large allocation.
  std::vector<GroupingCore> cs;
  for (int32_t c = 0; c < kn; ++c) {
    // Value-initialised, so a field that the message does not carry has no stray contents.
    GroupingCore g{};
    g.col_num = get_count(r);
    g.cols = get_array<int32_t>(r, g.col_num);
    g.level_num = get_count(r);
    g.widths = get_array<int32_t>(r, g.level_num);
    cs.push_back(g);
  }
  uint32_t buckets = msg_get_ui4(r);
  int32_t src = get_count(r);
  // Stays null when the message holds no cores.
  GroupingCore *cores = nullptr;
  if (kn > 0) {
    cores = (GroupingCore *)mc_alloc(curr_mem(), (uint32_t)(sizeof(GroupingCore) * (size_t)kn));
    // The vector's storage ends with this function, so the stage gets a copy in the current
    // context. The copy is shallow: cols and widths still point to the arrays that get_array
    // placed in that context.
    memcpy((void *)cores, cs.data(), sizeof(GroupingCore) * (size_t)kn);
  }
  // out_num is not compared with k + a as in make_hashgrp, because HashGrouping::run sends this
  // stage a head with no outputs at all.
  return new GroupingEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, k, a, types,
                        ids, src, kn, cores, buckets);
}

// --- Aggregation ---

struct AggrArgs {
  // Sizes both arrays but is not written by put_aggr; the receiver takes the number from the
  // common header.
  int out_num;
  const int32_t *aggr_ids;
  // May be null, which means that no aggregate is DISTINCT.
  const uint8_t *aggr_distinct;
  // Aggr::run passes mode 1 for a single stage that does all the work, 2 for the partial stages
  // and 3 for the one that merges them.
  int src_num, aggr_mode;
};

void put_aggr(MsgBuff **w, const AggrArgs &a) {
  put_array(w, a.aggr_ids, a.out_num, 4);
  // Null flags become an array of length 0, so with 4 aggregates the receiver sees either 4 bytes
  // or none.
  put_array(w, a.aggr_distinct, a.aggr_distinct ? a.out_num : 0, 1);
  msg_put_i4(w, a.src_num);
  msg_put_i4(w, a.aggr_mode);
}

DataEj *make_aggr(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  // One id per output: the header's out_num is also the number of aggregates.
  auto *ids = get_array<int32_t>(r, h.out_num);
  uint32_t len = 0;
  // Read directly because get_array accepts a single length, while two are valid here.
  const uint8_t *p = msg_get_data(r, &len);
  // No flags at all stands for no DISTINCT aggregate.
  ship_check(len == 0 || (int64_t)len == h.out_num);
  uint8_t *dist = nullptr;
  if (len) {
    dist = (uint8_t *)mc_alloc(curr_mem(), len);
    memcpy(dist, p, len);
  }
  int32_t src = get_count(r);
  int32_t mode = msg_get_i4(r);
  return new AggrEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                    h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, ids, dist, src,
                    mode);
}

// The two forms of a kind: `put(w)` writes the fields after the header.
template <class Put>
void send_rfc(char *frame, PE target, int code, EjHead h, Put put) {
  // h is a copy, so setting the lpu leaves the caller's head as it was.
  h.lpu = target.lpu;
  ej_rfc_call(target.node, code, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    put(w);
  });
}

template <class Put>
void send_rmc(char *frame, int code, const EjHead &h, int dest_num, PE *dests, Put put) {
  // There is no single target: the nodes come from the destination PEs, so dests decides both
  // where rows go and which nodes get the call. The head's lpu is left unset here.
  ej_rmc_call(ej_pe_nodes(dest_num, dests), code, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    put(w);
  });
}

}  // namespace

void rfc_cre_hashgrp_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, int grp_key_num, int aggr_num,
                        const int32_t *aggr_ids, int src_num, int32_t bucket_num, int grp_mode) {
  // The argument block lives on this stack frame and the writer below captures it by reference, so
  // it must not be kept beyond the call.
  HashGrpArgs a{grp_key_num, aggr_num, aggr_ids, src_num, bucket_num, grp_mode};
  send_rfc(frame, target, RFC_CRE_HASHGRP_EJ,
           head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num, outs,
                   filter),
           [&](MsgBuff **w) { put_hashgrp(w, a); });
}

void rmc_cre_hashgrp_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, int grp_key_num, int aggr_num,
                        const int32_t *aggr_ids, int src_num, int32_t bucket_num, int grp_mode) {
  HashGrpArgs a{grp_key_num, aggr_num, aggr_ids, src_num, bucket_num, grp_mode};
  // dest_num and dests are given twice, once for the header and once to choose the nodes called.
  send_rmc(frame, RMC_CRE_HASHGRP_EJ,
           head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num, outs,
                   filter),
           dest_num, dests, [&](MsgBuff **w) { put_hashgrp(w, a); });
}

void rfc_cre_grping_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, int grp_key_num, int aggr_num,
                       const int32_t *key_types, const int32_t *aggr_ids, int core_num, const GroupingCore *cores,
                       int src_num, uint32_t bucket_num) {
  // The initialiser is positional and several neighbours are plain ints, so a changed member order
  // in GrpingArgs could still compile and send wrong fields.
  GrpingArgs a{grp_key_num, aggr_num, key_types, aggr_ids, core_num, cores, src_num, bucket_num};
  send_rfc(frame, target, RFC_CRE_GRPING_EJ,
           head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num, outs,
                   filter),
           [&](MsgBuff **w) { put_grping(w, a); });
}

void rmc_cre_grping_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, int grp_key_num, int aggr_num,
                       const int32_t *key_types, const int32_t *aggr_ids, int core_num, const GroupingCore *cores,
                       int src_num, uint32_t bucket_num) {
  // Same block and writer as the single-target form, which lets make_grping serve both receivers.
  GrpingArgs a{grp_key_num, aggr_num, key_types, aggr_ids, core_num, cores, src_num, bucket_num};
  send_rmc(frame, RMC_CRE_GRPING_EJ,
           head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num, outs,
                   filter),
           dest_num, dests, [&](MsgBuff **w) { put_grping(w, a); });
}

void rfc_cre_aggr_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                     uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                     Eval **outs, Eval *filter, const int32_t *aggr_ids, const uint8_t *aggr_distinct, int src_num,
                     int aggr_mode) {
  // out_num goes into the block and into the head; both must be the same number, as the receiver
  // checks the arrays against the head's.
  AggrArgs a{out_num, aggr_ids, aggr_distinct, src_num, aggr_mode};
  send_rfc(frame, target, RFC_CRE_AGGR_EJ,
           head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num, outs,
                   filter),
           [&](MsgBuff **w) { put_aggr(w, a); });
}

void rmc_cre_aggr_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                     uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                     Eval **outs, Eval *filter, const int32_t *aggr_ids, const uint8_t *aggr_distinct, int src_num,
                     int aggr_mode) {
  AggrArgs a{out_num, aggr_ids, aggr_distinct, src_num, aggr_mode};
  send_rmc(frame, RMC_CRE_AGGR_EJ,
           head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num, outs,
                   filter),
           dest_num, dests, [&](MsgBuff **w) { put_aggr(w, a); });
}

void _rfc_cre_hashgrp_ej(MsgRfc *req) {
  // ej_rfc_recv hands over the decoded head, and the lambda reads on from the kind's own fields.
  // The transaction head and the flag are left untouched.
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_hashgrp(r, h, lpu);
  });
}
void _rmc_cre_hashgrp_ej(MsgRmc *req) {
  // Shares make_hashgrp with the other form, so the fields after the header must be laid out alike
  // in both.
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_hashgrp(r, h, lpu);
  });
}
void _rfc_cre_grping_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_grping(r, h, lpu);
  });
}
void _rmc_cre_grping_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_grping(r, h, lpu);
  });
}
void _rfc_cre_aggr_ej(MsgRfc *req) {
  // The lpu is taken from the argument and not from h, as in the other receivers.
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_aggr(r, h, lpu);
  });
}
void _rmc_cre_aggr_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_aggr(r, h, lpu);
  });
}

void local_cre_hashgrp_ej(char *frame, EjHead h, int n, const PE *pes, int grp_key_num, int aggr_num,
                          const int32_t *aggr_ids, int src_num, int32_t bucket_num, int grp_mode, EjeList *stages) {
  HashGrpArgs a{grp_key_num, aggr_num, aggr_ids, src_num, bucket_num, grp_mode};
  for (int i = 0; i < n; ++i) {
    // Set before the branch because both ways need it: ej_make_local has no lpu argument, and its
    // make function reads got.lpu.
    h.lpu = pes[i].lpu;
    if (pes[i].node != (uint16_t)my_node_id) {
      // Listed before the call goes out, so a send that raises still leaves the stage on the list.
      // Stages on this node are not added here, since ej_make_local is given the list.
      stages->add(EjeNode{pes[i].node, h.step, pes[i].lpu});
      send_rfc(frame, pes[i], RFC_CRE_HASHGRP_EJ, h, [&](MsgBuff **w) { put_hashgrp(w, a); });
      continue;
    }
    // Even a local stage is written to a message and read back, so it passes the same checks and
    // owns copies of its arrays like a remote one. The lambdas capture nothing: the writer gets
    // the block through the void pointer, and the maker ignores it.
    ej_make_local(
        frame, h, [](char *, MsgBuff **w, void *arg) { put_hashgrp(w, *(HashGrpArgs *)arg); },
        [](MsgBuff *r, const EjHead &got, void *) { return make_hashgrp(r, got, got.lpu); }, &a, stages);
  }
}

// Takes one PE where the others take an array, as HashGrouping::run merges all partial groups on
// the first PE.
void local_cre_grping_ej(char *frame, EjHead h, PE pe, int grp_key_num, int aggr_num, const int32_t *key_types,
                         const int32_t *aggr_ids, int core_num, const GroupingCore *cores, int src_num,
                         uint32_t bucket_num, EjeList *stages) {
  GrpingArgs a{grp_key_num, aggr_num, key_types, aggr_ids, core_num, cores, src_num, bucket_num};
  h.lpu = pe.lpu;
  if (pe.node != (uint16_t)my_node_id) {
    // The node, step and lpu together identify the stage, so the entry is complete before any
    // reply.
    stages->add(EjeNode{pe.node, h.step, pe.lpu});
    send_rfc(frame, pe, RFC_CRE_GRPING_EJ, h, [&](MsgBuff **w) { put_grping(w, a); });
    return;
  }
  ej_make_local(
      frame, h, [](char *, MsgBuff **w, void *arg) { put_grping(w, *(GrpingArgs *)arg); },
      [](MsgBuff *r, const EjHead &got, void *) { return make_grping(r, got, got.lpu); }, &a, stages);
}

// For a two-phase aggregate over 3 PEs, Aggr::run calls this first with n = 3 and mode 2, then
// with n = 1, mode 3 and src_num 3, one sender per partial stage.
void local_cre_aggr_ej(char *frame, EjHead h, int n, const PE *pes, int out_num, const int32_t *aggr_ids,
                       const uint8_t *aggr_distinct, int src_num, int aggr_mode, EjeList *stages) {
  AggrArgs a{out_num, aggr_ids, aggr_distinct, src_num, aggr_mode};
  for (int i = 0; i < n; ++i) {
    h.lpu = pes[i].lpu;
    // Tested for each PE, so one call can build some stages here and send for others.
    if (pes[i].node != (uint16_t)my_node_id) {
      stages->add(EjeNode{pes[i].node, h.step, pes[i].lpu});
      send_rfc(frame, pes[i], RFC_CRE_AGGR_EJ, h, [&](MsgBuff **w) { put_aggr(w, a); });
      continue;
    }
    ej_make_local(
        frame, h, [](char *, MsgBuff **w, void *arg) { put_aggr(w, *(AggrArgs *)arg); },
        [](MsgBuff *r, const EjHead &got, void *) { return make_aggr(r, got, got.lpu); }, &a, stages);
  }
}

// Ties each call code to the receiver that reads its layout. A new kind needs an entry here for
// each form it is sent in.
void init_grp_calls() {
  set_rfc_fn(RFC_CRE_HASHGRP_EJ, _rfc_cre_hashgrp_ej);
  set_rfc_fn(RFC_CRE_GRPING_EJ, _rfc_cre_grping_ej);
  set_rfc_fn(RFC_CRE_AGGR_EJ, _rfc_cre_aggr_ej);
  set_rmc_fn(RMC_CRE_HASHGRP_EJ, _rmc_cre_hashgrp_ej);
  set_rmc_fn(RMC_CRE_GRPING_EJ, _rmc_cre_grping_ej);
  set_rmc_fn(RMC_CRE_AGGR_EJ, _rmc_cre_aggr_ej);
}
