// The user table of the authorisation caches: users and roles by name
// (a user with an alias has two items of identical content).
#include <cstring>
#include <string>

#include "base/mem_ctx.h"
#include "catalog/auth/auth_cache_int.h"

namespace {

// Files users and roles in hash buckets by database and name, and answers name lookups, login
// checks and session counting from them. A user with an alias is filed under both names, so
// removal and changes of label or encryption id go to both items, while the alias item's primary
// text leads to the item that carries the session count. The two find helpers take no lock: their
// callers hold the lock of the bucket. No function here holds two user locks at once; those that
// work on both names lock one after the other.
UserItem **find_link(UserItem **head, int db, const char *name) {
  for (UserItem **pp = head; *pp; pp = &(*pp)->next)
    if ((*pp)->db_id == db && auth_name_equ((*pp)->name, name)) return pp;
  return nullptr;
}

UserItem *find(uint32_t bucket, int db, const char *name) {
  UserItem **pp = find_link(&user_tab.buckets[bucket], db, name);
  return pp ? *pp : nullptr;
}

// Label values that travel together into file_one; a null Label leaves those fields of an existing
// item as they are.
struct Label {
  int32_t policy_id, level_id;
  uint64_t bits;
  int32_t encry_id;
};

// Adds the item or refreshes the one already filed under that name. user_id and is_role are set
// only on a new item, and a null passwd, areas, quota or lab leaves that part of an existing item
// untouched.
void file_one(int db, const char *name, int32_t user_id, const UserInfo &info, bool is_role, const Label *lab,
              const char *primary) {
  // A name too long for the column can be no user's.
  if (strlen(name) > (size_t)AUTH_NAME_LEN) return;
  if (primary && strlen(primary) > (size_t)AUTH_NAME_LEN) primary = nullptr;
  uint32_t b = user_bucket(db, name);
  WriteLock g(user_tab.lock_of(b));
  UserItem *e = find(b, db, name);
  if (!e) {
    // Zeroed memory gives the parts that info leaves null a defined state: has_pass is false and
    // the session count starts at 0.
    e = (UserItem *)mc_alloc0(cata_mem, sizeof(UserItem));
    e->db_id = db;
    e->user_id = user_id;
    e->is_role = is_role;
    strcpy(e->name, name);
    e->next = user_tab.buckets[b];
    user_tab.buckets[b] = e;
  }
  if (primary)
    strcpy(e->primary, primary);
  else
    e->primary[0] = 0;
  if (info.passwd) {
    e->passwd = *info.passwd;
    e->has_pass = true;
  }
  e->until_time = info.until_time;
  e->priority = info.priority;
  if (info.areas) memcpy(e->trust_areas, info.areas, sizeof e->trust_areas);
  // A re-filed user keeps its open sessions' count.
  if (info.quota) memcpy(e->quota.limit, info.quota->limit, sizeof e->quota.limit);
  if (lab) {
    e->policy_id = lab->policy_id;
    e->level_id = lab->level_id;
    e->category_bits = lab->bits;
    e->encry_id = lab->encry_id;
  }
}

// Unlinks the item of (db, name); its id and kind, or id 0.
UserFound unfile_one(int db, const char *name) {
  UserFound f{0, false};
  uint32_t b = user_bucket(db, name);
  WriteLock g(user_tab.lock_of(b));
  UserItem **pp = find_link(&user_tab.buckets[b], db, name);
  if (!pp) return f;
  UserItem *e = *pp;
  f = {e->user_id, e->is_role};
  *pp = e->next;
  mc_free(cata_mem, e);
  return f;
}

// Runs f on the item under the bucket's write lock, so f must not take a user lock itself. A null
// name (no alias) or a name that is not cached does nothing.
template <class F>
void update_named(int db, const char *name, F &&f) {
  if (!name) return;
  uint32_t b = user_bucket(db, name);
  WriteLock g(user_tab.lock_of(b));
  if (UserItem *e = find(b, db, name)) f(e);
}

}  // namespace

