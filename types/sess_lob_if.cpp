// The session's large-object operations (sess_lob_if.h).
#include "types/sess_lob_if.h"

#include "types/not_impl.h"

namespace {

SessLobIf lob_sess{};

}  // namespace

void set_sess_lob_if(const SessLobIf &lif) { lob_sess = lif; }

// A null session or an empty slot answers false, which callers read as contents wanted, not
// locators.
bool sess_lob_descri(DBC *sess) { return sess && lob_sess.descri && lob_sess.descri(sess); }

void sess_lob_sent(DBC *sess, int64_t id) {
  if (sess && lob_sess.sent) lob_sess.sent(sess, id);
}

bool sess_lob_known(DBC *sess, int64_t id) { return sess && lob_sess.known && lob_sess.known(sess, id); }

// Unlike the calls above, this one raises without a session or an installed operation, since a
// returned 0 would look like an empty value.
int64_t sess_recv_lob(DBC *sess, const uint8_t token[8], LobPieceSink sink, void *arg, uint64_t max_len) {
  if (!sess || !lob_sess.recv) type_not_impl("client stream");
  return lob_sess.recv(sess, token, sink, arg, max_len);
}

SessLobIf sess_lob_if_now() {
  return lob_sess;
}
