// Type descriptors and type ids: `TType`, `TypeID`, the routine shapes of a
// type family, the system type table `sys_dtypes` with its shortcut
// globals, and the user-defined descriptor layouts that continue a TType.
//
// TType of a system type, 112 bytes:
//   0 tag  4 udt_id  8 db_id  12 schema_id  16 obj_id  20 (12 reserved)
//   32 name  40 obj_kind  44 (12 reserved)  56 is_shared  57 (15 reserved)
//   72 base_type  76 type_id  80 (reserved)  84 fixed_len  88 is_lob
//   96 cmp_func  104 output_func
//
// The table and the globals are filled once at start-up (init_dtype_tab,
// type_tab.cpp) and read without locks afterwards; every descriptor lives
// in the catalog memory context for the life of the process.
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;
struct MemCtx;

enum TypeID : int32_t {
  TID_NULL = 1,
  TID_BOOL = 2,
  TID_I1 = 3,
  TID_I2 = 4,
  TID_I4 = 5,
  TID_I8 = 6,
  TID_NUM = 7,
  TID_R4 = 8,
  TID_R8 = 9,
  TID_DATE = 10,
  TID_TIME = 11,
  TID_TIMEZ = 12,
  TID_DT = 13,
  TID_DTZ = 14,
  TID_Y = 15,
  TID_Y2M = 16,
  TID_MON = 17,
  TID_D = 18,
  TID_D2H = 19,
  TID_H = 20,
  TID_D2M = 21,
  TID_H2M = 22,
  TID_MI = 23,
  TID_D2S = 24,
  TID_H2S = 25,
  TID_M2S = 26,
  TID_S = 27,
  TID_ROWVER = 28,
  TID_GUID = 29,
  TID_CHAR = 30,
  TID_CLOB = 32,
  TID_BIN = 33,
  TID_BLOB = 34,
  TID_GEOM = 35,
  TID_POINT = 36,
  TID_BOX = 37,
  TID_POLYLINE = 38,
  TID_POLYGON = 39,
  TID_ROWID = 45,
  TID_OBJECT = 1001,
  TID_RECORD_LIKE = 1002,
  TID_RECORD = 1003,
  TID_VARRAY = 1004,
  TID_NTABLE = 1005,
  TID_ITABLE = 1006,
  TID_CURSOR = 1007,
  TID_REFCUR = 1008,
  TID_RECORD_LIKE2 = 1011,
  TID_UDT_BASE = 1013,  // ids above are user-defined types
};

inline constexpr int SYS_DTYPE_NUM = 48;
inline constexpr int MAX_SYS_TID = 46;  // the matrix covers ids 1..46

// Routine shapes of a type family (see types/README.md).
using OpFunc = void (*)(ZMVar *args, ZMVar *res);
using ConvFunc = void (*)(ZMVar *src, int32_t prec, ZMVar *res);
using CmpFunc = int (*)(const void *a, int la, const void *b, int lb);
using OutFunc = int (*)(ZMVar *v, DBC *sess);
using AggIniFunc = void (*)(void *state);
using AggStepFunc = void (*)(void *state, ZMVar *v);
using AggFinalFunc = void (*)(void *state);
using AggToVarFunc = void (*)(void *state, ZMVar *v);
using AggMergeFunc = void (*)(void *state, void *other);
using AggResultFunc = void (*)(void *state, ZMVar *res);

struct TType {
  int32_t tag;          // 0 system type; 11 object, 12 record-like,
                        // 13 nested/index-by table, 14 varray, 15 cursor
  int32_t udt_id;       // own id (above 1013) of a user-defined type
  int32_t db_id;
  int32_t schema_id;
  int32_t obj_id;
  uint8_t rsv1[12];
  const char *name;
  int32_t obj_kind;
  uint8_t rsv2[12];
  uint8_t is_shared;    // shared cache: clone_type returns it unchanged
  uint8_t rsv3[15];
  int32_t base_type;    // 35 for POLYLINE and POLYGON
  int32_t type_id;
  int32_t rsv4;
  int32_t fixed_len;    // -1 variable
  uint8_t is_lob;
  CmpFunc cmp_func;     // sort compare, null when none
  OutFunc output_func;  // client output, null for NULL
};
static_assert(sizeof(TType) == 112);

