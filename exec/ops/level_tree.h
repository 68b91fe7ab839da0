// `LevelTree` (846): a hierarchical query (CONNECT BY). begin reads the
// whole child, makes one hierarchy row per child row, finds the roots
// (START WITH, or every row without one), links children to parents level
// by level through a hash table on the row-side keys, and lays the rows
// out depth-first; next hands them out, applying the filter (the block's
// WHERE and KEEP conditions) only then, so a row the filter rejects still
// brings its descendants.
//
// Hierarchy row (an SRow image):
//   col  type     content
//   0    8 bytes  address of the parent's row; a root: 8 zero bytes, NULL
//   1    INTEGER  LEVEL (1 for a root; 0 while START WITH is evaluated)
//   2    INTEGER  CONNECT_BY_ISCYCLE: 1 once NOCYCLE dropped a child
//   3    INTEGER  CONNECT_BY_ISLEAF: 0 once a child is attached
//   4    INTEGER  always 0
//   5    BIGINT   sequence number of the child row, from 1 (cycle check)
//   6..  the column expressions over the child's row
// Expressions read it through the thread's row context
// (exec/exec_thd.h): in_row2 is the current hierarchy row, in_row1 its
// parent (the PRIOR row, null at a root); both are restored when a call
// here returns.
//
// Search: the row-side keys of every row are hashed once (key-hash rule of
// exec/hash_row.h; NUMERIC by value, text without trailing blanks) into
// max(10, min(rows, 100,000)) buckets; for each parent of level L - 1 the
// prior-side keys pick one bucket, and the connect condition decides
// among the rows of equal hash, with their LEVEL set to L. A row that is
// its parent's ancestor (equal sequence number) closes a cycle: 1152, or
// with NOCYCLE the parent is marked and the row dropped. A child of a row
// of level 63 raises 1153. ORDER SIBLINGS BY sorts the roots and each
// parent's children (ties in arrival order); otherwise both keep the
// child's output order.
//
// Frame state after the common head: the result rows in output order,
// their memory, the current position. Lifecycle: init -> begin (drains and
// stops the child; a begin that finds rows from an earlier begin drops
// them first) -> next ... -> stop (frees the rows; safe after a failed
// begin) -> clean. Errors: 1152, 1153, 230 (a row over 59,999 bytes), the
// child's and the expressions', 1 (level 4) when killed.
#pragma once

#include <cstdint>

#include "exec/scan.h"

struct CmpItem;
struct LinkMem;

class LevelTree : public Scan {
 public:
  static constexpr int32_t FIRST_COL = 6;   // column expression 0
  static constexpr int32_t MAX_LEVEL = 63;

  CmpItem *sibling_order = nullptr;  // null without ORDER SIBLINGS BY
  Scan *child = nullptr;
  int32_t col_num = 0;
  int32_t key_num = 0;
  Eval **cols = nullptr;             // over the child's row
  Eval *start_cond = nullptr;        // START WITH; null: every row is a root
  Eval **prior_keys = nullptr;       // over the parent (PRIOR row)
  Eval **row_keys = nullptr;         // over a candidate row
  Eval *connect_cond = nullptr;      // the whole CONNECT BY condition
  uint8_t no_cycle = 0;

  LevelTree(Scan *child, Eval **cols, int32_t col_num, Eval **prior_keys, Eval **row_keys,
            int32_t key_num, Eval *connect, Eval *start, Eval *filter, Eval **tgts, int32_t tgt_num,
            bool nocycle, uint16_t step, uint8_t side);
  LevelTree(Scan *child, Eval **cols, int32_t col_num, Eval **prior_keys, Eval **row_keys,
            int32_t key_num, Eval *connect, Eval *start, Eval *filter, CmpItem *siblings,
            Eval **tgts, int32_t tgt_num, bool nocycle, uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // One hierarchical stage on the first PE of `dests` (this node's first
  // when none), fed by the child's stages with distribution kind 6; not
  // with ORDER SIBLINGS BY, which the stage does not do.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  // The parent of a hierarchy row (null at a root).
  static const uint8_t *parent_of(const uint8_t *row);

 private:
  struct State {
    uint8_t **rows;   // output order
    int64_t row_num;
    int64_t cur;      // index of the row handed out last; -1 before the first
    LinkMem *mem;     // the rows and the array
  };
  struct Build;
  void read_child(char *frame, Build &b);
  void search_level(char *frame, Build &b, int32_t level);
  void sort_siblings(uint8_t **first, uint8_t **last) const;
  void free_rows(State *s);
};
