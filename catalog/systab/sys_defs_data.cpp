// Generated data: the built-in system table, system index and object-kind
// definitions. Column order, types, ids and store numbers are the stored
// catalog layout; never reorder.
#include "catalog/systab/sys_defs.h"

namespace {

constexpr char N = 'n', I = 'i';

// reg_database fills this row by column name, so a renamed column here must be renamed there too.
// The eleven limits sit together at columns 5 to 15, from MAX_USER_NUM to MAX_JOB_NUM, in the
// order of DbLimits::v.
const SysColDef c_sys_databases[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"DB_NAME", "VARCHAR", 128, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"CHAR_SET", "VARCHAR", 128, false, N},
    {"TIME_ZONE", "VARCHAR", 128, false, N},
    {"MAX_USER_NUM", "INTEGER", -1, false, N},
    {"MAX_DBC_NUM", "INTEGER", -1, false, N},
    {"MAX_SIZE", "INTEGER", -1, false, N},
    {"MAX_TAB_NUM", "INTEGER", -1, false, N},
    {"MAX_VIEW_NUM", "INTEGER", -1, false, N},
    {"MAX_SEQ_NUM", "INTEGER", -1, false, N},
    {"MAX_TRIG_NUM", "INTEGER", -1, false, N},
    {"MAX_PROC_NUM", "INTEGER", -1, false, N},
    {"MAX_PACK_NUM", "INTEGER", -1, false, N},
    {"MAX_UDT_NUM", "INTEGER", -1, false, N},
    {"MAX_JOB_NUM", "INTEGER", -1, false, N},
    {"ENCRYPTOR", "BINARY", -1, false, N},
    {"ENABLE_ENCRY", "BOOLEAN", -1, false, N},
    {"ENABLE_POLICY", "BOOLEAN", -1, false, N},
    {"ENABLE_AUDIT", "BOOLEAN", -1, false, N},
    {"MAX_PACK_ID", "INTEGER", -1, false, N},
    {"MAX_OBJ_ID", "INTEGER", -1, false, N},
    {"MAX_USER_ID", "INTEGER", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"MODIFY_TIME", "DATETIME", -1, false, N},
    {"REG_MODIFY", "BOOLEAN", -1, false, N},
    {"ONLINE", "BOOLEAN", -1, false, N},
    {"DROPED", "BOOLEAN", -1, false, N},
    {"ENCRY_ID", "INTEGER", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// Table id 2 is below SYS_CASELESS_TAB_ID, so string keys on SCHEMA_NAME compare without case. No
// entry of g_sys_idx_defs names this table, and get_sys_idx_defs returns an empty list for it.
const SysColDef c_sys_schemas[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"SCHEMA_NAME", "VARCHAR", 128, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"REG_MODIFY", "BOOLEAN", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// Users and roles share this layout, told apart by IS_ROLE. Two indexes lead here by text:
// USER_IDX on USER_NAME (column 2) and ALIAS_IDX on ALIAS (column 11), both with DB_ID in front.
// As table id 3 it falls under the caseless rule.
const SysColDef c_sys_users[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"USER_NAME", "VARCHAR", 128, false, N},
    {"IS_ROLE", "BOOLEAN", -1, false, N},
    {"PASSWORD", "BINARY", -1, false, N},
    {"START_TIME", "DATETIME", -1, false, N},
    {"UNTIL_TIME", "DATETIME", -1, false, N},
    {"LOCKED", "BOOLEAN", -1, false, N},
    {"EXPIRED", "BOOLEAN", -1, false, N},
    {"PASS_SET_TIME", "DATETIME", -1, false, N},
    {"PASS_SET_PERIOD", "INTEGER", -1, false, N},
    {"ALIAS", "VARCHAR", 128, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"TRUST_IP", "VARCHAR", 128, false, N},
    {"XLS_PID", "INTEGER", -1, false, N},
    {"XLS_LID", "INTEGER", -1, false, N},
    {"XLS_CIDS", "BIGINT", -1, false, N},
    {"PRIORITY", "INTEGER", -1, false, N},
    {"TEMP_SPACE_QUOTA", "INTEGER", -1, false, N},
    {"CURSOR_QUOTA", "INTEGER", -1, false, N},
    {"SESSION_QUOTA", "INTEGER", -1, false, N},
    {"IO_QUOTA", "INTEGER", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"LAST_MODI_TIME", "DATETIME", -1, false, N},
    {"ENCRY_ID", "INTEGER", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// A bare link row with no IS_SYS and no reserved columns, so there is no spare column to take up a
// later attribute. It has no system index in either direction, neither by user nor by role.
const SysColDef c_sys_role_members[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"ROLE_ID", "INTEGER", -1, false, N},
};
// AUTHORITY and REGRANT are both BIGINT and must stay equally wide if they are to hold the same
// set of bits. ACL_IDX keys on DB_ID and GRANTEE_ID, so the indexed lookup goes by grantee, not by
// object or grantor.
const SysColDef c_sys_acls[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"GRANTOR_ID", "INTEGER", -1, false, N},
    {"GRANTEE_ID", "INTEGER", -1, false, N},
    {"OBJECT_ID", "INTEGER", -1, false, N},
    {"OBJECT_TYPE", "INTEGER", -1, false, N},
    {"AUTHORITY", "BIGINT", -1, false, N},
    {"REGRANT", "BIGINT", -1, false, N},
    {"ORG_GRANTOR_ID", "INTEGER", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// Reached through two indexes, OBJ_IDX1 by OBJ_NAME and OBJ_IDX2 by OBJ_ID, each behind DB_ID.
// Neither key holds SCHEMA_ID or OBJ_TYPE, so entries that agree on database and name can still
// differ in schema or type.
const SysColDef c_sys_objects[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"OBJ_ID", "INTEGER", -1, false, N},
    {"OBJ_NAME", "VARCHAR", 128, false, N},
    {"OBJ_TYPE", "INTEGER", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"DROPED", "BOOLEAN", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// Shared by the stored SYS_TABLES (position 6) and the virtual SYS_SYSTEM_TABLES (position 46). A
// column added here changes both, and both col_num values of 49 must follow. COMMENTS is limited
// to 128 in this layout, where most others leave it at -1.
const SysColDef c_sys_tables[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"TABLE_ID", "INTEGER", -1, false, N},
    {"TABLE_NAME", "VARCHAR", 128, false, N},
    {"TABLE_TYPE", "INTEGER", -1, false, N},
    {"TEMP_TYPE", "INTEGER", -1, false, N},
    {"FIELD_NUM", "INTEGER", -1, false, N},
    {"PARTI_TYPE", "INTEGER", -1, false, N},
    {"PARTI_NUM", "INTEGER", -1, false, N},
    {"PARTI_KEY", "VARCHAR", 1024, false, N},
    {"AUTO_PARTI_TYPE", "INTEGER", -1, false, N},
    {"AUTO_PARTI_SPAN", "INTEGER", -1, false, N},
    {"SUBPARTI_TYPE", "INTEGER", -1, false, N},
    {"SUBPARTI_NUM", "INTEGER", -1, false, N},
    {"SUBPARTI_KEY", "VARCHAR", 1024, false, N},
    {"GSTO_NO", "INTEGER", -1, false, N},
    {"COPY_NUM", "INTEGER", -1, false, N},
    {"BLOCK_SIZE", "INTEGER", -1, false, N},
    {"CHUNK_SIZE", "INTEGER", -1, false, N},
    {"RECORD_NUM", "BIGINT", -1, false, N},
    {"PCTFREE", "INTEGER", -1, false, N},
    {"HOTSPOT_NUM", "INTEGER", -1, false, N},
    {"USE_CACHE", "BOOLEAN", -1, false, N},
    {"ONLINE", "BOOLEAN", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"IS_ENCRY", "BOOLEAN", -1, false, N},
    {"SLOW_MODIFY", "BOOLEAN", -1, false, N},
    {"XLS_PID", "INTEGER", -1, false, N},
    {"XLS_COL_NO", "INTEGER", -1, false, N},
    {"XLS_COL_OPT", "INTEGER", -1, false, N},
    {"ON_COMMIT_DEL", "BOOLEAN", -1, false, N},
    {"ENA_TRANS", "BOOLEAN", -1, false, N},
    {"ENA_LOGGING", "BOOLEAN", -1, false, N},
    {"REG_MODIFY", "BOOLEAN", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"ACL_MASK", "INTEGER", -1, false, N},
    {"AUTO_PARTI_NO", "INTEGER", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"COMMENTS", "VARCHAR", 128, false, N},
    {"ANA_POLICY", "INTEGER", -1, false, N},
    {"ANA_PERIOD", "INTEGER", -1, false, N},
    {"ANA_THRESHOLD", "INTEGER", -1, false, N},
    {"ANA_LEVEL", "INTEGER", -1, false, N},
    {"ENCRY_ID", "INTEGER", -1, false, N},
    {"ZONE_POLICY", "INTEGER", -1, false, N},
    {"CACHE_HASH_KEY", "VARCHAR", 1024, false, N},
    {"COMPRESS_LEVEL", "INTEGER", -1, false, N},
    {"RESERVED5", "VARCHAR", 128, false, N},
};
// PATI_IDX finds the partitions of a table by DB_ID and TABLE_ID; PARTI_NO is not part of the key,
// so one key value covers all partitions of the table. ONLINE at column 6 has no counterpart in
// c_sys_idx_partis.
const SysColDef c_sys_partis[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"TABLE_ID", "INTEGER", -1, false, N},
    {"PARTI_NO", "INTEGER", -1, false, N},
    {"PARTI_NAME", "VARCHAR", 128, false, N},
    {"PARTI_VAL", "VARCHAR", 128, false, N},
    {"GSTO_NOS", "INTEGER", -1, false, N},
    {"ONLINE", "BOOLEAN", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// Unlike c_sys_partis it has neither GSTO_NOS nor ONLINE, so a subpartition row names no store.
// SPART_IDX keys on DB_ID and TABLE_ID and leaves SUBPARTI_NO out.
const SysColDef c_sys_subpartis[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"TABLE_ID", "INTEGER", -1, false, N},
    {"SUBPARTI_NO", "INTEGER", -1, false, N},
    {"SUBPARTI_NAME", "VARCHAR", 128, false, N},
    {"SUBPARTI_VAL", "VARCHAR", 128, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// COL_IDX brings back the columns of one table under a single key, DB_ID and TABLE_ID, without
// COL_NO in it. HISTOGRAM (column 22) is a large object kept in its own store, number 49 in
// g_sys_lob_defs.
const SysColDef c_sys_columns[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"TABLE_ID", "INTEGER", -1, false, N},
    {"COL_NO", "INTEGER", -1, false, N},
    {"COL_NAME", "VARCHAR", 128, false, N},
    {"TYPE_NAME", "VARCHAR", 128, false, N},
    {"SCALE", "INTEGER", -1, false, N},
    {"IS_HIDE", "BOOLEAN", -1, false, N},
    {"DELETED", "BOOLEAN", -1, false, N},
    {"VARYING", "BOOLEAN", -1, false, N},
    {"NOT_NULL", "BOOLEAN", -1, false, N},
    {"IS_SERIAL", "BOOLEAN", -1, false, N},
    {"SERIAL_ID", "INTEGER", -1, false, N},
    {"TIMESTAMP_T", "CHAR", 1, false, N},
    {"COLLATOR", "VARCHAR", 128, false, N},
    {"DEF_VAL", "VARCHAR", 1024, false, N},
    {"DOMAIN_ID", "INTEGER", -1, false, N},
    {"IS_VIRTUAL", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"REPET_RATE", "DOUBLE", -1, false, N},
    {"DISPERSION", "DOUBLE", -1, false, N},
    {"MAX_VAL", "VARCHAR", 1024, false, N},
    {"MIN_VAL", "VARCHAR", 1024, false, N},
    {"HISTOGRAM", "CLOB", -1, true, N},
    {"ANA_FLAG", "TINYINT", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// LOB_IDX is the one system index with three keys: DB_ID, TABLE_ID and COL_NO. It skips PARTI_NO,
// which stands between them in the row, so the rows of one column in several partitions share a
// key.
const SysColDef c_sys_lobs[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"TABLE_ID", "INTEGER", -1, false, N},
    {"PARTI_NO", "INTEGER", -1, false, N},
    {"COL_NO", "INTEGER", -1, false, N},
    {"LOB_GSTOS", "INTEGER", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// Two indexes serve the two ends of a reference: CONS_IDX1 on TABLE_ID and CONS_IDX2 on
// REF_TABLE_ID. CONS_TYPE, MATCH_TYPE, UPDATE_ACTION and DELETE_ACTION are single characters, not
// integer codes.
const SysColDef c_sys_constraints[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"TABLE_ID", "INTEGER", -1, false, N},
    {"REF_TABLE_ID", "INTEGER", -1, false, N},
    {"CONS_NAME", "VARCHAR", 128, false, N},
    {"CONS_TYPE", "CHAR", 1, false, N},
    {"MATCH_TYPE", "CHAR", 1, false, N},
    {"DEFERRABLE", "BOOLEAN", -1, false, N},
    {"INITDEFERRED", "BOOLEAN", -1, false, N},
    {"DEFINE", "VARCHAR", -1, false, N},
    {"UPDATE_ACTION", "CHAR", 1, false, N},
    {"DELETE_ACTION", "CHAR", 1, false, N},
    {"ENABLE", "BOOLEAN", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// IDX_IDX finds indexes by their table (DB_ID, TABLE_ID); there is no system index on INDEX_ID or
// INDEX_NAME. KEYS has no length limit of its own, while the partition key texts stop at 1024.
const SysColDef c_sys_indexes[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"TABLE_ID", "INTEGER", -1, false, N},
    {"INDEX_ID", "INTEGER", -1, false, N},
    {"INDEX_NAME", "VARCHAR", 128, false, N},
    {"INDEX_TYPE", "INTEGER", -1, false, N},
    {"IS_PRIMARY", "BOOLEAN", -1, false, N},
    {"IS_UNIQUE", "BOOLEAN", -1, false, N},
    {"IS_LOCAL", "BOOLEAN", -1, false, N},
    {"PARTI_TYPE", "INTEGER", -1, false, N},
    {"PARTI_NUM", "INTEGER", -1, false, N},
    {"PARTI_KEY", "VARCHAR", 1024, false, N},
    {"SUBPARTI_TYPE", "INTEGER", -1, false, N},
    {"SUBPARTI_NUM", "INTEGER", -1, false, N},
    {"SUBPARTI_KEY", "VARCHAR", 1024, false, N},
    {"GSTO_NO", "INTEGER", -1, false, N},
    {"COPY_NUM", "INTEGER", -1, false, N},
    {"BLOCK_SIZE", "INTEGER", -1, false, N},
    {"CHUNK_SIZE", "INTEGER", -1, false, N},
    {"FIELD_NUM", "INTEGER", -1, false, N},
    {"KEYS", "VARCHAR", -1, false, N},
    {"FILTER", "VARCHAR", 128, false, N},
    {"VOCABLE", "VARCHAR", 128, false, N},
    {"LEXER", "VARCHAR", 128, false, N},
    {"WORD_LEN", "INTEGER", -1, false, N},
    {"ENABLE_TRANS", "BOOLEAN", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"KEEPIN_CACHE", "BOOLEAN", -1, false, N},
    {"NOLOGGING", "BOOLEAN", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"SLOW_MODIFY", "BOOLEAN", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// Follows c_sys_partis with INDEX_ID in place of TABLE_ID and no ONLINE column. RESERVED1 is
// therefore column 6 here and column 7 there, so column numbers must not be carried from one to
// the other.
const SysColDef c_sys_idx_partis[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"INDEX_ID", "INTEGER", -1, false, N},
    {"PARTI_NO", "INTEGER", -1, false, N},
    {"PARTI_NAME", "VARCHAR", 128, false, N},
    {"PARTI_VAL", "VARCHAR", 128, false, N},
    {"GSTO_NOS", "INTEGER", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// Same seven columns as c_sys_subpartis except that column 1 is INDEX_ID. ISPART_IDX keys on it
// together with DB_ID, so a table id used as the key would look up some other index's rows.
const SysColDef c_sys_idx_subpartis[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"INDEX_ID", "INTEGER", -1, false, N},
    {"SUBPARTI_NO", "INTEGER", -1, false, N},
    {"SUBPARTI_NAME", "VARCHAR", 128, false, N},
    {"SUBPARTI_VAL", "VARCHAR", 128, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// DEFINE (column 5) is a CLOB with store number 48, so the view text lies outside the row's own
// store. VIEW_IDX keys on DB_ID and VIEW_NAME and leaves SCHEMA_ID out, so a match still needs its
// schema compared.
const SysColDef c_sys_views[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"VIEW_ID", "INTEGER", -1, false, N},
    {"VIEW_NAME", "VARCHAR", 128, false, N},
    {"DEFINE", "CLOB", -1, true, N},
    {"OPTION", "INTEGER", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// CURR_VAL, MAX_VAL, MIN_VAL and STEP_VAL are BIGINT, while CACHE_VAL is a plain INTEGER. SEQ_IDX
// goes by SEQ_ID, not by SEQ_NAME, unlike the indexes of views, procedures, packages and synonyms.
const SysColDef c_sys_sequences[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"SEQ_ID", "INTEGER", -1, false, N},
    {"SEQ_NAME", "VARCHAR", 128, false, N},
    {"IS_CYCLE", "BOOLEAN", -1, false, N},
    {"IS_ORDER", "BOOLEAN", -1, false, N},
    {"CACHE_VAL", "INTEGER", -1, false, N},
    {"CURR_VAL", "BIGINT", -1, false, N},
    {"MAX_VAL", "BIGINT", -1, false, N},
    {"MIN_VAL", "BIGINT", -1, false, N},
    {"STEP_VAL", "BIGINT", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// DEFINE (column 7) is program text, marked I, and has store number 41, the first of the
// large-object stores. PROC_IDX keys on DB_ID and PROC_NAME, so equal names in two schemas of one
// database meet under one key.
const SysColDef c_sys_procedures[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"PROC_ID", "INTEGER", -1, false, N},
    {"PROC_NAME", "VARCHAR", 128, false, N},
    {"LANGUAGE", "CHAR", 8, false, N},
    {"RET_TYPE", "CHAR", 128, false, N},
    {"DEFINE", "CLOB", -1, true, I},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
const SysColDef c_sys_packages[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"PACK_ID", "INTEGER", -1, false, N},
    {"PACK_NAME", "VARCHAR", 128, false, N},
    {"LANGUAGE", "CHAR", 8, false, N},
    {"SPEC", "CLOB", -1, true, I},
    {"BODY", "CLOB", -1, true, I},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"ALL_OK", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// TRIG_IDX keys on DB_ID and OBJ_ID, so it gathers the triggers of one object and does not find a
// trigger by TRIG_ID or name. DEFINE has store number 47 and is marked N, unlike the text of
// procedures.
const SysColDef c_sys_triggers[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"OBJ_ID", "INTEGER", -1, false, N},
    {"TRIG_ID", "INTEGER", -1, false, N},
    {"TRIG_NAME", "VARCHAR", 128, false, N},
    {"TRIG_TIME", "INTEGER", -1, false, N},
    {"TRIG_EVENT", "INTEGER", -1, false, N},
    {"TRIG_TYPE", "INTEGER", -1, false, N},
    {"TRIG_COND", "VARCHAR", -1, false, N},
    {"LANGUAGE", "CHAR", 8, false, N},
    {"DEFINE", "CLOB", -1, true, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"ENABLE", "BOOLEAN", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// Spellings differ from c_sys_columns: NOTNULL for NOT_NULL and PRECI_SCALE for SCALE. sys_col_no
// compares whole names, so the spelling of the other layout gives -1 here. There are no reserved
// columns.
const SysColDef c_sys_domains[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"DOMAIN_ID", "INTEGER", -1, false, N},
    {"DOMAIN_NAME", "VARCHAR", 128, false, N},
    {"TYPE_NAME", "VARCHAR", 128, false, N},
    {"PRECI_SCALE", "INTEGER", -1, false, N},
    {"VARYING", "BOOLEAN", -1, false, N},
    {"NOTNULL", "BOOLEAN", -1, false, N},
    {"DEF_VAL", "VARCHAR", -1, false, N},
    {"CONS_NAME", "VARCHAR", 128, false, N},
    {"CHECK_VAL", "VARCHAR", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"IS_GLOBAL", "BOOLEAN", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
};
// Built like c_sys_packages around a SPEC and a BODY, here at columns 11 and 12 with store numbers
// 44 and 45. The member columns before them push both along, so the package column numbers do not
// apply. No system index covers the table.
const SysColDef c_sys_types[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"TYPE_ID", "INTEGER", -1, false, N},
    {"TYPE_NAME", "VARCHAR", 128, false, N},
    {"UDT_TYPE", "INTEGER", -1, false, N},
    {"SUPER_ID", "INTEGER", -1, false, N},
    {"MEMBER_DT", "VARCHAR", 256, false, N},
    {"MEMBER_SCALE", "INTEGER", -1, false, N},
    {"MEMBER_NUM", "INTEGER", -1, false, N},
    {"LANGUAGE", "CHAR", 8, false, N},
    {"SPEC", "CLOB", -1, true, I},
    {"BODY", "CLOB", -1, true, I},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// JOB_ACTION is a CLOB that also states a length, 1024, where the other CLOB columns have -1; its
// store number is 46. A job row carries USER_ID but no SCHEMA_ID, so its owner is found by user
// alone.
const SysColDef c_sys_jobs[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"JOB_ID", "INTEGER", -1, false, N},
    {"JOB_NAME", "VARCHAR", 128, false, N},
    {"JOB_GRP_ID", "INTEGER", -1, false, N},
    {"JOB_NO", "INTEGER", -1, false, N},
    {"JOB_TYPE", "VARCHAR", 16, false, N},
    {"JOB_PARAM_NUM", "INTEGER", -1, false, N},
    {"JOB_PARAM", "BINARY", 512, false, N},
    {"JOB_ACTION", "CLOB", 1024, true, N},
    {"BEGIN_T", "DATETIME", -1, false, N},
    {"END_T", "DATETIME", -1, false, N},
    {"REPET_INTERVAL", "VARCHAR", 256, false, N},
    {"TRIG_EVENTS", "VARCHAR", 256, false, N},
    {"LAST_RUN_T", "DATETIME", -1, false, N},
    {"STATE", "CHAR", 10, false, N},
    {"ENABLE", "BOOLEAN", -1, false, N},
    {"AUTO_DROP", "BOOLEAN", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// SNAPSHOT_ID is the column this layout shares with c_sys_snapsrcs, and REFRESH_MODE appears in
// both, so a reader joining them has to say which one is meant. No system index covers either
// table.
const SysColDef c_sys_snapshots[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"SNAPSHOT_ID", "INTEGER", -1, false, N},
    {"SNAPSHOT_NAME", "VARCHAR", 128, false, N},
    {"TABLE_ID", "INTEGER", -1, false, N},
    {"REFRESH_MODE", "INTEGER", -1, false, N},
    {"PERIOD", "INTEGER", -1, false, N},
    {"START_T", "DATETIME", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
};
// A stored layout without DB_ID: its first column is SNAPSHOT_ID. Code that takes column 0 of a
// stored system table for the database id would read a snapshot id here.
const SysColDef c_sys_snapsrcs[] = {
    {"SNAPSHOT_ID", "INTEGER", -1, false, N},
    {"DBLINK_NAME", "VARCHAR", 128, false, N},
    {"SRC_SITE_ID", "INTEGER", -1, false, N},
    {"QUERY_STR", "VARCHAR", -1, false, N},
    {"REFRESH_MODE", "INTEGER", -1, false, N},
    {"REDUCE_PRECI", "BOOLEAN", -1, false, N},
    {"LAST_SYNC_POS", "BIGINT", -1, false, N},
    {"LAST_TRANS_ID", "BIGINT", -1, false, N},
};
// The target is kept as TARG_SCHE_ID plus TARG_NAME, not as an object id, so resolving a synonym
// means a lookup by name in that schema. SYNO_IDX keys on DB_ID and SYNO_NAME without the
// synonym's own schema.
const SysColDef c_sys_synonyms[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"SYNO_ID", "INTEGER", -1, false, N},
    {"SYNO_NAME", "VARCHAR", 128, false, N},
    {"TARG_SCHE_ID", "INTEGER", -1, false, N},
    {"TARG_NAME", "VARCHAR", 128, false, N},
    {"IS_PUBLIC", "BOOLEAN", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// One row joins two objects, each given as type, owner and id with the suffix 1 or 2. DEPE_IDX1
// and DEPE_IDX2 key on OBJ_ID1 and OBJ_ID2, so the pairs can be searched from both ends.
const SysColDef c_sys_depends[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"OBJ_TYPE1", "INTEGER", -1, false, N},
    {"OWNER_ID1", "INTEGER", -1, false, N},
    {"OBJ_ID1", "INTEGER", -1, false, N},
    {"OBJ_TYPE2", "INTEGER", -1, false, N},
    {"OWNER_ID2", "INTEGER", -1, false, N},
    {"OBJ_ID2", "INTEGER", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// Links belong to a database only: the row has neither SCHEMA_ID nor USER_ID. The remote user's
// name is in a column called USER, so a lookup for USER_NAME or USER_ID gives -1.
const SysColDef c_sys_dblinks[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"DBLK_ID", "INTEGER", -1, false, N},
    {"DB_TYPE", "INTEGER", -1, false, N},
    {"DBLK_NAME", "VARCHAR", 128, false, N},
    {"IP", "VARCHAR", 128, false, N},
    {"PORT", "INTEGER", -1, false, N},
    {"RDB_NAME", "VARCHAR", 128, false, N},
    {"USER", "VARCHAR", 128, false, N},
    {"PASSWORD", "VARCHAR", 128, true, N},
    {"CONNECT_STR", "VARCHAR", 256, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// The names are written out as OBJECT_ID, OBJECT_TYPE and OBJECT_NAME, where c_sys_objects has
// OBJ_ID, OBJ_TYPE and OBJ_NAME. Each row holds two names, OBJECT_NAME and RECYCLE_NAME, both
// limited to 128.
const SysColDef c_sys_recycler[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"OBJECT_ID", "INTEGER", -1, false, N},
    {"OBJECT_TYPE", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"OBJECT_NAME", "VARCHAR", 128, false, N},
    {"RECYCLE_NAME", "VARCHAR", 128, false, N},
    {"DROPED_TIME", "DATETIME", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
};
// MIN_FILE_NO and MAX_FILE_NO hold a pair of file numbers per row, with SRV_NID and PARTI_NO
// beside them. With no system index, finding the rows of one database means reading the table.
const SysColDef c_sys_modify_logs[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"PARTI_NO", "INTEGER", -1, false, N},
    {"SRV_NID", "INTEGER", -1, false, N},
    {"MIN_FILE_NO", "INTEGER", -1, false, N},
    {"MAX_FILE_NO", "INTEGER", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// SUBS_ID is the column c_sys_streams repeats; the name is kept here alone, so showing a stream
// with its subscriber's name takes both tables.
const SysColDef c_sys_subscribers[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"SUBS_ID", "INTEGER", -1, false, N},
    {"SUBS_NAME", "VARCHAR", 128, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// COL_NAME comes before COL_NO here, the reverse of c_sys_columns, so their column numbers 2 and 3
// are swapped. VIEW_COL_IDX brings back the columns of one view by DB_ID and VIEW_ID.
const SysColDef c_sys_view_columns[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"VIEW_ID", "INTEGER", -1, false, N},
    {"COL_NAME", "VARCHAR", 128, false, N},
    {"COL_NO", "INTEGER", -1, false, N},
    {"TYPE_NAME", "VARCHAR", 128, false, N},
    {"SCALE", "INTEGER", -1, false, N},
    {"VARYING", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
    {"RESERVED3", "VARCHAR", 128, false, N},
};
// IMPORT_NO and IMPORT_POS are BIGINT while the three ids before them are INTEGER. The layout ends
// at column 4 with no reserved column to spare.
const SysColDef c_sys_import_logs[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"TABLE_ID", "INTEGER", -1, false, N},
    {"IMPORT_NO", "BIGINT", -1, false, N},
    {"IMPORT_POS", "BIGINT", -1, false, N},
};
// FILE_OFF is BIGINT beside an INTEGER FILE_NO, so an offset can pass the 32-bit range. Only
// SUBS_ID names the subscriber; the row carries no user id, which is kept in c_sys_subscribers.
const SysColDef c_sys_streams[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SUBS_ID", "INTEGER", -1, false, N},
    {"PARTI_NO", "INTEGER", -1, false, N},
    {"FILE_NO", "INTEGER", -1, false, N},
    {"FILE_OFF", "BIGINT", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
};
// LIMIT is text, not a number, so a reader has to convert it before comparing. All three reserved
// columns have length -1, where RESERVED2 and RESERVED3 of other layouts are limited to 128.
const SysColDef c_sys_profiles[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"PROFILE", "VARCHAR", 128, false, N},
    {"RES_NAME", "VARCHAR", 128, false, N},
    {"RES_TYPE", "VARCHAR", 128, false, N},
    {"LIMIT", "VARCHAR", 128, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", -1, false, N},
    {"RESERVED3", "VARCHAR", -1, false, N},
};
// The object appears twice, by OBJECT_OWNER with OBJECT_NAME and by OBJECT_ID, so a rename has two
// places to keep in step. SEL, INS, UPD, DEL and IDX are VARCHAR columns, unlike the BOOLEAN flags
// that follow them.
const SysColDef c_sys_vpd_policies[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"POLICY_ID", "INTEGER", -1, false, N},
    {"OBJECT_OWNER", "VARCHAR", 128, false, N},
    {"OBJECT_NAME", "VARCHAR", 128, false, N},
    {"OBJECT_ID", "INTEGER", -1, false, N},
    {"POLICY_GROUP", "VARCHAR", 128, false, N},
    {"POLICY_NAME", "VARCHAR", 128, false, N},
    {"PF_OWNER", "VARCHAR", 128, false, N},
    {"PACKAGE", "VARCHAR", 128, false, N},
    {"FUNCTION", "VARCHAR", 128, false, N},
    {"SEL", "VARCHAR", 128, false, N},
    {"INS", "VARCHAR", 128, false, N},
    {"UPD", "VARCHAR", 128, false, N},
    {"DEL", "VARCHAR", 128, false, N},
    {"IDX", "VARCHAR", 128, false, N},
    {"CHK_OPTION", "BOOLEAN", -1, false, N},
    {"ENABLE", "BOOLEAN", -1, false, N},
    {"STATIC_POLICY", "BOOLEAN", -1, false, N},
    {"POLICY_TYPE", "VARCHAR", 128, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// Position 36 is where the owner changes to 2 and the table id jumps from 36 to 51.
// find_sys_tab_def(1, "SYS_POLICIES") therefore gives null, while schema id 2 or 0 finds it.
const SysColDef c_sys_policies[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"POLICY_ID", "INTEGER", -1, false, N},
    {"POLICY_NAME", "VARCHAR", 128, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// A level is named by PID together with LID, so LID alone does not settle the row. c_sys_users has
// XLS_PID and XLS_LID columns of the same INTEGER type.
const SysColDef c_sys_levels[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"PID", "INTEGER", -1, false, N},
    {"LID", "INTEGER", -1, false, N},
    {"NAME", "VARCHAR", 128, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// The same as c_sys_levels but for column 2, CID in place of LID. The two are separate arrays, so
// a change wanted in both has to be made twice.
const SysColDef c_sys_categories[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"PID", "INTEGER", -1, false, N},
    {"CID", "INTEGER", -1, false, N},
    {"NAME", "VARCHAR", 128, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// AUDIT_MASK is BIGINT, which leaves room for up to 64 bits per row. From this table on id and
// store number part: the table id is 54 but the store number is 56.
const SysColDef c_sys_audit_defs[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"OBJ_ID", "INTEGER", -1, false, N},
    {"OBJ_TYPE", "INTEGER", -1, false, N},
    {"AUDIT_MASK", "BIGINT", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// SUCC_FLAG is a single character while TYPE and WHENEVER beside it are INTEGER. TIME_SEGS and
// IP_SEGS are texts of at most 500, so a longer list does not fit one row. Table id 55 goes with
// store number 57.
const SysColDef c_sys_audit_rules[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"RULE_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"OBJ_ID", "INTEGER", -1, false, N},
    {"OBJ_TYPE", "INTEGER", -1, false, N},
    {"SUCC_FLAG", "CHAR", 1, false, N},
    {"TIME_SEGS", "VARCHAR", 500, false, N},
    {"IP_SEGS", "VARCHAR", 500, false, N},
    {"TYPE", "INTEGER", -1, false, N},
    {"WHENEVER", "INTEGER", -1, false, N},
    {"PERIOD", "INTEGER", -1, false, N},
    {"OP_SEQ", "INTEGER", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// The plan has no numeric id: PLAN_NAME is what c_sys_backup_items repeats, so renaming a plan
// also means changing its items. PERIOD is an interval type, not a count of seconds or minutes.
const SysColDef c_sys_backup_plans[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"PLAN_NAME", "VARCHAR", 128, false, N},
    {"PTYPE", "VARCHAR", 16, false, N},
    {"START_T", "DATETIME", -1, false, N},
    {"PERIOD", "INTERVAL DAY TO MINUTE", -1, false, N},
    {"ENABLE", "BOOLEAN", -1, false, N},
    {"PATH", "VARCHAR", -1, false, N},
    {"CURR_ITEM", "INTEGER", -1, false, N},
};
const SysColDef c_sys_backup_items[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"PLAN_NAME", "VARCHAR", 128, false, N},
    {"ITEM_NO", "INTEGER", -1, false, N},
    {"OBJ_NAME", "VARCHAR", 128, false, N},
    {"OBJ_TYPE", "VARCHAR", 16, false, N},
    {"OP_TYPE", "VARCHAR", 16, false, N},
    {"FILE_NAME", "VARCHAR", 256, false, N},
    {"FILE_OP", "VARCHAR", 16, false, N},
    {"FILE_KEEP_CNT", "INTEGER", -1, false, N},
    {"FILE_MOVE_PATH", "VARCHAR", 256, false, N},
    {"TIME_OFF", "INTERVAL DAY TO MINUTE", -1, false, N},
    {"NEXT_RUN_T", "DATETIME", -1, false, N},
    {"IPERIOD", "INTERVAL DAY TO MINUTE", -1, false, N},
    {"ISTART_T", "DATETIME", -1, false, N},
};
// The first virtual table, at position 43: its store number is 0 and its table id 101 opens the
// range of virtual ids. Its single column is ID.
const SysColDef c_dual[] = {
    {"ID", "INTEGER", -1, false, N},
};
// Has the same 13 columns in the same order as c_sys_views, but DEFINE is a VARCHAR and not a
// CLOB. Being virtual the table has no large-object store, and code that treats DEFINE as a CLOB
// must ask which of the two it holds.
const SysColDef c_sys_system_views[] = {
    {"DB_ID", "INTEGER", -1, false, N},
    {"SCHEMA_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"VIEW_ID", "INTEGER", -1, false, N},
    {"VIEW_NAME", "VARCHAR", 128, false, N},
    {"DEFINE", "VARCHAR", -1, false, N},
    {"OPTION", "INTEGER", -1, false, N},
    {"CREATE_TIME", "DATETIME", -1, false, N},
    {"VALID", "BOOLEAN", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
    {"COMMENTS", "VARCHAR", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
    {"RESERVED2", "VARCHAR", 128, false, N},
};
// ERR_NO and ERR_CODE are two separate INTEGER columns, and c_sys_error_log has both as well, so a
// join has to pick the same one on each side. ERR_NAME stops at 32 while ERR_STR has no length
// set.
const SysColDef c_sys_err_defs[] = {
    {"ERR_NO", "INTEGER", -1, false, N},
    {"ERR_CODE", "INTEGER", -1, false, N},
    {"ERR_NAME", "VARCHAR", 32, false, N},
    {"ERR_STR", "VARCHAR", -1, false, N},
};
// Used by SYS_SESSIONS (position 47) and SYS_ALL_SESSIONS (position 85). USER_ID and CURR_USER_ID
// are kept apart, each with its name, so a reader must choose which of the two users it means.
const SysColDef c_sys_sessions[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"SESSION_ID", "INTEGER", -1, false, N},
    {"USER_ID", "INTEGER", -1, false, N},
    {"USER_NAME", "VARCHAR", 128, false, N},
    {"CURR_USER_ID", "INTEGER", -1, false, N},
    {"CURR_USER_NAME", "VARCHAR", 128, false, N},
    {"DB_ID", "INTEGER", -1, false, N},
    {"DB_NAME", "VARCHAR", 128, false, N},
    {"IP", "VARCHAR", 128, false, N},
    {"START_T", "DATETIME", -1, false, N},
    {"VISIT_T", "DATETIME", -1, false, N},
    {"STATUS", "INTEGER", -1, false, N},
    {"CURR_TID", "BIGINT", -1, false, N},
    {"CURR_CID", "INTEGER", -1, false, N},
    {"AUTO_COMMIT", "BOOLEAN", -1, false, N},
    {"ISO_LEVEL", "INTEGER", -1, false, N},
    {"TRANS_START_T", "DATETIME", -1, false, N},
    {"CMD_START_T", "DATETIME", -1, false, N},
    {"CURSOR_NUM", "INTEGER", -1, false, N},
    {"MEM_SIZE", "BIGINT", -1, false, N},
    {"SQL", "VARCHAR", -1, false, N},
};
// Serves SYS_THD_STATUS and SYS_ALL_THD_STATUS. The thread's number is in a column called ID,
// whereas c_sys_thd_session calls it THD_ID, and a lookup by the other name gives -1.
const SysColDef c_sys_thd_status[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"ID", "INTEGER", -1, false, N},
    {"TYPE", "INTEGER", -1, false, N},
    {"STATE", "INTEGER", -1, false, N},
    {"CURR_TID", "BIGINT", -1, false, N},
    {"WAIT_TYPE", "INTEGER", -1, false, N},
    {"WAIT_OBJ", "BIGINT", -1, false, N},
    {"DATABASE", "INTEGER", 64, false, N},
    {"USER_NAME", "VARCHAR", 128, false, N},
    {"LOOP_NUM", "BIGINT", -1, false, N},
    {"MEM_SIZE", "BIGINT", -1, false, N},
    {"SCHED_GRP", "INTEGER", -1, false, N},
    {"SCHED_ID", "INTEGER", -1, false, N},
    {"NUMA_ID", "INTEGER", -1, false, N},
};
// NAME is CHAR, which opens without the varying flag that VARCHAR gets, so it differs in kind from
// the VARCHAR name of c_sys_operators. TYPE_UID and TYPE_ID are separate numbers.
const SysColDef c_sys_datatypes[] = {
    {"NAME", "CHAR", 32, false, N},
    {"TYPE_UID", "INTEGER", -1, false, N},
    {"TYPE_ID", "INTEGER", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
};
// Result and operand types are given by name in VARCHAR columns of 32, not by TYPE_ID, so matching
// them to c_sys_datatypes goes through its NAME column.
const SysColDef c_sys_operators[] = {
    {"NAME", "VARCHAR", 32, false, N},
    {"RET_TYPE", "VARCHAR", 32, false, N},
    {"L_OPERAND_TYP", "VARCHAR", 32, false, N},
    {"R_OPERAND_TYP", "VARCHAR", 32, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
};
// Parameters come as a count in PARAM_NUM and as one text in PARAMS, which has no length set
// because the number of parameters varies. NAME and RET_TYPE are CHAR here and VARCHAR in
// c_sys_operators.
const SysColDef c_sys_methods[] = {
    {"NAME", "CHAR", 32, false, N},
    {"RET_TYPE", "CHAR", 32, false, N},
    {"PARAM_NUM", "INTEGER", -1, false, N},
    {"PARAMS", "VARCHAR", -1, false, N},
    {"IS_SYS", "BOOLEAN", -1, false, N},
};
// Shared by SYS_VARS and SYS_ALL_VARS, with NODEID telling the nodes' rows apart. VAR_VALUE is
// VARCHAR for every variable, so numbers and switches come out as text.
const SysColDef c_sys_vars[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"VAR_NAME", "CHAR", 32, false, N},
    {"VAR_VALUE", "VARCHAR", -1, false, N},
    {"IS_GLOBAL", "BOOLEAN", -1, false, N},
    {"ACCESS", "CHAR", 8, false, N},
    {"DESCRI", "VARCHAR", -1, false, N},
};
// One row pairs a CHARSET_NAME with a COLLATE_NAME, so the character set name by itself need not
// be unique. The last column is COMMENT, in the singular, unlike COMMENTS in the stored tables.
const SysColDef c_sys_charsets[] = {
    {"CHARSET_NAME", "CHAR", 32, false, N},
    {"COLLATE_NAME", "CHAR", 32, false, N},
    {"MAX_BYTES", "INTEGER", -1, false, N},
    {"MIN_BYTES", "INTEGER", 8, false, N},
    {"COMMENT", "VARCHAR", -1, false, N},
};
// The XPOS columns are BIGINT positions and the XFN columns INTEGER file numbers, so the two kinds
// must not be mixed. There is no NODEID column, and no SYS_ALL_ twin uses this layout.
const SysColDef c_sys_ctl_vars[] = {
    {"TRANS_ID", "BIGINT", -1, false, N},
    {"CHKPT_XPOS", "BIGINT", -1, false, N},
    {"RESTORE_XPOS", "BIGINT", -1, false, N},
    {"REPAIR_XPOS", "BIGINT", -1, false, N},
    {"LAST_XFN", "INTEGER", -1, false, N},
    {"MIN_RESTORE_XFN", "INTEGER", -1, false, N},
    {"MIN_REPAIR_XFN", "INTEGER", -1, false, N},
    {"FIRST_T", "DATETIME", 32, false, N},
    {"LAST_T", "DATETIME", 32, false, N},
    {"NEXT_DB_ID", "INTEGER", -1, false, N},
    {"CHUNK_SIZE", "INTEGER", -1, false, N},
};
// The node column is spelled NODE_ID here and NODEID in the per-node layouts, so a join between
// them has to name each in its own way. NODE_IP has no length set.
const SysColDef c_sys_clusters[] = {
    {"NODE_ID", "INTEGER", -1, false, N},
    {"RACK_NO", "INTEGER", -1, false, N},
    {"NODE_IP", "VARCHAR", -1, false, N},
    {"NODE_PORT", "INTEGER", -1, false, N},
    {"NODE_TYPE", "INTEGER", -1, false, N},
    {"NODE_STATE", "INTEGER", -1, false, N},
    {"PROC_NUM", "INTEGER", -1, false, N},
    {"STORE_NUM", "INTEGER", -1, false, N},
    {"MAJOR_NUM", "INTEGER", -1, false, N},
    {"CPU_LOAD", "INTEGER", -1, false, N},
    {"PROTO_VERSION", "INTEGER", -1, false, N},
    {"BOOT_TIME", "DATETIME", 32, false, N},
};
// Four tables share this layout: SYS_GSTORES, SYS_LGSTORES, SYS_FREE_GSTORES and
// SYS_ALL_FREE_GSTORES. NODE_ID1 to NODE_ID3 pair with STORE_NO1 to STORE_NO3 by suffix. NODEID is
// column 18 here, not column 0 as in c_sys_stores.
const SysColDef c_sys_gstores[] = {
    {"GSTO_NO", "INTEGER", -1, false, N},
    {"HEAD_NO", "INTEGER", -1, false, N},
    {"TAIL_NO", "INTEGER", -1, false, N},
    {"NEXT_NO", "INTEGER", -1, false, N},
    {"SPLIT_NUM", "INTEGER", -1, false, N},
    {"STORE_STA", "INTEGER", -1, false, N},
    {"STORE_NUM", "INTEGER", -1, false, N},
    {"NODE_ID1", "INTEGER", -1, false, N},
    {"NODE_ID2", "INTEGER", -1, false, N},
    {"NODE_ID3", "INTEGER", -1, false, N},
    {"STORE_NO1", "INTEGER", -1, false, N},
    {"STORE_NO2", "INTEGER", -1, false, N},
    {"STORE_NO3", "INTEGER", -1, false, N},
    {"LSN", "BIGINT", -1, false, N},
    {"DB_ID", "INTEGER", -1, false, N},
    {"OBJ_ID", "INTEGER", -1, false, N},
    {"ENCRY_ID", "INTEGER", -1, false, N},
    {"ZONE_ID", "INTEGER", -1, false, N},
    {"NODEID", "INTEGER", -1, false, N},
    {"REP_CLOCK", "BIGINT", -1, false, N},
    {"REP_FLAG", "TINYINT", -1, false, N},
};
// Eight tables use this one array: SYS_STORES, the free, dropped and delayed lists, and the
// SYS_ALL_ form of each. A change to it must be matched by eight col_num values of 25. GSTO_NO at
// column 4 leads back to c_sys_gstores.
const SysColDef c_sys_stores[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"STORE_NO", "INTEGER", -1, false, N},
    {"PREV_NO", "INTEGER", -1, false, N},
    {"NEXT_NO", "INTEGER", -1, false, N},
    {"GSTO_NO", "INTEGER", -1, false, N},
    {"CHUNK_NO", "INTEGER", -1, false, N},
    {"BLK_SIZE", "INTEGER", -1, false, N},
    {"BLK_NUM", "INTEGER", -1, false, N},
    {"SPACE_ID", "INTEGER", -1, false, N},
    {"HOT_BLK_NO", "INTEGER", -1, false, N},
    {"ROOT_BLK_NO", "INTEGER", -1, false, N},
    {"STORE_TYPE", "INTEGER", -1, false, N},
    {"STORE_STA", "INTEGER", -1, false, N},
    {"MIRROR_STA", "INTEGER", -1, false, N},
    {"MIRROR_NID1", "INTEGER", -1, false, N},
    {"MIRROR_NID2", "INTEGER", -1, false, N},
    {"MIRROR_STO1", "INTEGER", -1, false, N},
    {"MIRROR_STO2", "INTEGER", -1, false, N},
    {"ROW_NUM", "INTEGER", -1, false, N},
    {"DEL_NUM", "INTEGER", -1, false, N},
    {"LSN", "BIGINT", -1, false, N},
    {"DELAY_DROP", "BOOLEAN", -1, false, N},
    {"MEDIA_ERROR", "BOOLEAN", -1, false, N},
    {"OV_STO_NO", "INTEGER", -1, false, N},
    {"OV_BLK_NO", "INTEGER", -1, false, N},
};
// SPACE_TYPE is a VARCHAR of 10, not a code number. SPACE_ID is repeated in c_sys_datafiles; since
// both layouts also carry NODEID, the pair should be compared together when rows of several nodes
// are present.
const SysColDef c_sys_tablespaces[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"SPACE_ID", "INTEGER", -1, false, N},
    {"SPACE_NAME", "VARCHAR", 128, false, N},
    {"DATAFILE_NUM", "INTEGER", -1, false, N},
    {"SPACE_TYPE", "VARCHAR", 10, false, N},
    {"MEDIA_ERROR", "BOOLEAN", -1, false, N},
    {"TOTAL_CHUNK_NUM", "BIGINT", -1, false, N},
    {"FREE_CHUNK_NUM", "BIGINT", -1, false, N},
};
// MAX_SIZE and CURR_SIZE are BIGINT, but STEP_SIZE is INTEGER, so arithmetic on the three should
// be done in the wider type. Both SYS_DATAFILES and SYS_ALL_DATAFILES open with it.
const SysColDef c_sys_datafiles[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"SPACE_ID", "INTEGER", -1, false, N},
    {"PATH", "VARCHAR", 256, false, N},
    {"FILE_NO", "INTEGER", -1, false, N},
    {"MAX_SIZE", "BIGINT", -1, false, N},
    {"STEP_SIZE", "INTEGER", -1, false, N},
    {"CURR_SIZE", "BIGINT", -1, false, N},
    {"RESERVED1", "VARCHAR", -1, false, N},
};
// LOCK_TYPE and LOCK_ID together name a lock, and the same pair stands at columns 1 and 2 of the
// owner, waiter and local lock layouts. LOCK_ID is BIGINT in all of them and must stay so for
// joins.
const SysColDef c_sys_glocks[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"LOCK_TYPE", "INTEGER", -1, false, N},
    {"LOCK_ID", "BIGINT", -1, false, N},
    {"REF", "VARCHAR", -1, false, N},
};
// Owners are nodes here: OWNER_NID is an INTEGER, where c_sys_lowners has a BIGINT OWNER_TID.
// NODEID in column 0 is a separate value and must not be read as the owner.
const SysColDef c_sys_gowners[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"LOCK_TYPE", "INTEGER", -1, false, N},
    {"LOCK_ID", "BIGINT", -1, false, N},
    {"OWNER_NID", "INTEGER", -1, false, N},
    {"OWN_LKS", "VARCHAR", -1, false, N},
};
// Mirrors c_sys_gowners column by column with WAIT_NID and WAIT_LKS in the last two places, so the
// column numbers of one hold for the other though the names do not.
const SysColDef c_sys_gwaiters[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"LOCK_TYPE", "INTEGER", -1, false, N},
    {"LOCK_ID", "BIGINT", -1, false, N},
    {"WAIT_NID", "INTEGER", -1, false, N},
    {"WAIT_LKS", "VARCHAR", -1, false, N},
};
// The first four columns are those of c_sys_glocks; NODE_OWN, NODE_REQ and WAIT_REVOKE are added
// behind them. All three are text, as is REF, although its name suggests a count.
const SysColDef c_sys_locks[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"LOCK_TYPE", "INTEGER", -1, false, N},
    {"LOCK_ID", "BIGINT", -1, false, N},
    {"REF", "VARCHAR", -1, false, N},
    {"NODE_OWN", "VARCHAR", -1, false, N},
    {"NODE_REQ", "VARCHAR", -1, false, N},
    {"WAIT_REVOKE", "VARCHAR", -1, false, N},
};
// The holder is a transaction, given by the BIGINT OWNER_TID. LOCK_LEVEL is text, so levels
// compare as strings and not by strength.
const SysColDef c_sys_lowners[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"LOCK_TYPE", "INTEGER", -1, false, N},
    {"LOCK_ID", "BIGINT", -1, false, N},
    {"OWNER_TID", "BIGINT", -1, false, N},
    {"LOCK_LEVEL", "VARCHAR", -1, false, N},
};
// One column longer than c_sys_lowners: WAIT_THD sits between WAIT_TID and the level, which moves
// the level from column 4 to column 5.
const SysColDef c_sys_lwaiters[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"LOCK_TYPE", "INTEGER", -1, false, N},
    {"LOCK_ID", "BIGINT", -1, false, N},
    {"WAIT_TID", "BIGINT", -1, false, N},
    {"WAIT_THD", "INTEGER", -1, false, N},
    {"WAIT_LEVEL", "VARCHAR", -1, false, N},
};
// The key column is TRANID, without the S that R_TRANSID has, so a lookup for TRANSID gives -1.
// R_NODE and R_TRANSID stand next to IS_PROXY. SYS_TRANS and SYS_ALL_TRANS share the array.
const SysColDef c_sys_trans[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"TRANID", "BIGINT", -1, false, N},
    {"START_T", "DATETIME", -1, false, N},
    {"RSTUBS", "VARCHAR", -1, false, N},
    {"IS_PROXY", "BOOLEAN", -1, false, N},
    {"R_NODE", "INTEGER", -1, false, N},
    {"R_TRANSID", "BIGINT", -1, false, N},
    {"WANT_SYNC", "INTEGER", -1, false, N},
    {"DONE_SYNC", "INTEGER", -1, false, N},
    {"DONE_DEL_IDX", "INTEGER", -1, false, N},
    {"MODIFY_COUNT", "INTEGER", -1, false, N},
    {"CURR_CID", "INTEGER", -1, false, N},
};
// Widths are mixed: the request, disk, network and message counts are BIGINT, while the lock
// counts from LOCK_REQ_N to LOCK_WAIT_N and ACT_TRANS_NUM are INTEGER. A reader that sums rows of
// many nodes should widen the latter first.
const SysColDef c_sys_run_info[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"CURR_T", "DATETIME", -1, false, N},
    {"REQ_N", "BIGINT", -1, false, N},
    {"BUFF_R_N", "BIGINT", -1, false, N},
    {"DISK_R_N", "BIGINT", -1, false, N},
    {"DISK_R_BYTES", "BIGINT", -1, false, N},
    {"DISK_W_N", "BIGINT", -1, false, N},
    {"DISK_W_BYTES", "BIGINT", -1, false, N},
    {"NET_R_BYTES", "BIGINT", -1, false, N},
    {"NET_W_BYTES", "BIGINT", -1, false, N},
    {"LOCK_REQ_N", "INTEGER", -1, false, N},
    {"DEAD_LOCK_N", "INTEGER", -1, false, N},
    {"S_LOCK_N", "INTEGER", -1, false, N},
    {"X_LOCK_N", "INTEGER", -1, false, N},
    {"IS_LOCK_N", "INTEGER", -1, false, N},
    {"IX_LOCK_N", "INTEGER", -1, false, N},
    {"SIX_LOCK_N", "INTEGER", -1, false, N},
    {"LOCK_WAIT_N", "INTEGER", -1, false, N},
    {"ACT_TRANS_NUM", "INTEGER", -1, false, N},
    {"MIN_TRANS_ID", "BIGINT", -1, false, N},
    {"MAX_TRANS_ID", "BIGINT", -1, false, N},
    {"XLOG_WPOS", "BIGINT", -1, false, N},
    {"XLOG_CKPT", "BIGINT", -1, false, N},
    {"SEND_MSG_N", "BIGINT", -1, false, N},
    {"RECV_MSG_N", "BIGINT", -1, false, N},
    {"DELAY_STO_N", "BIGINT", -1, false, N},
    {"DROPED_STO_N", "BIGINT", -1, false, N},
    {"FREE_STO_N", "BIGINT", -1, false, N},
    {"CLOCK_CHECK_TID", "BIGINT", -1, false, N},
    {"GLOBAL_CLOCK", "BIGINT", -1, false, N},
    {"LOCAL_CLOCK", "BIGINT", -1, false, N},
};
// Open-ended by design of its shape: each value is a row with TARG_NAME and TARG_VALUE, so a new
// measure needs no new column. Values are CHAR of 32 and have to be converted to compare as
// numbers.
const SysColDef c_sys_monitors[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"TARG_NAME", "CHAR", 16, false, N},
    {"TARG_VALUE", "CHAR", 32, false, N},
};
// ERR_STR and SQL_STR are both limited to 512, so a long statement cannot appear whole, whereas
// SQL_STR of c_sys_command_log has no length set. The user is in USER, not USER_NAME.
const SysColDef c_sys_error_log[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"EX_LEVEL", "CHAR", 32, false, N},
    {"ERR_NO", "INTEGER", -1, false, N},
    {"ERR_CODE", "INTEGER", -1, false, N},
    {"EX_TIME", "DATETIME", 32, false, N},
    {"CLIENT_IP", "CHAR", 32, false, N},
    {"USER", "VARCHAR", 128, false, N},
    {"DB_ID", "INTEGER", -1, false, N},
    {"ERR_STR", "VARCHAR", 512, false, N},
    {"SQL_STR", "VARCHAR", 512, false, N},
};
// The database is given by DB_NAME and not by DB_ID, unlike the error, trace and command logs, so
// matching events to those rows needs a name lookup first.
const SysColDef c_sys_event_log[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"EVENT_TYPE", "CHAR", 32, false, N},
    {"EVENT_TIME", "DATETIME", 32, false, N},
    {"DB_NAME", "VARCHAR", 128, false, N},
    {"OBJ_NAME", "VARCHAR", 128, false, N},
    {"EVENT_STR", "VARCHAR", 512, false, N},
};
// The time column is plain TIME here, against EX_TIME in the error and command logs and EVENT_TIME
// in the event log. Code that reads several logs has to keep a column name for each.
const SysColDef c_sys_trace_log[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"DB_ID", "INTEGER", -1, false, N},
    {"TRACE_TYPE", "VARCHAR", -1, false, N},
    {"TIME", "DATETIME", -1, false, N},
    {"TRACE_STR", "VARCHAR", -1, false, N},
};
// Combines a thread with the session it serves: SESSION_ID matches the name used in
// c_sys_sessions, and CURR_TID, VISIT_T and SQL occur there too. SYS_THD_SESSION and
// SYS_ALL_THD_SESSION use it.
const SysColDef c_sys_thd_session[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"THD_ID", "INTEGER", -1, false, N},
    {"STATE", "INTEGER", -1, false, N},
    {"CURR_TID", "BIGINT", -1, false, N},
    {"SESSION_ID", "INTEGER", -1, false, N},
    {"DATABASE", "INTEGER", 64, false, N},
    {"USER_NAME", "VARCHAR", 128, false, N},
    {"VISIT_T", "DATETIME", -1, false, N},
    {"SQL", "VARCHAR", -1, false, N},
};
// Close to c_sys_stores but not the same: HEAD_NO and TAIL_NO are added, the five MIRROR columns
// are gone, and SPACE_ID is SMALLINT instead of INTEGER. That makes 25 + 2 - 5 = 22 columns, so
// column numbers differ from column 2 on.
const SysColDef c_sys_ov_stores[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"STORE_NO", "INTEGER", -1, false, N},
    {"HEAD_NO", "INTEGER", -1, false, N},
    {"TAIL_NO", "INTEGER", -1, false, N},
    {"PREV_NO", "INTEGER", -1, false, N},
    {"NEXT_NO", "INTEGER", -1, false, N},
    {"GSTO_NO", "INTEGER", -1, false, N},
    {"CHUNK_NO", "INTEGER", -1, false, N},
    {"BLK_SIZE", "INTEGER", -1, false, N},
    {"BLK_NUM", "INTEGER", -1, false, N},
    {"SPACE_ID", "SMALLINT", -1, false, N},
    {"HOT_BLK_NO", "INTEGER", -1, false, N},
    {"ROOT_BLK_NO", "INTEGER", -1, false, N},
    {"STORE_TYPE", "INTEGER", -1, false, N},
    {"STORE_STA", "INTEGER", -1, false, N},
    {"ROW_NUM", "INTEGER", -1, false, N},
    {"DEL_NUM", "INTEGER", -1, false, N},
    {"LSN", "BIGINT", -1, false, N},
    {"DELAY_DROP", "BOOLEAN", -1, false, N},
    {"MEDIA_ERROR", "BOOLEAN", -1, false, N},
    {"OV_STO_NO", "INTEGER", -1, false, N},
    {"OV_BLK_NO", "INTEGER", -1, false, N},
};
// BUFF_SIZE and SGA_BLK_SIZE are single sizes, and the NUM columns are counts, so a byte figure
// needs the two multiplied. All figures are BIGINT, which leaves room for that product.
const SysColDef c_sys_mem_status[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"CURR_T", "DATETIME", -1, false, N},
    {"BUFF_SIZE", "BIGINT", -1, false, N},
    {"TOTAL_BUFF_NUM", "BIGINT", -1, false, N},
    {"FREE_BUFF_NUM", "BIGINT", -1, false, N},
    {"DIRTY_BUFF_NUM", "BIGINT", -1, false, N},
    {"LRU_BUFF_NUM", "BIGINT", -1, false, N},
    {"SGA_BLK_SIZE", "BIGINT", -1, false, N},
    {"TOTAL_SGA_MEM", "BIGINT", -1, false, N},
    {"FREE_SGA_MEM", "BIGINT", -1, false, N},
    {"PEAK_SGA_MEM", "BIGINT", -1, false, N},
};
// CURR_FAILED_CNT stands beside MAX_FAILED_CNT in the row, so both sides of the comparison can be
// read at once. IS_FORBIDDEN is a column of its own and need not be worked out from them.
const SysColDef c_sys_forbidden_ips[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"FORBIDDEN_IP", "VARCHAR", 128, false, N},
    {"CURR_FAILED_CNT", "INTEGER", -1, false, N},
    {"MAX_FAILED_CNT", "INTEGER", -1, false, N},
    {"CURR_T", "DATETIME", -1, false, N},
    {"LAST_T", "DATETIME", -1, false, N},
    {"FORBIDDEN_TIME", "INTEGER", -1, false, N},
    {"IS_FORBIDDEN", "BOOLEAN", -1, false, N},
};
// One layout carries both lists, with LIST_TYPE as text to tell them apart; a reader that leaves
// it out mixes the two. The database and user are given by name, not by id.
const SysColDef c_sys_black_white_list[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"LIST_TYPE", "VARCHAR", 128, false, N},
    {"DB_NAME", "VARCHAR", 128, false, N},
    {"USER_NAME", "VARCHAR", 128, false, N},
    {"IP_RANGE", "VARCHAR", 128, false, N},
};
// SQL_STR and SQL_PARAS are separate texts without a set length, so the parameters have to be read
// beside the statement and not inside it. SYS_COMMAND_LOG and SYS_ALL_COMMAND_LOG share the array.
const SysColDef c_sys_command_log[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"DB_ID", "INTEGER", -1, false, N},
    {"USER", "VARCHAR", 128, false, N},
    {"SESSION_ID", "INTEGER", -1, false, N},
    {"CLIENT_IP", "CHAR", 32, false, N},
    {"EX_TIME", "DATETIME", 32, false, N},
    {"SQL_STR", "VARCHAR", -1, false, N},
    {"SQL_PARAS", "VARCHAR", -1, false, N},
};
// One of the virtual layouts without NODEID. IS_RESERVED splits the words into two kinds, so the
// presence of a word in the table does not by itself mean it is reserved.
const SysColDef c_sys_keywords[] = {
    {"KEYWORD", "VARCHAR", 128, false, N},
    {"IS_RESERVED", "BOOLEAN", -1, false, N},
};
// Only the virtual SYS_ENCRYPTORS at position 84 uses this layout, so no row of it lies in a
// catalog store. Its number is in ID, while the tables that refer to an encryptor call theirs
// ENCRY_ID.
const SysColDef c_sys_encryptors[] = {
    {"NODEID", "INTEGER", -1, false, N},
    {"ID", "INTEGER", -1, false, N},
    {"NAME", "VARCHAR", 128, false, N},
    {"KEYS", "VARCHAR", 128, false, N},
};

}  // namespace

// The index in this array is the position the SYSTAB_ constants stand for, so a new entry in the
// middle would shift them. col_num must equal the length of the column array: too small hides the
// last columns from sys_col_no, too large reads past the end. Table ids equal position + 1 up to
// 35, position + 58 from 43 to 84, and position + 65 from 85 on. Store numbers follow the table id
// up to 53, then run two ahead.
const SysTabDef g_sys_tab_defs[SYS_TAB_NUM] = {
    {"SYS_DATABASES", 1, 1, 32, c_sys_databases, 1},  // 0
    {"SYS_SCHEMAS", 1, 2, 10, c_sys_schemas, 2},  // 1
    {"SYS_USERS", 1, 3, 27, c_sys_users, 3},  // 2
    {"SYS_ROLE_MEMBERS", 1, 4, 3, c_sys_role_members, 4},  // 3
    {"SYS_ACLS", 1, 5, 12, c_sys_acls, 5},  // 4
    {"SYS_OBJECTS", 1, 6, 11, c_sys_objects, 6},  // 5
    {"SYS_TABLES", 1, 7, 49, c_sys_tables, 7},  // 6
    {"SYS_PARTIS", 1, 8, 9, c_sys_partis, 8},  // 7
    {"SYS_SUBPARTIS", 1, 9, 7, c_sys_subpartis, 9},  // 8
    {"SYS_COLUMNS", 1, 10, 27, c_sys_columns, 10},  // 9
    {"SYS_LOBS", 1, 11, 7, c_sys_lobs, 11},  // 10
    {"SYS_CONSTRAINTS", 1, 12, 16, c_sys_constraints, 12},  // 11
    {"SYS_INDEXES", 1, 13, 33, c_sys_indexes, 13},  // 12
    {"SYS_IDX_PARTIS", 1, 14, 8, c_sys_idx_partis, 14},  // 13
    {"SYS_IDX_SUBPARTIS", 1, 15, 7, c_sys_idx_subpartis, 15},  // 14
    {"SYS_VIEWS", 1, 16, 13, c_sys_views, 16},  // 15
    {"SYS_SEQUENCES", 1, 17, 18, c_sys_sequences, 17},  // 16
    {"SYS_PROCEDURES", 1, 18, 15, c_sys_procedures, 18},  // 17
    {"SYS_PACKAGES", 1, 19, 16, c_sys_packages, 19},  // 18
    {"SYS_TRIGGERS", 1, 20, 19, c_sys_triggers, 20},  // 19
    {"SYS_DOMAINS", 1, 21, 15, c_sys_domains, 21},  // 20
    {"SYS_TYPES", 1, 22, 20, c_sys_types, 22},  // 21
    {"SYS_JOBS", 1, 23, 22, c_sys_jobs, 23},  // 22
    {"SYS_SNAPSHOTS", 1, 24, 12, c_sys_snapshots, 24},  // 23
    {"SYS_SNAPSRCS", 1, 25, 8, c_sys_snapsrcs, 25},  // 24
    {"SYS_SYNONYMS", 1, 26, 12, c_sys_synonyms, 26},  // 25
    {"SYS_DEPENDS", 1, 27, 9, c_sys_depends, 27},  // 26
    {"SYS_DBLINKS", 1, 28, 13, c_sys_dblinks, 28},  // 27
    {"SYS_RECYCLER", 1, 29, 8, c_sys_recycler, 29},  // 28
    {"SYS_MODIFY_LOGS", 1, 30, 7, c_sys_modify_logs, 30},  // 29
    {"SYS_SUBSCRIBERS", 1, 31, 6, c_sys_subscribers, 31},  // 30
    {"SYS_VIEW_COLUMNS", 1, 32, 11, c_sys_view_columns, 32},  // 31
    {"SYS_IMPORT_LOGS", 1, 33, 5, c_sys_import_logs, 33},  // 32
    {"SYS_STREAMS", 1, 34, 6, c_sys_streams, 34},  // 33
    {"SYS_PROFILES", 1, 35, 8, c_sys_profiles, 35},  // 34
    {"SYS_VPD_POLICIES", 1, 36, 26, c_sys_vpd_policies, 36},  // 35
    {"SYS_POLICIES", 2, 51, 6, c_sys_policies, 51},  // 36
    {"SYS_LEVELS", 2, 52, 7, c_sys_levels, 52},  // 37
    {"SYS_CATEGORIES", 2, 53, 7, c_sys_categories, 53},  // 38
    {"SYS_AUDIT_DEFS", 3, 54, 7, c_sys_audit_defs, 56},  // 39
    {"SYS_AUDIT_RULES", 3, 55, 15, c_sys_audit_rules, 57},  // 40
    {"SYS_BACKUP_PLANS", 1, 56, 8, c_sys_backup_plans, 58},  // 41
    {"SYS_BACKUP_ITEMS", 1, 57, 14, c_sys_backup_items, 59},  // 42
    {"DUAL", 1, 101, 1, c_dual, 0},  // 43
    {"SYS_SYSTEM_VIEWS", 1, 102, 13, c_sys_system_views, 0},  // 44
    {"SYS_ERR_DEFS", 1, 103, 4, c_sys_err_defs, 0},  // 45
    {"SYS_SYSTEM_TABLES", 1, 104, 49, c_sys_tables, 0},  // 46
    {"SYS_SESSIONS", 1, 105, 21, c_sys_sessions, 0},  // 47
    {"SYS_THD_STATUS", 1, 106, 14, c_sys_thd_status, 0},  // 48
    {"SYS_DATATYPES", 1, 107, 4, c_sys_datatypes, 0},  // 49
    {"SYS_OPERATORS", 1, 108, 5, c_sys_operators, 0},  // 50
    {"SYS_METHODS", 1, 109, 5, c_sys_methods, 0},  // 51
    {"SYS_VARS", 1, 110, 6, c_sys_vars, 0},  // 52
    {"SYS_CHARSETS", 1, 111, 5, c_sys_charsets, 0},  // 53
    {"SYS_CTL_VARS", 1, 112, 11, c_sys_ctl_vars, 0},  // 54
    {"SYS_CLUSTERS", 1, 113, 12, c_sys_clusters, 0},  // 55
    {"SYS_GSTORES", 1, 114, 21, c_sys_gstores, 0},  // 56
    {"SYS_LGSTORES", 1, 115, 21, c_sys_gstores, 0},  // 57
    {"SYS_STORES", 1, 116, 25, c_sys_stores, 0},  // 58
    {"SYS_FREE_STORES", 1, 117, 25, c_sys_stores, 0},  // 59
    {"SYS_DROPED_STORES", 1, 118, 25, c_sys_stores, 0},  // 60
    {"SYS_DELAY_STORES", 1, 119, 25, c_sys_stores, 0},  // 61
    {"SYS_TABLESPACES", 1, 120, 8, c_sys_tablespaces, 0},  // 62
    {"SYS_DATAFILES", 1, 121, 8, c_sys_datafiles, 0},  // 63
    {"SYS_GLOCKS", 1, 122, 4, c_sys_glocks, 0},  // 64
    {"SYS_GOWNERS", 1, 123, 5, c_sys_gowners, 0},  // 65
    {"SYS_GWAITERS", 1, 124, 5, c_sys_gwaiters, 0},  // 66
    {"SYS_LOCKS", 1, 125, 7, c_sys_locks, 0},  // 67
    {"SYS_LOWNERS", 1, 126, 5, c_sys_lowners, 0},  // 68
    {"SYS_LWAITERS", 1, 127, 6, c_sys_lwaiters, 0},  // 69
    {"SYS_TRANS", 1, 128, 12, c_sys_trans, 0},  // 70
    {"SYS_RUN_INFO", 1, 129, 31, c_sys_run_info, 0},  // 71
    {"SYS_MONITORS", 1, 130, 3, c_sys_monitors, 0},  // 72
    {"SYS_ERROR_LOG", 1, 131, 10, c_sys_error_log, 0},  // 73
    {"SYS_EVENT_LOG", 1, 132, 6, c_sys_event_log, 0},  // 74
    {"SYS_TRACE_LOG", 1, 133, 5, c_sys_trace_log, 0},  // 75
    {"SYS_FREE_GSTORES", 1, 134, 21, c_sys_gstores, 0},  // 76
    {"SYS_THD_SESSION", 1, 135, 9, c_sys_thd_session, 0},  // 77
    {"SYS_OV_STORES", 1, 136, 22, c_sys_ov_stores, 0},  // 78
    {"SYS_MEM_STATUS", 1, 137, 11, c_sys_mem_status, 0},  // 79
    {"SYS_FORBIDDEN_IPS", 1, 138, 8, c_sys_forbidden_ips, 0},  // 80
    {"SYS_BLACK_WHITE_LIST", 1, 139, 5, c_sys_black_white_list, 0},  // 81
    {"SYS_COMMAND_LOG", 1, 140, 8, c_sys_command_log, 0},  // 82
    {"SYS_KEYWORDS", 1, 141, 2, c_sys_keywords, 0},  // 83
    {"SYS_ENCRYPTORS", 1, 142, 4, c_sys_encryptors, 0},  // 84
    {"SYS_ALL_SESSIONS", 1, 150, 21, c_sys_sessions, 0},  // 85
    {"SYS_ALL_THD_STATUS", 1, 151, 14, c_sys_thd_status, 0},  // 86
    {"SYS_ALL_STORES", 1, 152, 25, c_sys_stores, 0},  // 87
    {"SYS_ALL_FREE_STORES", 1, 153, 25, c_sys_stores, 0},  // 88
    {"SYS_ALL_DROPED_STORES", 1, 154, 25, c_sys_stores, 0},  // 89
    {"SYS_ALL_DELAY_STORES", 1, 155, 25, c_sys_stores, 0},  // 90
    {"SYS_ALL_TABLESPACES", 1, 156, 8, c_sys_tablespaces, 0},  // 91
    {"SYS_ALL_DATAFILES", 1, 157, 8, c_sys_datafiles, 0},  // 92
    {"SYS_ALL_LOCKS", 1, 158, 7, c_sys_locks, 0},  // 93
    {"SYS_ALL_LOWNERS", 1, 159, 5, c_sys_lowners, 0},  // 94
    {"SYS_ALL_LWAITERS", 1, 160, 6, c_sys_lwaiters, 0},  // 95
    {"SYS_ALL_TRANS", 1, 161, 12, c_sys_trans, 0},  // 96
    {"SYS_ALL_RUN_INFO", 1, 162, 31, c_sys_run_info, 0},  // 97
    {"SYS_ALL_MONITORS", 1, 163, 3, c_sys_monitors, 0},  // 98
    {"SYS_ALL_ERROR_LOG", 1, 164, 10, c_sys_error_log, 0},  // 99
    {"SYS_ALL_EVENT_LOG", 1, 165, 6, c_sys_event_log, 0},  // 100
    {"SYS_ALL_TRACE_LOG", 1, 166, 5, c_sys_trace_log, 0},  // 101
    {"SYS_ALL_THD_SESSION", 1, 167, 9, c_sys_thd_session, 0},  // 102
    {"SYS_ALL_OV_STORES", 1, 168, 22, c_sys_ov_stores, 0},  // 103
    {"SYS_ALL_MEM_STATUS", 1, 169, 11, c_sys_mem_status, 0},  // 104
    {"SYS_ALL_FORBIDDEN_IPS", 1, 170, 8, c_sys_forbidden_ips, 0},  // 105
    {"SYS_ALL_BLACK_WHITE_LIST", 1, 171, 5, c_sys_black_white_list, 0},  // 106
    {"SYS_ALL_VARS", 1, 172, 6, c_sys_vars, 0},  // 107
    {"SYS_ALL_COMMAND_LOG", 1, 173, 8, c_sys_command_log, 0},  // 108
    {"SYS_ALL_GLOCKS", 1, 174, 4, c_sys_glocks, 0},  // 109
    {"SYS_ALL_GOWNERS", 1, 175, 5, c_sys_gowners, 0},  // 110
    {"SYS_ALL_GWAITERS", 1, 176, 5, c_sys_gwaiters, 0},  // 111
    {"SYS_ALL_FREE_GSTORES", 1, 177, 21, c_sys_gstores, 0},  // 112
};

// key_num must agree with the number of names in keys. Store numbers are the index id less 80, as
// 150 gives 70 and 175 gives 95; id 164 and store 84 are not used. Index ids overlap the virtual
// table ids, since 150 is both OBJ_IDX1 and SYS_ALL_SESSIONS, so an id needs its kind beside it.
// table_id repeats the id in g_sys_tab_defs and must change with it.
const SysIdxDef g_sys_idx_defs[SYS_IDX_NUM] = {
    {"OBJ_IDX1", "SYS_OBJECTS", 2, "DB_ID,OBJ_NAME", 6, 150, 70},
    {"OBJ_IDX2", "SYS_OBJECTS", 2, "DB_ID,OBJ_ID", 6, 151, 71},
    {"TAB_IDX1", "SYS_TABLES", 2, "DB_ID,TABLE_NAME", 7, 152, 72},
    {"TAB_IDX2", "SYS_TABLES", 2, "DB_ID,TABLE_ID", 7, 153, 73},
    {"COL_IDX", "SYS_COLUMNS", 2, "DB_ID,TABLE_ID", 10, 154, 74},
    {"PATI_IDX", "SYS_PARTIS", 2, "DB_ID,TABLE_ID", 8, 155, 75},
    {"SPART_IDX", "SYS_SUBPARTIS", 2, "DB_ID,TABLE_ID", 9, 156, 76},
    {"LOB_IDX", "SYS_LOBS", 3, "DB_ID,TABLE_ID,COL_NO", 11, 157, 77},
    {"CONS_IDX1", "SYS_CONSTRAINTS", 2, "DB_ID,TABLE_ID", 12, 158, 78},
    {"CONS_IDX2", "SYS_CONSTRAINTS", 2, "DB_ID,REF_TABLE_ID", 12, 159, 79},
    {"IDX_IDX", "SYS_INDEXES", 2, "DB_ID,TABLE_ID", 13, 160, 80},
    {"IPATI_IDX", "SYS_IDX_PARTIS", 2, "DB_ID,INDEX_ID", 14, 161, 81},
    {"ISPART_IDX", "SYS_IDX_SUBPARTIS", 2, "DB_ID,INDEX_ID", 15, 162, 82},
    {"TRIG_IDX", "SYS_TRIGGERS", 2, "DB_ID,OBJ_ID", 20, 163, 83},
    {"VIEW_IDX", "SYS_VIEWS", 2, "DB_ID,VIEW_NAME", 16, 165, 85},
    {"VIEW_COL_IDX", "SYS_VIEW_COLUMNS", 2, "DB_ID,VIEW_ID", 32, 166, 86},
    {"SEQ_IDX", "SYS_SEQUENCES", 2, "DB_ID,SEQ_ID", 17, 167, 87},
    {"PROC_IDX", "SYS_PROCEDURES", 2, "DB_ID,PROC_NAME", 18, 168, 88},
    {"PACK_IDX", "SYS_PACKAGES", 2, "DB_ID,PACK_NAME", 19, 169, 89},
    {"SYNO_IDX", "SYS_SYNONYMS", 2, "DB_ID,SYNO_NAME", 26, 170, 90},
    {"DEPE_IDX1", "SYS_DEPENDS", 2, "DB_ID,OBJ_ID1", 27, 171, 91},
    {"DEPE_IDX2", "SYS_DEPENDS", 2, "DB_ID,OBJ_ID2", 27, 172, 92},
    {"USER_IDX", "SYS_USERS", 2, "DB_ID,USER_NAME", 3, 173, 93},
    {"ALIAS_IDX", "SYS_USERS", 2, "DB_ID,ALIAS", 3, 174, 94},
    {"ACL_IDX", "SYS_ACLS", 2, "DB_ID,GRANTEE_ID", 5, 175, 95},
};

// Numbers 41 to 49 lie between the table stores, which leave that gap after 36, and so clash with
// neither those nor the index stores from 70 up. Table and column names must match the definitions
// above. For HISTOGRAM, store 49 of table id 10 under 4 groups, sys_gstore_no gives 4*(12+1)+1+1 =
// 54.
const SysLobDef g_sys_lob_defs[SYS_LOB_NUM] = {
    {"SYS_PROCEDURES", "DEFINE", 41},
    {"SYS_PACKAGES", "SPEC", 42},
    {"SYS_PACKAGES", "BODY", 43},
    {"SYS_TYPES", "SPEC", 44},
    {"SYS_TYPES", "BODY", 45},
    {"SYS_JOBS", "JOB_ACTION", 46},
    {"SYS_TRIGGERS", "DEFINE", 47},
    {"SYS_VIEWS", "DEFINE", 48},
    {"SYS_COLUMNS", "HISTOGRAM", 49},
};

// The kind number is the index, so a name put in the middle would relabel the kinds after it.
// Entry 0 is what obj_type_name returns for any number outside 1 to 30; adding kind 31 means
// changing the size here, the declaration in the header and that range test together.
const char *const g_obj_kind_names[31] = {
    "Unknow",
    "Database",  // 1
    "Tablespace",  // 2
    "Undo segment",  // 3
    "Shcema",  // 4
    "Table",  // 5
    "Field",  // 6
    "Storaged procedure[Function]",  // 7
    "Sequence",  // 8
    "View",  // 9
    "Index",  // 10
    "Trigger",  // 11
    "DBInfo link",  // 12
    "Replication",  // 13
    "MView",  // 14
    "Synonym",  // 15
    "User",  // 16
    "Role",  // 17
    "Package",  // 18
    "UDT",  // 19
    "Directory",  // 20
    "Cluster",  // 21
    "Job",  // 22
    "Policy",  // 23
    "User policy",  // 24
    "Table policy",  // 25
    "Audit",  // 26
    "Session",  // 27
    "View field",  // 28
    "Domain",  // 29
    "VPD",  // 30
};