void cache_add_user(int db, const char *name, const char *alias, int32_t user_id, const UserInfo &info,
                    bool is_role) {
  if (name) file_one(db, name, user_id, info, is_role, nullptr, nullptr);
  if (alias) file_one(db, alias, user_id, info, is_role, nullptr, name);
}

void cache_add_user(int db, const char *name, const char *alias, int32_t user_id, const UserInfo &info,
                    int32_t policy_id, int32_t level_id, uint64_t category_bits, int32_t encry_id) {
  Label lab{policy_id, level_id, category_bits, encry_id};
  if (name) file_one(db, name, user_id, info, false, &lab, nullptr);
  if (alias) file_one(db, alias, user_id, info, false, &lab, name);
}

// Without cascade only the items of the two given names go. With it the user's role list goes too,
// and the whole table is swept for items of the same id under other names. When the name is not
// cached, the alias item supplies the id.
void cache_del_user(int db, const char *name, const char *alias, bool cascade) {
  UserFound f = unfile_one(db, name);
  if (alias) {
    UserFound a = unfile_one(db, alias);
    if (!f.user_id) f = a;
  }
  if (!f.user_id || !cascade) return;
  uint32_t rb = role_bucket(db, f.user_id);
  {
    WriteLock g(role_tab.lock_of(rb));
    for (RoleItem **pp = &role_tab.buckets[rb]; *pp; pp = &(*pp)->next) {
      RoleItem *r = *pp;
      if (r->db_id == db && r->user_id == f.user_id) {
        *pp = r->next;
        mc_free(cata_mem, r->role_ids);
        mc_free(cata_mem, r);
        break;
      }
    }
  }
  if (f.is_role) cache_rmv_usr_roles(db, f.user_id);
  // Lock p covers buckets p, p + parti_num and so on (with 4 locks, lock 1 covers 1, 5, 9), so the
  // sweep takes each lock once instead of once per bucket.
  for (uint32_t p = 0; p < parti_num; p++) {
    WriteLock g(user_tab.locks[p]);
    for (uint32_t b = p; b < user_tab.size; b += parti_num)
      for (UserItem **pp = &user_tab.buckets[b]; *pp;) {
        UserItem *e = *pp;
        if (e->db_id == db && e->user_id == f.user_id) {
          *pp = e->next;
          mc_free(cata_mem, e);
        } else {
          pp = &e->next;
        }
      }
  }
}

UserFound cache_find_user(int db, const char *name) {
  uint32_t b = user_bucket(db, name);
  ReadLock g(user_tab.lock_of(b));
  UserItem *e = find(b, db, name);
  return e ? UserFound{e->user_id, e->is_role} : UserFound{0, false};
}

int32_t cache_get_usr_encry_id(int db, const char *name) {
  uint32_t b = user_bucket(db, name);
  ReadLock g(user_tab.lock_of(b));
  UserItem *e = find(b, db, name);
  return e ? e->encry_id : 0;
}

// The level lies above bit 48 and the category bits below it: level 3 with bits 5 gives
// 0x0003000000000005. cache_alt_user_policy splits a label the same way. 0 also stands for a name
// that is not cached.
uint64_t cache_get_usr_policy(int db, const char *name) {
  uint32_t b = user_bucket(db, name);
  ReadLock g(user_tab.lock_of(b));
  UserItem *e = find(b, db, name);
  return e ? ((uint64_t)(uint32_t)e->level_id << 48) | e->category_bits : 0;
}

void cache_set_user_encry(int db, const char *name, const char *alias, int32_t encry_id) {
  auto set = [&](UserItem *e) { e->encry_id = encry_id; };
  update_named(db, name, set);
  update_named(db, alias, set);
}

void cache_alt_user_policy(int db, const char *name, const char *alias, int32_t policy_id, uint64_t label) {
  auto set = [&](UserItem *e) {
    e->policy_id = policy_id;
    e->level_id = (int32_t)(label >> 48);
    e->category_bits = label & 0xFFFFFFFFFFFFull;
  };
  update_named(db, name, set);
  update_named(db, alias, set);
}

