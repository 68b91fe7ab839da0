// The redo log: one endless byte stream addressed by 64-bit positions,
// written by one writer thread into two redo files used in turn
// ("REDO1.LOG" and "REDO2.LOG" in the redo directory "/REDO"), read back
// forwards and backwards, and copied to the archive directory "/ARCH" when
// archiving is on ("REDO_M%d_N%03d_%05d.ARH": mode, node, file number).
//
// Positions: for position P and redo file size S (whole MB):
//   x-buffer P div 32768, offset P mod 32768; file number P div S, held by
//   REDO1.LOG when even and REDO2.LOG when odd, at offset P mod S.
// A redo file holds its stretch of the stream and nothing else.
//
// Record framing, little-endian, records back to back:
//   [u16 L][body of L bytes][u16 L]; a length word 0 marks the end.
// Every body begins with the common head:
//   off 0 u16 kind; off 2 two reserved bytes; off 4 u32 position stamp, the
//   low 32 bits of P + (P >> 32) for the record's leading length word at P
//   (0 = not stamped); the kind's fields from off 8 (xrec.h).
//
// Room: the two files form a ring of 2S bytes, so the byte put at P lands
// where P - 2S lay. Recovery replays from the durable checkpoint position C
// (xlog_chkpt_pos), so nothing is ever put at or past C + 2S. A thread that
// holds no buffer waits at C + 2S - S/4, running a forced checkpoint itself
// (it holds nothing a checkpoint needs); a thread inside a block change
// (holding buffers) or inside a checkpoint may use the last S/4, and waits
// for the checkpoint thread only at C + 2S. The barrier (4/3 S past C) is
// the early throttle that wakes the checkpoint thread before anyone waits.
//
// Write-ahead rule: a block changed under redo position p may be written
// only after flush_redo_log(p) returned. A failed redo write or data sync
// leaves the log failed for the rest of the run: nothing written after it
// counts, every waiting and later commit and flush raises error 851 (level
// 7), and with exit_when_redo_err on the node stops with exit status 3.
//
// Threads: xlog_wrt_daem (kind 7) and one xlog_arch_daem (kind 8) run per
// filled redo file. close_redo_log stops the writer with a flag and waits
// on a condition for its end and the archiver's; locks and their order in
// xlog_int.h.
//
// See also: xlog_int.h (pool and state), xbuff.cpp, xlog_reg.cpp,
// xlog_wrt.cpp, xlog_file.cpp, xlog_arch.cpp, xlog_read.cpp, xrec.h.
#pragma once

#include <atomic>
#include <cstdint>

struct TransCtl;

inline constexpr uint32_t XBUFF_SIZE = 32768;

extern const char *g_redo_dir;                 // "/REDO"
// The log's positions and flags, read by any thread without a lock (the
// plain conversions of other code read them sequentially consistent).
// Next position to register: changed only under x_reg_lock (xlog_int.h),
// stored with release once the bytes below it are in the buffers; the
// writer and flushers load it with acquire.
extern std::atomic<uint64_t> xlog_put_pos;
// Everything below is on disk: stored with release by the writer after
// the write and sync (and by open and roll-forward while nothing is
// queued); flushers load it with acquire.
extern std::atomic<uint64_t> xlog_wrt_pos;
// S in bytes; 0 until known. Changed only by open/create and by
// set_redo_size under x_reg_lock with nothing left to write: relaxed.
extern std::atomic<int64_t> x_file_size;
// Checkpoint barrier, written only by the writer; a hint for the
// checkpoint thread with nothing published behind it: relaxed.
extern std::atomic<uint8_t> xlog_barriar;
// File being archived, -1 idle: changed under the archiver's lock
// (xlog_int.h, set_archiving), with release; read with acquire.
extern std::atomic<int32_t> archiving_fn;
// A write or sync failed: set (release) by the writer or set_redo_size and
// never cleared while the log is open; read with acquire.
extern std::atomic<uint8_t> xlog_failed;

inline uint32_t xpos_stamp(uint64_t pos) { return (uint32_t)(pos + (pos >> 32)); }

// The durable checkpoint position C: where a replay after a crash would
// start now. Set by the log when it is created, opened and closed, and by
// the checkpoint once its control-file save is durable (xlog_chkpt_moved);
// registration measures its room from it.
uint64_t xlog_chkpt_pos();
void xlog_chkpt_moved(uint64_t pos);
// Waits until `need` more bytes fit before the ring's limit for a thread
// that holds no buffer (returns at once in one that holds buffers or runs
// a checkpoint). Code that registers a record under a buffer it is about
// to lock calls it first, so runs of such records do not live on the
// reserve. Raises the checkpoint's error when the checkpoint it runs for
// room fails, 851 when the log failed.
void xlog_wait_room(uint32_t need);
// Marks the calling thread as running a checkpoint (it never waits for
// one itself).
void xlog_set_in_chkpt(bool on);
bool xlog_in_chkpt();

