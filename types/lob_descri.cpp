// BLOB and CLOB descriptors on the wire (lob_descri.h).
#include "types/lob_descri.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "text/base64.h"
#include "text/charset.h"
#include "types/lob_type.h"
#include "types/sess_io.h"
#include "types/sess_lob_if.h"
#include "types/str_type.h"
#include "types/zm_var.h"

namespace {

// Sends a LOB value to the client, choosing the form by how its record is kept. A stored LOB goes
// out as a short locator text, while inline and by-pointer data goes out in full behind a kind
// letter. CLOB data is converted to the client's character set on the way. NULL, a null data
// pointer and an unknown record kind are all sent as a zero length.
uint32_t rec_len_field(const uint8_t *rec) {
  uint32_t n;
  memcpy(&n, rec + 4, 4);
  return n;
}

// The kind letter, then the bytes.
int send_tagged(DBC *sess, char tag, const char *bytes, int n) {
  // The length on the wire counts the kind letter too.
  if (NetSendI4(sess, n + 1) < 0 || sess_send(sess, &tag, 1) < 0) return -1;
  return n > 0 ? sess_send(sess, bytes, n) : 0;
}

// A CLOB's text in the client's character set.
int send_clob_text(DBC *sess, const uint8_t *rec, const std::string &text) {
  Thd *t = curr_thd;
  const CharSet *db = str_sess_cs();
  const CharSet *from = rec[3] > 0 ? charset_by_index(rec[3]) : db;
  // An index that names no known character set falls back to the session's, as index 0 does.
  if (!from) from = db;
  const CharSet *client = t && t->client_cs ? t->client_cs : db;
  if (from->registry_index == client->registry_index || text.empty())
    return send_tagged(sess, 'c', text.data(), (int)text.size());
  int n = 0;
  char *conv = strconv(curr_mem(), from, client, text.data(), (int)text.size(), &n);
  int rc = send_tagged(sess, 'c', conv, n);
  mc_free(mc_owner(conv), conv);
  return rc;
}

}  // namespace

size_t lob_locator_text(const uint8_t *rec, bool clob, char out[LOB_LOCATOR_MAX]) {
  char b64[16];
  base64_encode(rec + 8, 8, b64);
  out[0] = clob ? 'C' : 'B';
  memcpy(out + 1, b64, 12);
  // Eight bytes encode to 11 characters and one '=' of padding, so the character set index
  // overwrites only the padding.
  if (clob && rec[3] > 0) out[12] = (char)rec[3];
  out[13] = ' ';
  // The length starts at byte 14: for a length of 1234 the locator is 18 bytes long.
  int n = snprintf(out + 14, LOB_LOCATOR_MAX - 14 + 1, "%u", rec_len_field(rec));
  return 14 + (size_t)n;
}

int lob_descri_output(ZMVar *v, DBC *sess, bool clob) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  const uint8_t *rec = lob_record(v);
  if (!rec || (clob && rec_len_field(rec) == 0)) return send_tagged(sess, clob ? 'c' : 'b', "", 1);
  switch (lob_rec_kind(rec)) {
    case BLOB_STORED: {
      // The extra byte is for the terminator that snprintf writes after the longest locator.
      char loc[LOB_LOCATOR_MAX + 1];
      size_t n = lob_locator_text(rec, clob, loc);
      sess_lob_sent(sess, lob_rec_id(rec));
      return sess_send_value(sess, loc, (int)n);
    }
    case BLOB_INLINE:
    case BLOB_BY_PTR:
    case BLOB_BY_PTR_OWNED: {
      if (lob_rec_kind(rec) != BLOB_INLINE) {
        // By-pointer records hold the data's address at byte 8; it is tested before lob_rec_bytes
        // reads the record.
        const char *p;
        memcpy(&p, rec + 8, sizeof p);
        if (!p) return NetSendI4(sess, 0);
      }
      std::string bytes = lob_rec_bytes(rec);
      if (clob) return send_clob_text(sess, rec, bytes);
      return send_tagged(sess, 'b', bytes.data(), (int)bytes.size());
    }
    default:
      return NetSendI4(sess, 0);
  }
}
