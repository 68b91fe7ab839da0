// The client error reply of the thread's recorded error:
//
//   offset  size  content
//   0       1     "E", or "W" for a level-1 warning
//   1       4     big-endian length of the text plus one terminating zero
//   5       n     "[E%d L%d C%d] " (code, line + 1, column + 1) or "[E%d] "
//                 when the position is unknown, the message, then one
//                 "\r\n\t[E%d L%d C%d] %s" (or "\r\n\t[E%d] %s") per
//                 collected parse error
//   5+n     1     0
//
// The text goes to the client in its character set: err_reply converts it
// from UTF-8 (the error table's set) before framing; the session layer
// sends the bytes.
#include <cstdio>

#include "base/err.h"
#include "runtime/err_reply.h"
#include "base/setup.h"
#include "base/thd.h"
#include "text/charset.h"

namespace {

void append_prefix(std::string &out, int code, int32_t loc) {
  char buf[64];
  if (loc)
    snprintf(buf, sizeof buf, "[E%d L%d C%d] ", code, (loc >> 16) + 1, (loc & 0xFFFF) + 1);
  else
    snprintf(buf, sizeof buf, "[E%d] ", code);
  out += buf;
}

}  // namespace

std::string err_reply_text() {
  std::string text;
  Thd *thd = curr_thd;
  if (!thd) return text;
  append_prefix(text, thd->err_code, thd->err_start_loc);
  text += thd->err_msg;
  for (ParseErr *e = thd->parse_errors; e; e = e->next) {
    text += "\r\n\t";
    append_prefix(text, e->code, e->pos);
    text += e->text;
  }
  return text;
}

bool err_make_reply(std::string &out, const std::string &text, bool warning) {
  uint32_t len = (uint32_t)text.size() + 1;
  out.push_back(warning ? 'W' : 'E');
  out.push_back((char)(len >> 24));
  out.push_back((char)(len >> 16));
  out.push_back((char)(len >> 8));
  out.push_back((char)len);
  out += text;
  out.push_back('\0');
  return true;
}

bool err_reply(std::string &out, const CharSet *cs) {
  Thd *thd = curr_thd;
  if (!thd) return false;
  bool warning = thd->err_level == NOTICE;
  if (warning && !send_warning) return false;
  std::string text = err_reply_text();
  if (cs && cs->charset_handler != err_cset->charset_handler) {
    int len = (int)text.size();
    size_t need = (size_t)len * cs->max_bytes_per_char / err_cset->min_bytes_per_char + 4;
    std::string conv(need, '\0');
    int n = 0;
    strconv(err_cset, cs, text.data(), len, conv.data(), (int)conv.size(), &n);
    conv.resize((size_t)n);
    text.swap(conv);
  }
  return err_make_reply(out, text, warning);
}
