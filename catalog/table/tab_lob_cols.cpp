// Large-object columns of table rows (tab_lob_cols.h): before a row is
// stored each LOB cell becomes a value kept in the row (below 512 bytes)
// or a stored object in the column's LOB storage; objects a change leaves
// behind are deleted when the transaction commits.
#include "catalog/table/tab_lob_cols.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/lob/lob_access.h"
#include "catalog/table/tab_lob_stream.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap_read.h"
#include "storage/store/store.h"
#include "storage/heap/row_image.h"
#include "storage/txn/trans_life.h"
#include "types/lob_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr uint32_t IN_ROW_LIMIT = 512;
constexpr int COPY_PIECE = 65536;

// The column's store in partition slot `slot` (0 when unpartitioned).
uint32_t column_store(const Table *tab, const LobInfo &li, int slot) {
  if (tab->parti_type == 0 || li.lob_gstos == nullptr) return li.lob_gsto;
  int slots = tab->parti_num * (tab->subparti_num > 0 ? tab->subparti_num : 1);
  return slot >= 0 && slot < slots ? li.lob_gstos[slot] : 0;
}

// A partition whose SYS_LOBS row is missing has nowhere to keep objects.
uint32_t column_store_or_raise(const Table *tab, const LobInfo &li, int slot) {
  uint32_t g = column_store(tab, li, slot);
  if (g == 0) zm_raise(ERROR, ERR_TUP_DATA);
  return g;
}

// The cell becomes a kind-34 value of the object (the record in the
// current memory context), or an in-row kind-40 value of the bytes.
void set_stored(ZMVar *v, int64_t id, uint32_t len, uint8_t cs, bool update) {
  auto *rec = (uint8_t *)mc_alloc0(curr_mem(), BLOB_REC_LEN);
  rec[0] = (uint8_t)BLOB_STORED;
  rec[3] = cs;
  memcpy(rec + 4, &len, 4);
  memcpy(rec + 8, &id, 8);
  uint32_t keep = v->len & VF_REF;
  var_release(v);
  v->data.ptr = rec;
  v->len = keep | VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | BLOB_REC_LEN;
  if (update) v->cap |= CF_CHANGED;
}

void set_in_row(ZMVar *v, const char *bytes, uint32_t len, uint8_t cs, bool update) {
  auto *rec = (uint8_t *)mc_alloc0(curr_mem(), 8 + len);
  rec[0] = (uint8_t)BLOB_INLINE;
  rec[3] = cs;
  memcpy(rec + 4, &len, 4);
  if (len) memcpy(rec + 8, bytes, len);
  var_release(v);
  v->data.ptr = rec;
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | (8 + len);
  if (update) v->cap |= CF_CHANGED;
}

bool is_text(const Table *tab, const LobInfo &li) { return tab->fields[li.col_no].type_id == TID_CLOB; }

// A column without LOB storage (a system table's text columns) keeps its
// values in the row as they come. A partitioned table's columns always
// have it, one store per partition.
bool has_storage(const Table *tab, const LobInfo &li) { return tab->parti_type != 0 || li.lob_gsto != 0; }

const char *mem_bytes(const uint8_t *rec) {
  const char *p;
  memcpy(&p, rec + 8, sizeof p);
  return p;
}

// Bytes held in memory (kinds 42, 43): in the row or a new object.
void place_bytes(ZMVar *v, const uint8_t *rec, const LobInfo &li, uint32_t gsto, int flags, bool update) {
  uint32_t len = lob_rec_len(rec);
  uint8_t cs = rec[3];
  const char *p = mem_bytes(rec);
  if (li.valid && len < IN_ROW_LIMIT) return set_in_row(v, p, len, cs, update);
  LobCtl c;
  create_lob(c, gsto, p, (int)len, flags);
  set_stored(v, (int64_t)c.direct[0], len, cs, update);
}

// Writes src's content over dst from offset 0, then cuts dst to it.
void copy_into(LobCtl &dst, const uint8_t *src_rec, int flags) {
  if (lob_rec_kind(src_rec) == BLOB_STORED) {
    LobCtl s;
    open_lob(s, lob_rec_id(src_rec), false);
    copy_lob(dst, s, (int)s.length, flags);
    return;
  }
  std::string b = lob_rec_bytes(src_rec);
  if (!b.empty()) write_lob(dst, 0, b.data(), (int)b.size(), flags);
  trunc_lob(dst, (uint32_t)b.size(), flags);
}

