// SetOper: UNION, INTERSECT and EXCEPT by hashing, UNION ALL by passing
// the inputs through (set_oper.h).
#include "exec/ops/set_oper.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/ops/grp_util.h"
#include "exec/vfile.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

// Combines two inputs through a hash table, or hands their rows straight on for UNION ALL. For the
// hashing forms begin does all the reading: add_input fills the table, then mark_right flags the
// entries that right rows equal. Once the table has gone over to partitions, spill_right files the
// right rows instead and load_parti marks them one partition at a time. next_row delivers the
// table, then the sorted rest, then loads the next partition. The head's cells may point at an
// input's cells, so own remembers this operator's.
SetOper::SetOper(MemCtx *, Scan *l, Scan *r, SetOpT k, bool a, uint16_t step, uint8_t side)
    : all(a), kind(k), left(l), right(r) {
  set_common(T_SetOper, nullptr, l ? l->target_num : 0, nullptr, step, side, sizeof(State));
}

void SetOper::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = state<State>(frame);
  hs_init(&s->hs, 2);
  s->hs.num_cols = num_cols;
  // The rows a partition's table cannot take meet as the table's do.
  s->rest.kinds = num_cols;
  s->own = head(frame)->cells;
  if (left) left->init(frame);
  if (right) right->init(frame);
}

// The multiset forms have one entry per left copy, so the flag alone gives the count: 3 left and 2
// right copies leave two marked entries for INTERSECT ALL and one unmarked for EXCEPT ALL.
bool SetOper::returns(const HashRow *e) const {
  switch (kind) {
    case SETOP_INTERSECT: return hrow_matched(e);
    case SETOP_EXCEPT: return !hrow_matched(e);
    default: return true;
  }
}

void SetOper::add_input(Scan *in, char *frame, State *s) {
  if (!in->begin(frame)) {
    in->stop(frame);
    return;
  }
  int n = target_num;
  bool unique = !multiset();
  grp_drain_child(in, frame, [&] {
    // Asked for again on each row, because an input can change the cells it delivers in, as
    // next_union_all does.
    ZMVar *cells = scan_cells(in, frame);
    hs_insert(&s->hs, hash_row_cells(cells, n, num_cols), cells, n, unique);
  });
}

void SetOper::mark_right(char *frame, State *s) {
  if (!right->begin(frame)) {
    right->stop(frame);
    return;
  }
  int n = target_num;
  // The multiset forms mark one unmarked copy per right row; the others
  // mark the one entry of the value.
  bool unmarked = multiset();
  grp_drain_child(right, frame, [&] {
    ZMVar *cells = scan_cells(right, frame);
    if (HashRow *e = hs_find(&s->hs, hash_row_cells(cells, n, num_cols), cells, n, unmarked)) hrow_mark(e);
  });
}

// The whole left side is not in memory at this point, so right rows cannot be matched yet. They
// are split by the same hash as the left rows, which brings equal rows together in one partition.
void SetOper::spill_right(char *frame, State *s) {
  if (!right->begin(frame)) {
    right->stop(frame);
    return;
  }
  int n = target_num;
  grp_drain_child(right, frame, [&] {
    ZMVar *cells = scan_cells(right, frame);
    hs_spill(&s->hs, 2, hash_row_cells(cells, n, num_cols), cells, n);
  });
}

namespace {

void setop_over(void *ctx, int32_t, const uint8_t *img, int len) {
  // Side 1 is counted as n1 in run_copies; load_parti adds right rows as side 2.
  imgs_add((ImgSort *)ctx, img, len, 1);
}

}  // namespace

void SetOper::load_parti(State *s, int k) {
  HashSpill &hs = s->hs;
  imgs_free(&s->rest);
  s->copies = 0;
  // A cnt1 of 4,000 gives 1,000; small partitions get at least 10.
  uint32_t c = hs.partis[k].cnt1 / 4;
  bool over = hs_load_parti_over(&hs, k, c > 10 ? c : 10, !multiset(), setop_over, &s->rest) > 0;
  if (kind != SETOP_UNION) {
    VFile *f = hs.partis[k].f2;
    vf_seek(f, 0, 0);
    GrpCell img;
    int32_t h;
    try {
      while (hs_read(f, &h, &img.v)) {
        const auto *p = (const uint8_t *)var_ptr(&img.v);
        int len = (int)var_len(&img.v);
        // The multiset forms mark one unmarked copy per right row; the
        // others the one entry of the image.
        if (HashRow *e = hs_find_image(&hs, h, p, len, multiset()))
          hrow_mark(e);
        else if (over)
          imgs_add(&s->rest, p, len, 2);
      }
    } catch (...) {
      vf_release_buff(f);
      throw;
    }
    vf_release_buff(f);
  }
  if (over) imgs_finish(&s->rest);
  hs_walk_start(&s->walk);
}

