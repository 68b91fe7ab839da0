/*
 * Frees and copies large-object records by the kind in their first word. pl_free_obj frees the
 * pointed-to bytes only for BLOB_BY_PTR_OWNED, so pl_clone_obj gives that kind to a copy that has
 * its own bytes.
 */
#include "pl/runtime/pl_obj.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "types/lob_type.h"
#include "types/not_impl.h"

namespace {

// The top byte of the word carries the character set, so it is masked off: 0x21000002 gives kind
// 2.
uint32_t obj_kind(const void *obj) {
  uint32_t k;
  memcpy(&k, obj, 4);
  return k & 0xFFFFFF;
}

void *rec_ptr(const void *rec) {
  void *p;
  memcpy(&p, (const uint8_t *)rec + 8, sizeof p);
  return p;
}

}  // namespace

void pl_free_obj(void *obj) {
  if (!obj) return;
  switch (obj_kind(obj)) {
    case BLOB_BY_PTR_OWNED:
      // The bytes go first, since their address is read from the record that the next case frees.
      if (void *bytes = rec_ptr(obj)) mc_free(mc_owner(bytes), bytes);
      [[fallthrough]];
    case BLOB_STORED:
    case BLOB_INLINE:
    case BLOB_BY_PTR: mc_free(mc_owner(obj), obj); return;
    default: return;
  }
}

void *pl_clone_obj(MemCtx *mem, const void *obj) {
  if (!obj) return nullptr;
  uint32_t kind = obj_kind(obj);
  switch (kind) {
    case BLOB_STORED: {
      auto *c = (uint8_t *)mc_alloc(mem, BLOB_REC_LEN);
      memcpy(c, obj, BLOB_REC_LEN);
      return c;
    }
    case BLOB_INLINE: {
      uint32_t n = lob_rec_len((const uint8_t *)obj);
      auto *c = (uint8_t *)mc_alloc(mem, 8 + n);
      memcpy(c, obj, 8 + n);
      return c;
    }
    case BLOB_BY_PTR:
    case BLOB_BY_PTR_OWNED: {
      uint32_t n = lob_rec_len((const uint8_t *)obj);
      auto *c = (uint8_t *)mc_alloc(mem, BLOB_REC_LEN);
      memcpy(c, obj, BLOB_REC_LEN);
      // The character-set byte stays; the kind says the bytes are owned.
      uint8_t cs = ((const uint8_t *)obj)[3];
      uint32_t k = BLOB_BY_PTR_OWNED | ((uint32_t)cs << 24);
      memcpy(c, &k, 4);
      void *bytes = nullptr;
      // With a zero length the pointer stays null, and pl_free_obj then frees the record alone.
      if (n) {
        bytes = mc_alloc(mem, n);
        memcpy(bytes, rec_ptr(obj), n);
      }
      memcpy(c + 8, &bytes, sizeof bytes);
      return c;
    }
    default: type_not_impl("clone_obj");
  }
}

void pl_release(ZMVar *v) {
  if (v->buf)
    mc_free(mc_owner(v->buf), v->buf);
  else if ((v->cap & CF_OWNS_OBJECT) && v->data.ptr)
    pl_free_obj(v->data.ptr);
  memset((void *)v, 0, sizeof *v);
}
