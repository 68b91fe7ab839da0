// Tablespaces: creation limits and errors, numbering, the block-to-file
// mapping, growth by a step or by a new file, file additions and changes,
// reopening from the control file (temporary spaces reset), a condemned
// space at start-up, and transfer failures with their media-error kinds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "storage/redo_if.h"
#include "storage/space/chunk_bmp.h"
#include "storage_env.h"

namespace {

// Takes tablespaces through creation, growth, change, failure and reopening, and compares up to
// three views of the result: the structures in memory, the files on disk and the text of the
// control file. Disk faults are made by replacing entries of file_ops, which must be put back from
// sys_file_ops before normal work goes on. Node flags, limits and modes are process-wide, so tests
// restore them after use. The tests hold a space's mutex around append_data_space. trace_text
// closes the error manager before it reads the log and starts it again afterwards, so it can be
// used in the middle of a test.
std::string trace_text() {
  close_err_mgr();
  std::string t = read_file("ZMLOG/TRACE.LOG");
  init_err_mgr();
  return t;
}

}  // namespace

TEST(Tablespace, Create_FileListChecks) {
  StorageEnv env;
  struct Case {
    const char *id;
    // Each entry gives path, largest size, size and step, with -1 as largest size for no limit.
    // Only the last file of a space may be growable, which is why the first case passes and the
    // second fails on B1.
    TFile files[2];
    int n;
    int err;
    const char *named;   // path in the message
  } cases[] = {
      {"fixed then growable", {{(char *)"/DATA/A1.DBF", 16 * MB, 16 * MB, 8 * MB},
                               {(char *)"/DATA/A2.DBF", -1, 8 * MB, 8 * MB}}, 2, 0, nullptr},
      {"growable first", {{(char *)"/DATA/B1.DBF", -1, 8 * MB, 8 * MB},
                          {(char *)"/DATA/B2.DBF", 16 * MB, 16 * MB, 8 * MB}}, 2, ERR_LAST_FILE, "/DATA/B1.DBF"},
      {"limit below size", {{(char *)"/DATA/C1.DBF", 200 * MB, 300 * MB, 8 * MB}}, 1, 919, "/DATA/C1.DBF"},
      {"last unlimited with a size", {{(char *)"/DATA/D1.DBF", -1, 16 * MB, 8 * MB}}, 1, 0, nullptr},
  };
  int k = 0;
  for (Case &c : cases) {
    // The counter also rises for refused cases, so the names are SP0 to SP3. SP0 is created and
    // serves the duplicate-name check below.
    std::string name = "SP" + std::to_string(k++);
    int err = ZM_ERR(create_tablespace(name.c_str(), c.files, c.n, SPACE_DATA));
    EXPECT_EQ(err, c.err) << c.id;
    if (c.named) {
      EXPECT_NE(std::string(curr_thd->err_msg).find(c.named), std::string::npos) << c.id;
    }
    if (c.err) {
      EXPECT_EQ(find_tablespace(name.c_str()), nullptr) << c.id;
    }
  }
  EXPECT_EQ(fsize(env.os("XHOME/DATA/B1.DBF")), -1) << "checked before any file is made";
  EXPECT_EQ(ZM_ERR(make_space("sp0", "/DATA/E.DBF", SPACE_DATA, 8)), ERR_SPACE_EXIST)
      << "names compare without case";
  EXPECT_EQ(fsize(env.os("XHOME/DATA/E.DBF")), -1);
}

