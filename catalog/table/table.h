// The open table and index records as far as the catalog cursor and the
// system tables use them. The table layer extends both behind these
// fields, keeping their order; a record is allocated zero-filled, so a
// field it does not set reads 0 or null.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"
#include "runtime/sga.h"
#include "storage/btree/bt_list.h"
#include "types/zm_var.h"

struct TType;
struct Table;
struct BtIdx;
struct Sequence;
struct InsertCtl;

// A column. System tables use their built-in definitions' names and types.
struct FieldInfo {
  const char *name;
  const char *type_name;   // the defined type name, or null
  TType *type;             // CHAR for a VARCHAR column
  int32_t type_id;
  int32_t len;             // length word; -1 none
  int32_t preset_len;      // 0 for a varying column
  bool varying;
  bool is_lob;
  char ts_kind;            // 'n' none, 'i' program text (TIMESTAMP_T)
  // Loaded from the column's catalog row (user tables).
  void *def_val;           // compiled default, or null
  uint8_t not_null;        // own or the domain's; always set when serial
  uint8_t is_serial;
  uint8_t is_hide;         // the hidden label column
  uint8_t is_virtual;
  uint8_t deleted;         // dropped: name lookup skips it
  uint8_t indexed;         // read by a key, check or label: DELETE fetches it
  uint8_t ana_flag;
  int32_t xls_pid;         // label policy, on the label column
  int32_t scale;           // precision and scale word
  Sequence *serial;
  ZMVar max_val;
  ZMVar min_val;
  double repet_rate;
  double dispersion;
  void *histogram;         // i32 count in an 8-byte slot, then the doubles
};

// A key entry: a plain column (expr null) or a function of up to 8
// columns (expr and eval set by the analysis layer).
using IdxCmpFunc = int (*)(const void *a, int la, const void *b, int lb);
struct IdxKey {
  int32_t field_no;        // plain column; 0 for a function entry
  int32_t type_id;
  IdxCmpFunc cmp_func;
  void *expr;              // analysed function expression, or null
  void *eval;              // its compiled form
  uint8_t is_desc;
  uint8_t ref_num;         // function entry: columns its arguments read
  int16_t ref_fields[8];
};

// The piece list of one partition or sub-partition: the index layer's
// list entry (storage/btree/bt_list.h), shared so that both read one list.
using IdxParti = BtParti;

// Index kinds (`index_type`).
inline constexpr int IDX_BTREE = 0;
inline constexpr int IDX_RTREE = 1;
inline constexpr int IDX_FULLTEXT = 2;
inline constexpr int IDX_BITMAP = 3;

// An index of a table: key columns by table column number.
struct Index {
  int32_t db_id;
  int32_t table_id;
  int32_t index_id;
  int32_t index_type;      // 0 B-tree
  char *index_name;
  Table *table;
  MemCtx *mem;
  int32_t key_num;
  int32_t *key_cols;       // key_num table column numbers
  uint8_t *key_types;      // key_num type ids
  uint8_t usable;
  uint32_t gsto_no;        // the global store of its one piece

  int32_t temp_type;       // the table's
  uint8_t is_local;        // partitioned exactly like its table
  uint8_t is_primary;
  uint8_t is_unique;
  uint8_t enable_trans;    // full-text
  int32_t parti_type;
  int32_t parti_num;
  int32_t parti_key_num;
  int32_t *parti_keys;
  char **parti_names;
  void **parti_vals;
  int32_t subparti_type;
  int32_t subparti_num;
  int32_t subparti_key_num;
  int32_t *subparti_keys;
  char **subparti_names;
  void **subparti_vals;
  IdxParti *idx_partis;    // parti_num x subparti_num piece lists
  int32_t copy_num;
  int32_t word_len;        // full-text without a vocable dictionary
  void *vocable;
  void *filter;
  void *lexer;
  uint8_t import_build;
  uint8_t parti_clip;
  uint8_t slow_modify;
  IdxKey *keys;            // key_num entries (key_cols mirrors their columns)
  // The index layer's view of a B-tree index over `idx_partis`, made when
  // its list 0 opens; a reopen makes a new one (a pending deferred delete
  // keeps the old).
  BtIdx *bt_idx;
};

// An entry of a table's sorted column-name table.
struct Name2Fn {
  const char *name;        // the column's own name string
  int32_t field_no;
};

