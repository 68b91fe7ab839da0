// The index-by table `PlsITab` (kind 1006): members, each a key cell and
// a value cell, kept in strictly ascending key order in one array of
// pointers, searched by bisection. The routines here search, read, create,
// assign, delete and append members; the interpreter reaches them through
// runtime/ops_itab.cpp, bulk fetches through the appends, SQL through
// `get_pls_itab_member` (the executor's collection-member door).
//
// Cells: a cell holds a table as an object (length 8; not-NULL,
// out-of-line and object flags; data word = the head); the variable that
// holds it has CF_OWNS_OBJECT, the copies instructions work on do not.
// CF_GLOBAL on that cell means the table lives in proc_gmem and the
// routines run in global mode.
//
// Memory (session mode; global mode takes everything from proc_gmem):
//   head and first item array            the current memory context
//   a grown item array                   the runtime context (Executor.mem)
//   items, key and value copies of set_itab_member mode 2 and the appends
//                                        the runtime context
//   items of set_itab_member mode 0      the runtime context; its copies
//                                        the current memory context
//   what get_itab_member_addr and the creating readers make
//                                        the current memory context
//
// Ownership: a member's key cell and value cell own their buffers and
// objects; element objects are released and copied only through the
// value cell's object hooks (types/zm_var.h), never here.
//
// Errors: every routine raises 1258 for a null table (level 3), thrown
// with zm_raise; memory exhaustion raises 64. Concurrency: none; a table is
// used by the thread running the PL code that holds it.
//
// See also: itab_core.cpp (making, the search, the cell rules, growth, the
// whole-table release and copy), itab_keys.cpp (the key compare),
// itab_members.cpp (walks, readers, creation on access), itab_set.cpp
// (assignment, deletion, appends), itab_sql.cpp (the SQL door).
#pragma once

#include <cstdint>

#include "pl/values/pls_obj.h"
#include "types/zm_var.h"

struct MemCtx;
struct EvElem;

inline constexpr int32_t ITAB_INIT_CAPACITY = 1000;

struct ITabItem {
  ZMVar key;    // own storage: inline up to 8 bytes, else the own buffer
  ZMVar value;  // owns its buffer or object; CF_GLOBAL when stored globally
};

struct PlsITab {
  int32_t kind;       // 1006
  int32_t elem_type;  // type id of the member values
  int32_t capacity;   // slots of `items`
  int32_t count;      // members
  int32_t key_type;   // type id of the keys
  int32_t cursor;     // position last visited by a walk, -1 none; a hint
  ITabItem **items;   // [0, count) in ascending key order
};

// Placement modes of set_itab_member.
enum ItabMode : int32_t { ITAB_SESSION_MOVE = 0, ITAB_GLOBAL = 1, ITAB_SESSION_COPY = 2 };

PlsITab *make_pls_itab(int32_t key_type, bool global, int32_t member_type);

// Member key first, searched key second; below, equal to or above zero.
// The key type's sort compare (types/ type table); 1 for a type without one.
int itab_key_cmp(const ZMVar *member_key, const ZMVar *key, int32_t key_type);

// ---- navigation (the result is a non-owning copy of a member's key) ----
void itab_first(PlsITab *t, ZMVar *res);
void itab_last(PlsITab *t, ZMVar *res);
void itab_first_at(PlsITab *t, const ZMVar *key, ZMVar *res);
void itab_next(PlsITab *t, const ZMVar *key, ZMVar *res);
void itab_prev(PlsITab *t, const ZMVar *key, ZMVar *res);

// ---- readers (non-owning copies of the member's value cell) ----
bool itab_member_exist(PlsITab *t, const ZMVar *key);
// A missing key: NULL.
void get_pls_itab_member(PlsITab *t, const ZMVar *key, ZMVar *res);
// A missing key: error 9.
void get_itab_member(PlsITab *t, const ZMVar *key, ZMVar *res);
// A missing key: the result zeroed (NULL) without being released.
void get_itab_udt_member(PlsITab *t, const ZMVar *key, ZMVar *res);
// The address cell of the member's value cell (not-NULL and out-of-line,
// length 0, data word = the cell, capacity CF_GLOBAL when `global`); a
// missing member is made with a NULL value.
void get_itab_member_addr(PlsITab *t, const ZMVar *key, ZMVar *res, bool global);
// The member's composite value as a view, made when the member is missing
// or NULL: a record of `fields` fields, an object of `members` members, a
// varray, an empty nested table or an empty index-by table. The new value
// is global when the member's cell is.
void get_itab_rec_member(PlsITab *t, bool global, int32_t fields, const ZMVar *key, ZMVar *res);
void get_itab_obj_member(PlsITab *t, bool global, int32_t members, const ZMVar *key, ZMVar *res);
void get_itab_varr_member(PlsITab *t, bool global, int32_t limit, int32_t elem_type, const ZMVar *key,
                          ZMVar *res);
void get_itab_tab_member(PlsITab *t, bool global, int32_t elem_type, const ZMVar *key, ZMVar *res);
void get_itab_itab_member(PlsITab *t, bool global, int32_t key_type, int32_t member_type,
                          const ZMVar *key, ZMVar *res);

// ---- changes ----
// t(key) := value, the member made when missing; `key` and `value` may
// lose their storage to the member in ITAB_SESSION_MOVE (each is left as
// a view of what it held).
void set_itab_member(PlsITab *t, ZMVar *key, ZMVar *value, int32_t mode);
// Both keys null: every member; `hi` null: the member `lo`; else the
// members from lo to hi (nothing when none lies between them).
void del_itab_member(PlsITab *t, const ZMVar *lo, const ZMVar *hi);
// Room for one more member: the item array doubles when full.
void InsureITabSize(PlsITab *t, int32_t mode);
// A member holding a copy of `value` under the last key + 1 (1 when
// empty); error 73 when the last key is already 2147483647.
void append_itab_with_data(PlsITab *t, const ZMVar *value, bool global);
// A member holding a new record of `fields` fields under the next key, for
// the caller to fill; the record.
Record *itab_append_r(PlsITab *t, int32_t fields, bool global);

// ---- the whole table, for the composite values' free, clear and clone ----
void free_pls_itab(PlsITab *t);
void clr_pls_itab(PlsITab *t);
PlsITab *clone_pls_itab(MemCtx *mem, const PlsITab *t);

// The non-owning copy of `src` into `res`: res takes src's length word,
// data word and capacity flags, keeps its own buffer and capacity count,
// and owns no object.
void itab_view(ZMVar *res, const ZMVar *src);

// The executor's collection-member door (itab_sql.cpp): an index-by
// member by key, NULL when missing; other collection kinds raise 245.
void pl_coll_member(EvElem *node, ZMVar *coll, ZMVar *idx, ZMVar *res);
