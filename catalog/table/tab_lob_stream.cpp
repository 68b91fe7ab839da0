// The client stream of a LOB value (tab_lob_stream.h).
#include "catalog/table/tab_lob_stream.h"

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/lob/lob_access.h"
#include "text/charset.h"
#include "types/sess_lob_if.h"
#include "types/str_type.h"

namespace {

struct StreamTarget {
  LobCtl *ctl;
  int flags;
  const CharSet *from = nullptr;   // set when the text is converted
  const CharSet *to = nullptr;
  std::string carry;               // the start of a cut character
};

void append_bytes(StreamTarget *t, const char *bytes, int n) {
  if (n > 0) write_lob(*t->ctl, t->ctl->length, bytes, n, t->flags);
}

void append_text(StreamTarget *t, const char *bytes, int n) {
  std::string joined;
  if (!t->carry.empty()) {
    joined = t->carry;
    joined.append(bytes, (size_t)n);
    bytes = joined.data();
    n = (int)joined.size();
  }
  int whole = strwlen(t->from, bytes, n);
  // Bytes that begin no character go on as they are (the conversion drops
  // them) rather than be carried for ever.
  if (whole == 0 && n >= (int)t->from->max_bytes_per_char) whole = n;
  int out = 0;
  char *conv = strconv(curr_mem(), t->from, t->to, bytes, whole, &out);
  t->carry.assign(bytes + whole, (size_t)(n - whole));
  try {
    append_bytes(t, conv, out);
  } catch (ZMEx &) {
    mc_free(mc_owner(conv), conv);
    throw;
  }
  mc_free(mc_owner(conv), conv);
}

void append_piece(void *arg, const char *bytes, int n) {
  auto *t = static_cast<StreamTarget *>(arg);
  if (t->from) return append_text(t, bytes, n);
  append_bytes(t, bytes, n);
}

}  // namespace

void stream_into_lob(LobCtl &ctl, const uint8_t *holder, int flags, bool text) {
  Thd *thd = curr_thd;
  // Only a client session's parameters carry stream tokens.
  if (!thd || !thd->dbc) zm_raise(ERROR, ERR_DATA_FORMAT);
  uint8_t token[8];
  memcpy(token, holder + 8, 8);
  StreamTarget t{&ctl, flags, nullptr, nullptr, {}};
  const CharSet *db = str_sess_cs();
  if (text && thd->client_cs && thd->client_cs->registry_index != db->registry_index) {
    t.from = thd->client_cs;
    t.to = db;
  }
  sess_recv_lob(thd->dbc, token, append_piece, &t, (uint64_t)LOB_MAX_LEN - ctl.length);
  // A character the stream left cut is kept as far as it converts.
  if (t.from && !t.carry.empty()) {
    std::string rest = std::move(t.carry);
    t.carry.clear();
    int out = 0;
    char *conv = strconv(curr_mem(), t.from, t.to, rest.data(), (int)rest.size(), &out);
    append_bytes(&t, conv, out);
    mc_free(mc_owner(conv), conv);
  }
  trunc_lob(ctl, ctl.length, flags);
}
