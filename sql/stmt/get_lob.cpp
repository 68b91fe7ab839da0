/*
 * Turns a large-object locator back into its id and answers GET LOB with a reply that carries no
 * data. get_lob_data decodes the locator and checks the length before its first send, so an error
 * never follows a half-sent reply.
 */
#include "sql/stmt/get_lob.h"

#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/gstore/gstore.h"
#include "storage/file/data_file.h"
#include "text/base64.h"
#include "types/list_reply.h"
#include "types/sess_io.h"

namespace {

constexpr int LOB_ERR_LEVEL = 7;
constexpr size_t LOCATOR_ID_CHARS = 12;
constexpr int32_t TID_BLOB_DESC = 33, TID_CLOB_DESC = 30;

bool plausible_id(uint64_t id) {
  uint32_t cls = (uint32_t)(id >> 12) & 0xF;
  uint32_t blk = (uint32_t)(id >> 16) & 0xFFFF;
  auto store = (uint32_t)(id >> 32);
  if (cls > 3 || (id & 0x800) != 0) return false;
  // The block must lie inside one chunk: with 64 blocks to a chunk, 63 passes and 64 fails.
  if (g_blk_size <= 0 || (int64_t)blk >= g_chunk_size / g_blk_size) return false;
  return check_gstore_obj_key(store, 0);
}

}  // namespace

bool lob_locator_id(const char *loc, uint64_t *id, char *kind) {
  // strnlen stops at the terminator, so a short text is refused before the copy reads 12
  // characters.
  if (loc == nullptr || (loc[0] != 'B' && loc[0] != 'C') || strnlen(loc + 1, LOCATOR_ID_CHARS) < LOCATOR_ID_CHARS)
    return false;
  char text[LOCATOR_ID_CHARS + 1];
  memcpy(text, loc + 1, LOCATOR_ID_CHARS);
  text[LOCATOR_ID_CHARS] = 0;
  // A character locator carries its character set in the padding place.
  if (loc[0] == 'C' && text[LOCATOR_ID_CHARS - 1] != '=') text[LOCATOR_ID_CHARS - 1] = '=';
  // Twelve base64 characters can hold 9 bytes; one padding character leaves the 8 of the id.
  unsigned char bytes[9];
  if (base64_decode(text, LOCATOR_ID_CHARS, bytes) != 8) return false;
  memcpy(id, bytes, 8);
  *kind = loc[0];
  // On false, id and kind may already be written.
  return plausible_id(*id);
}

void get_lob_data(GetLobStmt *stmt) {
  uint64_t id = 0;
  char kind = 0;
  if (!lob_locator_id(stmt->locator, &id, &kind)) zm_raise(LOB_ERR_LEVEL, ERR_STO_INVALID_LOB_POS);
  // The pieces come from the large-object store, not built yet.
  if (stmt->length > 0) zm_raise(ERROR, ERR_NO_SUPPORT);
  DBC *sess = curr_thd->dbc;
  sess_send(sess, "A", 1);
  NetSendI4(sess, 1);
  reply_text(sess, kind == 'B' ? "LOBDATA" : "CLOBDATA");
  NetSendI4(sess, kind == 'B' ? TID_BLOB_DESC : TID_CLOB_DESC);
  NetSendI4(sess, -1);
  NetSendI4(sess, 0);
  sess_send(sess, "R", 1);
  NetSendI4(sess, 0);
}
