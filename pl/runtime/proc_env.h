// The PL runtime's process-wide environment: the global PL memory
// `proc_gmem` (package variables and what is stored into them), the
// statement mutexes of PL statement plans, the privilege-check lists of
// compiled code and the runtime's type lookup.
//
// Concurrency: `proc_gmem` locks internally; the mutexes are what they
// guard's affair (the plans of PL statements).
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"
#include "base/mutex.h"

struct AuthChk;
struct List;
struct Procedure;
struct TType;

inline constexpr uint32_t PROC_GMEM_PIECE = 4u * 1024 * 1024;
inline constexpr int PROC_SQL_MUTEX_NUM = 16;

extern BinMem proc_gmem_ctx;
// The global PL memory; valid after init_proc_env.
MemCtx *proc_gmem();
extern Mutex proc_sql_mutex[PROC_SQL_MUTEX_NUM];
extern Mutex dml_list_spin;

// Once, from the server's start-up; true when the memory is ready.
bool init_proc_env();

// One privilege-check tree (AND 57, OR 58, else a right on an object) for
// `user` in database `db`.
bool check_proc_auth(int32_t user, int32_t db, const AuthChk *chain);
// Every privilege-check tree of a compiled unit's dependency list (which
// mixes them with dependency items) for `user`.
bool check_proc_list(int32_t user, int32_t db, List *depends);
// Whether an entry of a dependency list is a privilege-check tree (the
// others are dependency items).
bool is_auth_entry(const void *p);

// The global object lock that stands for a procedure: its owner's (the
// package, the object type, or the trigger whose body it is) when it has
// one, else its own; 0 for a null procedure, a WITH-clause function and a
// member of a system package, which is never dropped under a caller.
uint64_t proc_lock_id(const Procedure *p);
// The current transaction's counted hold on that lock (nothing for 0).
void inc_lock_ref(const Procedure *p);
void dec_lock_ref(const Procedure *p);

// Built-in type ids 0..47 and 1008 (REF CURSOR); user-defined ids wait
// for object types; anything else none.
TType *get_type(int32_t type_id);