// The statement that dropped the object ended well: delete it with the
// commit unless a savepoint rollback takes the statement back first. An
// object whose sections cannot be listed stays behind (traced) rather than
// fail the statement that dropped it; a kill or deadlock passes.
void keep_lob_delete_cb(void *data, bool) {
  int64_t id = (int64_t)(intptr_t)data;
  Thd *thd = curr_thd;
  int32_t depth = thd ? thd->latch_num : 0;
  try {
    delete_lob_at_commit(id);
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    if (thd) FreeRsTo(thd, depth);
    reg_sys_trace("TRANS_COMMIT", "lob delete id:%lld err_no:%d,err_level:%d", (long long)id, e.no, e.level);
  }
}

// The stored object of an old cell, or 0.
int64_t stored_id(const ZMVar *v) {
  const uint8_t *r = v ? lob_record(v) : nullptr;
  return r && lob_rec_kind(r) == BLOB_STORED ? lob_rec_id(r) : 0;
}

}  // namespace

void copy_lob(LobCtl &dst, LobCtl &src, int length, int flags) {
  if (dst.direct[0] == src.direct[0]) return;
  std::vector<char> buf((size_t)std::min(std::max(length, 1), COPY_PIECE));
  int done = 0;
  while (done < length) {
    int n = read_lob(src, (uint32_t)done, buf.data(), std::min(length - done, COPY_PIECE));
    if (n <= 0) break;
    write_lob(dst, (uint32_t)done, buf.data(), n, flags);
    done += n;
  }
  trunc_lob(dst, (uint32_t)done, flags);
}

namespace {

void insert_blobs(Table *tab, Record *rec, int flags, int slot, bool move) {
  for (int i = 0; i < tab->lob_num; ++i) {
    const LobInfo &li = tab->lob_infos[i];
    if (li.col_no < 0 || li.col_no >= rec->col_num || !has_storage(tab, li)) continue;
    ZMVar *v = var_deref(&rec->vals[li.col_no]);
    if (var_is_null(v)) {
      var_release(v);
      continue;
    }
    const uint8_t *r = lob_record(v);
    if (!r) {
      set_in_row(v, "", 0, 0, false);
      continue;
    }
    uint32_t gsto = column_store_or_raise(tab, li, slot);
    switch (lob_rec_kind(r)) {
      case BLOB_STORED: {
        // A moved row keeps its object where it is; the cell takes a
        // record of its own, not the old row image's bytes.
        if (move) {
          if (!(v->len & VF_OBJECT)) {
            int64_t id = lob_rec_id(r);
            uint32_t n = lob_rec_len(r);
            uint8_t cs = r[3];
            set_stored(v, id, n, cs, false);
          }
          break;
        }
        // Another row's object: this row gets a copy of its own.
        LobCtl s, d;
        open_lob(s, lob_rec_id(r), false);
        uint8_t cs = r[3];
        create_lob(d, gsto, nullptr, 0, flags);
        copy_lob(d, s, (int)s.length, flags);
        set_stored(v, (int64_t)d.direct[0], d.length, cs, false);
        break;
      }
      case BLOB_INLINE:
        if (!(v->len & VF_OBJECT)) {
          // Bytes of a row image: the cell takes a record of its own.
          uint32_t n = lob_rec_len(r);
          std::string b((const char *)r + 8, n);
          set_in_row(v, b.data(), n, r[3], false);
        }
        break;
      case BLOB_BY_PTR:
      case BLOB_BY_PTR_OWNED:
        place_bytes(v, r, li, gsto, flags, false);
        break;
      case BLOB_CLIENT_STREAM: {
        LobCtl d;
        create_lob(d, gsto, nullptr, 0, flags);
        stream_into_lob(d, r, flags, is_text(tab, li));
        set_stored(v, (int64_t)d.direct[0], d.length, 0, false);
        break;
      }
      default:
        zm_raise(ERROR, ERR_DATA_FORMAT);
    }
  }
}

}  // namespace

void try_insert_blob(Table *tab, Record *rec, int flags, int slot) { insert_blobs(tab, rec, flags, slot, false); }

void try_insert_mblob(Table *tab, Record *rec, int flags, int slot) { insert_blobs(tab, rec, flags, slot, true); }

