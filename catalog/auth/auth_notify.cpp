// AuthNot payloads: packing, and applying a change made on another node.
// A receiving node only brings its own caches in line; the sender wrote
// the rows and sends the notices.
#include <cstring>

#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_notice.h"
#include "catalog/auth/label_policy.h"
#include "catalog/core/cache_db.h"
#include "catalog/listen/ddl_notice.h"

namespace {

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)p[i] << (8 * i);
  return v;
}

// The first eight bytes of a value (a BIGINT label or audit mask), 0 for
// none; a decoded notice holds them out of line.
uint64_t value_word(const ZMVar *v) {
  if (!v || var_is_null(v)) return 0;
  uint64_t w = 0;
  uint32_t n = var_len(v);
  memcpy(&w, var_ptr(v), n < sizeof w ? n : sizeof w);
  return w;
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
      // The sender deletes the audit rows and sends their notices; here
      // only this node's entries go.
      cache_remove_user_audit(db, id1);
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

bool on_security_notice(int db, int obj, int action, int arg, const ZMVar *value) {
  switch (action) {
    case DDL_ACT_SET_USER_LABEL:
    case DDL_ACT_CLEAR_USER_LABEL:
      on_policy_notify(action, db, obj, arg, value_word(value));
      return true;
    case DDL_ACT_AUTH:
      if (value && !var_is_null(value))
        on_auth_notify((const uint8_t *)var_ptr(value), (int)var_len(value));
      return true;
    case DDL_ACT_AUDIT_ADD:
    case DDL_ACT_AUDIT_DEL:
    case DDL_ACT_AUDIT_DROP:
      // The argument is the user, the object comes first in the notice.
      on_audit_notify(action, db, arg, obj, value_word(value));
      return true;
    default:
      return false;
  }
}
