// The value cell's setters, whole-cell operations and wire form (zm_var.h).
//
// Growth rule of the own buffer, shared by every setter (requested size as
// each setter names it):
//   1. no own buffer: a block of exactly the requested size;
//   2. own buffer too small: reallocated to twice the requested size (capped
//      so the capacity still fits its 28 bits) in the given context, which
//      becomes the block's owner;
//   3. large enough: reused as it is.
#include "types/zm_var.h"

#include <algorithm>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "types/not_impl.h"

namespace {

VarObjHooks obj_hooks = {nullptr, nullptr};

// Makes the own buffer hold `req` bytes in `mem`; `keep` bytes of the old
// buffer's start survive a move to a new block.
char *grow(MemCtx *mem, ZMVar *v, uint32_t req, uint32_t keep) {
  uint32_t flags = v->cap & ~VAR_CAP_MASK;
  if (!v->buf) {
    v->buf = (char *)mc_alloc(mem, req);
    v->cap = flags | req;
    return v->buf;
  }
  uint32_t cap = var_cap(v);
  if (cap >= req) return v->buf;
  uint32_t want = (uint32_t)std::min<uint64_t>(2ull * req, VAR_CAP_MASK);
  want = std::max(want, req);
  MemCtx *owner = mc_owner(v->buf);
  char *nb;
  if (owner == mem) {
    nb = (char *)mc_realloc(mem, v->buf, want);
  } else {
    // A block can only be reallocated by its own context; move it over.
    nb = (char *)mc_alloc(mem, want);
    if (keep) memcpy(nb, v->buf, std::min(keep, cap));
    mc_free(owner, v->buf);
  }
  v->buf = nb;
  v->cap = flags | want;
  return nb;
}

// Offset of [p, p + len) in the cell's own buffer, or -1 when it does not
// lie there. A source there must survive the buffer's move by grow().
int64_t own_offset(const ZMVar *v, const void *p, uint32_t len) {
  uintptr_t b = (uintptr_t)v->buf, q = (uintptr_t)p;
  if (!v->buf || q < b || q + len > b + var_cap(v)) return -1;
  return (int64_t)(q - b);
}

// grow() for a setter whose source may lie in the own buffer: the source
// is kept across a move, and *src follows it.
char *grow_from(MemCtx *mem, ZMVar *v, uint32_t req, const char **src, uint32_t len) {
  int64_t off = own_offset(v, *src, len);
  char *b = grow(mem, v, req, off < 0 ? 0 : (uint32_t)off + len);
  if (off >= 0) *src = b + off;
  return b;
}

void set_data(MemCtx *mem, ZMVar *v, const void *bytes, uint32_t len) {
  var_check_len(len);
  uint32_t keep = v->len & (VF_REF | VF_OBJECT);
  if (len <= 8) {
    if (len) memmove(v->data.b, bytes, len);
    v->len = keep | VF_NOT_NULL | len;
    return;
  }
  const char *src = (const char *)bytes;
  char *b = grow_from(mem, v, len, &src, len);
  memmove(b, src, len);
  v->data.ptr = b;
  v->len = keep | VF_NOT_NULL | VF_OUT_OF_LINE | len;
}

void set_str(MemCtx *mem, ZMVar *v, const char *bytes, uint32_t len) {
  // The buffer holds the terminator too, and its size must fit the 28-bit
  // capacity field.
  var_check_len((uint64_t)len + 2);
  uint32_t keep = v->len & (VF_REF | VF_OBJECT);
  uint32_t req = len + 2;
  if (req <= 8) {
    if (len) memmove(v->data.b, bytes, len);
    v->data.b[len] = 0;
    v->data.b[len + 1] = 0;
    v->len = keep | VF_NOT_NULL | len;
    return;
  }
  char *b = grow_from(mem, v, req, &bytes, len);
  memmove(b, bytes, len);
  b[len] = 0;
  b[len + 1] = 0;
  v->data.ptr = b;
  v->len = keep | VF_NOT_NULL | VF_OUT_OF_LINE | len;
}

}  // namespace

void var_check_len(uint64_t len) {
  // Error 963 "数据异常/字串超长": the value cannot be represented.
  if (len > VAR_MAX_LEN) zm_raise(ERROR, 963);
}