// Commit holds. From just before a transaction's commit record is
// registered until its undo head no longer names it, a checkpoint must not
// move past the record: recovery tells a committed transaction from an
// unfinished one by the end records it replays, and would roll back a
// committed one whose head still names it. A hold keeps every checkpoint
// at or before the put position of the hold's start (xlog_min_commit_hold,
// read by the checkpoint after it chose its position); the holding thread
// meanwhile may use the reserve, so a hold never waits for a checkpoint it
// holds back. Holds are per thread, not nested across threads.
class XlogCommitHold {
 public:
  XlogCommitHold();
  ~XlogCommitHold();
  XlogCommitHold(const XlogCommitHold &) = delete;
  XlogCommitHold &operator=(const XlogCommitHold &) = delete;

 private:
  uint64_t pos_;
};
// The oldest hold's position; UINT64_MAX when none.
uint64_t xlog_min_commit_hold();

void init_redo_mgr();
void create_redo_log();
void open_redo_log(uint64_t pos);
// Ends the writer and closes the files. The close is recorded as clean
// (no replay at the next start) only when `clean` and the log never failed;
// the shutdown passes false when its last checkpoint failed, since blocks
// covered only by the log may then be missing from the data files.
void close_redo_log(bool clean = true);
void set_redo_size(int mb);
// Is the log open (files created or opened, writer started).
bool redo_log_open();

// Registers one record (the kind in its first two bytes); writes the stamp
// into bytes 4-7 of `body`. Returns the position of its leading length
// word; 0 when the record was staged, dropped, or the log is not open.
uint64_t reg_redo_item(void *body, uint16_t len);
// Puts what the calling thread's undo writer held back (records no change
// record of the thread has taken along yet) into the log now: before the
// thread leaves the transaction they belong to, whose next records another
// thread may register. Raises only when memory runs out; false when the
// log failed and they stay held.
bool xlog_put_staged();
// Registers the `n` bodies as one all-or-nothing group between a begin
// (kind 84) and an end (kind 85) record; sizes by get_xsize. Returns the
// position of the group-begin record; 0 when the log is not open or redo
// is off.
uint64_t reg_xgroup(void *const *bodies, int n);
// The transaction's end record (kind 80); with wait (a strict commit),
// returns only when it is on disk; without, once it is written to the redo
// file (the system's cache: a kill of the process keeps it, a power cut
// may not). Raises 851 when the log failed.
void xlog_reg_trans_commit(TransCtl *trans, bool wait);
// On while a new one-node database is created after its first
// transactions can run: a crash before the creation counts as made makes
// it anew from nothing, so its commits return once their end record is
// registered, without waiting for the log, and its blocks are written
// without waiting for the log either. The start-up thread turns it off
// and then flushes the whole log, before the creation counts as made.
void xlog_set_creating(bool on);
// The end record of a transaction run for another node; with queue, the
// writer calls the registered commit-done routine once it is on disk.
void xlog_reg_rtrans_commit(TransCtl *trans, bool queue);
// The transaction's begin record (kind 79); its position, which also
// becomes the transaction's first_xpos when that is not yet set.
uint64_t redo_reg_begin_trans(TransCtl *trans);
// Returns when every byte up to pos is on disk (0: all put so far); the
// written position when nothing had to be waited for, else 0. Raises 851
// (level 7) when the log failed.
uint64_t flush_redo_log(uint64_t pos);
// Wakes the writer for a pass (a control-file save it owes, say).
void xlog_wake_writer();

// Services of other parts called by the writer, set at start-up.
using RtransDoneFn = void (*)(TransCtl *trans);
// Filled by: cluster/rtrans/rtrans_root.cpp `init_trans_proxy`.
void set_rtrans_commited_fn(RtransDoneFn fn);
// The installed function (the start-up check of the doors).
RtransDoneFn rtrans_commited_fn_now();
// Filled by: storage/chkpt/chkpt.cpp `init_checkpoint` (every slot).
struct XlogChkptIf {
  void (*wakeup)();                 // wakeup_chkpt_maint
  void (*force)(bool all);          // forcibly_checkpoint
};
void set_xlog_chkpt_if(const XlogChkptIf &cif);
// The installed table (the start-up check of the doors).
XlogChkptIf xlog_chkpt_if_now();

// File names (buffers of at least 1024 bytes / current memory context).
void form_xpath(char *buf, int idx);
char *build_redo_path(int mode, int64_t file_no);

// Reading (Part of the same stream; see xlog_read.cpp). dir > 0 forwards,
// <= 0 backwards (0: backwards without the stamp test).
void read_xbytes(int dir, uint32_t n, uint64_t &pos, void *dst);
// One record's body in the current memory context, or null; `len` gets
// the body length. pos ends past the record (forwards) or at its leading
// length word (backwards).
uint8_t *read_x(int dir, uint64_t &pos, uint16_t *len = nullptr);
// The framed copy: u16 body length, two reserved bytes, body; only
// records stamped with their own position.
uint8_t *read_xdata(int dir, uint64_t &pos);
// Makes pos the put and written position (after roll-forward).
void set_curr_xpos(uint64_t pos);
// Reloads every cached buffer from pos's buffer on (restore).
void repin_xbuff(uint64_t pos);

void xlog_wrt_daem();
void xlog_arch_daem();
