// IdxLinkEj (865): the sub-query links of HashLinkEj where one side is
// read through a B-tree index of this node by a shipped local plan (a
// BtIdxScan, or an operator over one); only the other side streams in.
// The prefix's `filter` decides each candidate pair, as the hash link's
// pair condition does.
//
//   dir 1 (marking)  main rows stream in on input 1 in batches of 10,000;
//                    each batch's index keys go to the scan at once, its
//                    sub rows mark the batch, the batch is sent by marks.
//                    Every kind is answered: a main row is in one batch
//                    and meets all its candidates there.
//   dir 0 (stream)   sub rows stream in on input 2 and are all held; their
//                    distinct index keys go to the scan 10,000 at a time,
//                    so each main row is fetched, and judged, once. Only
//                    for kinds a candidate answers (EXISTS, single-row,
//                    ANY): a main row no key fetches is never judged.
// The local plan's rows hash as their senders' do: tag_hash chained over
// the key values (NULL as no bytes). Errors: 1040 a streamed row the work
// memory refuses; 960; 245 a direction or form the stage cannot answer.
#pragma once

#include "exec/scan/rowpos.h"
#include "exec/stages/hash_link_ej.h"

class BtIdxScan;
class Scan;
struct IKey;
struct Key;

inline constexpr uint32_t EJ_IDXLINK = 865;
inline constexpr int32_t EJ_IDX_LINK_BATCH = 10000;

struct IdxLinkEj : HashLinkEj {
  IdxLinkEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, int32_t link_kind, int32_t rop, int32_t n_link, Eval **links, int32_t *cols,
            CmpFunc *cmps, int32_t n_key, Eval **hkeys, Eval *unused9, int32_t arg10, int32_t src_num,
            int32_t dir, Scan *plan, int32_t n_ikey, Eval **ikeys);
  void execute(char *frame) override;
  void clear(char *frame) override;

  int32_t arg10;
  int32_t n_ikey;
  Eval **ikeys;
  Scan *plan;
  BtIdxScan *iscan;
  ZMVar plan_row{};   // the local plan's current row as an image

 private:
  IKey *probe = nullptr;
  bool inited = false;

  bool take_row(char *frame, int input, XVec1K<Key *> &keys);
  void add_key(char *frame, XVec1K<Key *> &keys);
  void free_keys(XVec1K<Key *> &keys);
  bool start_scan(char *frame, XVec1K<Key *> &keys);
  const uint8_t *next_plan_row(char *frame, uint32_t &h);
  void marking(char *frame);
  void streaming(char *frame);
};
