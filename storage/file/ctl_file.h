// The control file "ZAMO.CTL" in the catalog directory: the node's
// counters and positions that survive a restart, and the list of its
// tablespaces with their data files. All integers little-endian.
//
// Header, bytes 0-127 (g_ctl_var in memory for the whole run):
//   off width field         meaning
//   0   4     magic         i32 12000001 (ignored when read)
//   4   28    banner        product name and version, zero-padded
//   32  8     TRANS_ID      i64 next transaction id; 1 at creation
//   40  8     CHKPT_XPOS    i64 redo position of the latest checkpoint
//   48  8     RESTORE_XPOS  i64 redo position; -1 none
//   56  8     REPAIR_XPOS   i64 redo position; -1 none
//   64  4     reserved
//   68  4     CHUNK_SIZE    i32 bytes per chunk; 0 until the first load
//   72  4     LAST_XFN      i32 redo file number
//   76  4     OPEN_STATE    i32 0 created, 1 in use, 3 closed cleanly
//   80  4     NEXT_DB_ID    i32
//   84  4     reserved
//   88  8     NEXT_REC_ID   i64
//   96  8     FIRST_T       i64 seconds (UTC) at creation
//   104 8     LAST_T        i64 seconds (UTC) of the latest save; never
//                           moves backwards
//   112 16    reserved
// Tablespace section, from byte 128 to the end of the file: items that are
// a text (byte 0x53 'S', i32 length n, n bytes), an i32 or an i64:
//   "<TABLESPACES>"
//   per space in number order (no empty slots, no kind 0):
//     "<TABLESPACE>", i32 number (negated with the media-error mark),
//     i32 kind, name,
//     per file: "<FILE>", path, i64 size, i64 max_size, i64 step, "</FILE>"
//     "</TABLESPACE>"
//   "</TABLESPACES>"
//
// Concurrency: ctl_op_lock (shared with the path map) serialises every
// write; reading happens at start-up and restore only. The numbers of
// g_ctl_var are changed in memory by their owners (the transaction ids,
// the checkpoint, the redo log) while other threads read them and a save
// copies them, so each is a std::atomic, read and written through its
// implicit conversions (sequentially consistent); each is a value on its
// own and publishes nothing else. A save writes what each holds at that
// moment; an owner that changes two fields that must agree saves after
// changing both.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/mutex.h"

struct DataFile;

// The header in memory (its byte image is built by each save and read by
// load_ctl; see the table above). Copying takes each field's value.
struct CtlVar {
  int32_t magic;                     // start-up only
  char banner[28];                   // start-up only
  std::atomic<int64_t> trans_id;
  std::atomic<int64_t> chkpt_xpos;
  std::atomic<int64_t> restore_xpos;
  std::atomic<int64_t> repair_xpos;
  std::atomic<int32_t> chunk_size;
  std::atomic<int32_t> last_xfn;
  std::atomic<int32_t> open_state;
  std::atomic<int32_t> next_db_id;
  std::atomic<int64_t> next_rec_id;
  std::atomic<int64_t> first_t;
  std::atomic<int64_t> last_t;

  CtlVar() = default;
  CtlVar(const CtlVar &o) { *this = o; }
  CtlVar &operator=(const CtlVar &o);
};

extern CtlVar g_ctl_var;
extern const char *g_cata_dir;     // catalog directory, "/CATA"

void init_ctl_mgr();
// Opens the file (creating it on the first call when it cannot be
// opened), reads the header and settles the chunk size; true for an
// existing database (OPEN_STATE not 0). A new file is made whole or not
// at all (written aside, synced and renamed into place).
bool load_ctl();
// True when the call of load_ctl that opened the file made it.
bool ctl_made_now();
// The operating-system path of a file of the catalog directory (raises
// the path error when the path map cannot place it).
std::string cata_os_path(const char *name);
void save_ctl();
// TRANS_ID as the control file on disk holds it (at least), for callers
// that must keep it close behind the ids they hand out.
int64_t ctl_saved_trans_id();
// Raises the TRANS_ID that the next save writes to at least `upto` (never
// below the next id): ids are reserved ahead in batches, so that handing
// one out needs no save of its own.
void ctl_reserve_trans_ids(int64_t upto);
// True while a reservation is not on disk yet.
bool ctl_trans_ids_unsaved();
// True once load_ctl has opened the file.
bool ctl_file_open();
// Each save of the tablespace section builds it from the tables in memory
// and writes it under ctl_sec_lock, so that a section built earlier never
// lands after one built later. A caller that must have a change of a file
// chain in the file before anything uses it (and undo the change when the
// save fails) holds the lock over both and saves with save_ctl_all_held.
// Taken after a tablespace's mutex, space_cata_lock and buffer locks,
// before ctl_op_lock.
extern Mutex ctl_sec_lock;
// The header and the whole tablespace section; the file is cut behind it.
// Written aside as "ZAMO.CTL.TMP", synced and renamed into place, so that
// a crash leaves the old file or the new one (save_ctl writes the header
// in place: it lies in the first page). Raises 47 when it failed.
void save_ctl_all() EXCLUDES(ctl_sec_lock);
void save_ctl_all_held() REQUIRES(ctl_sec_lock);
void ctl_seek_space_info();
// The next tablespace entry from the current position; false when none
// is left. `files` gets a chain of records (path, size, max_size, step)
// in cata_mem, freed by the caller with close_data_file.
bool load_space_info(int32_t *number, int32_t *kind, char **name, DataFile **files);
// After the entries were read: -1 when the section was whole up to its end
// mark, else the byte where it stopped matching its layout.
int64_t ctl_space_info_broken_at();
// Why header fields cannot come from a save (null when they can).
const char *ctl_head_fault(int32_t chunk_size, int32_t open_state, int64_t trans_id, int64_t chkpt_xpos,
                           int32_t last_xfn);
// A control file that cannot be read as saved: the reason on the console,
// in the event and error logs, then the process ends with status 3 (a
// restart would meet the same file).
[[noreturn]] void ctl_damaged(const char *why);
// Closes the file (restore and tests; load_ctl opens it again).
void close_ctl();
