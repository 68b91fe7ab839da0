// The per-database id counters of the SYS_DATABASES row: object ids
// (MAX_OBJ_ID, from 0x100000), user ids shared by users, roles and schemas
// (MAX_USER_ID) and package ids (MAX_PACK_ID, 0x2000 to 0xFFFFF). Each
// allocation updates the row in the caller's transaction, so it becomes
// permanent at commit and a rollback gives the id back; the row update
// holds the row until the transaction ends, so two transactions asking
// one database are served one after the other.
//
// Errors (level 3): 284 "打开数据库失败" when the database has no row;
// 1130 when package ids are exhausted. The row is reached through the
// catalog door (cata_if.h): until the catalog cursor fills it, every
// allocation raises 245.
#pragma once

int alloc_oid(int db_id);
int alloc_uid(int db_id);
int alloc_pack_id(int db_id);
