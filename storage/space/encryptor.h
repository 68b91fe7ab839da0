// Encryptors: named keys, numbered 1 to 255, with which the blocks of
// stores are encrypted on disk. A store stamps its encryptor number into
// byte 11 of each of its blocks (block.h); the block I/O transforms a copy
// of such a block just before writing it and the block itself right after
// reading it, through the door of storage/encry_if.h, which
// init_encryptor_mgr fills with encrypt_blk/decrypt_blk below. (The
// two-argument encrypt_blk/decrypt_blk of block.h are the slotted-block
// XOR hooks, a different thing.)
//
// Encryptor 1 is "SYS_ENCRYPTOR", made with the key file. Internal stores
// of the system use encryptor 0 (sys_encry_id): not encrypted.
//
// Key file "ZAMO.ENC" in the catalog directory (g_cata_dir), little-endian:
//   off width field
//   0   2     u16 number of encryptors (cryptor_cnt)
//   2   2     u16 0x0A0D (the bytes CR LF)
//   4   ...   one entry per encryptor, ids 1 to cryptor_cnt in order
// Entry:
//   0   2     u16 id
//   2   2     u16 name length n (1-64)
//   4   n     name bytes
//   4+n 2     u16 key length k (1-64)
//   6+n k     key bytes
//   6+n+k 2   u16 0x0A0D
// An id a node has not received yet (a hole below cryptor_cnt on a node of
// a cluster) is written as its id with both lengths 0. On disk byte i of
// the whole content is XORed with byte i mod 340 of the file keystream:
// the first 340-byte block of the Turing generator keyed with the
// 12-character setting `encry_file_key`, empty IV. A new content replaces
// the file whole (written aside, synced, renamed into place, directory
// synced), so a crash leaves the old file or the new one.
//
// Keys: `encry_file_key` (12 characters) and `def_encry_key` (16
// characters, the key of SYS_ENCRYPTOR) have no built-in value. Empty when
// the key file is made, they are drawn from the kernel's random source
// (letters and digits) and saved to the settings file first. No key is
// ever written to a log, a listing or an error text.
//
// Start-up: a key file that exists but cannot be opened, read or
// understood stops the start (error 39 or 40) and is left as it is; a
// missing one is made only for a new database (no control file yet).
//
// Concurrency: `encry_op_lock` (a leaf) serialises creation, listings
// and every key-file write. encrypt_blk/decrypt_blk and the id checks read
// the table without it: an entry is filled, then published by its ready
// flag (release; readers acquire), and never changes afterwards.
//
// See also: encryptor.cpp (table, creation, listing), encryptor_file.cpp
// (the key file and its keys), encryptor_blk.cpp (block transformation).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Block;

inline constexpr int ENCRY_MAX_ID = 255;
inline constexpr int ENCRY_NAME_MAX = 64;
inline constexpr int ENCRY_KEY_MAX = 64;
inline constexpr int ENCRY_FILE_KEY_LEN = 12;   // encry_file_key
inline constexpr int ENCRY_SYS_KEY_LEN = 16;    // def_encry_key
inline constexpr uint16_t ENCRY_CRLF = 0x0A0D;
inline constexpr int ENCRY_FSTREAM_LEN = 340;   // file keystream bytes
inline constexpr int sys_encry_id = 0;          // the system's own stores
inline constexpr const char *ENCRY_FILE_NAME = "ZAMO.ENC";
inline constexpr const char *SYS_ENCRYPTOR_NAME = "SYS_ENCRYPTOR";

// Errors of this module (level 3).
inline constexpr int ERR_ENCRY_TOO_MANY = 1169;   // more than 255
inline constexpr int ERR_ENCRY_NOT_EXIST = 1171;  // (id)
inline constexpr int ERR_ENCRY_LENGTH = 1173;     // name or key 0 or > 64
inline constexpr int ERR_ENCRY_NAME_USED = 1174;

