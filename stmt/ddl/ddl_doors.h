// What the DDL frame reads from layers above the executor: the thread's
// trigger nesting depth and its procedural-context marker (0 client or
// dynamic SQL, 1 compiling a stored program, 2 running one, 3 compiling a
// trigger). Filled by the procedural runtime at start-up; until then no
// stored program or trigger can run, so both answer 0.
//
// Concurrency: filled once on the boot thread before requests run.
#pragma once

#include <cstdint>

struct DdlDoors {
  int (*trig_depth)();
  int (*proc_ctx)();
  // The session user's temporary-space limit: -1 none, 0 no temporary
  // space at all (temporary tables refused, 1038). Filled by the session
  // layer; a thread without a session (internal work) has no limit.
  int (*temp_space_quota)();
  // Writes a DDL statement that took effect to the command log (setting
  // reg_ddl). Filled by the server, which owns the log; without it there
  // is no log to write to.
  void (*log_ddl)(const char *text);
  // DROP SESSION: the serial of the session running the statement (0
  // without one), and the close of another session by serial (a busy one
  // is marked and closed when its request ends). Filled by the session
  // layer; until then there is no session to close (245).
  uint32_t (*own_session)();
  void (*close_session)(uint32_t serial);
  // ENCRYPT USER: every live session of the user takes the encryptor.
  // Filled by the session layer; until then there is no session to tell.
  void (*set_sessions_encry)(int db, int32_t user, int encry_id);
};

// A null member keeps its default.
void set_ddl_doors(const DdlDoors &d);
void reset_ddl_doors();
const DdlDoors &ddl_doors();
