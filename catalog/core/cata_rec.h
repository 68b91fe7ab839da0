// The records the catalog cache's typed operations read and write: the
// common head of cached catalog objects (`ZMDBObj`), synonyms, database
// and schema descriptions, and the `ObjInfo` answer of object lookups.
// Only the fields the cache uses are here; the catalog Parts that build
// the records extend them behind these fields, keeping their order.
//
// Ownership: `DBInfo` and `Schema` are taken from cata_mem (mc_alloc) by
// their builders and belong to the cache once added; its delete operations
// free them through their owner header. Objects, synonyms and temporary
// tables belong to their openers; the cache hands them back on removal.
//
// Concurrency: a record's name key and id key usually sit under different
// stripes, so a flag set through one key may meet a copy made through the
// other. The fields written that way (the change-capture flags, the
// encryptor id, an object's change stamp) are atomics, relaxed: each is a
// value on its own and publishes nothing else. Other fields change only
// under the caller's catalog lock on the record.
#pragma once

#include <atomic>
#include <cstdint>

struct MemCtx;

// Object type codes shared with SYS_OBJECTS and the notices.
inline constexpr int OBJ_TYPE_TABLE = 5;

// Head of every object cached under "T3"/"T03"/"T0B"/"T0C" (tables,
// views, sequences, procedures, packages, object types) and of synonyms.
struct ZMDBObj {
  int32_t obj_id;                    // id in its database
  int32_t db_id;
  int32_t schema_id;                 // 0 for a public synonym
  int32_t user_id;                   // owner
  char *name;                        // may be null; a table's lives in `mem`
  int32_t obj_type;
  uint8_t is_sys;
  std::atomic<uint64_t> stamp;       // sys_time_us at load or rename; 0 unset
  MemCtx *mem;                       // a table's own memory context
};

// A cached synonym (built by get_synonym).
struct Synonym : ZMDBObj {
  int32_t targ_schema_id;            // TARG_SCHE_ID
  char *targ_name;                   // TARG_NAME, may be null
  uint8_t is_public;                 // IS_PUBLIC
};

inline constexpr int CATA_NAME_LEN = 128;

// A database, from its SYS_DATABASES row; copied whole by lookups.
struct CharSet;
inline constexpr int DB_CHARSET_LEN = 31;
inline constexpr int DB_ZONE_LEN = 15;

struct DBInfo {
  int32_t db_id;
  char name[CATA_NAME_LEN + 1];
  bool online;                       // ONLINE
  std::atomic<bool> reg_modify;      // REG_MODIFY
  std::atomic<uint32_t> encry_id;    // ENCRY_ID
  int32_t owner;                     // USER_ID (-1 for the system database)
  char charset_name[DB_CHARSET_LEN + 1];  // CHAR_SET resolved
  char time_zone[DB_ZONE_LEN + 1];   // TIME_ZONE resolved
  const CharSet *charset;
  bool wide_cs;                      // characters of at least two bytes

  DBInfo()
      : db_id(0), name{}, online(false), reg_modify(false), encry_id(0), owner(0), charset_name{}, time_zone{},
        charset(nullptr), wide_cs(false) {}
  DBInfo(const DBInfo &o) : DBInfo() { *this = o; }
  DBInfo &operator=(const DBInfo &o) {
    db_id = o.db_id;
    __builtin_memcpy(name, o.name, sizeof name);
    online = o.online;
    reg_modify.store(o.reg_modify.load(std::memory_order_relaxed), std::memory_order_relaxed);
    encry_id.store(o.encry_id.load(std::memory_order_relaxed), std::memory_order_relaxed);
    owner = o.owner;
    __builtin_memcpy(charset_name, o.charset_name, sizeof charset_name);
    __builtin_memcpy(time_zone, o.time_zone, sizeof time_zone);
    charset = o.charset;
    wide_cs = o.wide_cs;
    return *this;
  }
};

// A schema, from its SYS_SCHEMAS row.
struct Schema {
  int32_t db_id;
  int32_t user_id;                   // USER_ID, the owner
  int32_t schema_id;                 // SCHEMA_ID
  char name[CATA_NAME_LEN + 1];      // SCHEMA_NAME
  std::atomic<bool> reg_modify;      // REG_MODIFY
};

// The description of a catalog object returned by value; all zero: none.
struct ObjInfo {
  uint32_t schema_id;
  uint32_t user_id;                  // owner
  uint32_t obj_id;
  const char *obj_name;
  int32_t obj_type;                  // 0 when nothing was found
  bool is_sys;
  uint64_t stamp;
};