TEST(Tablespace, Create_NumbersAndKindLimits) {
  StorageEnv env;
  Tablespace *u = nullptr;
  // The next number in turn would be 257, which is kept for UNDO_SYS, so D0 has to skip it.
  set_space_num(257);
  Tablespace *d = nullptr;
  ZM_OK(d = make_space("D0", "/DATA/D0.DBF", SPACE_DATA, 8));
  EXPECT_EQ(d->number, 258) << "257 is never handed out";
  ZM_OK(u = make_space("UNDO_SYS", "/CATA/UNDO.SYS", SPACE_USYS, 8));
  EXPECT_EQ(u->number, UNDO_SYS_ID);
  EXPECT_EQ(undo_sys_space, u);
  // D0 already counts as one data space, so D1 to D31 fill the limit of 32 and D32 is the first
  // one refused.
  for (int i = 1; i < 32; ++i) {
    std::string name = "D" + std::to_string(i), path = "/DATA/" + name + ".DBF";
    ZM_OK(make_space(name.c_str(), path.c_str(), SPACE_DATA, 8));
  }
  EXPECT_EQ(data_space_num, 32);
  EXPECT_EQ(ZM_ERR(make_space("D32", "/DATA/D32.DBF", SPACE_DATA, 8)), 1149);
  EXPECT_EQ(fsize(env.os("XHOME/DATA/D32.DBF")), -1);
  // With the counter at 1023 no number is left. T1 would be the first temporary space here, so
  // error 286 comes from the numbering and not from a limit on its kind.
  set_space_num(1023);
  EXPECT_EQ(ZM_ERR(make_space("T1", "/TEMP/T1.DBF", SPACE_TEMP, 8)), 286);
}

TEST(Tablespace, BlockMapping_AcrossFiles) {
  StorageEnv env;
  // The chain is built by hand, last file first because f1 points to f2. At 8192 bytes a block,
  // 256 MB is 32768 blocks and 512 MB is 65536, so blocks 0 to 98303 exist. Block 40000 lies in
  // the second file at 40000 - 32768 = 7232. The descriptors 41 and 42 are mere labels, as no
  // transfer is made.
  DataFile f2 = {nullptr, (char *)"/DATA/F2", 42, 512 * MB, 512 * MB, 8 * MB, 65536, 0, 0};
  DataFile f1 = {&f2, (char *)"/DATA/F1", 41, 256 * MB, 256 * MB, 8 * MB, 32768, 0, 0};
  Tablespace ts = {};
  ts.number = 900;
  ts.files = &f1;
  all_spaces[900] = &ts;
  struct Case {
    int blk;
    int fd;
    int64_t off;
  } cases[] = {{0, 41, 0}, {32767, 41, 32767LL * 8192}, {32768, 42, 0}, {40000, 42, 7232LL * 8192},
               {98303, 42, 65535LL * 8192}, {98304, -1, 0}, {-1, -1, 0}};
  for (const Case &c : cases) {
    // Starts at 0 so that an expected -1 can only have been written by the call.
    int fd = 0;
    EXPECT_EQ(get_blk_fpos(900, c.blk, &fd), c.off) << c.blk;
    EXPECT_EQ(fd, c.fd) << c.blk;
  }
  ts.media_error = 1;
  int fd = 0;
  get_blk_fpos(900, 10, &fd);
  EXPECT_EQ(fd, -1) << "a condemned space answers no file";
  // ts lives on this stack frame, so the global table must drop it before the test returns.
  all_spaces[900] = nullptr;
}

