// Remote key checks on index-organised tables (rfc_iot_chk.h).
#include "cluster/remote/rfc_iot_chk.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "cluster/call/rfc.h"
#include "cluster/remote/rfc_frame.h"
#include "storage/iot/iot.h"
#include "types/zm_var.h"

namespace {

constexpr int C_CHK_UK = 72, C_CHK_FK = 73;
constexpr int MAX_KEY_FIELDS = 64;
constexpr int MAX_TYPE_ID = 48;
constexpr uint32_t SLOT_LEN = 32, IMAGE_HEAD = 8;
constexpr uint32_t LEN_WORD_MASK = VF_NOT_NULL | VF_OUT_OF_LINE | VAR_LEN_MASK;

void put_u32_at(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

void put_key(MsgBuff **w, const Key *key) {
  int n = key->count;
  std::vector<uint8_t> img(IMAGE_HEAD + SLOT_LEN * (size_t)n, 0);
  put_u32_at(img.data(), (uint32_t)n);
  for (int i = 0; i < n; ++i) {
    const KeyEntry &e = key->ent[i];
    uint8_t *s = img.data() + IMAGE_HEAD + SLOT_LEN * (size_t)i;
    put_u32_at(s, (uint32_t)e.type_id);
    put_u32_at(s + 4, (uint32_t)e.bound);
    if (var_is_null(&e.val)) continue;
    put_u32_at(s + 8, e.val.len & LEN_WORD_MASK);
    if (!(e.val.len & VF_OUT_OF_LINE)) memcpy(s + 16, e.val.data.b, 8);
  }
  msg_put_data(w, img.data(), (uint32_t)img.size());
  for (int i = 0; i < n; ++i) {
    const ZMVar &v = key->ent[i].val;
    if (!var_is_null(&v) && (v.len & VF_OUT_OF_LINE)) msg_put_data(w, var_ptr(&v), var_len(&v));
  }
}

int chk_call(int code, uint16_t node, uint32_t sto_no, const Key *key, int key_num) {
  rfc_trans_join(node);
  MsgHold res(rfc_call_with(node, code, [&](MsgBuff **w) {
    rfc_put_trans_head(w);
    rfc_put_charset(w);
    msg_put_ui4(w, sto_no);
    put_key(w, key);
    msg_put_i2(w, (int16_t)key_num);
  }));
  return msg_get_i4(res.b);
}

// The key from the request: slots copied out of the image (its bytes need
// not be aligned), out-of-line values pointed at in the joined request.
struct WireKey {
  std::vector<KeyEntry> ents;
  Key key{0, nullptr};
};

void get_key(MsgBuff *req, WireKey &k) {
  uint32_t len = 0;
  const uint8_t *img = msg_get_data(req, &len);
  int32_t n = -1;
  if (len >= IMAGE_HEAD) memcpy(&n, img, 4);
  if (n < 0 || n > MAX_KEY_FIELDS || len != IMAGE_HEAD + SLOT_LEN * (uint32_t)n) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  k.ents.assign((size_t)n, KeyEntry{});
  for (int i = 0; i < n; ++i) {
    const uint8_t *s = img + IMAGE_HEAD + SLOT_LEN * (size_t)i;
    KeyEntry &e = k.ents[(size_t)i];
    uint32_t word = 0;
    memcpy(&e.type_id, s, 4);
    memcpy(&e.bound, s + 4, 4);
    memcpy(&word, s + 8, 4);
    if (e.type_id < 0 || e.type_id > 0xFF || (e.type_id & 0x7F) >= MAX_TYPE_ID || (word & ~LEN_WORD_MASK))
      zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    e.val.len = word;
    if (!(word & VF_OUT_OF_LINE)) {
      if (var_len(&e.val) > 8) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
      memcpy(e.val.data.b, s + 16, 8);
    }
  }
  for (KeyEntry &e : k.ents) {
    if (!(e.val.len & VF_OUT_OF_LINE)) continue;
    uint32_t m = 0;
    const uint8_t *p = msg_get_data(req, &m);
    if (m != var_len(&e.val)) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    e.val.data.ptr = m ? (void *)p : nullptr;
  }
  k.key = Key{n, k.ents.data()};
}

void recv_chk(MsgRfc *req, bool fkey) {
  rfc_touch_trans_head(req);
  rfc_read_charset(req);
  Store *s = rfc_get_store(req);
  WireKey k;
  get_key(req, k);
  int16_t key_num = msg_get_i2(req);
  if (key_num < 1 || key_num > MAX_KEY_FIELDS) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  int r = fkey ? iot_check_fkey(s, &k.key, key_num) : iot_check_ukey(s, &k.key, key_num);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, r); });
}

void recv_chk_uk(MsgRfc *req) { recv_chk(req, false); }
void recv_chk_fk(MsgRfc *req) { recv_chk(req, true); }

}  // namespace

int rfc_iot_chk_uk(uint16_t node, uint32_t sto_no, const Key *key, int key_num) {
  return chk_call(C_CHK_UK, node, sto_no, key, key_num);
}

int rfc_iot_chk_fk(uint16_t node, uint32_t sto_no, const Key *key, int key_num) {
  return chk_call(C_CHK_FK, node, sto_no, key, key_num);
}

void init_rfc_iot_chk() {
  set_rfc_fn(C_CHK_UK, recv_chk_uk);
  set_rfc_fn(C_CHK_FK, recv_chk_fk);
}
