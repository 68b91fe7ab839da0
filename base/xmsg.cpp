// Console message localisation: the English -> Chinese table (xmsg_info.def)
// behind a 1,024-bucket hash built once at program start and read without
// locks afterwards.
#include "base/xmsg.h"

#include <cstdarg>
#include <cstdio>

#include "base/setup.h"

namespace {

struct XMsgPair {
  const char *en;
  const char *zh;
};

const XMsgPair xmsg_info[] = {
#define XMSG(en, zh) {en, zh},
#include "base/xmsg_info.def"
#undef XMSG
};
constexpr int XMSG_NUM = sizeof xmsg_info / sizeof xmsg_info[0];

struct XMsgEntry {
  XMsgEntry *next;
  int key;
  const XMsgPair *pair;
};

XMsgEntry entries[XMSG_NUM];
XMsgEntry *buckets[1024];
bool built = false;

}  // namespace

// Keys are looked up without regard to the case of ASCII letters, so the
// hash folds letters to upper case before mixing them in.
int xmsg_hash_key(const char *text) {
  uint32_t h = 0;
  for (const char *p = text; *p; ++p) {
    signed char c = *p;
    if (c >= 'a' && c <= 'z') c = (signed char)(c - 'a' + 'A');
    h = (h * 37u) ^ (uint32_t)(int32_t)c;
  }
  return (int32_t)h % 1048583;
}

void init_xmsg_htab() {
  if (built) return;
  for (int i = 0; i < XMSG_NUM; ++i) {
    XMsgEntry &e = entries[i];
    e.key = xmsg_hash_key(xmsg_info[i].en);
    e.pair = &xmsg_info[i];
    int b = e.key & 1023;
    e.next = buckets[b];
    buckets[b] = &e;
  }
  built = true;
}

const char *get_xmsg(const char *text) {
  if (!is_zh || !text || !built) return text;
  int key = xmsg_hash_key(text);
  for (XMsgEntry *e = buckets[key & 1023]; e; e = e->next)
    if (e->key == key && astricmp(e->pair->en, text) == 0)
      return e->pair->zh[0] ? e->pair->zh : text;
  return text;
}

void xmsg_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vprintf(get_xmsg(fmt), ap);
#pragma GCC diagnostic pop
  va_end(ap);
  fflush(stdout);
}
