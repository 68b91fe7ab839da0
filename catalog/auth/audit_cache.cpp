// The audit cache (audit_cache.h).
#include "catalog/auth/audit_cache.h"

#include "base/mem_ctx.h"
#include "base/mutex.h"

namespace {

// Keeps audit masks in a hash table split into partitions, each with its own mutex and bucket
// array. Access by triple takes one path: audit_key hashes the ids, part_of picks the partition,
// and find_link walks a single chain under that partition's lock, returning the link rather than
// the entry so that a removal can unlink in place. find_audit_def combines up to four such lookups
// into one setting. init_audit_mgr must succeed before an add or a single removal, because part_of
// divides by the partition count; lookups and bulk removals accept a count of zero.
struct AuditEntry {
  AuditEntry *next;
  int32_t db_id;
  int32_t user_id;
  int32_t obj_id;
  uint64_t mask;
};

struct AuditPartition {
  Mutex lock;
  uint32_t bucket_count = 0;
  AuditEntry **buckets GUARDED_BY(lock) = nullptr;
};

struct AuditCache {
  uint32_t parts = 0;
  AuditPartition part[AUDIT_MAX_PARTS];
};

AuditCache audit_cache;

// For db 1 and user 5 this is 40 ^ 357 = 333, and OR with object 4 is still 333. Different triples
// can therefore share a key, which is why find_link compares all three ids.
uint32_t audit_key(int db, int32_t user, int32_t obj) {
  return (((uint32_t)user * 8u) ^ ((uint32_t)db * 357u)) | (uint32_t)obj;
}

AuditPartition &part_of(uint32_t key) { return audit_cache.part[key % audit_cache.parts]; }

AuditEntry **chain_of(AuditPartition &p, uint32_t key) REQUIRES(p.lock) {
  return &p.buckets[key % p.bucket_count];
}

// The link that points at the entry of the triple, or at the chain's end.
AuditEntry **find_link(AuditPartition &p, uint32_t key, int db, int32_t user, int32_t obj) REQUIRES(p.lock) {
  AuditEntry **l = chain_of(p, key);
  while (*l && !((*l)->db_id == db && (*l)->user_id == user && (*l)->obj_id == obj)) l = &(*l)->next;
  return l;
}

// The pair of audit_type in the entry of the triple; 0 when absent.
int level_pair(int db, int32_t user, int32_t obj, int shift) {
  uint32_t key = audit_key(db, user, obj);
  AuditPartition &p = part_of(key);
  MutexLock g(p.lock);
  AuditEntry *e = *find_link(p, key, db, user, obj);
  return e ? (int)((e->mask >> shift) & 3u) : 0;
}

bool object_level_type(int t) { return (t >= 16 && t <= 19) || t == 21; }

}  // namespace

bool init_audit_mgr(int bucket_count, int parts) {
  if (parts < 1 || parts > AUDIT_MAX_PARTS || bucket_count < 1) return false;
  // On the first call the old count is 0 and nothing is freed. The count is read and written
  // without a lock, so no other thread may use the cache during this call.
  for (uint32_t i = 0; i < audit_cache.parts; i++) {
    AuditPartition &p = audit_cache.part[i];
    {
      MutexLock g(p.lock);
      for (uint32_t b = 0; b < p.bucket_count; b++)
        for (AuditEntry *e = p.buckets[b]; e;) {
          AuditEntry *n = e->next;
          mc_free(cata_mem, e);
          e = n;
        }
      mc_free(cata_mem, p.buckets);
      p.buckets = nullptr;
    }
    // The inner block has released the guard by now; a held mutex must not be destroyed.
    p.lock.destroy();
  }
  audit_cache.parts = (uint32_t)parts;
  for (int i = 0; i < parts; i++) {
    AuditPartition &p = audit_cache.part[i];
    p.lock.init();
    MutexLock g(p.lock);
    p.bucket_count = (uint32_t)bucket_count;
    p.buckets = (AuditEntry **)mc_alloc0(cata_mem, (uint32_t)bucket_count * (uint32_t)sizeof(AuditEntry *));
  }
  return true;
}