// Gives the user id when accepted, -1 when the name is not cached (sys_check_login then loads the
// row), -2 past the end of validity, and 0 for a wrong password or address. quota and priority are
// written only on acceptance.
int32_t cache_check_login(int db, const char *name, const uint8_t *digest, uint32_t ip, int8_t *priority,
                          QuotaCtl *quota, int64_t now) {
  // The slow verifier runs on a copy, outside the bucket lock.
  UserItem c;
  {
    uint32_t b = user_bucket(db, name);
    ReadLock g(user_tab.lock_of(b));
    UserItem *e = find(b, db, name);
    if (!e) return -1;
    c = *e;
  }
  if (now > c.until_time) return -2;
  if (!c.has_pass || !pass_verify(c.passwd, digest)) return 0;
  // An ip of 0 means no address and skips the check. Slots with low 0 are unused, and a user
  // without a used slot may come from anywhere; with the one area 10 to 20, ip 15 passes and 25
  // gives 0.
  if (ip) {
    bool any = false, in = false;
    for (const IpArea &a : c.trust_areas) {
      if (!a.low) continue;
      any = true;
      if (a.low <= ip && ip <= a.high) in = true;
    }
    if (any && !in) return 0;
  }
  *quota = c.quota;
  *priority = (int8_t)c.priority;
  return c.user_id;
}

namespace {

// The name whose item holds the user's session count: the user's name for
// a login by alias. Empty when the login name is not cached.
std::string count_holder(int db, const char *name) {
  uint32_t b = user_bucket(db, name);
  ReadLock g(user_tab.lock_of(b));
  UserItem *e = find(b, db, name);
  if (!e) return std::string();
  // Returned as a copy because the item may be freed once the lock is released.
  return e->primary[0] ? std::string(e->primary) : std::string(name);
}

// 1 when counted, 0 when the limit is reached, -1 when the name is not cached. Test and increment
// share one write lock, so two logins cannot both take the last place.
int count_on(int db, const char *name, int32_t *limit, int32_t *count) {
  uint32_t b = user_bucket(db, name);
  WriteLock g(user_tab.lock_of(b));
  UserItem *e = find(b, db, name);
  if (!e) return -1;
  int32_t &n = e->quota.used[QUOTA_SESSIONS];
  *limit = e->quota.limit[QUOTA_SESSIONS];
  *count = n;
  // A negative limit means none. With limit 2 and one session open, n becomes 2 and the result is
  // 1; the next call gives 0 and reports 2 and 2.
  if (*limit >= 0 && n >= *limit) return 0;
  n++;
  return 1;
}

}  // namespace

int cache_count_session(int db, const char *name, int32_t *limit, int32_t *count) {
  std::string holder = count_holder(db, name);
  if (holder.empty()) return -1;
  int r = count_on(db, holder.c_str(), limit, count);
  // The user's name left the cache meanwhile: its alias counts alone.
  return r < 0 && holder != name ? count_on(db, name, limit, count) : r;
}

void cache_uncount_session(int db, const char *name) {
  std::string holder = count_holder(db, name);
  if (holder.empty()) return;
  auto dec = [](UserItem *e) {
    // The floor of 0 matters when an item was removed and filed again: its count restarts at 0
    // while sessions counted on the old item still end.
    if (e->quota.used[QUOTA_SESSIONS] > 0) e->quota.used[QUOTA_SESSIONS]--;
  };
  bool found = false;
  update_named(db, holder.c_str(), [&](UserItem *e) {
    found = true;
    dec(e);
  });
  if (!found && holder != name) update_named(db, name, dec);
}

// pp moves on only past an item that stays; after an unlink it already points at the next one.
void cache_rmv_db_users(int db) {
  for (uint32_t b = 0; b < user_tab.size; b++) {
    WriteLock g(user_tab.lock_of(b));
    for (UserItem **pp = &user_tab.buckets[b]; *pp;) {
      UserItem *e = *pp;
      if (e->db_id == db) {
        *pp = e->next;
        mc_free(cata_mem, e);
      } else {
        pp = &e->next;
      }
    }
  }
}