void SetData(ZMVar *v, const void *bytes, uint32_t len) { set_data(curr_mem(), v, bytes, len); }
void mcSetData(MemCtx *mem, ZMVar *v, const void *bytes, uint32_t len) {
  set_data(mem, v, bytes, len);
}
void SetStr(ZMVar *v, const char *bytes, uint32_t len) { set_str(curr_mem(), v, bytes, len); }
void mcSetStr(MemCtx *mem, ZMVar *v, const char *bytes, uint32_t len) {
  set_str(mem, v, bytes, len);
}

void appendStr(ZMVar *v, const char *bytes, int len) {
  if (len <= 0) return;
  uint32_t cur = var_len(v);
  var_check_len((uint64_t)cur + (uint32_t)len);
  uint32_t req = (uint32_t)std::min<uint64_t>((uint64_t)cur + (uint32_t)len + 20, VAR_CAP_MASK);
  bool inl = !(v->len & VF_OUT_OF_LINE);
  const char *val = inl ? (const char *)v->data.b : (const char *)v->data.ptr;
  // A piece of the value itself is found again after the value is placed
  // at the buffer's start; other bytes of the own buffer (outside the
  // value) would be overwritten by that placing, so they are copied first.
  int64_t rel = (uintptr_t)bytes >= (uintptr_t)val &&
                        (uintptr_t)bytes + (uint32_t)len <= (uintptr_t)val + cur
                    ? bytes - val
                    : -1;
  std::string spare;
  if (rel < 0 && own_offset(v, bytes, (uint32_t)len) >= 0) {
    spare.assign(bytes, (uint32_t)len);
    bytes = spare.data();
  }
  char held[8];
  if (inl) memcpy(held, v->data.b, 8);
  int64_t voff = inl ? -1 : own_offset(v, val, cur);
  char *b = grow(curr_mem(), v, req, voff < 0 ? 0 : (uint32_t)voff + cur);
  if (inl)
    memcpy(b, held, cur);
  else if (voff != 0)
    // The value lies elsewhere (a block the cell does not own, or further
    // into the own buffer): bring it to the start.
    memmove(b, voff > 0 ? b + voff : val, cur);
  if (rel >= 0) bytes = b + rel;
  memmove(b + cur, bytes, (uint32_t)len);
  v->data.ptr = b;
  v->len = (v->len & ~VAR_LEN_MASK) | VF_OUT_OF_LINE | (cur + (uint32_t)len);
}

char *var_reserve(ZMVar *v, uint32_t need) {
  var_check_len(need);
  return grow(curr_mem(), v, need, 0);
}

