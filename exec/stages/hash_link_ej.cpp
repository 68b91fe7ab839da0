// The hash link stage (hash_link_ej.h).
#include "exec/stages/hash_link_ej.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/link_int.h"
#include "exec/vfile.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"

namespace {

// A column of a received row; one the row does not have reads as NULL.
bool field_of(const uint8_t *row, int i, const uint8_t **d, int *n) {
  // On false, d and n stay unset when the column is missing, so callers test the result before
  // they read either.
  if (i < 0 || i >= srow_col_num(row)) return false;
  return srow_field(row, i, d, n);
}

inline int row_len(const uint8_t *row) { return ej_srow_len(row, 0x7FFFFFFF); }
// Both marks live in the first byte of a row image; keep_aside and emit clear them with this one
// mask.
inline constexpr uint8_t MARK_BITS = LINK_MARK_DECIDED | LINK_MARK_SEEN;

}  // namespace

HashLinkEj::HashLinkEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                       uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe,
                       int key_num, Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t link_kind_,
                       int32_t rop_, int32_t n_link_, Eval **links_, int32_t *cols_, CmpFunc *cmps_,
                       int32_t n_key_, Eval **hkeys_, Eval *, Eval *pair_, int32_t arg11_, int32_t arg12_,
                       int32_t main_num, int32_t sub_num, int32_t dir_)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_HASHLINK),
      link_kind(link_kind_),
      rop(rop_),
      dir(dir_),
      n_link(n_link_),
      links(links_),
      cmps(cmps_),
      cols(cols_),
      n_key(n_key_),
      hkeys(hkeys_),
      pair(pair_),
      arg11(arg11_),
      arg12(arg12_) {
  int32_t n[2] = {main_num, sub_num};
  // Input 2 exists only when sub rows have senders; without it prepare stops after the build, and
  // the main rows are judged over an empty sub-query.
  make_inputs(sub_num ? 2 : 1, n);
  ert_init(tab, dest_num);
}

// In this form the link expressions double as the hash keys, so a row with a NULL among them has
// no chain where its counterparts could be found. The prepare steps and execute ask this before
// they set such rows aside.
bool HashLinkEj::not_in_form() const {
  return link_kind == SLK_ALL && rop == ROP_NE && !hkeys && n_key > 0 && n_key == n_link;
}

// Compares the two sides as rows, column by column from the left, and returns true only for a TRUE
// result; false covers both FALSE and unknown. The left values are computed from the main row, the
// right ones are columns cols[i] of the sub row.
bool HashLinkEj::link_test(char *frame) {
  if (rop < ROP_EQ || rop > ROP_NE) return false;
  ExecThd *ex = exec_thd();
  for (int32_t i = 0; i < n_link; ++i) {
    compute_expr(links[i], &lcell, frame);
    ZMVar *lv = var_deref(&lcell);
    const uint8_t *d = nullptr;
    int dl = 0;
    bool snull = !field_of(ex->in_row2, cols[i], &d, &dl);
    if (var_is_null(lv) || snull) {
      // For "<>" a NULL pair decides nothing, since a later pair may still differ: (1, NULL) <>
      // (2, 3) is true, (1, NULL) <> (1, 3) is not.
      if (rop == ROP_NE) continue;
      return false;
    }
    int c = sublk_cmp(cmps ? cmps[i] : nullptr, var_ptr(lv), (int)var_len(lv), d, dl);
    if (rop == ROP_NE) {
      if (c != 0) return true;
      continue;
    }
    if (c == 0) continue;
    if (rop == ROP_EQ) return false;
    // The first unequal pair settles an ordering. For (2, 5) > (2, 3) the first pair ties and is
    // skipped, the second gives c > 0, and the result is true; with "<" it is false.
    return (c > 0) == (rop == ROP_GT || rop == ROP_GE);
  }
  // Reached when no pair decided: equal rows satisfy =, >= and <=, while "<>" ends here as not
  // TRUE, also when its undecided pairs held NULLs.
  return rop == ROP_EQ || rop == ROP_GE || rop == ROP_LE;
}

bool HashLinkEj::main_key_null(char *frame, const uint8_t *row) {
  EjInRows s;
  s.ex->in_row1 = row;
  Eval **k = hkeys ? hkeys : links;
  for (int32_t i = 0; i < n_key; ++i) {
    compute_expr(k[i], &lcell, frame);
    if (var_is_null(var_deref(&lcell))) return true;
  }
  return false;
}

