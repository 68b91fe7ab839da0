// Scratch data home for the storage benchmarks: one call makes a fresh
// directory under $TMPDIR (default /tmp), moves into it, lays out "bin",
// "SETUP/mount.ini" and "XHOME", makes the calling thread a storage thread
// and starts the storage pieces a benchmark asks for. The directory is
// removed at exit (the redo log closed first), also when the set-up fails
// or a benchmark ends through exit(); only a signal or an abort leaves it.
//
//   Tablespace *ts = bench_home_make({.name = "heap", .buff_mb = 512, ...});
//   ... worker threads call bench_thd_start() before touching blocks ...
//
// A set-up failure prints its cause and exits with status 1. Call
// bench_home_make once per process, from one thread.
#pragma once

#include <string>

struct Tablespace;

// A tablespace of one file: `file` is a mount path ("/DATA/X.DBF").
struct BenchSpace {
  const char *name = nullptr;   // nullptr: none
  const char *file = nullptr;
  int mb = 0;                   // initial size
  int step_mb = 0;              // growth step
};

struct BenchHomeOpts {
  const char *name;             // "redo": directory zamo_redo_bench_XXXXXX
  int groups = 0;               // cata_parti_num; 0 keeps the default
  // Data blocks: "/DATA", the space manager, a buffer pool of buff_mb MiB
  // and block I/O; 0 leaves them all out.
  int buff_mb = 0;
  int space_num = 1;            // set_space_num
  int wb_thds = 0;              // write-back threads alone, asynchronous writes
  bool buff_thds = false;       // every buffer thread (start_buff_thds)
  bool trans = false;           // locks, transaction records, pseudo clock, txlog
  // Redo log: "/REDO" and "/ARCH", files of redo_mb MiB; 0 runs none.
  int redo_mb = 0;
  bool use_undo_space = true;   // off: undo kept in the redo log
  // A checkpoint asked for room in the log only makes the log durable
  // (nothing here flushes data blocks for it).
  bool log_only_chkpt = false;
  int sys_mb = 0;               // system space LSYS1 and the store table
  BenchSpace data = {};         // a data tablespace, made after LSYS1
  // A temporary tablespace ("/TEMP/..."), the temporary-file pool of
  // swap_mb MiB and the temporary stores (needs buff_mb and sys_mb).
  BenchSpace temp = {};
  int swap_mb = 64;
};

// Makes and starts the home; returns `data`'s tablespace, or nullptr.
Tablespace *bench_home_make(const BenchHomeOpts &o);

// The home's absolute path; empty before bench_home_make.
const std::string &bench_home_dir();

// Makes the calling thread a storage thread unless it already is one (the
// record lives until the process ends).
void bench_thd_start();