TEST(Tablespace, Growth_StepOrNewFileWithAutoExtend) {
  // Static because the recorder below is a plain function pointer: its lambda cannot capture, but
  // it may use a static. The contents outlive one run of the test, hence the clear before
  // recording.
  static std::vector<std::vector<uint8_t>> redo;
  RedoIf rif = {[](void *body, uint16_t len) -> uint64_t {
                  redo.emplace_back((uint8_t *)body, (uint8_t *)body + len);
                  // Each record gets a higher position than the one before: 100, 200 and so on.
                  return redo.size() * 100;
                },
                nullptr};
  StorageEnv env;
  Tablespace *g = nullptr, *f = nullptr;
  ZM_OK(g = make_space("GROW", "/DATA/GROW.DBF", SPACE_DATA, 8, -1, 8));
  ZM_OK(f = make_space("FULL", "/DATA/FULL.DBF", SPACE_DATA, 8, 8, 8));
  redo.clear();
  set_redo_if(rif);
  {
    MutexLock lk(g->mutex);
    EXPECT_TRUE(append_data_space(g));
  }
  // Recording ends here, so the list holds the records of this one growth and none from FULL.
  set_redo_if(RedoIf{nullptr, nullptr});
  EXPECT_EQ(g->files->size, 16 * MB);
  // A chunk is 1 MB, so the 8 MB step takes the space from 8 chunks to 16.
  EXPECT_EQ(g->total_chunks, 16);
  ASSERT_GE(redo.size(), 2u);
  EXPECT_EQ(redo_kind(redo[0].data()), 4) << "XAppendSpace";
  // The record carries the file's new total size, 16 MB, and not the 8 MB step. It is copied out
  // with memcpy because the byte buffer promises no alignment for a 64-bit read.
  int64_t logged;
  memcpy(&logged, redo[0].data() + 24, 8);
  EXPECT_EQ(logged, 16 * MB);
  // Order matters to this check: the record of the larger file comes before the one for its
  // chunks.
  EXPECT_EQ(redo_kind(redo[1].data()), 3) << "XAppendChunk";

  auto_extend_dfile = 0;
  {
    MutexLock lk(f->mutex);
    EXPECT_FALSE(append_data_space(f)) << "full and bounded, no auto extension";
    auto_extend_dfile = 1;
    EXPECT_TRUE(append_data_space(f));
  }
  ASSERT_NE(f->files->next.load(), nullptr);
  char want[64];
  // The automatic name is built from the space's index within its kind, not from its own name
  // FULL.
  snprintf(want, sizeof want, "/DATA/DATA%d_EXT2.DBF", f->kind_index + 1);
  EXPECT_STREQ(f->files->next.load()->path, want);
  EXPECT_EQ(fsize(env.os(std::string("XHOME") + want)), 8 * MB);
  EXPECT_EQ(f->file_count, 2);
  EXPECT_EQ(f->total_chunks, 16);
  EXPECT_NE(read_file(env.os("XHOME/CATA/ZAMO.CTL")).find(want), std::string::npos)
      << "the control file lists the new file";
}

// The limit is the space's largest size: a step that would pass it stops
// at it, and a space at the limit grows no more.
TEST(Tablespace, TempGrowth_CappedByMaxTempSpaceSize) {
  StorageEnv env;
  Tablespace *t = nullptr;
  ZM_OK(t = make_space("T", "/TEMP/T.DBF", SPACE_TEMP, 8, -1, 8));
  max_temp_space_size = 12;
  {
    MutexLock lk(t->mutex);
    EXPECT_TRUE(append_data_space(t));
    EXPECT_EQ(fsize(env.os("XHOME/TEMP/T.DBF")), 12 * MB) << "not the whole 8 MB step";
    // This second call finds the space at the limit. It returns false without throwing and leaves
    // the trace line looked for below.
    EXPECT_FALSE(append_data_space(t));
  }
  max_temp_space_size = -1;
  EXPECT_EQ(fsize(env.os("XHOME/TEMP/T.DBF")), 12 * MB);
  EXPECT_NE(trace_text().find("append temp dataspace failed,temp dataspace /TEMP/T.DBF size 12M exceed 12M"),
            std::string::npos);
}

TEST(Tablespace, AddAndChangeFiles) {
  StorageEnv env;
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("S", "/DATA/S1.DBF", SPACE_DATA, 8, -1, 8));
  TFile add = {(char *)"/DATA/S2.DBF", -1, 8 * MB, 8 * MB};
  EXPECT_EQ(ZM_ERR(add_space_file("S", &add)), ERR_LAST_FILE) << "last file still growable";
  // Makes the largest size equal to the present 8 MB, so S1 can grow no more and another file may
  // follow it. The -1 given as size leaves the size alone, as the total of 16 chunks after the
  // addition shows.
  TFile limit = {(char *)"/DATA/S1.DBF", 8 * MB, -1, -1};
  ZM_OK(chg_space_file_attr("s", &limit));
  EXPECT_EQ(ts->files->max_size, 8 * MB);
  ZM_OK(add_space_file("S", &add));
  EXPECT_EQ(ts->file_count, 2);
  EXPECT_EQ(ts->total_chunks, 16);
  // The very request that succeeded before is now refused, because S2 has become the last file.
  EXPECT_EQ(ZM_ERR(chg_space_file_attr("S", &limit)), ERR_MODI_FILE_SIZE) << "not the last file";
  TFile missing = {(char *)"/DATA/NONE.DBF", -1, -1, -1};
  EXPECT_EQ(ZM_ERR(chg_space_file_attr("S", &missing)), ERR_DFILE_NOT_EXIST);
  EXPECT_EQ(ZM_ERR(add_space_file("NOSUCH", &add)), ERR_SPACE_NO_EXIST);
  // S2 goes from 8 MB to 16 MB, which with the 8 chunks of S1 makes 24.
  TFile grow = {(char *)"/DATA/S2.DBF", -1, 16 * MB, -1};
  ZM_OK(chg_space_file_attr("S", &grow));
  EXPECT_EQ(ts->files->next.load()->size, 16 * MB);
  EXPECT_EQ(ts->total_chunks, 24);
}

