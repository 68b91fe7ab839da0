// HashLinkEj (864): a sub-query link of a WHERE clause as a hash semi- or
// anti-join of two streams routed by the hash of the correlation keys.
// Input 1 carries the main rows, input 2 the sub rows (hash-key columns
// first); a main row for which the link holds is sent unchanged.
//
//   dir 0 (stream)   sub rows hashed; each main row walks its chain
//   dir 1 (marking)  main rows hashed; each sub row marks the main rows it
//                    matches (bit 0; bit 2 a second time); the table is
//                    then sent by marks
// K, a main row's candidates: sub rows of its tag whose first n_key
// columns equal (non-NULL, same bytes) the hash keys (or link
// expressions) on the main row and for which the pair condition holds.
// Both modes answer as SQL does: UNIQUE holds over no candidate, and a
// single-row link (kinds 1, 6; kind 5 among passing candidates) raises 960
// on a second candidate.
//
// NOT IN by its own values (kind 3, "<>", the link expressions as hash
// keys) holds only when every sub row compares TRUE, so rows with a NULL
// key are kept aside and tested against all rows of the other side: a
// sub row of NULL keys keeps every main row out, a main row with a NULL
// key goes only over an empty (or all-TRUE) sub-query. The stage sees the
// rows its hash share sends it.
//
// The build side spills (ej_row_tab.h) past the work memory, the other
// side following it into the partition files; errors 960, 64.
#pragma once

#include <vector>

#include "exec/stages/data_ej.h"
#include "exec/stages/ej_row_tab.h"
#include "types/ttype.h"

inline constexpr uint32_t EJ_HASHLINK = 864;

struct HashLinkEj : DataEj {
  HashLinkEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
             Eval **outs, Eval *filter, int32_t link_kind, int32_t rop, int32_t n_link, Eval **links,
             int32_t *cols, CmpFunc *cmps, int32_t n_key, Eval **hkeys, Eval *unused9, Eval *pair,
             int32_t arg11, int32_t arg12, int32_t main_num, int32_t sub_num, int32_t dir);
  void execute(char *frame) override;
  void clear(char *frame) override;

  int32_t link_kind;
  int32_t rop;
  int32_t dir;
  int32_t n_link;
  Eval **links;
  CmpFunc *cmps;
  int32_t *cols;
  int32_t n_key;
  Eval **hkeys;
  Eval *pair;
  int32_t arg11, arg12;
  int32_t sent = 0;

  EjRowTab tab{};
  ZMVar back{};     // a row read back from a partition file
  ZMVar lcell{};    // link and key values
  uint32_t cur_hash = 0;

  // Whether the test holds for the main row in slot 1 against the sub row
  // in slot 2.
  bool link_test(char *frame);

 protected:
  // Rows with a NULL key of the NOT IN form; bit 0 of a main row's image:
  // some sub row failed it.
  struct Aside {
    LinkMem *mem = nullptr;
    std::vector<uint8_t *> main, sub;
  };
  Aside aside;

  bool not_in_form() const;
  bool main_key_null(char *frame, const uint8_t *row);
  bool sub_key_null(const uint8_t *row) const;
  void keep_aside(std::vector<uint8_t *> &to, const uint8_t *row);
  bool keys_match(char *frame, const uint8_t *main, const uint8_t *sub);
  bool in_k(char *frame, const uint8_t *main, const uint8_t *sub);
  void prepare(char *frame);
  void prepare_outer_data(char *frame);
  void parti_begin(char *frame, int p);
  bool read_outer_row();
  void stream_row(char *frame, const uint8_t *main, uint32_t h);
  void mark_row(char *frame, const uint8_t *sub, uint32_t h);
  void final_pass(char *frame);
  bool passes_aside_sub(char *frame, const uint8_t *main);
  void test_aside_main(char *frame, const uint8_t *sub);
  void aside_main_vs_table(char *frame);
  void send_aside_main(char *frame);
  void emit(char *frame, uint8_t *row, bool writable);
};
