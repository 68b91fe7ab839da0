// The set-operation stage (set_oper_ej.h).
#include "exec/stages/set_oper_ej.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/vfile.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"

namespace {

// Both input slots point at the row being sent, and come back after.
struct BothRows {
  // These initialisers run before the constructor's body, so the old slots are saved before the
  // body overwrites them.
  ExecThd *ex = exec_thd();
  const uint8_t *r1 = ex->in_row1, *r2 = ex->in_row2;
  explicit BothRows(const uint8_t *row) { ex->in_row1 = ex->in_row2 = row; }
  ~BothRows() {
    ex->in_row1 = r1;
    ex->in_row2 = r2;
  }
};

}  // namespace

SetOperEj::SetOperEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                     uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t op_, bool all_, int32_t left_num,
                     int32_t right_num)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_SETOPER),
      op(op_),
      all(all_) {
  int32_t n[2] = {left_num, right_num};
  make_inputs(right_num ? 2 : 1, n);
  ert_init(tab, dest_num);
}

HashRow *SetOperEj::find(const uint8_t *row, int len, uint32_t h) {
  for (HashRow *e = ert_chain(tab, h); e; e = hrow_next(e)) {
    // Rows with different tags can share a chain, and the tag is the cheap test before the bytes
    // are compared.
    if (ert_tag(e) != h) continue;
    const uint8_t *img = hrow_srow(e);
    // A marked entry's first byte differs, so it is passed over.
    if (srow_len(img) == len && memcmp(img, row, (size_t)len) == 0) return e;
  }
  return nullptr;
}

void SetOperEj::add_hash_row(const uint8_t *row, uint32_t h) {
  int len = ej_srow_len(row, 0x7FFFFFFF);
  // Once partitions exist, rows are only written out, duplicates included; load_parti drops the
  // duplicates later.
  if (tab.parti_num > 0) {
    EjRowParti &pt = ert_parti(tab, h);
    ert_write(pt.in, h, row, len);
    ++pt.n_in;
    return;
  }
  if (find(row, len, h)) return;
  HashRow *e = ert_new(tab, h, row, len);
  // There was no room in memory: partitioning starts and the same row is offered again, this time
  // taking the branch above.
  if (!e) {
    ert_start_parti(tab);
    return add_hash_row(row, h);
  }
  HashRow *&head = ert_chain(tab, h);
  hrow_set_next(e, head);
  head = e;
}

// Equal rows carry equal tags and so land in the same partition number on both sides. Each
// partition's right rows can therefore be matched against its own left rows alone.
void SetOperEj::prepare_right_data() {
  uint32_t h = 0;
  while (const uint8_t *row = get_srow(2, h)) {
    EjRowParti &pt = ert_parti(tab, h);
    ert_write(pt.out, h, row, ej_srow_len(row, 0x7FFFFFFF));
    ++pt.n_out;
  }
}

void SetOperEj::load_parti(int p) {
  ert_free_rows(tab);
  tab.cur_parti = p;
  EjRowParti &pt = tab.partis[p];
  // A quarter of the written rows, at least 10: 1,000 rows give 250 buckets, while 30 rows give 7,
  // raised to 10.
  uint32_t n = pt.n_in / 2 / 2;
  ert_alloc_buckets(tab, n < 10 ? 10 : n);
  vf_seek(pt.in, 0, 0);
  uint32_t h = 0;
  ZMVar rec{};
  try {
    while (ert_read(pt.in, h, &rec)) {
      const auto *img = (const uint8_t *)var_ptr(&rec);
      int len = (int)var_len(&rec);
      if (find(img, len, h)) continue;
      HashRow *e = ert_new_sga(tab, h, img, len);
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
  // For UNION the right rows were written to the in side together with the left ones, so there is
  // nothing to mark.
  if (op == SETOP_UNION) return;
  // Marking waits until all the left rows are loaded. find passes over marked entries, so a left
  // duplicate arriving after a mark would be stored a second time. A repeated right row finds
  // nothing and changes nothing.
  vf_seek(pt.out, 0, 0);
  while (ert_read(pt.out, h, &back)) {
    const auto *img = (const uint8_t *)var_ptr(&back);
    if (HashRow *e = find(img, (int)var_len(&back), h)) hrow_mark(e);
  }
  vf_release_buff(pt.out);
}

void SetOperEj::emit(char *frame, uint8_t *row) {
  // Bit 0 of the first byte carries the mark. It is cleared before routing, so a matched row
  // leaves with the same bytes it came in with.
  row[0] &= (uint8_t)~1u;
  BothRows slots(row);
  eject_srow(frame, row, srow_len(row));
  ++sent;
}

void SetOperEj::emit_table(char *frame) {
  // Bucket by bucket, each chain in order; the heads cleared as they go.
  for (uint32_t b = 0; b < tab.bucket_num; ++b) {
    HashRow *e = tab.buckets[b];
    tab.buckets[b] = nullptr;
    for (; e; e = hrow_next(e)) {
      // With left rows 1, 2, 3 and right rows 2, 4, only 2 is marked: INTERSECT sends 2, EXCEPT
      // sends 1 and 3. UNION stored all four and sends them whatever the mark says.
      bool take = op == SETOP_UNION || (op == SETOP_INTERSECT) == hrow_matched(e);
      if (take) emit(frame, hrow_srow(e));
    }
  }
}

void SetOperEj::execute(char *frame) {
  if (op == SETOP_UNION && all) {
    // The rows come tagged (whole-row routing); the tag is not needed.
    uint32_t h = 0;
    for (int in_no = 1; in_no <= in_num; ++in_no)
      while (const uint8_t *row = get_srow(in_no, h)) {
        BothRows slots(row);
        eject_srow(frame, row, ej_srow_len(row, 0x7FFFFFFF));
        ++sent;
      }
  } else {
    ert_alloc_buckets(tab, kBuckets);
    uint32_t h = 0;
    while (const uint8_t *row = get_srow(1, h)) add_hash_row(row, h);
    if (op == SETOP_UNION && in_num > 1)
      while (const uint8_t *row = get_srow(2, h)) add_hash_row(row, h);
    if (tab.parti_num == 0 && tab.num == 0) {
      // Only input 1 has been read at this point. For UNION both inputs are already drained, so
      // there is nothing to cut short.
      if (op != SETOP_UNION) early_end.store(1, std::memory_order_relaxed);
    } else if (tab.parti_num > 0) {
      ert_release_buffs(tab);
      if (op != SETOP_UNION && in_num > 1) prepare_right_data();
      ert_release_buffs(tab);
      // Rows of one partition must be sent before the next is loaded, because load_parti begins by
      // freeing the rows in the table.
      for (int p = 0; p < tab.parti_num; ++p) {
        load_parti(p);
        emit_table(frame);
      }
    } else {
      // Right rows are only looked up here, not stored. With a single input nothing gets marked,
      // so INTERSECT sends no row and EXCEPT sends every distinct left row.
      if (op != SETOP_UNION && in_num > 1)
        while (const uint8_t *row = get_srow(2, h))
          if (HashRow *e = find(row, ej_srow_len(row, 0x7FFFFFFF), h)) hrow_mark(e);
      emit_table(frame);
    }
  }
  end_eject();
  debug_sent("execute", sent);
}

void SetOperEj::clear(char *frame) {
  DataEj::clear(frame);
  ert_release(tab);
  var_release(&back);
}
