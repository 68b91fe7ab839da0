// Repeat rules of jobs: the text ("FREQ=DAILY;BYHOUR=8;"), its parsed form
// `JobSchedule`, and the next run computed from the previous one.
//
//   parse_job_sched_str(mem, text, s)    job_rule.cpp: grammar, ranges,
//                                        conflicts (errors 1088-1101, 1110,
//                                        1111, level 3)
//   compute_next_runtime(last, s)        job_next.cpp: SECONDLY arithmetic,
//                                        the D/H/M levels, candidate days
//   get_next_schd_time(text, from)       job_next.cpp: both, in DATETIME
//
// Times are whole seconds of the server's clock (local time); day numbers
// count from 1970-01-01. A schedule's lists come from the memory context
// given to the parser and belong to the schedule's owner
// (free_job_sched). The text is read with the SQL lexer through the door
// below, since the lexer lives above the catalog.
//
// Concurrency: no shared state; a schedule is written once and then read.
#pragma once

#include <cstdint>

struct MemCtx;

enum JobFreq : uint32_t {
  JF_YEARLY = 1,
  JF_MONTHLY = 2,
  JF_WEEKLY = 3,
  JF_DAILY = 4,
  JF_HOURLY = 5,
  JF_MINUTELY = 6,
  JF_SECONDLY = 7,
  JF_ONCE = 8,
};

// "Never": no run is due.
inline constexpr int64_t JOB_NEVER = INT64_MAX;
// Values one list holds while it is read, and days one period expands to.
inline constexpr int JOB_LIST_MAX = 384;
inline constexpr int JOB_DAYS_MAX = 368;

struct JobSchedList {
  int32_t count;
  int32_t *values;  // null when count is 0
};

// BYDAY entries: ordinal (signed 16 bits) << 16 | weekday (0 Sunday .. 6).
inline int32_t job_byday(int ordinal, int wday) { return (int32_t)((uint32_t)(uint16_t)ordinal << 16 | (uint32_t)wday); }
inline int job_byday_ord(int32_t v) { return (int16_t)((uint32_t)v >> 16); }
inline int job_byday_wday(int32_t v) { return v & 0xFFFF; }

struct JobSchedule {
  uint32_t freq;      // JobFreq; 0 only when never parsed
  int32_t interval;   // 1 when absent or 0
  int32_t periods;
  JobSchedList bymonth, byweekno, byyearday, bydate, bymonthday, byday, byhour, byminute, bysecond, bysetpos,
      byperiod;
};

// Parses `text` into `s` (zeroed by the caller). A null `mem` only
// validates: freq, interval and periods are written, no list is stored.
// Raises the rule's error at level 3; lists made before a failure stay in
// `mem`. Returns 1.
int parse_job_sched_str(MemCtx *mem, const char *text, JobSchedule *s);
// Frees every non-null list (each back to its own context) and zeroes them.
void free_job_sched(JobSchedule *s);

// The next run after `last` (seconds) with the reference time now, or
// JOB_NEVER when the rule gives none (ONCE, or no candidate day in the
// periods tried).
int64_t compute_next_runtime(int64_t last, const JobSchedule *s);
// The same with the clock read given (sys_time for the one above).
int64_t compute_next_runtime(int64_t last, const JobSchedule *s, int64_t now);
// DATETIME `from` (microseconds) to the next run as a DATETIME; parse
// errors propagate. JOB_NEVER stays JOB_NEVER.
int64_t get_next_schd_time(const char *text, int64_t from);

// The lexer's tokens as the rule grammar sees them.
enum SchedTokKind : int {
  JTOK_END = 0,
  JTOK_IDENT = 1,    // identifier (quoted ones too)
  JTOK_KEYWORD = 2,  // any keyword
  JTOK_INT = 3,      // integer constant
  JTOK_CHAR = 4,     // a single character: `ival` holds it
  JTOK_OTHER = 5,
};
struct SchedToken {
  int kind;
  const char *word;  // IDENT/KEYWORD: its text (current memory context)
  int64_t ival;
};
// The scanner state, kept by the caller.
struct SchedLexer {
  alignas(8) unsigned char state[64];
};
// Filled by: sql/parser/sched_lex.cpp `install_sched_lexer`.
struct SchedLexDoor {
  void (*start)(SchedLexer *lx, const char *text);
  void (*next)(SchedLexer *lx, SchedToken *tok);
};
void set_sched_lex_door(const SchedLexDoor &door);
// The installed door (the start-up check of the doors).
SchedLexDoor sched_lex_door_now();
