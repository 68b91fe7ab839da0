// The roll-forward of crash recovery: replays every record from the
// written position (the checkpoint position after open_redo_log) until the
// log ends, an incomplete group is met, or a point-in-time bound is
// reached; the log then continues at the first record not replayed.
//
// A group (kind 84 ... kind 85) is replayed only when its end record lies
// where the begin record's total says, with the same id and total.
//
// A record stamped 0 at a position whose stamp is not 0 is a thread's
// staged undo record; the writer puts those only together with the record
// that follows them, stamped, at most XSTAGE_MAX + 4 bytes on (staging
// takes a record while the staged bytes and its body fit XSTAGE_MAX, and
// adds its two length words). Past the log's
// end an older pass of the file can also read as such a record (a staged
// record of that pass, or length words that happen to agree inside its
// records): nothing with its own stamp follows it there, so a run of
// unstamped records not closed by a stamped one is the log's end. A replay
// routine that answers false writes the event "REPAIR_ERR" and, with
// exit_when_redo_err on, ends the process with status 3; one that raises
// writes "REPAIR_CRASH" and ends it with status 3, except for a block error
// of a store (329) in a cluster, where the copy is repaired from the others.
//
// Where the log must reach: every byte before the checkpoint position was
// on disk when it was saved, and so was every byte of the redo files that
// the writer filled before it switched to file LAST_XFN (it syncs a file
// before it records the switch). A log that ends before that point, other
// than inside a record or group that runs across it, has lost records that
// commits may have counted on: "REPAIR_ERR", and with exit_when_redo_err
// on the node stops with status 3 instead of opening without them.
#include <algorithm>
#include <cstdio>

#include "base/err.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "storage/block/buff_maint.h"
#include "storage/file/ctl_file.h"
#include "storage/log/xlog.h"
#include "storage/lob/loblet.h"
#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "storage/space/chunk_bmp.h"

namespace {

// Writes the replay event of the record at pos; with stop, also on the
// console, and ends the process with status 3.
void repair_event(const char *event, uint64_t pos, int kind, bool stop) {
  char xpos[32];
  snprintf(xpos, sizeof xpos, "%lu", (unsigned long)pos);
  reg_sys_event(event, "SYSTEM", "", "XPOS=%s,XTYPE=%d", xpos, kind);
  if (!stop) return;
  printf("%s XPOS=%s,XTYPE=%d\r\n", event, xpos, kind);
  fflush(stdout);
  sys_exit(3);
}

// Is the group that begins with `begin` (at pos, body length len) complete?
bool group_complete(const uint8_t *begin, uint64_t pos, uint16_t len) {
  int32_t id = (int32_t)xrd32(begin, 16);
  int32_t total = (int32_t)xrd32(begin, 20);
  if (total < 0) return false;
  uint64_t end = pos + len + 4 + (uint64_t)total;
  uint16_t elen = 0;
  uint8_t *e = read_x(1, end, &elen);
  bool ok = e && elen >= XGROUP_LEN && xkind(e) == XK_GROUP_END && (int32_t)xrd32(e, 16) == id &&
            (int32_t)xrd32(e, 20) == total;
  if (e) mc_free(curr_mem(), e);
  return ok;
}

// Does the record at pos carry no stamp where its position has one?
bool unstamped(const uint8_t *rec, uint64_t pos) { return xrd32(rec, 4) == 0 && xpos_stamp(pos) != 0; }

// The run of unstamped records from b: the position of the stamped record
// that closes it, or 0 when none does within the staging limit (`bad` is
// then where the run breaks off).
uint64_t staged_run_closed(uint64_t b, uint64_t *bad) {
  uint64_t q = b;
  while (q - b <= XSTAGE_MAX + 4) {
    uint64_t at = q;
    uint8_t *r = read_x(1, q, nullptr);
    if (!r) {
      *bad = at;
      return 0;
    }
    bool closes = !unstamped(r, at);
    mc_free(curr_mem(), r);
    if (closes) return at;
  }
  *bad = q;
  return 0;
}

// How the replay ended: at a record it could not read, or at a group
// whose end it could not find.
enum class End { LOG, GROUP };

// Did the log end at b lose bytes known durable (everything before
// `durable`)? A record or group that begins before `durable` and ends past
// it may have been cut by the crash; one that ends before it may not.
bool lost_before(uint64_t b, uint64_t durable, End how, const uint8_t *group, uint16_t glen) {
  if (b >= durable) return false;
  uint64_t end;
  if (how == End::GROUP) {
    end = b + glen + 4 + (uint64_t)(int64_t)(int32_t)xrd32(group, 20) + XGROUP_LEN + 4;
  } else {
    if (b + 2 > durable) return false;
    uint8_t lw[2];
    uint64_t p = b;
    read_xbytes(1, 2, p, lw);
    uint16_t len = xrd16(lw, 0);
    if (len == 0) return true;
    end = b + len + 4;
  }
  return end <= durable;
}

// The log ends at b, before `durable`: records are lost.
void lost_event(uint64_t b, uint64_t durable) {
  char xpos[32], dpos[32];
  snprintf(xpos, sizeof xpos, "%lu", (unsigned long)b);
  snprintf(dpos, sizeof dpos, "%lu", (unsigned long)durable);
  reg_sys_event("REPAIR_ERR", "SYSTEM", "", "XPOS=%s,XTYPE=%d,the redo log ends before %s, where it was durable",
                xpos, -1, dpos);
  printf("\r\nREPAIR_ERR XPOS=%s: the redo log ends before %s, where it was durable; records are lost.\r\n", xpos,
         dpos);
  fflush(stdout);
  if (exit_when_redo_err) sys_exit(3);
}

void replay(const uint8_t *rec, uint64_t pos) {
  int kind = xkind(rec);
  bool ok = false;
  try {
    ok = do_redo_item(rec);
  } catch (ZMEx &e) {
    FreeAllRs(curr_thd);
    if (e.level == SYSEX && e.no == ERR_BLK_ERROR && max_node_num > 1) return;
    repair_event("REPAIR_CRASH", pos, kind, true);
  }
  if (!ok) repair_event("REPAIR_ERR", pos, kind, exit_when_redo_err != 0);
}

}  // namespace