// A file added to a space (by ADD DATAFILE or by the automatic extension)
// that the disk cannot hold, or that the control file cannot record, is
// refused with 47 and leaves nothing: no file on disk, the space's chain,
// count and chunks as they were, the control file without it. A file the
// control file does not name would not be opened at the next start, and
// whatever was put in it would be lost.
TEST(Tablespace, AddFile_RefusedWhenNotHeldOrNotRecorded) {
  StorageEnv env;
  Tablespace *ts = nullptr;
  // Size and limit are both 8 MB, so the space is full and bounded. That lets ADD DATAFILE pass
  // the last-file rule and makes append_data_space turn to a new file.
  ZM_OK(ts = make_space("S", "/DATA/S1.DBF", SPACE_DATA, 8, 8, 8));
  char ext[64];
  snprintf(ext, sizeof ext, "/DATA/DATA%d_EXT2.DBF", ts->kind_index + 1);
  struct Case {
    const char *id;
    bool ext;       // the automatic extension, else ADD DATAFILE
    bool no_room;   // the disk cannot hold the file, else the save fails
  } cases[] = {{"added, no room", false, true}, {"added, not recorded", false, false},
               {"extension, no room", true, true}, {"extension, not recorded", true, false}};
  auto_extend_dfile = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    if (c.no_room) {
      file_ops.fallocate = [](int, int, off_t, off_t) -> int {
        errno = ENOSPC;
        return -1;
      };
    } else {
      // Fails only the rename that puts a new control file in place. The data file itself has been
      // made by then, so this case shows that it is taken away again.
      file_ops.rename = [](const char *from, const char *to) -> int {
        if (strstr(to, "ZAMO.CTL")) {
          errno = ENOSPC;
          return -1;
        }
        return ::rename(from, to);
      };
    }
    TFile add = {(char *)"/DATA/S2.DBF", -1, 8 * MB, 8 * MB};
    int err = 0;
    if (c.ext) {
      MutexLock lk(ts->mutex);
      // append_data_space reports this failure by throwing, not by returning false, so the error
      // number is taken from the exception while the lock is still held.
      try {
        append_data_space(ts);
      } catch (ZMEx &e) {
        err = e.no;
      }
    } else {
      err = ZM_ERR(add_space_file("S", &add));
    }
    // Each case replaces one entry only, so without this reset the fault of one case would still
    // act in the next.
    file_ops = sys_file_ops;
    EXPECT_EQ(err, ERR_DISK_SPACE);
    const char *path = c.ext ? ext : "/DATA/S2.DBF";
    EXPECT_EQ(fsize(env.os(std::string("XHOME") + path)), -1) << "no file left";
    // These checks also protect the next case, which starts from the same space and needs it
    // unchanged.
    EXPECT_EQ(ts->files->next.load(), nullptr);
    EXPECT_EQ(ts->file_count, 1);
    EXPECT_EQ(ts->total_chunks, 8);
    EXPECT_EQ(read_file(env.os("XHOME/CATA/ZAMO.CTL")).find(path), std::string::npos);
  }
  auto_extend_dfile = 0;
  // A sound disk: the same file goes in, recorded.
  TFile add = {(char *)"/DATA/S2.DBF", -1, 8 * MB, 8 * MB};
  // The path refused twice above is accepted now, so no leftover of the failed attempts stands in
  // its way.
  ZM_OK(add_space_file("S", &add));
  EXPECT_EQ(ts->file_count, 2);
  EXPECT_EQ(ts->total_chunks, 16);
  EXPECT_NE(read_file(env.os("XHOME/CATA/ZAMO.CTL")).find("/DATA/S2.DBF"), std::string::npos);
}

