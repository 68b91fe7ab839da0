// Framing of the list replies that show the type table and the registries
// to a client (send_datatype_info, send_operator_info, send_method_info):
//   "A", the column count (4-byte big-endian), then per column its name
//   (4-byte length and text), its type id, a length word and a zero word;
//   then per row "R" and the values, each a 4-byte length and the bytes.
// After every 200 rows the session is flushed and tested for input; a
// waiting byte is read and "." cancels the rest of the reply.
//
// Texts are held in UTF-8 and sent in the client character set of the
// calling thread's session (as they are when the thread has none).
#pragma once

#include <cstdint>

struct DBC;

struct ReplyCol {
  const char *name;
  int32_t type_id;
  int32_t len_word;
};

void reply_head(DBC *sess, const ReplyCol *cols, int n);
void reply_row(DBC *sess);
void reply_text(DBC *sess, const char *text);
// Call after each row with the count of rows sent; false: stop, the client
// cancelled.
bool reply_go_on(DBC *sess, int rows);