void try_update_blob(Table *tab, Record *old, Record *rec, int flags, int slot) {
  for (int i = 0; i < tab->lob_num; ++i) {
    const LobInfo &li = tab->lob_infos[i];
    if (li.col_no < 0 || li.col_no >= rec->col_num || !has_storage(tab, li)) continue;
    ZMVar *cell = &rec->vals[li.col_no];
    if (!(cell->cap & CF_CHANGED)) continue;
    ZMVar *v = var_deref(cell);
    ZMVar *ov = old && li.col_no < old->col_num ? &old->vals[li.col_no] : nullptr;
    int64_t old_id = stored_id(ov);
    uint32_t gsto = column_store_or_raise(tab, li, slot);
    if (var_is_null(v)) {
      // The old object is left behind: deleted with the commit.
      if (old_id) try_delete_lob_id(old_id);
      continue;
    }
    const uint8_t *r = lob_record(v);
    if (!r) {
      if (!old_id) {
        set_in_row(v, "", 0, 0, true);
        continue;
      }
      LobCtl c;
      open_lob(c, old_id, true);
      trunc_lob(c, 0, flags);
      set_stored(v, old_id, 0, 0, true);
      continue;
    }
    uint32_t k = lob_rec_kind(r);
    if (k == BLOB_INLINE) {
      if (!(v->len & VF_OBJECT)) {
        uint32_t n = lob_rec_len(r);
        std::string b((const char *)r + 8, n);
        set_in_row(v, b.data(), n, r[3], true);
      }
      if (old_id) try_delete_lob_id(old_id);
      continue;
    }
    if (k == BLOB_CLIENT_STREAM) {
      // A streamed value replacing a stored object cuts it first, so no
      // old bytes remain past the new end.
      LobCtl c;
      if (old_id) {
        open_lob(c, old_id, true);
        trunc_lob(c, 0, flags);
      } else {
        create_lob(c, gsto, nullptr, 0, flags);
      }
      stream_into_lob(c, r, flags, is_text(tab, li));
      set_stored(v, (int64_t)c.direct[0], c.length, 0, true);
      continue;
    }
    if (k != BLOB_STORED && k != BLOB_BY_PTR && k != BLOB_BY_PTR_OWNED) zm_raise(ERROR, ERR_DATA_FORMAT);
    if (k == BLOB_STORED && lob_rec_id(r) == old_id) {
      // The row's own object, unchanged.
      set_stored(v, old_id, lob_rec_len(r), r[3], true);
      continue;
    }
    uint8_t cs = r[3];
    if (old_id) {
      // Written over the old object, which keeps its id and is cut to the
      // new length.
      LobCtl c;
      open_lob(c, old_id, true);
      copy_into(c, r, flags);
      set_stored(v, old_id, c.length, cs, true);
      continue;
    }
    if (k == BLOB_STORED) {
      LobCtl s, d;
      open_lob(s, lob_rec_id(r), false);
      create_lob(d, gsto, nullptr, 0, flags);
      copy_lob(d, s, (int)s.length, flags);
      set_stored(v, (int64_t)d.direct[0], d.length, cs, true);
    } else {
      place_bytes(v, r, li, gsto, flags, true);
    }
  }
}

void try_delete_blob_row(Table *tab, int64_t pos) {
  uint16_t node = 0;
  uint32_t sno = 0, split = 0;
  get_major_info((uint32_t)((uint64_t)pos >> 32), node, sno, split);
  Store *s = node == (uint16_t)my_node_id ? get_store(sno) : nullptr;
  if (!s) return;
  ZMVar cell{};
  copy_vi_row(s, (int16_t)((uint64_t)pos >> 16), (int16_t)pos, &cell);
  if (var_is_null(&cell)) return;
  const uint8_t *srow = row_srow((const Row *)var_ptr(&cell));
  for (int i = 0; i < tab->lob_num; ++i) {
    if (!has_storage(tab, tab->lob_infos[i])) continue;
    const uint8_t *p;
    int len;
    if (!srow_field(srow, tab->lob_infos[i].col_no, &p, &len) || len < (int)BLOB_REC_LEN) continue;
    if (lob_rec_kind(p) == BLOB_STORED) try_delete_lob_id(lob_rec_id(p));
  }
  var_release(&cell);
}

void try_delete_blob(Table *tab, Record *rec) {
  for (int i = 0; i < tab->lob_num; ++i) {
    const LobInfo &li = tab->lob_infos[i];
    if (li.col_no < 0 || li.col_no >= rec->col_num || !has_storage(tab, li)) continue;
    if (int64_t id = stored_id(&rec->vals[li.col_no])) try_delete_lob_id(id);
  }
}

// Only once the statement has ended well, and forgotten again by a
// rollback to a savepoint made before it: the rollback brings the row,
// and the object it names, back.
void try_delete_lob_id(int64_t id) { on_cmd_ok(keep_lob_delete_cb, (void *)(intptr_t)id); }

bool row_has_lob_values(const Table *tab, const Record *rec) {
  for (int i = 0; i < tab->lob_num; ++i) {
    int c = tab->lob_infos[i].col_no;
    if (c >= 0 && c < rec->col_num && !var_is_null(&rec->vals[c])) return true;
  }
  return false;
}

namespace {

uint32_t stored_length(int64_t id) {
  LobCtl c;
  open_lob(c, id, false);
  return c.length;
}

int stored_read(int64_t id, uint32_t off, char *buf, int len) { return read_lob(id, off, buf, len); }

}  // namespace

void install_lob_values() { set_lob_val_if(LobValIf{stored_length, stored_read}); }