TEST(Tablespace, Reopen_FromControlFileTempReset) {
  StorageEnv env;
  def_temp_space_size = 8;
  Tablespace *d = nullptr, *t = nullptr;
  ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8, -1, 8));
  ZM_OK(t = make_space("TEMP1", "/TEMP/TEMP1.DBF", SPACE_TEMP, 8, -1, 8));
  // Kept as plain numbers because the spaces are closed before the comparison, and the old
  // pointers are not used after that.
  int dn = d->number, tn = t->number;
  int sp = 0;
  EXPECT_EQ(alloc_chunk(0, &sp), 1);
  {
    // Grows the temporary space to 16 MB, and the allocation below takes a chunk from it. Without
    // both, the 8 MB and 7 free chunks found after reopening would not prove a reset.
    MutexLock lk(t->mutex);
    ASSERT_TRUE(append_data_space(t));
  }
  sp = tn;
  alloc_chunk(1, &sp);
  // Reopening works from the control file, so it has to be saved before the spaces are closed.
  save_ctl_all();
  close_all_space();
  EXPECT_EQ(find_tablespace("DATA1"), nullptr);
  uint32_t flags = my_node_flags;
  my_node_flags = 0;
  open_all_tablespace();
  my_node_flags = flags;
  Tablespace *d2 = find_tablespace("DATA1"), *t2 = find_tablespace("TEMP1");
  ASSERT_NE(d2, nullptr);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(d2->number, dn);
  EXPECT_EQ(t2->number, tn);
  // 7 free chunks were too few: the space grew to 16 before chunk 1 went.
  EXPECT_EQ(d2->files->size, 16 * MB);
  EXPECT_EQ(free_chunks(d2), 14) << "bitmap counts read back: chunks 0 and 1 in use";
  EXPECT_EQ(t2->files->size, 8 * MB) << "temporary space back to its default size";
  EXPECT_EQ(free_chunks(t2), 7) << "with an empty bitmap";
  EXPECT_EQ(data_space_num, 1);
  EXPECT_EQ(temp_space_num, 1);
}

TEST(Tablespace, ConditionedSpaceAtStart_OneNodeStopsClusterSkips) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StorageEnv env;
  Tablespace *d = nullptr;
  ZM_OK(d = make_space("BAD", "/DATA/BAD.DBF", SPACE_DATA, 8));
  ZM_OK(make_space("GOOD", "/DATA/GOOD.DBF", SPACE_DATA, 8));
  // The mark is set only while the control file is written and cleared in memory at once, so the
  // reopening can learn of it from the control file alone.
  d->media_error = 1;
  save_ctl_all();
  d->media_error = 0;
  close_all_space();
  uint32_t flags = my_node_flags;
  my_node_flags = 0;
  // The exit happens in a child process. In this process the spaces are still closed, so the
  // cluster case below can open them from the same control file.
  EXPECT_EXIT(open_all_tablespace(), ::testing::ExitedWithCode(3), "");
  max_node_num = 3;
  open_all_tablespace();
  max_node_num = 1;
  my_node_flags = flags;
  EXPECT_EQ(find_tablespace("BAD"), nullptr) << "skipped in a cluster";
  EXPECT_NE(find_tablespace("GOOD"), nullptr);
}