// Member of a record-like type (1002, 1003, 1011), 40 bytes.
struct TMember {
  const char *name;
  uint8_t flags[2];
  TType *type;
  int32_t prec;         // precision-scale word
  void *def_expr;       // default-value expression (parse node) or null
};
static_assert(sizeof(TMember) == 40);

struct TRecordType : TType {
  int32_t member_num;
  TMember *members;
};

struct TVarrayType : TType {  // 1004; the first 128 bytes are copied
  TType *elem;
  int32_t elem_prec;
  int32_t limit;
};
static_assert(sizeof(TVarrayType) == 128);

struct TTableType : TType {   // 1005, 1006; the first 132 bytes are copied
  TType *elem;
  int32_t elem_prec;
  int32_t chunk;              // 1000 for nested tables
  int32_t key_word;           // index-by tables
};

struct TCursorType : TType {  // 1007, 1008: 120 bytes
  TType *row;                 // may be null
};
static_assert(sizeof(TCursorType) == 120);

// Object type (1001): a 192-byte node whose identity word decides
// sameness; the stored-program subsystem owns the rest of it.
struct TObjectType : TType {
  int64_t identity;
  uint8_t rest[72];
};
static_assert(sizeof(TObjectType) == 192);

// A compile-time type with its precision-scale word.
struct DType {
  TType *type;
  int32_t word;
};

extern TType *sys_dtypes[SYS_DTYPE_NUM];
extern TType *SysTypeNull, *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8,
    *SysTypeNum, *SysTypeR4, *SysTypeR8, *SysTypeDate, *SysTypeTime, *SysTypeTz, *SysTypeDt,
    *SysTypeDtz, *SysTypeY, *SysTypeY2M, *SysTypeMon, *SysTypeD, *SysTypeD2H, *SysTypeH,
    *SysTypeD2M, *SysTypeH2M, *SysTypeMi, *SysTypeD2S, *SysTypeH2S, *SysTypeM2S, *SysTypeS,
    *SysTypeRowver, *SysTypeGUID, *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob,
    *SysTypeRowID, *SysTypeNChar, *SysTypeSibling, *SysTypeRefCur;

// Builds the spatial types into the table when set (on by default: the
// spatial operators of the registry name them).
extern uint8_t g_use_spatial;

// --- Type table (type_tab.cpp) ----------------------------------------------

void init_dtype_tab();
// A zero-filled descriptor from the catalog memory context with the fields
// every make_type_ builder sets.
TType *make_type_sys(const char *name, int32_t id, int32_t fixed_len, int32_t base, uint8_t is_lob,
                     CmpFunc cmp, OutFunc out);
// The system type of that name (case-insensitive when g_cata_caps is on).
TType *get_sys_type(const char *name);
// get_sys_type, then the user-defined types of the session's schema and of
// the object type being compiled (g_udt_by_name).
TType *get_type(const char *name);
// A user-defined type by name for the calling thread, or null. Filled by:
// pl/pl_doors.cpp `pl_fill_doors` (the stored types); null until then.
extern TType *(*g_udt_by_name)(const char *name);
// The descriptor of a type id: system slots, REFCUR; null otherwise.
TType *get_type_by_id(int32_t id);
bool is_same_type(const TType *a, const TType *b);
TType *clone_type(MemCtx *mem, TType *type);
const char *get_type_full_name(const TType *type);
int get_preset_dlen(const TType *type, int32_t word);
struct FieldDType {
  int32_t index;
  TType *type;
  int32_t word;
};
FieldDType get_field_dtype(const TType *record, const char *name);

// --- Type aliases (type_alias.cpp) -----------------------------------------

char *read_text(int fd);
void load_type_maps(const char *dir);
const char *xlateSqlType(const char *name);

// --- Type list reply (type_info.cpp) ---------------------------------------

void send_datatype_info(DBC *sess);
