// The client stream of a LOB value (tab_lob_stream.h).
#include "catalog/table/tab_lob_stream.h"

#include <cstring>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/lob/lob_access.h"
#include "types/sess_lob_if.h"

namespace {

struct StreamTarget {
  LobCtl *ctl;
  int flags;
};

void append_piece(void *arg, const char *bytes, int n) {
  auto *t = static_cast<StreamTarget *>(arg);
  write_lob(*t->ctl, t->ctl->length, bytes, n, t->flags);
}

}  // namespace

void stream_into_lob(LobCtl &ctl, const uint8_t *holder, int flags) {
  Thd *thd = curr_thd;
  // Only a client session's parameters carry stream tokens.
  if (!thd || !thd->dbc) zm_raise(ERROR, ERR_DATA_FORMAT);
  uint8_t token[8];
  memcpy(token, holder + 8, 8);
  StreamTarget t{&ctl, flags};
  sess_recv_lob(thd->dbc, token, append_piece, &t, (uint64_t)LOB_MAX_LEN - ctl.length);
  trunc_lob(ctl, ctl.length, flags);
}