// A run of right rows alone has n1 0 and gives 0 for every kind. With n1 3 and n2 1, EXCEPT ALL
// gives 2, EXCEPT 0 and INTERSECT 1.
int64_t SetOper::run_copies(const ImgSort &r) const {
  switch (kind) {
    case SETOP_INTERSECT:
      if (multiset()) return r.n1 < r.n2 ? r.n1 : r.n2;
      return r.n1 > 0 && r.n2 > 0;
    case SETOP_EXCEPT:
      if (multiset()) return r.n1 > r.n2 ? r.n1 - r.n2 : 0;
      return r.n1 > 0 && r.n2 == 0;
    default: return r.n1 > 0;
  }
}

bool SetOper::begin(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  h->rows = 0;
  hs_walk_start(&s->walk);
  if (pass_through()) {
    if (left->begin(frame)) {
      s->cur_input = 1;
      return true;
    }
    left->stop(frame);
    // Set before the right input's begin, so stop reaches that input even when the begin returns
    // false.
    s->cur_input = 2;
    return right->begin(frame);
  }
  // The hashing forms drain their inputs inside begin, and 0 keeps pause and stop away from them.
  s->cur_input = 0;
  hs_release(&s->hs);
  imgs_free(&s->rest);
  s->copies = 0;
  uint32_t most = (uint32_t)max_hash_size.load(std::memory_order_relaxed);
  hs_start_table(&s->hs, kBuckets, most > kBuckets ? most : kBuckets);
  add_input(left, frame, s);
  if (kind == SETOP_UNION) add_input(right, frame, s);
  // An empty table settles every form, and INTERSECT and EXCEPT then never read the right input.
  if (!hs_parti_mode(&s->hs) && s->hs.num == 0) return false;
  if (hs_parti_mode(&s->hs)) {
    hs_release_buffs(&s->hs);
    if (kind != SETOP_UNION) spill_right(frame, s);
    hs_release_buffs(&s->hs);
    load_parti(s, 0);
    return true;
  }
  if (kind != SETOP_UNION) mark_right(frame, s);
  return true;
}

const uint8_t *SetOper::next_row(State *s) {
  HashSpill &hs = s->hs;
  for (;;) {
    HashRow *e = hs_walk_next(&hs, &s->walk);
    if (e) {
      if (returns(e)) return hrow_srow(e);
      continue;
    }
    if (s->copies > 0) {
      --s->copies;
      return s->rest.run;
    }
    if (imgs_next_run(&s->rest)) {
      // The count may be 0; the loop then moves on to the next run.
      s->copies = run_copies(s->rest);
      continue;
    }
    if (!hs_parti_mode(&hs) || hs.cur_parti + 1 >= hs.parti_num) return nullptr;
    load_parti(s, hs.cur_parti + 1);
  }
}

void SetOper::end_rows(char *frame, State *s) {
  // Must come before the release, which would otherwise work on the cells of an input.
  head(frame)->cells = s->own;
  release_cells(frame);
}

bool SetOper::next_union_all(char *frame, State *s) {
  ScanHead *h = head(frame);
  if (s->cur_input == 1) {
    if (left->next(frame)) {
      h->cells = scan_cells(left, frame);
      return true;
    }
    left->stop(frame);
    s->cur_input = 2;
    if (!right->begin(frame)) {
      right->stop(frame);
      s->cur_input = 0;
      end_rows(frame, s);
      return false;
    }
  }
  if (s->cur_input == 2 && right->next(frame)) {
    h->cells = scan_cells(right, frame);
    return true;
  }
  if (s->cur_input == 2) right->stop(frame);
  // Later calls then return false without reading, and stop does not stop the input a second time.
  s->cur_input = 0;
  end_rows(frame, s);
  return false;
}

bool SetOper::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  ++h->rows;
  check_cancel(frame);
  if (pass_through()) return next_union_all(frame, s);
  const uint8_t *row = next_row(s);
  end_rows(frame, s);
  if (!row) return false;
  for (int i = 0; i < target_num; ++i) grp_field_cell(row, i, &s->own[i]);
  return true;
}

void SetOper::pause(char *frame) {
  State *s = state<State>(frame);
  if (s->cur_input == 1) left->pause(frame);
  if (s->cur_input == 2) right->pause(frame);
  if (hs_parti_mode(&s->hs)) hs_release_buffs(&s->hs);
  imgs_release_buffs(&s->rest);
}

void SetOper::stop(char *frame) {
  State *s = state<State>(frame);
  if (s->cur_input == 1) left->stop(frame);
  if (s->cur_input == 2) right->stop(frame);
  s->cur_input = 0;
  hs_release(&s->hs);
  imgs_free(&s->rest);
  s->copies = 0;
  hs_walk_start(&s->walk);
}

void SetOper::clean(char *frame) {
  if (left) left->clean(frame);
  if (right) right->clean(frame);
  State *s = state<State>(frame);
  // A UNION ALL left midway still has an input's cells in the head; free_cells must get this
  // operator's own.
  head(frame)->cells = s->own;
  free_cells(frame);
  s->own = nullptr;
}
