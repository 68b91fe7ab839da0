// What the large-object code needs of a client session: whether it wants
// locators instead of contents (RETURN_LOB_DESCRI), the record of the
// stored objects whose locators it was sent, and the client stream of a
// value still on the client (holder kind 44).
//
// A session may read by locator (GET LOB) only objects it was sent in its
// own results, within the transaction that sent them: sess_lob_known is
// false for any other id. The client-connection layer installs the
// operations at start-up (set_sess_lob_if); until then no session wants
// locators, none is recorded or known, and a stream raises 245.
//
// Client stream (sess_recv_lob): the server sends "S" and the value's 8
// token bytes, then reads pieces (i32 big-endian length, bytes) until a
// length of 0, handing the bytes to sink in slices. More than max_len
// bytes in all raise 57 (level 3) once the stream is read to its end;
// nothing past max_len reaches the sink. Returns the byte count.
#pragma once

#include <cstdint>

struct DBC;

// A request parameter of this type is a value still on the client: its 8
// bytes are the client's token, its holder kind 44. It stands for a BLOB or
// CLOB value, typed as a CLOB (which the large-object types convert to a
// BLOB unchanged) and handed unchanged to either.
inline constexpr int32_t TID_LOB_STREAM = 44;

using LobPieceSink = void (*)(void *arg, const char *bytes, int n);

// Filled by: net/net_init.cpp `install_sess_io` (every slot).
struct SessLobIf {
  bool (*descri)(DBC *sess);
  void (*sent)(DBC *sess, int64_t id);
  bool (*known)(DBC *sess, int64_t id);
  int64_t (*recv)(DBC *sess, const uint8_t token[8], LobPieceSink sink, void *arg, uint64_t max_len);
};

void set_sess_lob_if(const SessLobIf &lif);
// The installed table (the start-up check of the doors).
SessLobIf sess_lob_if_now();

bool sess_lob_descri(DBC *sess);
void sess_lob_sent(DBC *sess, int64_t id);
bool sess_lob_known(DBC *sess, int64_t id);
int64_t sess_recv_lob(DBC *sess, const uint8_t token[8], LobPieceSink sink, void *arg, uint64_t max_len);
