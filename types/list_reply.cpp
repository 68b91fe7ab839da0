// List-reply framing (list_reply.h).
#include "types/list_reply.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/sess_io.h"

// Writes the parts of a list reply straight to the session: reply_head once, then for each row
// reply_row, its values and reply_go_on. Names go through reply_text, which converts them to the
// client's character set.
void reply_head(DBC *sess, const ReplyCol *cols, int n) {
  sess_send(sess, "A", 1);
  NetSendI4(sess, n);
  for (int i = 0; i < n; ++i) {
    reply_text(sess, cols[i].name);
    NetSendI4(sess, cols[i].type_id);
    NetSendI4(sess, cols[i].len_word);
    NetSendI4(sess, 0);
  }
}

void reply_row(DBC *sess) { sess_send(sess, "R", 1); }

void reply_text(DBC *sess, const char *text) {
  Thd *thd = curr_thd;
  int len = (int)strlen(text);
  if (!thd || !thd->client_cs || len == 0) {
    sess_send_value(sess, text, len);
    return;
  }
  char buf[256];
  int out = 0;
  char *conv = strconv(&zm_charset_utf8_general_ci, thd->client_cs, text, len, buf,
                       (int)sizeof buf, &out);
  sess_send_value(sess, conv, out);
  // The result may be the stack buffer or the input itself; only a separate block is freed.
  if (conv != buf && conv != text) mc_free(mc_owner(conv), conv);
}

bool reply_go_on(DBC *sess, int rows) {
  // Rows 1 to 199 pass straight through; row 200 flushes and looks for a cancel.
  if (rows % 200 != 0) return true;
  sess_flush(sess);
  return !sess_take_stop(sess);
}
