// Generated constraint and index names: "<prefix>_S<r><t><n>", r from the
// server-wide pseudo-random generator, t the clock in seconds, n the
// calling module's counter (taken before its increment). The generator and
// the counters start afresh with the server and are shared by all sessions.
#pragma once

#include <cstdint>

// ALTER_TMP: the scratch tables of table rebuilds, counted from 1.
enum class NameModule { CREATE_TABLE, ALTER_TABLE, CREATE_INDEX, ALTER_TMP };

// Bits 16 to 30 of the generator's next state (state * 1103515245 + 12345,
// 37 at start).
uint32_t next_name_rand();
// The name in the current memory context.
char *makeObjectName(const char *prefix, NameModule m = NameModule::CREATE_TABLE);
