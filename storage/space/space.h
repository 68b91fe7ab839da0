// Tablespaces above the buffer pool: creating one (its files made, its
// free-chunk bitmap formatted), reopening all of them from the control
// file at start-up, growing and changing their files, and closing them
// (their dirty blocks written first). The table they are kept in, the
// block transfers and the syncs sit below the buffer pool
// (storage/file/space_tab.h).
//
// Locks as in space_tab.h: the tablespace-catalog transaction lock
// (creation only) -> space_cata_lock or a kind's catalog mutex -> a
// space's mutex -> buffer locks -> ctl_sec_lock -> ctl_op_lock.
#pragma once

#include "storage/file/space_tab.h"

// Creates the files and the space (number 257 for kind 5, else the next
// number), formats or counts its bitmap, saves the control file. Raises
// 286, 337, 919, 49, 1149, 1150, 1162, 42 and the errors of
// create_data_files.
Tablespace *create_tablespace(const char *name, TFile *files, int nfiles, int kind);
// Start-up: the global system spaces of this node's master groups and
// every space the control file lists; ends the process with status 3 on
// a one-node cluster when a space cannot be opened.
void open_all_tablespace();

// Adds a file behind the last one (and the automatic extension of
// append_data_space a file of its own): the file's blocks are reserved and
// it is in the control file before the bitmap hands out any of its chunks;
// a disk that cannot hold it, or a control file that cannot record it,
// raises 47 and leaves nothing.
bool add_space_file(const char *space_name, TFile *req);
bool chg_space_file_attr(const char *space_name, TFile *req);
bool append_data_space(Tablespace *ts) REQUIRES(ts->mutex);
bool append_sys_space(Tablespace *ts) REQUIRES(ts->mutex);
bool trunc_undo_space(Tablespace *ts, int mb);
// Drops every cached block of every space unwritten (yield_buff: a write
// in progress is waited for).
void yield_all_buffs();
// Writes every dirty buffer, then closes every space and forgets their
// failed syncs. Runs when nothing else uses the spaces.
void close_all_space();