// A large-object column: its number, and the global store its values live in.
struct LobInfo {
  int32_t col_no;
  uint8_t valid;
  uint32_t gsto_no;
  uint32_t *gsto_nos;
  uint32_t lob_gsto;       // the store of an unpartitioned or temporary table
  uint32_t *lob_gstos;     // one per partition slot, or &lob_gsto
};

// Temporary kinds (`temp_type`).
inline constexpr int TEMP_NONE = 0;
inline constexpr int TEMP_LOCAL = 1;
inline constexpr int TEMP_GLOBAL = 2;

// Storage kinds (`table_type`).
inline constexpr int TAB_HEAP = 0;
inline constexpr int TAB_IOT = 1;
inline constexpr int TAB_LOG_FILE = 2;
inline constexpr int TAB_VIRTUAL = 3;
inline constexpr int TAB_REMOTE = 5;

struct Table : ZMDBObj {
  int32_t table_type;
  uint32_t charset_id;
  uint32_t acl_mask;
  int32_t field_num;
  FieldInfo *fields;       // field_num, index = column number
  int64_t row_num;
  uint32_t pctfree;
  int32_t parti_num;
  int32_t subparti_num;
  uint32_t gsto_no;        // an unpartitioned table's global store
  uint32_t *gsto_nos;
  int32_t idx_num;
  Index **indexes;         // in definition order
  int32_t lob_num;
  LobInfo *lob_infos;      // in column order
  const char *file_path;   // a log table's text file

  // Identity and kind beyond the head.
  uint64_t row_ver;        // ROWVER of the SYS_TABLES row it was built from
  int64_t use_count;       // session temporary tables: statements using it
  uint64_t create_time;    // temporary tables: microsecond clock at build
  int32_t temp_type;       // TEMP_NONE, TEMP_LOCAL, TEMP_GLOBAL
  int32_t copy_num;
  int32_t hotspot_num;     // at least 1
  int32_t xls_pid;
  int32_t xls_col_no;
  int32_t xls_col_opt;     // bit 0 hides the label column
  int32_t encry_id;
  int32_t zone_policy;
  Name2Fn *name2fno;       // sorted names, or null
  int64_t *parti_row_nums; // one count per slot; &row_num unpartitioned
  uint8_t on_commit_del;
  uint8_t no_scan_ref;
  uint8_t slow_modify;
  uint8_t reg_modify;      // change capture: 1 table, 2 schema, 4 database
  int32_t compress_level;
  int32_t modify_key_num;  // 0: change-record key not chosen yet
  int32_t *modify_keys;
  // Partition scheme.
  int32_t parti_type;
  int32_t parti_key_num;
  int32_t *parti_keys;
  char **parti_names;
  void **parti_vals;
  uint8_t *parti_online;
  int32_t subparti_type;
  int32_t subparti_key_num;
  int32_t *subparti_keys;
  char **subparti_names;
  void **subparti_vals;
  InsertCtl **insert_ctls; // one per slot, or null when hotspot_num < 2
  // The opened-tables ring (tables_lock).
  Table *next;
  Table *prev;
  Index *iot_index;        // holds an index-organised table's rows
  void *constraints;
  void *triggers;
  void *vpd_policies;
  int32_t auto_parti_no;
  int32_t auto_parti_type;
  int32_t auto_parti_span;
  int32_t ana_policy;
  int32_t ana_period;
  int32_t ana_threshold;
  int32_t ana_level;
  int32_t cached_idxlet_num;
  void *cached_idxlets;    // split notices queued while opening
  SGACtl sga;              // the hash cache's rows
  int32_t hash_key_num;
  int32_t *hash_keys;
  void *hash_cache;        // bucket directory, or null
  uint8_t transferring;    // a rebuild copies rows in: NOT NULL relaxed
  uint8_t rebuild_copy;    // a rebuild's scratch copy (tab_rebuild.h): its id is its source's
  uint8_t cache_invalid;   // opening raises 1280
  uint32_t file_kind;      // log-table kind; a remote table's link port
  // ON COMMIT DELETE ROWS temporary tables: the transaction whose end
  // empties the table is registered (tab_temp.h), 0 none.
  uint64_t clear_tid;
};

// The column of that name under the catalog case rule (first match), or -1.
int table_col_no(const Table *tab, const char *name);
