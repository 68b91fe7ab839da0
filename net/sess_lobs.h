// The stored large objects whose locators a session was sent (results of
// queries and OUT values under RETURN_LOB_DESCRI), which GET LOB may read.
//
// The record belongs to the transaction that sent the locators: ids sent
// in another transaction, or once it has ended, are not known, since the
// object may by then be deleted and its units reused. At most
// SESS_LOB_IDS_MAX ids are kept; beyond that the oldest is forgotten. Only
// TCP sessions record (an internal session has no client to read back).
//
// Used only by the thread running the session's request; freed at the end
// of a request whose transaction is over and when the record goes back to
// the pool.
#pragma once

#include <cstddef>
#include <cstdint>

struct DBC;

inline constexpr size_t SESS_LOB_IDS_MAX = 4096;

void sess_lobs_sent(DBC *s, int64_t id);
bool sess_lobs_known(DBC *s, int64_t id);
// Ids kept (0 when the record is gone or belongs to an ended transaction).
size_t sess_lobs_count(DBC *s);
void sess_lobs_end_request(DBC *s);
void sess_lobs_free(DBC *s);
