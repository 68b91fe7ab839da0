// AuthNot payloads: packing, and applying a change made on another node.
// A receiving node only brings its own caches in line; the sender wrote
// the rows and sends the notices.
#include <cstring>

#include "catalog/auth/auth_cache.h"
#include "catalog/core/cache_db.h"

namespace {

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)p[i] << (8 * i);
  return v;
}

}  // namespace

int auth_not_pack(uint8_t *out, uint16_t action, int db, int32_t id1, int32_t id2, int8_t kind, uint64_t mask,
                  const char *name) {
  put32(out, (uint32_t)db);
  put32(out + 4, (uint32_t)id1);
  put32(out + 8, (uint32_t)id2);
  out[12] = (uint8_t)kind;
  out[13] = 0;
  out[14] = (uint8_t)action;
  out[15] = (uint8_t)(action >> 8);
  put32(out + 16, (uint32_t)mask);
  put32(out + 20, (uint32_t)(mask >> 32));
  if (!name) return AUTH_NOT_HEAD;
  size_t n = strlen(name);
  memcpy(out + AUTH_NOT_HEAD, name, n + 1);
  return AUTH_NOT_HEAD + (int)n + 1;
}

void on_auth_notify(const uint8_t *p, int len) {
  if (len < AUTH_NOT_HEAD) return;
  int db = (int)get32(p);
  int32_t id1 = (int32_t)get32(p + 4), id2 = (int32_t)get32(p + 8);
  int8_t kind = (int8_t)p[12];
  uint16_t action = (uint16_t)(p[14] | (p[15] << 8));
  uint64_t mask = get32(p + 16) | ((uint64_t)get32(p + 20) << 32);
  // A name is read only when it ends inside the payload.
  const char *name = nullptr;
  if (len > AUTH_NOT_HEAD && memchr(p + AUTH_NOT_HEAD, 0, (size_t)(len - AUTH_NOT_HEAD)))
    name = (const char *)p + AUTH_NOT_HEAD;
  switch (action) {
    case AUTH_ROLE_CREATED:
      if (name) cache_add_user(db, name, nullptr, id2, UserInfo{nullptr, 0, 0, nullptr, nullptr}, true);
      break;
    case AUTH_ROLE_JOINED:
      cache_join_role(db, id1, id2);
      break;
    case AUTH_USER_DROPPED:
      if (name) cache_del_user(db, name, nullptr, true);
      break;
    case AUTH_ROLE_LEFT:
      cache_disjoin_role(db, id1, id2);
      break;
    case AUTH_GRANTED:
      cache_add_auth(db, id1, id2, kind, mask);
      break;
    case AUTH_REVOKED:
      cache_revoke_auth(db, id1, id2, kind, mask);
      break;
    case AUTH_USER_ALTERED:
      if (name) {
        cache_del_user(db, name, nullptr, false);
        cache_del_schema(db, name);
      }
      break;
    default:
      break;
  }
}