// The hash-key columns come first in a sub row, so columns 0 to n_key - 1 are tested; a column the
// row lacks counts as NULL.
bool HashLinkEj::sub_key_null(const uint8_t *row) const {
  const uint8_t *d;
  int n;
  for (int32_t i = 0; i < n_key; ++i)
    if (!field_of(row, i, &d, &n)) return true;
  return false;
}

// Copies the row into memory of its own, made on first use and held until clear(). The mark bits
// are cleared because test_aside_main uses one of them to record a failed comparison.
void HashLinkEj::keep_aside(std::vector<uint8_t *> &to, const uint8_t *row) {
  if (!aside.mem) aside.mem = create_link_mem(curr_mem(), false);
  int len = row_len(row);
  auto *copy = (uint8_t *)mc_alloc(aside.mem, (uint32_t)len);
  memcpy(copy, row, (size_t)len);
  copy[0] &= (uint8_t)~MARK_BITS;
  to.push_back(copy);
}

// Equal tags may come from different keys, so lengths and bytes are compared as well. The main row
// is read through slot 1, which the caller must have set; a NULL on either side never matches.
bool HashLinkEj::keys_match(char *frame, const uint8_t *, const uint8_t *sub) {
  Eval **k = hkeys ? hkeys : links;
  for (int32_t i = 0; i < n_key; ++i) {
    compute_expr(k[i], &lcell, frame);
    ZMVar *v = var_deref(&lcell);
    const uint8_t *d;
    int dl;
    if (var_is_null(v) || !field_of(sub, i, &d, &dl)) return false;
    if ((int)var_len(v) != dl || memcmp(var_ptr(v), d, (size_t)dl) != 0) return false;
  }
  return true;
}

// Slot 1 holds the main row and slot 2 the sub row.
bool HashLinkEj::in_k(char *frame, const uint8_t *main, const uint8_t *sub) {
  if (!keys_match(frame, main, sub)) return false;
  return !pair || ej_cond_true(pair, frame);
}

// Sends one main row if the filter accepts it; a rejected row is neither sent nor counted. Pass
// writable as true only for the stage's own copies, whose marks must not travel on; a streamed row
// is left untouched.
void HashLinkEj::emit(char *frame, uint8_t *row, bool writable) {
  EjInRows s;
  s.ex->in_row1 = row;
  if (filter && !ej_cond_true(filter, frame)) return;
  if (writable) row[0] &= (uint8_t)~MARK_BITS;
  // With the row in both slots, nothing evaluated during the send can still see the last sub row.
  s.ex->in_row2 = row;
  eject_srow(frame, row, row_len(row));
  ++sent;
}

// Every null-key sub row (NOT IN form) must compare TRUE with the main row
// in slot 1.
bool HashLinkEj::passes_aside_sub(char *frame, const uint8_t *main) {
  EjInRows s;
  s.ex->in_row1 = main;
  // An empty list passes. A sub row (1, NULL) lets the main row (2, 5) through because 2 differs
  // from 1, but a sub row of NULLs alone stops every main row.
  for (uint8_t *sub : aside.sub) {
    s.ex->in_row2 = sub;
    if (!link_test(frame)) return false;
  }
  return true;
}

void HashLinkEj::test_aside_main(char *frame, const uint8_t *sub) {
  EjInRows s;
  s.ex->in_row2 = sub;
  for (uint8_t *m : aside.main) {
    // Here the mark means failed: one comparison that is not TRUE rules the row out for good, so
    // it is not tested again.
    if (m[0] & LINK_MARK_DECIDED) continue;
    s.ex->in_row1 = m;
    if (!link_test(frame)) m[0] |= LINK_MARK_DECIDED;
  }
}

void HashLinkEj::aside_main_vs_table(char *frame) {
  // In stream mode the table holds the sub rows. It is replaced for each partition, so execute
  // calls this once per loaded table.
  for (uint32_t b = 0; b < tab.bucket_num; ++b)
    for (HashRow *e = tab.buckets[b]; e; e = hrow_next(e)) test_aside_main(frame, hrow_srow(e));
}

void HashLinkEj::send_aside_main(char *frame) {
  for (uint8_t *m : aside.main)
    if (!(m[0] & LINK_MARK_DECIDED) && passes_aside_sub(frame, m)) emit(frame, m, true);
}