// Start-up (after the data-home directories and the path map): the table,
// the file keystream, the key file (made with SYS_ENCRYPTOR for a new
// database), then the block I/O door. Raises as described above.
void init_encryptor_mgr();
// Reads the key file into the table, or makes it (see above).
void load_encryptors();
// Writes the whole table to the key file; raises 47 when it is not durable.
void save_encryptors();
// XORs `len` bytes with the file keystream from its first byte; scrambling
// and unscrambling are the same operation.
void encrypt_fbuff(uint8_t *buf, int len);

// Statement entry: checks the lengths (1173), then creates the encryptor
// on the master node; returns its id.
int create_encryptor(const char *name, uint16_t name_len, const char *key, uint16_t key_len);
// On the master node: the next id (1169 when none is left, 1174 for a name
// in use), saved, then sent to every other node; returns the id.
int sys_create_encryptor(const char *name, uint16_t name_len, const char *key, uint16_t key_len);
// On every other node: stores the encryptor the master sent under its id
// and saves the key file. An id already holding another encryptor is
// refused with 1174: an entry never changes once stored.
void create_encryptor(uint16_t id, const char *name, uint16_t name_len, const char *key, uint16_t key_len);

// Raises 1171 when no encryptor `id` is known here.
void exist_encryptor(int id);
// Whether an encryptor of exactly that name exists (byte comparison).
bool exist_encryptor(const char *name, int len);
// The id of the encryptor of exactly that name, 0 when none.
int get_encryptor_id(const char *name, int len);
// cryptor_cnt: the highest id in use.
int encryptor_count();
// Id and name of encryptors 2 to cryptor_cnt, the rows of the listings
// (SYS_ENCRYPTORS and the client's list): SYS_ENCRYPTOR and keys are
// never listed.
std::vector<std::pair<int, std::string>> encryptor_list();

// Transforms a block image of `len` bytes in place with the encryptor named
// by its byte 11 (nothing for 0): bytes from 12 on are XORed with a Turing
// keystream keyed by the encryptor's key, the space, the block number and
// the block's checksum field; a zero byte and a byte equal to its keystream
// byte stay as they are, so the transformation is its own inverse.
// decrypt_blk raises 1171 for an encryptor not known here (the read fails);
// encrypt_blk, called on the write path where nothing may raise,
// transforms with the key left out and records a trace.
void encrypt_blk(Block *blk, int len, uint16_t space, int blk_no);
void decrypt_blk(Block *blk, int len, uint16_t space, int blk_no);

// The 340-byte key of encryptor `id` for the slotted-block XOR hooks of
// block.h: the first keystream block of the Turing generator keyed with the
// encryptor's key repeated to 32 bytes. False (out untouched) when no
// encryptor `id` is known here.
bool encryptor_block_key(int id, uint8_t out[ENCRY_FSTREAM_LEN]);

// Forgets the table and the file keystream and empties the block I/O door
// (tests, and a restore that loads the key file again).
void close_encryptor_mgr();

// --- Cluster ----------------------------------------------------------------
// The cluster's part of creation. Until the cluster fills it in, this node
// is the master and alone: nothing is sent.
// Filled by: cluster/pe/encry_calls.cpp `init_encry_calls`.
struct EncryClusterIf {
  // Whether this node is the master node of creation (the first node of
  // the first master pair, or its second when the first carries flag 2).
  bool (*is_master)();
  // Single-node call code 130 to the master: runs sys_create_encryptor
  // there and returns its id; raises 1125 when the master is down.
  int (*create_on_master)(const char *name, uint16_t name_len, const char *key, uint16_t key_len);
  // Multi-node call code 50 to every other live node: create_encryptor
  // (id form) on each; returns when all have answered.
  void (*send_to_nodes)(uint16_t id, const char *name, uint16_t name_len, const char *key, uint16_t key_len);
};
void set_encry_cluster_if(const EncryClusterIf &cif);
