// Row-call fields shared by the heap and index-organised families: read
// values, ROWIDs and the Record encoding of an update (layouts in
// rfc_heap.h).
#pragma once

struct MsgBuff;
struct Record;
struct ROWID;
struct ZMVar;

// A read row as a value: length 0 for NULL when `test_null`, else the
// cell's bytes whatever its NULL mark.
void rfc_put_value(MsgBuff **w, const ZMVar *v, bool test_null);
// Into the caller's cell (inline up to 8 bytes, else its own buffer);
// length 0: NULL when `zero_is_null`, else an empty not-NULL value.
void rfc_get_value(MsgBuff *res, ZMVar *cell, bool zero_is_null);

void rfc_put_rowid(MsgBuff **w, const ROWID &r);
void rfc_get_rowid(MsgBuff *b, ROWID &r);

void rfc_put_record(MsgBuff **w, const Record *rec);
// The Record from the request in the current memory context, its values
// over 8 bytes in place; 570 for counts or field numbers out of range.
Record *rfc_get_record(MsgBuff *req);

// The bytes a row stores for a value held as an object (a large object
// kept in memory, a value of a user-defined type), whose pointers mean
// nothing on another node: `p` and `len` point into the returned image,
// which the caller frees; `p` null for a NULL.
struct SRow;
SRow *rfc_stored_form(const ZMVar *v, const uint8_t *&p, int &len);
