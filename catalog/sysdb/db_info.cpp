/*
 * Finds a database by id or by name and fills a DBInfo for the caller. Both forms build a scan key
 * and share open_db, which tries the cache, takes the open lock, tries again and only then reads
 * the row. A row that was read is turned into settled values by read_db, and the node's listener
 * and privileges are set up before the record is cached.
 */
#include "catalog/sysdb/db_info.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cata_if.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/table/table.h"
#include "runtime/log.h"
#include "storage/txn/lock.h"
#include "text/charset.h"

namespace {

constexpr uint64_t DB_OPEN_LOCK = 0x1200000000000001ull;

// The open lock, released at scope end when this call took it.
class OpenLock {
 public:
  OpenLock() {
    int r = lock(DB_OPEN_LOCK, LOCK_X, -1);
    // Only a lock gained by this very call is marked for release. If it was held already, the
    // outer holder keeps it when this object goes out of scope.
    newly_ = r == 1 || r == 5;
  }
  ~OpenLock() {
    if (newly_) unlock(DB_OPEN_LOCK, LOCK_X);
  }
  OpenLock(const OpenLock &) = delete;
  OpenLock &operator=(const OpenLock &) = delete;

 private:
  bool newly_;
};

void put_text(char *dst, size_t room, const char *src) {
  size_t n = strlen(src);
  // The terminating zero needs a byte too: with room 8, a text of 7 bytes fits and one of 8
  // raises, naming 7 as the limit.
  if (n >= room) zm_raise(ERROR, NAME_TOO_LONG, (int)room - 1);
  memcpy(dst, src, n + 1);
}

// A null text matches no word; otherwise the comparison ignores case.
bool is_word(const char *s, const char *w) { return s && astricmp(s, w) == 0; }

bool read_db(CScan *cs, DBInfo &info) {
  if (!cs->begin() || !cs->next()) return false;
  // The three texts are copies this function owns, and the deleters return each to its own memory
  // context.
  std::unique_ptr<char, void (*)(char *)> name(get_field_str(cs, "DB_NAME"),
                                               [](char *p) { if (p) mc_free(mc_owner(p), p); });
  std::unique_ptr<char, void (*)(char *)> cs_name(get_field_str(cs, "CHAR_SET"),
                                                  [](char *p) { if (p) mc_free(mc_owner(p), p); });
  std::unique_ptr<char, void (*)(char *)> tz(get_field_str(cs, "TIME_ZONE"),
                                             [](char *p) { if (p) mc_free(mc_owner(p), p); });
  info.db_id = get_field_i4(cs, "DB_ID");
  info.owner = get_field_i4(cs, "USER_ID");
  put_text(info.name, sizeof info.name, name ? name.get() : "");
  // A null column counts as DEFAULT. The GB2312 test comes after this step, so it also applies
  // when the setting itself says GB2312.
  std::string set = (!cs_name || is_word(cs_name.get(), "DEFAULT")) ? (const char *)def_charset : cs_name.get();
  if (is_word(set.c_str(), "GB2312")) set = "GBK";
  put_text(info.charset_name, sizeof info.charset_name, set.c_str());
  std::string zone = (!tz || is_word(tz.get(), "DEFAULT")) ? (const char *)def_timezone : tz.get();
  put_text(info.time_zone, sizeof info.time_zone, zone.c_str());
  info.online = get_field_bool(cs, "ONLINE") != 0;
  info.reg_modify.store(get_field_bool(cs, "REG_MODIFY") != 0, std::memory_order_relaxed);
  info.encry_id.store((uint32_t)get_field_i4(cs, "ENCRY_ID"), std::memory_order_relaxed);
  info.charset = load_charset(info.charset_name);
  // Stays false when no charset was loaded; otherwise it marks a charset whose shortest character
  // takes at least 2 bytes.
  info.wide_cs = info.charset && info.charset->min_bytes_per_char >= 2;
  return true;
}

// The cache lookup of one form of the call.
struct CacheKey {
  int db_id;
  const char *name;
  // A non-null name selects the lookup by name; otherwise db_id is used.
  bool get(DBInfo &out) const { return name ? cache_get_dbinfo(name, out) : cache_get_dbinfo(db_id, out); }
};

bool open_db(const CacheKey &ck, const char *key_col, const ZMVar &key, DBInfo &info) {
  if (ck.get(info)) return true;
  OpenLock lk;
  // Another thread may have opened the database while this one waited, and then its cached record
  // is enough.
  if (ck.get(info)) return true;
  Table *t = sys_tables[SYSTAB_DATABASES];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  DBInfo got;
  {
    // The row is read into a local, so info stays untouched when the database is unknown. The
    // scope ends the cursor before the privileges are loaded.
    std::unique_ptr<CScan> cs(new CScan(0, t, key_col, &key, false));
    if (!read_db(cs.get(), got)) return false;
  }
  info = got;
  // The listener is registered before the record goes into the cache, so that a cached record is
  // never without one.
  cata_reg_listener(got.db_id, 0);
  load_db_auths(got.db_id);
  if (got.online) {
    // The cache gets its own copy in long-lived memory, apart from the caller's info. Its key is
    // the name inside that copy, so the two live equally long.
    DBInfo *rec = new (mc_alloc0(cata_mem, sizeof(DBInfo))) DBInfo(got);
    cache_add_dbinfo(rec->name, rec);
  }
  reg_sys_event("DB_OPEN", info.name, "", "opened(%s).", info.online ? "online" : "offline");
  return true;
}

}  // namespace

bool get_db_info(int db_id, DBInfo &info) {
  ZMVar key{};
  var_set_scalar<int32_t>(&key, db_id);
  return open_db(CacheKey{db_id, nullptr}, "DB_ID", key, info);
}

bool get_db_info(const char *name, DBInfo &info) {
  if (name == nullptr) return false;
  // The length is checked before it is packed into the key, where it shares one word with the
  // flags.
  if (strlen(name) > CATA_NAME_LEN) zm_raise(ERROR, NAME_TOO_LONG, CATA_NAME_LEN);
  ZMVar key{};
  key.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(name);
  // The key points at the caller's text without copying it, which holds because the key is used
  // only during this call.
  key.data.ptr = (void *)name;
  return open_db(CacheKey{0, name}, "DB_NAME", key, info);
}
