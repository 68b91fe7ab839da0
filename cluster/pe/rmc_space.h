// Storage changes made on other nodes by multi-node calls (rmc.h gives
// the mechanism): tablespaces and their data files, the write-back of
// dirty buffers, and encryptors.
//
//   code sender                targets                 receiver runs
//   29   rmc_cre_space         node, or 0: every alive create_tablespace
//                              node, this one included
//   30   rmc_add_space_file    as 29                   add_space_file; false: 3/391
//   31   rmc_chg_space_file    as 29                   chg_space_file_attr; false: 3/392
//   32   rmc_flush_buffs       every alive node        flush_buffs(sys_clock)
//   50   rmc_create_encryptor  every alive node but    create_encryptor (given id)
//                              this one
//
// Payloads: 29 text name, i32 file count, per file a TFile (text path,
// i64 maximum, i64 size, i64 step), i32 kind; 30 and 31 text name, one
// TFile; 32 none; 50 i16 id, i16 name length, data name, i16 key length,
// data key. Every answer is empty. The sender raises the last error to
// arrive once every target has answered (3/1125 for a named node that is
// not alive, before anything is sent, or a target that died); the change
// stays made on the targets that made it.
//
// An encryptor's key crosses the cluster network as it is, since the
// peer must hold it; it is never traced or logged here.
#pragma once

#include <cstdint>

struct TFile;

void rmc_cre_space(uint16_t node, const char *name, const TFile *files, int nfiles, int kind);
void rmc_add_space_file(uint16_t node, const char *name, const TFile &file);
void rmc_chg_space_file(uint16_t node, const char *name, const TFile &file);
void rmc_flush_buffs();
// Nothing is sent when this node is the only alive one.
void rmc_create_encryptor(uint16_t id, const char *name, uint16_t name_len, const char *key, uint16_t key_len);

// Registers the receivers with the multi-node call service.
void init_rmc_space();