void var_set_buf_len(ZMVar *v, uint32_t len) {
  var_check_len(len);
  v->data.ptr = v->buf;
  v->len = (v->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | VF_OUT_OF_LINE | len;
}

void set_var_obj_hooks(const VarObjHooks *hooks) { obj_hooks = *hooks; }

void *var_clone_obj(const void *obj, MemCtx *mem) {
  if (!obj_hooks.clone_obj) type_not_impl("clone_obj");
  return obj_hooks.clone_obj(obj, mem);
}

namespace {

void free_owned_obj(ZMVar *v) {
  if (!(v->cap & CF_OWNS_OBJECT)) return;
  if (obj_hooks.free_obj && v->data.ptr) obj_hooks.free_obj(v->data.ptr);
  v->cap &= ~CF_OWNS_OBJECT;
  v->data.u64 = 0;
  v->len &= ~(VF_OBJECT | VF_OUT_OF_LINE);
}

}  // namespace

void var_release(ZMVar *v) {
  if (v->buf)
    mc_free(mc_owner(v->buf), v->buf);
  else if ((v->cap & CF_OWNS_OBJECT) && obj_hooks.free_obj && v->data.ptr)
    obj_hooks.free_obj(v->data.ptr);
  memset(v, 0, sizeof *v);
}

namespace {

// Large-object records start with their 24-bit kind (34, 40, 42, 43);
// objects of user-defined types with tags from 1001 on.
bool is_lob_record(const void *obj) {
  uint32_t k;
  memcpy(&k, obj, 4);
  k &= 0xFFFFFF;
  return k == 34 || k == 40 || k == 42 || k == 43;
}

}  // namespace

void var_copy(ZMVar *dst, const ZMVar *src) {
  src = var_deref(const_cast<ZMVar *>(src));
  if (dst == src) return;
  if ((src->len & VF_OBJECT) && !var_is_null(src) && src->data.ptr && is_lob_record(src->data.ptr)) {
    // A large-object record: copied into the current memory context; the
    // bytes it points at belong to the context they were made in.
    uint32_t n = var_len(src);
    void *copy = mc_alloc(curr_mem(), n);
    memcpy(copy, src->data.ptr, n);
    var_release(dst);
    dst->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | n;
    dst->data.ptr = copy;
    return;
  }
  if ((src->len & VF_OBJECT) && !var_is_null(src)) {
    if (!obj_hooks.clone_obj) type_not_impl("clone_obj");
    void *copy = obj_hooks.clone_obj(src->data.ptr, curr_mem());
    var_release(dst);
    dst->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | var_len(src);
    dst->cap = CF_OWNS_OBJECT;
    dst->data.ptr = copy;
    return;
  }
  free_owned_obj(dst);
  if (var_is_null(src)) {
    var_set_null(dst);
    dst->len = (dst->len & ~VF_OBJECT) | (src->len & VF_OBJECT);
    return;
  }
  SetData(dst, var_ptr(src), var_len(src));
  dst->len = (dst->len & ~(VF_NOT_NULL | VF_OBJECT)) | (src->len & (VF_NOT_NULL | VF_OBJECT));
}

void var_move(ZMVar *dst, ZMVar *src) {
  if (dst == src) return;
  *dst = *src;
  src->buf = nullptr;
  src->cap &= ~(VAR_CAP_MASK | CF_OWNS_OBJECT);
}

// A reference cell ships the value it stands for, not the address.
uint32_t var_ship_len(const ZMVar *v) {
  v = var_deref(const_cast<ZMVar *>(v));
  uint32_t n = sizeof(ZMVar);
  if (!var_is_null(v) && (v->len & VF_OUT_OF_LINE)) n += var_len(v);
  return n;
}

uint32_t var_pack(const ZMVar *v, char *out) {
  v = var_deref(const_cast<ZMVar *>(v));
  ZMVar head = *v;
  head.len &= ~VF_REF;
  const bool out_of_line = !var_is_null(v) && (v->len & VF_OUT_OF_LINE);
  // Addresses never leave the process.
  if (out_of_line) head.data.u64 = 0;
  head.buf = nullptr;
  memcpy(out, &head, sizeof head);
  uint32_t n = sizeof head;
  if (out_of_line) {
    memcpy(out + n, v->data.ptr, var_len(v));
    n += var_len(v);
  }
  return n;
}

uint32_t var_unpack(const char *in, uint32_t avail, ZMVar *v) {
  if (avail < sizeof(ZMVar)) return 0;
  ZMVar head;
  memcpy(&head, in, sizeof head);
  // A sender never ships a reference or an object (it ships the value's
  // bytes), and an inline value holds at most 8 bytes: either would make
  // readers follow a foreign address or read past the data word.
  if (head.len & (VF_REF | VF_OBJECT)) return 0;
  if (!var_is_null(&head) && !(head.len & VF_OUT_OF_LINE) && var_len(&head) > 8) return 0;
  head.cap &= CF_DELETED;   // the sender's object is not the receiver's
  head.buf = nullptr;
  uint32_t used = sizeof head;
  if (var_is_null(&head)) {
    head.data.u64 = 0;
  } else if (head.len & VF_OUT_OF_LINE) {
    uint32_t n = var_len(&head);
    if (avail - used < n) return 0;
    if (n > 8) {
      head.buf = (char *)mc_alloc(curr_mem(), n);
      memcpy(head.buf, in + used, n);
      head.data.ptr = head.buf;
      head.cap |= n;
    } else {
      head.data.u64 = 0;
      memcpy(head.data.b, in + used, n);
      head.len &= ~VF_OUT_OF_LINE;
    }
    used += n;
  }
  *v = head;
  return used;
}