void HashLinkEj::stream_row(char *frame, const uint8_t *main, uint32_t h) {
  EjInRows s;
  s.ex->in_row1 = main;
  // The preset answer is the one for no candidates: NOT EXISTS, ALL and UNIQUE hold, the other
  // kinds do not. The loop then changes it as candidates turn up.
  bool emit_it = link_kind == SLK_NOT_EXISTS || link_kind == SLK_ALL || link_kind == SLK_UNIQUE;
  int count = 0;
  bool stop = false;
  for (HashRow *e = ert_chain(tab, h); e && !stop; e = hrow_next(e)) {
    // A bucket's chain can hold several tags, and the cheap tag test comes before any expression
    // is evaluated.
    if (ert_tag(e) != h) continue;
    const uint8_t *sub = hrow_srow(e);
    s.ex->in_row2 = sub;
    if (!in_k(frame, main, sub)) continue;
    switch (link_kind) {
      case SLK_EXISTS: emit_it = stop = true; break;
      case SLK_ONE_EXISTS:
        if (count) link_second_row();
        emit_it = true;
        count = 1;
        break;
      case SLK_NOT_EXISTS: emit_it = false, stop = true; break;
      case SLK_ALL:
        if (!link_test(frame)) emit_it = false, stop = true;
        break;
      case SLK_ANY:
        if (link_test(frame)) emit_it = stop = true;
        break;
      case SLK_ONE_CMP:
        // Only candidates that pass the comparison count, so two candidates of which one passes
        // raise nothing.
        if (!link_test(frame)) break;
        if (count) link_second_row();
        emit_it = true;
        count = 1;
        break;
      case SLK_ROW:
        // Each candidate counts here, passing or not, so a second one raises even if the first
        // failed the comparison.
        if (count) link_second_row();
        emit_it = link_test(frame);
        count = 1;
        break;
      case SLK_UNIQUE:
        if (count) emit_it = false, stop = true;
        count = 1;
        break;
      default: break;
    }
  }
  // Rows set aside are in no chain, so they are tested separately, and only for a main row that
  // would otherwise be sent.
  if (emit_it && (aside.sub.empty() || passes_aside_sub(frame, main))) emit(frame, (uint8_t *)main, false);
}

void HashLinkEj::mark_row(char *frame, const uint8_t *sub, uint32_t h) {
  EjInRows s;
  s.ex->in_row2 = sub;
  for (HashRow *e = ert_chain(tab, h); e; e = hrow_next(e)) {
    if (ert_tag(e) != h) continue;
    uint8_t *main = hrow_srow(e);
    s.ex->in_row1 = main;
    if (!in_k(frame, main, sub)) continue;
    link_mark_row(link_kind, main[0], [&] { return link_test(frame) ? SLK_TRUE : SLK_FALSE; });
  }
  // A main row set aside has no chain, so each sub row must also be tested against those rows
  // directly.
  if (!aside.main.empty()) test_aside_main(frame, sub);
}

void HashLinkEj::final_pass(char *frame) {
  for (uint32_t b = 0; b < tab.bucket_num; ++b)
    for (HashRow *e = tab.buckets[b]; e; e = hrow_next(e)) {
      uint8_t *main = hrow_srow(e);
      // These kinds have no answer by marks, and their rows are not sent.
      if (link_kind == SLK_SCALAR || link_kind > SLK_UNIQUE) continue;
      if (!link_marked_passes(link_kind, main[0])) continue;
      if (!aside.sub.empty() && !passes_aside_sub(frame, main)) continue;
      emit(frame, main, true);
    }
}

void HashLinkEj::prepare(char *frame) {
  const int build = dir ? 1 : 2;
  const bool nin = not_in_form();
  uint32_t h = 0;
  if (build <= in_num)
    while (const uint8_t *row = get_srow(build, h)) {
      // Only the NOT IN form sets NULL keys aside; in other forms such a row enters the table,
      // where keys_match refuses it.
      if (nin && (dir ? main_key_null(frame, row) : sub_key_null(row))) {
        keep_aside(dir ? aside.main : aside.sub, row);
        continue;
      }
      ert_take(tab, h, row, row_len(row));
    }
  // The build side has spilled, so the other side must go to partition files by the same hash
  // before any row can be judged.
  if (tab.parti_num > 0) {
    ert_release_buffs(tab);
    prepare_outer_data(frame);
    ert_release_buffs(tab);
    return;
  }
  int64_t n = tab.num;
  int64_t most = max_hash_size.load(std::memory_order_relaxed);
  if (most < 1) most = 1;
  // Up to 9,999 rows get ten spare buckets, so 100 rows take 110. Above that max_hash_size is the
  // cap: 50,000 rows under a limit of 20,000 take 20,000.
  ert_build(tab, (uint32_t)(n <= 9999 ? n + 10 : (n + 10 < most ? n + 10 : most)));
  if (!dir || in_num < 2) return;
  while (const uint8_t *sub = get_srow(2, h)) {
    if (nin && sub_key_null(sub)) {
      keep_aside(aside.sub, sub);
      continue;
    }
    mark_row(frame, sub, h);
  }
}