int find_audit_def(int db, int32_t user, int32_t obj, int audit_type) {
  // The range check keeps the shift at 62 or below, inside the 64-bit mask.
  if (audit_cache.parts == 0 || audit_type < 0 || audit_type > 31) return 0;
  int shift = 2 * audit_type;
  // Levels are not merged: if the database level gives 1 (successes), a 2 (failures) at the user
  // level is never reached.
  if (int v = level_pair(db, 0, 0, shift)) return v;
  if (int v = level_pair(db, user, 0, shift)) return v;
  if (obj == 0 || !object_level_type(audit_type)) return 0;
  if (int v = level_pair(db, 0, obj, shift)) return v;
  return level_pair(db, user, obj, shift);
}

void cache_add_audit(int db, int32_t user, int32_t obj, uint64_t bits) {
  // An entry with mask 0 must not exist; removal frees an entry as soon as it reaches that state.
  if (bits == 0) return;
  uint32_t key = audit_key(db, user, obj);
  AuditPartition &p = part_of(key);
  // Allocated before the lock: a memory error must not leave it held.
  auto *fresh = (AuditEntry *)mc_alloc0(cata_mem, sizeof(AuditEntry));
  MutexLock g(p.lock);
  AuditEntry **l = find_link(p, key, db, user, obj);
  if (*l) {
    (*l)->mask |= bits;
    // Unlocking early keeps the release of the unneeded entry outside the partition's mutex.
    g.unlock();
    mc_free(cata_mem, fresh);
    return;
  }
  fresh->db_id = db;
  fresh->user_id = user;
  fresh->obj_id = obj;
  fresh->mask = bits;
  // find_link stopped at the chain's end, but the new entry goes in at the head.
  AuditEntry **head = chain_of(p, key);
  fresh->next = *head;
  *head = fresh;
}

void cache_remove_audit(int db, int32_t user, int32_t obj, uint64_t bits) {
  uint32_t key = audit_key(db, user, obj);
  AuditPartition &p = part_of(key);
  AuditEntry *gone = nullptr;
  {
    MutexLock g(p.lock);
    AuditEntry **l = find_link(p, key, db, user, obj);
    if (!*l) return;
    (*l)->mask &= ~bits;
    if ((*l)->mask == 0) {
      gone = *l;
      *l = gone->next;
    }
  }
  if (gone) mc_free(cata_mem, gone);
}

namespace {

// Unlinks every entry of db (of that user only when user is not 0), one
// partition at a time; frees them after its mutex is released.
void remove_matching(int db, int32_t user) {
  for (uint32_t i = 0; i < audit_cache.parts; i++) {
    AuditPartition &p = audit_cache.part[i];
    AuditEntry *gone = nullptr;
    {
      MutexLock g(p.lock);
      for (uint32_t b = 0; b < p.bucket_count; b++)
        for (AuditEntry **l = &p.buckets[b]; *l;) {
          // The link advances only past entries that stay. After an unlink it already points at
          // the following entry.
          if ((*l)->db_id != db || (user != 0 && (*l)->user_id != user)) {
            l = &(*l)->next;
            continue;
          }
          AuditEntry *e = *l;
          *l = e->next;
          // The entry's own next field chains the private list, so collecting needs no allocation.
          e->next = gone;
          gone = e;
        }
    }
    while (gone) {
      AuditEntry *n = gone->next;
      mc_free(cata_mem, gone);
      gone = n;
    }
  }
}

}  // namespace

void cache_remove_db_audit(int db) { remove_matching(db, 0); }

void cache_remove_user_audit(int db, int32_t user) {
  // remove_matching reads user 0 as the whole database, so 0 must not get through from here.
  if (user != 0) remove_matching(db, user);
}

uint64_t cache_get_audit(int db, int32_t user, int32_t obj) {
  if (audit_cache.parts == 0) return 0;
  uint32_t key = audit_key(db, user, obj);
  AuditPartition &p = part_of(key);
  MutexLock g(p.lock);
  AuditEntry *e = *find_link(p, key, db, user, obj);
  return e ? e->mask : 0;
}
