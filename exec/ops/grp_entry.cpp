// Group entries of the hash grouping operators (grp_entry.h).
#include "exec/ops/grp_entry.h"

#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "exec/hash_row.h"
#include "exec/tag_hash.h"
#include "runtime/sga.h"
#include "types/registry.h"

namespace {

// Builds, searches and reads the packed entries that hold one group each: link and hash, signed
// 16-bit offsets, key bytes, then aggregate states. A caller hashes its key cells with
// grp_key_hash and walks one chain with grp_find; on a miss it makes an entry with grp_new_entry
// and links it in itself. The offsets written there are what grp_key and grp_key_to_cell decode
// later, so writer and readers must keep the same sign rule for NULL.
constexpr int kSgaExhausted = 1040;

inline int32_t entry_head(int k, int a) { return 2 * (k + a) + 26; }
inline int32_t align8(int32_t n) { return (n + 7) & ~7; }

}  // namespace

int32_t grp_key_hash(const ZMVar *keys, int k, const TypeID *types) {
  int32_t h = 0;
  for (int i = 0; i < k; ++i) {
    const char *p = var_ptr(&keys[i]);
    auto len = (int32_t)var_len(&keys[i]);
    uint8_t kind = types ? key_kind_of(types[i]) : KEY_BYTES;
    if (kind != KEY_BYTES && !var_is_null(&keys[i]))
      h = hash_key_bytes(h, p, len, kind);
    else
      h = tag_hash(h, p, len);
  }
  return h;
}

const char *grp_key(const GrpEntry *e, int i, int32_t *len) {
  // A NULL key's negated offset still marks where the data goes on, so the key before it gets its
  // length: offsets 40, -45, 45 mean a key of 5 bytes, then a NULL one.
  int16_t o = e->off[i];
  *len = grp_off_abs(e->off[i + 1]) - grp_off_abs(o);
  if (o < 0) {
    *len = 0;
    return nullptr;
  }
  return (const char *)e + o;
}

GrpEntry *grp_find(GrpEntry *chain, int32_t h, const ZMVar *keys, int k, const CmpFunc *cmps,
                   bool esn) {
  for (GrpEntry *e = chain; e; e = e->link) {
    // The stored hash only filters: different keys can share one, so a match still needs every key
    // compared.
    if (e->hash != h) continue;
    int i = 0;
    for (; i < k; ++i) {
      int32_t el;
      const char *eb = grp_key(e, i, &el);
      const ZMVar *v = &keys[i];
      bool vnull = grp_key_is_null(v, esn);
      if (cmps[i](vnull ? nullptr : var_ptr(v), vnull ? 0 : (int)var_len(v), eb, (int)el) != 0)
        break;
    }
    if (i == k) return e;
  }
  return nullptr;
}

GrpEntry *grp_new_entry(SGACtl &sga, const ZMVar *keys, int k, Aggre *const *aggrs, int a,
                        int32_t h, bool esn, bool spill_ok) {
  int64_t key_len = 0;
  for (int i = 0; i < k; ++i)
    if (!grp_key_is_null(&keys[i], esn)) key_len += var_len(&keys[i]);
  // States sit 8-aligned (their routines lay 64-bit fields over them): the
  // keys are shifted so that they end on an 8-byte boundary, which keeps
  // every key's length |offset i+1| - |offset i| exact.
  int32_t pad = a > 0 ? (int32_t)((8 - (entry_head(k, a) + key_len) % 8) % 8) : 0;
  // With one 5-byte key and one aggregate the head is 30 and pad is 5: the key lies at 35 and the
  // state at 40.
  int64_t size = entry_head(k, a) + pad + key_len;
  for (int j = 0; j < a; ++j) size += align8(aggrs[j]->state_size);
  if (size > GRP_ENTRY_MAX) zm_raise(ERROR, ERR_REC_LEN);
  auto *e = (GrpEntry *)alloc_sga_mem(sga, (uint32_t)size);
  if (!e) {
    // Only a refused allocation gives null; an entry that is too large has already raised, with or
    // without spill_ok.
    if (spill_ok) return nullptr;
    zm_raise(ERROR, kSgaExhausted);
  }
  // The states must be zero before their first ini, which may give back buffers a used state
  // holds.
  memset((void *)e, 0, (size_t)size);
  int32_t pos = entry_head(k, a) + pad;
  for (int i = 0; i < k; ++i) {
    if (grp_key_is_null(&keys[i], esn)) {
      e->off[i] = (int16_t)-pos;
      continue;
    }
    e->off[i] = (int16_t)pos;
    memcpy((char *)e + pos, var_ptr(&keys[i]), var_len(&keys[i]));
    pos += (int32_t)var_len(&keys[i]);
  }
  for (int j = 0; j < a; ++j) {
    e->off[k + j] = (int16_t)pos;
    aggrs[j]->ini((char *)e + pos);
    pos += align8(aggrs[j]->state_size);
  }
  // The end may be 32,768 itself: stored as -32768, whose absolute value
  // grp_off_abs still reads as 32,768.
  e->off[k + a] = (int16_t)pos;
  e->hash = h;
  return e;
}

void grp_key_to_cell(const GrpEntry *e, int i, ZMVar *cell) {
  int32_t len;
  const char *b = grp_key(e, i, &len);
  if (!b) {
    var_set_null(cell);
    cell->len &= ~(VAR_LEN_MASK | VF_OUT_OF_LINE);
    return;
  }
  // These two flags belong to the cell rather than to the value, so they survive each new key.
  uint32_t keep = cell->len & (VF_REF | VF_OBJECT);
  if (len <= 8) {
    cell->data.u64 = 0;
    memcpy(cell->data.b, b, (size_t)len);
    cell->len = keep | VF_NOT_NULL | (uint32_t)len;
  } else {
    cell->data.ptr = (void *)b;
    cell->len = keep | VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
  }
}