TEST(Tablespace, TransferFailures_TracedAndReportedByKind) {
  StorageEnv env;
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D", "/DATA/D.DBF", SPACE_DATA, 8));
  // Writes out waiting blocks while the disk still works. Done later, they would meet the failing
  // pwrite and could add events of their own, and drain then discards what has been reported so
  // far.
  flush_all_buffs();
  SpaceEvents::drain();
  // 100 bytes, then the end of the file.
  file_ops.pread = [](int, void *, size_t, off_t off) -> ssize_t { return off % 8192 ? 0 : 100; };
  file_ops.pwrite = [](int, const void *, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  // Mode 1 reports a space error for block 500. Mode 0 reports a block error for the same block,
  // but still a space error for block 5.
  struct Case {
    int mode;
    int blk;
    int kind;
  } cases[] = {{1, 500, EV_SPACE_ERROR}, {0, 500, EV_BLOCK_ERROR}, {0, 5, EV_SPACE_ERROR}};
  char buf[8192];
  for (const Case &c : cases) {
    ioerr_report_mode = c.mode;
    EXPECT_FALSE(read_blk(ts->number, c.blk, buf, 8192));
    EXPECT_FALSE(write_blk(ts->number, c.blk, buf, 8192));
    auto ev = SpaceEvents::drain();
    // One event comes from the read and one from the write. The count must hold before ev[0] is
    // used.
    ASSERT_EQ(ev.size(), 2u) << c.blk;
    EXPECT_EQ(ev[0], (std::vector<int>{c.kind, (int)ts->number, c.blk})) << c.mode << "/" << c.blk;
  }
  ioerr_report_mode = 1;
  file_ops = sys_file_ops;
  // The 8 MB file holds blocks 0 to 1023, so 1024 is the first one outside. The real file
  // operations are back, so the refusal comes from the block number and not from a made-up fault.
  EXPECT_FALSE(read_blk(ts->number, 1024, buf, 8192)) << "past the last file";
  EXPECT_TRUE(SpaceEvents::drain().empty()) << "nothing reported beyond the files";
  // A write the pool cannot place (no file holds the block) is reported
  // like a failed one; a condemned space reports nothing more.
  for (int mode : {0, 1}) {
    ioerr_report_mode = mode;
    // Block 5000 is also outside the file, yet a direct report is passed on, unlike the read of
    // block 1024 above.
    report_space_error(ts->number, 5000);
    EXPECT_EQ(SpaceEvents::drain(),
              (std::vector<std::vector<int>>{{mode ? EV_SPACE_ERROR : EV_BLOCK_ERROR, (int)ts->number, 5000}}))
        << "mode " << mode;
  }
  ioerr_report_mode = 1;
  ts->media_error = 1;
  report_space_error(ts->number, 500);
  EXPECT_TRUE(SpaceEvents::drain().empty()) << "condemned";
  ts->media_error = 0;
  std::string t = trace_text();
  EXPECT_NE(t.find("read error(size:8192,ret:100)space:"), std::string::npos) << t;
  EXPECT_NE(t.find("write error(size:8192)space:"), std::string::npos);
}

TEST(Tablespace, TruncUndoSpace_GrowShrinkSame) {
  StorageEnv env;
  Tablespace *u = nullptr;
  ZM_OK(u = make_space("U", "/UNDO/U.DBF", SPACE_UNDO, 8));
  EXPECT_TRUE(trunc_undo_space(u, 8)) << "already that size";
  EXPECT_TRUE(trunc_undo_space(u, 24));
  EXPECT_EQ(u->files->size, 24 * MB);
  // 128 blocks of 8192 bytes make 1 MB, so 24 MB is 3072 blocks.
  EXPECT_EQ(u->files->block_count, 24 * 128);
  EXPECT_EQ(u->total_chunks, 24);
  // Shrinking is checked on disk, to show that the file really became shorter.
  EXPECT_TRUE(trunc_undo_space(u, 16));
  EXPECT_EQ(fsize(env.os("XHOME/UNDO/U.DBF")), 16 * MB);
}

// A storage node stops when the undo spaces its control file lists cannot
// be opened; a database that never had undo spaces starts (they are made
// later in the start-up).
TEST(Tablespace, StorageNodeUndoCheck_OnlyForListedSpaces) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StorageEnv env;
  ZM_OK(make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8));
  save_ctl_all();
  close_all_space();
  uint32_t flags = my_node_flags;
  // Flag 4 makes this a storage node, which asks for its listed undo spaces when it opens.
  my_node_flags = 4;
  open_all_tablespace();
  EXPECT_EQ(data_space_num, 1) << "no undo space listed: started";
  ZM_OK(make_space("UNDO1", "/UNDO/UNDO1.DBF", SPACE_UNDO, 8));
  save_ctl_all();
  close_all_space();
  // Removed only after the control file lists it, so the next opening expects a file that is gone.
  unlink(env.os("XHOME/UNDO/UNDO1.DBF").c_str());
  max_node_num = 3;   // a cluster node skips the unopenable space ...
  EXPECT_EXIT(open_all_tablespace(), ::testing::ExitedWithCode(3), "");   // ... then has no undo
  max_node_num = 1;
  my_node_flags = flags;
}
