// Hooks through which built-in functions reach subsystems that are built
// above types/: sequences (NEXTVAL), backup containers (BACKFILE_TYPE),
// users and privileges (IS_ROLE_MEMBER, CHECK_AUTH), the session's
// variables (SET_/GET_ xVAR, CLR_VARS), the procedural call frame
// (RAISE_APPLICATION_ERROR), statement cancellation (SLEEP), the
// catalog's identifier allocator (UUID, SYS_UUID) and security labels
// (MY_LABEL, LABEL_FROM_CHAR, LABEL_TO_CHAR, LABEL_STR_CMP).
//
// Each owner fills its group once at start-up, before any statement runs
// (set_* below, boot thread); readers load the group pointer with acquire.
// A group that is not installed makes its functions raise error 245
// ("系统不支持的操作") naming the missing service — never a made-up answer.
// Two exceptions, where absence has a true meaning: no procedural runtime
// means no procedure frame, and no canceller means nothing is cancelled.
//
// All hooks act for the calling thread (its session, database, user).
// Who the caller is needs no hook: the thread record's db_id and user_id
// (the administrator is user id 1).
#pragma once

#include <cstdint>

#include "types/zm_var.h"

struct MemCtx;
struct TType;

// Sequences: next value of (database id, sequence id). Returns false when
// there is no such sequence; errors of the sequence store are raised.
// Filled by: catalog/seq/seq_ddl.cpp `install_sequences` (every slot).
struct SeqHooks {
  bool (*next_val)(int32_t db_id, int32_t seq_id, int64_t *out);
};

// Backup and export containers of named entries.
// Filled by: tools/tools_doors.cpp `tools_fill_doors` (every slot).
struct BackupHooks {
  // Opens the file at an operating-system path; null when it cannot be.
  void *(*open)(const char *os_path);
  // Positions at the first entry and returns its name (zero-terminated,
  // valid until close), or null when it has no name record.
  const char *(*first_entry)(void *file);
  // Reads up to n next bytes of the current entry; returns how many.
  int (*read)(void *file, void *buf, int n);
  // Positions at the named entry; false when there is none.
  bool (*to_entry)(void *file, const char *name);
  void (*close)(void *file);
};

// Users and privileges; none of these raises.
// Filled by: catalog/auth/auth_hooks.cpp `install_auth_hooks` (every slot).
struct AuthHooks {
  bool (*is_role_member)(int32_t db_id, int32_t user_id, int32_t role_id);
  bool (*check_auth)(int32_t db_id, int32_t user_id, int32_t obj_id, int32_t schema_id,
                     int32_t owner_id, int32_t kind, int32_t action);
  bool (*check_any_auth)(int32_t db_id, int32_t user_id, int32_t obj_id, int32_t schema_id,
                         int32_t owner_id, int32_t kind);
};

// One session variable; the session keeps them on a list, newest first.
// `name` and an out-of-line value belong to the session's memory context.
struct SessVar {
  SessVar *next;
  char *name;
  uint8_t kind;                // 'I' integer, 'R' double, 'F' float, 'S' string
  ZMVar val;
};

// The current session's variables and context entries. Variable lookups
// match the first `len` bytes of a stored name against the given name,
// ASCII case ignored.
// Filled by: net/sess_vars.cpp `install_sess_var_hooks` (every slot).
struct SessVarHooks {
  SessVar *(*get)(const char *name, int len);
  // The variable found as by get, emptied (buffer or owned object freed,
  // cell zeroed), or a new zeroed one with a copy of the name at the front.
  SessVar *(*create)(const char *name, int len);
  void (*del_all)();
  MemCtx *(*mem)();            // the session's memory context
  // The value of the context entry (namespace, attribute), names UTF-8 and
  // compared without regard to ASCII case; null when there is none or it
  // holds no value. Valid until the entry changes.
  const char *(*context)(const char *ns, const char *attr);
};

// The procedural runtime: the database id of the stored procedure run by
// the current call frame, or -1 when the frame runs none; the = and <>
// of user-defined-type values (udt_ops.h), which it owns; the
// "schema.name" of such a type (get_type_full_name), in the current memory
// context.
// Filled by: pl/pl_doors.cpp `pl_fill_doors` (every slot).
struct PlHooks {
  int32_t (*curr_proc_db_id)();
  void (*udt_e_cmp)(ZMVar *args, ZMVar *res);
  void (*udt_ne_cmp)(ZMVar *args, ZMVar *res);
  const char *(*udt_full_name)(const TType *type);
};

// Statement cancellation: true when the statement running on the calling
// thread has been cancelled (killed by an administrator or the client).
// Filled by: net/net_init.cpp `init_net_front` (every slot).
struct CancelHooks {
  bool (*stmt_cancelled)();
};

// The catalog's identifier allocator (UUID, SYS_UUID): writes 16 bytes,
// the clock and a per-process counter, then the node's 8-byte head.
// Filled by: catalog/core/id_mgr.cpp `init_id_mgr` (every slot).
struct GuidHooks {
  void (*alloc_guid)(uint8_t *bytes);
};

// Security labels (MY_LABEL and the label text functions): the session's
// label, and the policy catalog's lookups and label texts.
// Filled by: catalog/auth/auth_hooks.cpp `install_auth_hooks` (every slot).
struct LabelHooks {
  uint64_t (*sess_label)();
  int32_t (*policy_id)(int32_t db_id, const char *name);  // 0 when none
  // The label of a text (split in place); 299 or 301 for unknown names.
  uint64_t (*str_to_label)(int32_t db_id, int32_t policy_id, char *text);
  // The text of a label (at most cap - 1 bytes); false when the policy has
  // no level of the label's level id.
  bool (*label_to_str)(int32_t db_id, int32_t policy_id, uint64_t label, char *out, int cap);
};

void set_seq_hooks(const SeqHooks *h);
void set_label_hooks(const LabelHooks *h);
void set_backup_hooks(const BackupHooks *h);
void set_auth_hooks(const AuthHooks *h);
void set_sess_var_hooks(const SessVarHooks *h);
void set_pl_hooks(const PlHooks *h);
void set_cancel_hooks(const CancelHooks *h);
void set_guid_hooks(const GuidHooks *h);
// The installed groups, all null when not installed (the start-up check
// of the doors).
SeqHooks seq_hooks_now();
AuthHooks auth_hooks_now();
SessVarHooks sess_var_hooks_now();
CancelHooks cancel_hooks_now();
LabelHooks label_hooks_now();
GuidHooks guid_hooks_now();
BackupHooks backup_hooks_now();

// The installed group, or a raise of error 245 naming `what` when the
// owner has not installed it.
const SeqHooks *seq_hooks(const char *what);
const BackupHooks *backup_hooks(const char *what);
const AuthHooks *auth_hooks(const char *what);
const SessVarHooks *sess_var_hooks(const char *what);
const GuidHooks *guid_hooks(const char *what);
const LabelHooks *label_hooks(const char *what);
// These two may be absent: null then.
const PlHooks *pl_hooks();
const CancelHooks *cancel_hooks();

// True when the calling thread's statement has been cancelled or the
// server is shutting down; long waits poll it.
bool stmt_should_stop();