void xlog_rollforward(int64_t stop_time, uint64_t stop_tid) {
  sys_state = 5;
  open_mtrans_tab();
  uint64_t p = xlog_wrt_pos;
  xmsg_printf("Repairing database\r\n");
  xmsg_printf("Rollforward repairing...");
  fflush(stdout);
  reg_sys_event("REPAIR", "SYSTEM", "", "Repairing system");
  const uint64_t durable = std::max(p, (uint64_t)(uint32_t)g_ctl_var.last_xfn * (uint64_t)x_file_size);
  uint64_t b = p;
  bool lost = false;
  uint64_t run_closed = 0;   // the closing record of the unstamped run being replayed
  for (;;) {
    b = p;
    uint16_t len = 0;
    uint8_t *rec = read_x(1, p, &len);
    if (!rec) {
      lost = lost_before(b, durable, End::LOG, nullptr, 0);
      break;
    }
    uint16_t kind = xkind(rec);
    bool stop = false;
    if (b >= run_closed && unstamped(rec, b)) {
      uint64_t bad = 0;
      run_closed = staged_run_closed(b, &bad);
      if (!run_closed) {
        lost = lost_before(bad, durable, End::LOG, nullptr, 0);
        mc_free(curr_mem(), rec);
        break;
      }
    }
    if (kind == XK_BEGIN_TRANS && len >= XBEGIN_LEN) {
      stop = (stop_time >= 1 && (int64_t)xrd64(rec, 16) >= stop_time) ||
             (stop_tid && xrd64(rec, 40) > stop_tid);
    } else if (kind == XK_GROUP_BEGIN) {
      stop = len < XGROUP_LEN || !group_complete(rec, b, len);
      if (stop) lost = len < XGROUP_LEN ? b < durable : lost_before(b, durable, End::GROUP, rec, len);
    }
    if (stop) {
      mc_free(curr_mem(), rec);
      break;
    }
    replay(rec, b);
    mc_free(curr_mem(), rec);
  }
  if (lost) lost_event(b, durable);
  // The log continues at the first record not replayed, in that file.
  set_curr_xpos(b);
  g_ctl_var.last_xfn = (int32_t)(b / (uint64_t)x_file_size);
  // Deletions of large objects that committed and that a crash cut; those
  // of a commit that failed before its transaction ended rolled back are
  // given up.
  for (uint64_t tid : lob_pending_free_tids()) {
    if (repair_trans_rolled_back(tid))
      drop_lob_frees(tid);
    else if (repair_trans_ended(tid))
      finish_lob_frees(tid);
  }
  check_all_spaces();
  flush_redo_log(0);
  if ((uint64_t)g_ctl_var.trans_id < max_repair_tid) g_ctl_var.trans_id = (int64_t)(max_repair_tid + 1);
  flush_all_buffs();
  for (int i = 0; i < repair_commited_num(); ++i) {
    Trans t;
    if (repair_commited_at(i, &t) && t.root_node == (uint16_t)my_node_id) set_mtrans_commit(t.tid);
  }
  // Nothing may take the old file number for a durable end once the log
  // goes on from b.
  save_ctl();
  xmsg_printf("ok.\r\n");
  fflush(stdout);
}
