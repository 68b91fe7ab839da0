// Modify-log files: the item framing shared by the data files (".DMF") and
// the META files, their names under the "/MODI" root, and the openers.
//
// Layout under the root (upper-case hexadecimal, zero-padded):
//   DB%08X/DB_%08X_%08X.DMF   data file of a database chain (db, part, file)
//   DB%08X/META/DB_%03X.meta  META file of that chain (db, part)
//   ZM_%08X_%08X.DMF          data file of a shared chain (db 0; part, file)
//   META/ZM_%03X.meta         META file of a shared chain (part)
// The root is the operating-system directory "/MODI" is mounted on
// (./XHOME/XMODI by default), set once at start-up by set_modi_root.
//
// Item: a 60-byte header, then `data_len` bytes; no file header, items back
// to back. Little-endian:
//   off width field
//     0 u64  transaction id
//     8 u8   kind (1 insert, 2 update, 3 delete, 4 skip, 8..17 statement,
//            127 end of file)
//     9 u8   partition
//    10 u16  source node
//    12 i32  database id
//    16 i64  delivery time (microseconds)
//    24 i64  commit time (microseconds)
//    32 i32  file number the item was written to
//    36 4    reserved 0
//    40 i64  offset of this header in that file
//    48 i32  object id
//    52 i16  LOB descriptors at the end of the data
//    54 2    reserved 0
//    56 i32  data length
// A META file holds byte copies of its chain's kind-8 and kind-9 items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct __attribute__((packed)) ModiHead {
  uint64_t tid;
  uint8_t kind;
  uint8_t parti;
  uint16_t src;
  int32_t db;
  int64_t deliver_time;
  int64_t commit_time;
  int32_t file_no;
  uint32_t rsv36;
  int64_t offset;
  int32_t obj;
  int16_t lob_num;
  uint16_t rsv54;
  int32_t data_len;
};
static_assert(sizeof(ModiHead) == 60);
static_assert(offsetof(ModiHead, kind) == 8 && offsetof(ModiHead, src) == 10 && offsetof(ModiHead, db) == 12 &&
              offsetof(ModiHead, deliver_time) == 16 && offsetof(ModiHead, commit_time) == 24 &&
              offsetof(ModiHead, file_no) == 32 && offsetof(ModiHead, offset) == 40 &&
              offsetof(ModiHead, obj) == 48 && offsetof(ModiHead, lob_num) == 52 &&
              offsetof(ModiHead, data_len) == 56);
inline constexpr int MODI_HEAD_SIZE = 60;

enum ModiKind : uint8_t {
  MODI_INSERT = 1,
  MODI_UPDATE = 2,
  MODI_DELETE = 3,
  MODI_SKIP = 4,
  MODI_DDL_NEW = 8,
  MODI_DDL_ALTER = 9,
  MODI_DDL_DROP = 10,
  MODI_DDL_NEW_IDX = 11,
  MODI_DDL_DROP_IDX = 12,
  MODI_DDL_TRUNCATE = 13,
  MODI_DDL_SESS_AUTH = 14,
  MODI_DDL_AUDIT = 15,
  MODI_DDL_POLICY = 16,
  MODI_DDL_DROP_DB = 17,
  MODI_END = 127,
};

// The operating-system directory of "/MODI" (no trailing '/').
void set_modi_root(const std::string &os_dir);
const std::string &modi_root();

// Operating-system paths of a chain's files and directories.
std::string modi_data_path(int32_t db, uint32_t parti, int32_t file_no);
std::string modi_meta_path(int32_t db, uint32_t parti);
std::string modi_chain_dir(int32_t db);
// The database path an error names ("/MODI/DB%08X/DB_%08X_%08X.DMF").
std::string modi_db_data_path(int32_t db, uint32_t parti, int32_t file_no);

// Opens a data file for reading and writing (no access-time updates where
// the file's owner allows them). A failed open is retried with creation
// (0660) when `create` is set, else once more after 3 seconds. Makes the
// chain's directory first. Returns the descriptor or -1.
int open_modi_log_file(int32_t db, uint32_t parti, int32_t file_no, bool create);
// The same for the META file and its META directory.
int open_modi_meta_file(int32_t db, uint32_t parti, bool create);
// Size of a data file; 0 when it is missing (no creation, no retry).
int64_t get_mlog_file_len(int32_t db, uint32_t parti, int32_t file_no);
int64_t check_modi_log_file(int32_t db, uint32_t parti, int32_t file_no, int64_t unused);
// The newest data file of a chain and its length: file -1, length 0 when
// the chain has none.
struct ModiFileInfo {
  int32_t file_no;
  int64_t len;
};
ModiFileInfo get_log_last_finfo(int32_t db, uint32_t parti);
// The data files a chain lacks up to its newest, as ascending stretches
// [from, to) of file numbers: the gaps between files it holds, and the
// stretch from file `from` (the chain's lower bound) to its lowest file.
// Files are only ever removed by a join (a last file shorter than the
// peer's), and the peer's files of the time away are never copied, so a
// hole is a stretch of the log this copy does not hold: nor does its META
// file hold the descriptions written there. A gap below the bound counts
// too: a description older than it may have changed inside it.
struct ModiHole {
  int32_t from, to;
  bool operator==(const ModiHole &o) const { return from == o.from && to == o.to; }
};
std::vector<ModiHole> modi_chain_holes(int32_t db, uint32_t parti, int32_t from);
// Milliseconds the openers wait before their retry (3000; tests shorten).
extern int32_t modi_open_retry_ms;
