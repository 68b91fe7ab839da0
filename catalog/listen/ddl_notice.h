// Catalog change notices: a DDL notice (database id, object id, action,
// argument, optional value) goes through the acting master of the key's
// master group to every other node that listens on the key. On one node
// nobody else listens and nothing is sent.
//
// Wire form of a notice (little-endian, no padding): i32 db, i32 obj, i32
// action, i32 arg, i32 has-value, u16 24, the 24-byte value cell with every
// address zeroed, then, with a value, u16 count and the value's bytes. A
// receiver never trusts an address or a length it did not check: the cell's
// length must equal the count and the message must hold the bytes.
//
// The remote calls (21 to the master, multi-node 33 to the listeners) go
// through NoticeIf, filled by the cluster messages; until then they raise
// 245. ddl_notify repeats a call that failed with 1125 (a node down) after a
// pause; any other error reaches the caller. A notice made inside a
// transaction is held until the transaction has committed on every node
// and sent before its locks are released (on_trans_settled), so that a
// listener's reload reads the change committed; a rollback drops it.
#pragma once

#include <cstdint>
#include <vector>

#include "types/zm_var.h"

// Filled by: catalog/listen/listen_calls.cpp `init_listen_calls` (every
//  slot).
struct NoticeIf {
  // Call 21 on `node` (the acting master) with a packed notice.
  void (*rfc_ddl_notify)(int node, const uint8_t *msg, int len);
  // Call 33 to `nodes`, waiting for every reply; 1125 when one is down.
  void (*rmc_ddl_notify)(const std::vector<uint16_t> &nodes, const uint8_t *msg, int len);
};
// Members left null keep what was set before.
void set_notice_if(const NoticeIf &nif);
// The installed table (the start-up check of the doors).
NoticeIf notice_if_now();
void reset_notice_if();

inline constexpr int DDL_ACT_AUTH = 49;
inline constexpr int NOTICE_HEAD_LEN = 20 + 2 + 24;
inline constexpr int AUTH_NOT_LEN = 24;

struct DdlNotice {
  int32_t db_id, obj_id, action, arg;
  bool has_value;
  ZMVar value;        // on decode: out of line into the message's bytes
};

std::vector<uint8_t> pack_ddl_notice(int db_id, int obj_id, int action, int arg, const ZMVar *value);
// False when the message is short, its lengths disagree or the cell's
// length exceeds what the message holds.
bool unpack_ddl_notice(const uint8_t *msg, int len, DdlNotice &out);

void ddl_notify(int db_id, int obj_id, int action, int arg, const ZMVar *value);
// On the master: forwards to every listener of the key but the sender.
void sys_ddl_notify(uint16_t sender, int db_id, int obj_id, int action, int arg, const ZMVar *value);

// The AuthNot bytes: 24 fixed bytes, then the name and its NUL when given.
std::vector<uint8_t> pack_auth_not(int auth_type, int db_id, int user_id, int target_id, int grant_kind,
                                   uint64_t priv_mask, const char *name);
void auth_notify(int auth_type, int db_id, int user_id, int target_id, int grant_kind, uint64_t priv_mask,
                 const char *name);

// Pause before a notice is sent again after 1125 (tests shorten it).
extern int g_notice_retry_ms;
