// SQL texts of polled items: the statement that replays a row item or a
// statement item, and (with log_supplement) the one that undoes a row
// item, built from the item's data and its table description.
//
// Row data as the capture writes it (modi_capture.h); every value is
// (u16 type code, u16 length, bytes), length 0 NULL. Counts are signed
// 16-bit (-1: the old values were not captured); lengths are unsigned.
//
// Literals (`bin2str`) by type code: numbers in decimal ("%.8g" / "%.16g"
// for FLOAT / DOUBLE), BOOLEAN 'T'/'F', dates, times and intervals quoted
// in their text forms, GUID as 32 hexadecimal digits, character values
// quoted with "'" doubled, BINARY and BLOB as HEXTORAW('..'), ROWID in
// base64; CLOB and BLOB carry their own 4-byte length after the 16-bit
// one. Types without a literal (spatial and the like) are written as the
// quoted text of their type's output; unknown codes consume their length
// and write null, so the values after them stay aligned.
//
// Names are quoted (each dotted part in double quotes).
//
// In row data each value's stored length places the next one.
//
// Errors: 1177 for row data that ends inside a value, or a value shorter
// than its type's fixed width.
#pragma once

#include <cstdint>
#include <string>

struct ModiTable;
struct ModiHead;

// Appends the literal of one value of `type` (`len` bytes at `cur`) and
// moves `cur` past what the value consumed.
void bin2str(std::string &out, int type, const uint8_t *&cur, int len);

struct ModiSql {
  std::string sql;
  std::string undo;  // empty: none
};
// The texts of an item; `user` is the poller's name (kind 14). Kinds
// without SQL give two empty texts.
ModiSql make_modi_sql(const ModiTable *desc, const ModiHead &h, const uint8_t *data, bool supplement,
                      const char *user);

// Sends both texts to the calling session's client, each as a 4-byte
// length and its bytes in the client character set (an empty one as
// length 0).
void send_modi_texts(const ModiSql &t);
// make_modi_sql (log_supplement, the session's user) then send_modi_texts.
void send_modi_sql(const ModiTable *desc, const ModiHead &h, const uint8_t *data);