void HashLinkEj::prepare_outer_data(char *frame) {
  const int side = dir ? 2 : 1;
  if (side > in_num) return;
  const bool nin = not_in_form();
  uint32_t h = 0;
  while (const uint8_t *row = get_srow(side, h)) {
    if (nin && (dir ? sub_key_null(row) : main_key_null(frame, row))) {
      keep_aside(dir ? aside.sub : aside.main, row);
      continue;
    }
    EjRowParti &pt = ert_parti(tab, h);
    // A record is 4 bytes of hash, 2 bytes of length, then the image, so a 100-byte row takes 106
    // bytes. Keep this order in step with ert_read.
    vf_write(pt.out, &h, 4);
    uint16_t len = (uint16_t)row_len(row);
    vf_write(pt.out, &len, 2);
    vf_write(pt.out, row, len);
    ++pt.n_out;
  }
}

// Leaves the row in back and its hash in cur_hash until the next call; at the end of the file the
// read buffer is given up.
bool HashLinkEj::read_outer_row() {
  VFile *f = tab.partis[tab.cur_parti].out;
  if (ert_read(f, cur_hash, &back)) return true;
  vf_release_buff(f);
  return false;
}

void HashLinkEj::parti_begin(char *frame, int p) {
  ert_free_rows(tab);
  tab.cur_parti = p;
  EjRowParti &pt = tab.partis[p];
  // Buckets number half the rows but at least 10: 19 rows give 10, 1,000 rows give 500.
  ert_alloc_buckets(tab, pt.n_in < 20 ? 10 : pt.n_in / 2);
  vf_seek(pt.in, 0, 0);
  uint32_t h = 0;
  ZMVar rec{};
  try {
    while (ert_read(pt.in, h, &rec)) {
      HashRow *e = ert_new_sga(tab, h, (const uint8_t *)var_ptr(&rec), (int)var_len(&rec));
      HashRow *&head = ert_chain(tab, h);
      hrow_set_next(e, head);
      head = e;
    }
  } catch (...) {
    var_release(&rec);
    throw;
  }
  var_release(&rec);
  vf_release_buff(pt.in);
  vf_seek(pt.out, 0, 0);
  // When marking, the partition's sub rows are all applied here, so final_pass can follow at once;
  // when streaming, execute reads the main rows itself.
  if (!dir) return;
  while (read_outer_row()) mark_row(frame, (const uint8_t *)var_ptr(&back), cur_hash);
}

void HashLinkEj::execute(char *frame) {
  prepare(frame);
  if (tab.parti_num == 0) {
    if (!dir) {
      uint32_t h = 0;
      const bool nin = not_in_form();
      while (const uint8_t *main = get_srow(1, h)) {
        if (nin && main_key_null(frame, main)) {
          keep_aside(aside.main, main);
          continue;
        }
        stream_row(frame, main, h);
      }
      aside_main_vs_table(frame);
    } else {
      final_pass(frame);
    }
  } else {
    for (int p = 0; p < tab.parti_num; ++p) {
      parti_begin(frame, p);
      if (!dir) {
        while (read_outer_row()) stream_row(frame, (const uint8_t *)var_ptr(&back), cur_hash);
        aside_main_vs_table(frame);
      } else {
        final_pass(frame);
      }
    }
  }
  // This must come after the last partition, since a sub row of any partition can rule out a main
  // row that was set aside.
  send_aside_main(frame);
  end_eject();
  debug_sent("execute", sent);
}

void HashLinkEj::clear(char *frame) {
  DataEj::clear(frame);
  ert_release(tab);
  var_release(&back);
  var_release(&lcell);
  if (aside.mem) {
    aside.mem->clear(aside.mem);
    mc_free(mc_owner(aside.mem), aside.mem);
    aside.mem = nullptr;
  }
  // The lists point into the memory just freed, so they are emptied with it.
  aside.main.clear();
  aside.sub.clear();
}
