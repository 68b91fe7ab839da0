// Subscribers (SYS_SUBSCRIBERS) and modify sources (REG_MODIFY of a
// database, schema or table): the four built-ins and the clean-up of a
// dropped database. They run in the caller's transaction and never end it.
//
// Registration changes (notices 14..19 and the capture bits they set) are
// applied and sent when the caller's transaction commits, so a rolled-back
// registration leaves no node capturing. Registering sends one "load meta"
// item (kind 8, forced) per table in scope, inside the transaction.
//
// Rights: the modify-source built-ins need CREATE on the REPLICATION kind
// (13, 10) or DBA; creating or dropping a subscriber for another user too
// (the owner argument names the caller otherwise). Errors: 753 a NULL
// argument, 158 no such user, 1163/1164 the subscriber exists / does
// not, 168 rights, 1165 no modify-log node, 280 no schema, 191 no table.
#pragma once

#include <cstdint>

struct ZMVar;

void bldin_create_subscriber_impl(ZMVar *args, ZMVar *res);
void bldin_drop_subscriber_impl(ZMVar *args, ZMVar *res);
void bldin_create_modify_source_impl(ZMVar *args, ZMVar *res);
void bldin_drop_modify_source_impl(ZMVar *args, ZMVar *res);
void drop_all_modify_info(int32_t db);
