#include "stmt/sess/get_lob.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/lob/lob_access.h"
#include "cluster/gstore/gstore.h"
#include "storage/file/data_file.h"
#include "text/base64.h"
#include "text/charset.h"
#include "types/list_reply.h"
#include "types/sess_io.h"
#include "types/sess_lob_if.h"
#include "types/str_type.h"

namespace {

constexpr int LOB_ERR_LEVEL = 7;
constexpr size_t LOCATOR_ID_CHARS = 12;
constexpr int32_t TID_BLOB_DESC = 33, TID_CLOB_DESC = 30;
constexpr int LOB_PIECE = 65536;

bool plausible_id(uint64_t id) {
  uint32_t cls = (uint32_t)(id >> 12) & 0xF;
  uint32_t blk = (uint32_t)(id >> 16) & 0xFFFF;
  auto store = (uint32_t)(id >> 32);
  if (cls > 3 || (id & 0x800) != 0) return false;
  if (g_blk_size <= 0 || (int64_t)blk >= g_chunk_size / g_blk_size) return false;
  return check_gstore_obj_key(store, 0);
}

[[noreturn]] void bad_locator() {
  zm_raise(LOB_ERR_LEVEL, ERR_STO_INVALID_LOB_POS);
  zm_raise0();
}

void send_piece(DBC *sess, int32_t count, const char *bytes, int n) {
  NetSendI4(sess, count);
  NetSendI4(sess, n);
  if (n > 0) sess_send(sess, bytes, n);
}

void send_blob_pieces(DBC *sess, const LobCtl &ctl, uint32_t off, int64_t limit, char *buf) {
  while (limit > 0) {
    int ask = (int)std::min<int64_t>(limit, LOB_PIECE);
    int got = read_lob(ctl, off, buf, ask);
    if (got > 0) send_piece(sess, got, buf, got);
    if (got < ask) return;
    limit -= got;
    off += (uint32_t)got;
  }
}

// Whole characters only: a character cut by the end of what was read is
// carried to the front of the next piece.
void send_clob_pieces(DBC *sess, const LobCtl &ctl, uint32_t off, int64_t limit, char *buf, const CharSet *cs) {
  Thd *thd = curr_thd;
  const CharSet *client = thd->client_cs ? thd->client_cs : cs;
  bool same = client->registry_index == cs->registry_index;
  int carry = 0;
  while (limit > 0) {
    int ask = (int)std::min<int64_t>(limit, LOB_PIECE - carry);
    int got = read_lob(ctl, off, buf + carry, ask);
    int have = carry + std::max(got, 0);
    int whole = strwlen(cs, buf, have);
    // Bytes that begin no character at all go out one at a time rather
    // than stall the reading.
    if (whole == 0 && have >= (int)std::max<uint32_t>(cs->max_bytes_per_char, 1)) whole = 1;
    if (whole > 0) {
      if (same) {
        send_piece(sess, whole, buf, whole);
      } else {
        int n = 0;
        char *conv = strconv(curr_mem(), cs, client, buf, whole, &n);
        send_piece(sess, whole, conv, n);
        mc_free(mc_owner(conv), conv);
      }
    }
    carry = have - whole;
    if (carry > 0) memmove(buf, buf + whole, (size_t)carry);
    if (got < ask) return;
    limit -= got;
    off += (uint32_t)got;
  }
}

}  // namespace

bool lob_locator_id(const char *loc, uint64_t *id, char *kind, uint8_t *cs) {
  if (loc == nullptr || (loc[0] != 'B' && loc[0] != 'C') || strnlen(loc + 1, LOCATOR_ID_CHARS) < LOCATOR_ID_CHARS)
    return false;
  char text[LOCATOR_ID_CHARS + 1];
  memcpy(text, loc + 1, LOCATOR_ID_CHARS);
  text[LOCATOR_ID_CHARS] = 0;
  uint8_t cs_byte = 0;
  // A character locator carries its character set in the padding place.
  if (loc[0] == 'C' && text[LOCATOR_ID_CHARS - 1] != '=') {
    cs_byte = (uint8_t)text[LOCATOR_ID_CHARS - 1];
    text[LOCATOR_ID_CHARS - 1] = '=';
  }
  unsigned char bytes[9];
  if (base64_decode(text, LOCATOR_ID_CHARS, bytes) != 8) return false;
  memcpy(id, bytes, 8);
  *kind = loc[0];
  if (cs) *cs = cs_byte;
  return plausible_id(*id);
}

void get_lob_data(GetLobStmt *stmt) {
  uint64_t id = 0;
  char kind = 0;
  if (!lob_locator_id(stmt->locator, &id, &kind)) bad_locator();
  DBC *sess = curr_thd->dbc;
  // Only objects this session was sent, in this transaction.
  if (!sess_lob_known(sess, (int64_t)id)) bad_locator();
  // A CLOB's text is kept in the database's character set. The byte a
  // locator carries is the collation number the column read labels the
  // value with, which several character sets share, so it does not name
  // the set the text is in.
  const CharSet *cs = kind == 'C' ? str_sess_cs() : nullptr;
  std::vector<char> buf(stmt->length > 0 ? (size_t)std::min(stmt->length, LOB_PIECE) : 0);
  LobCtl ctl;
  if (stmt->length > 0) open_lob(ctl, (int64_t)id, false);
  sess_send(sess, "A", 1);
  NetSendI4(sess, 1);
  reply_text(sess, kind == 'B' ? "LOBDATA" : "CLOBDATA");
  NetSendI4(sess, kind == 'B' ? TID_BLOB_DESC : TID_CLOB_DESC);
  NetSendI4(sess, -1);
  NetSendI4(sess, 0);
  sess_send(sess, "R", 1);
  if (stmt->length > 0) {
    if (kind == 'B')
      send_blob_pieces(sess, ctl, (uint32_t)stmt->offset, stmt->length, buf.data());
    else
      send_clob_pieces(sess, ctl, (uint32_t)stmt->offset, stmt->length, buf.data(), cs);
  }
  NetSendI4(sess, 0);
}
