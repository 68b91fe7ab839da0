// Rows of the routine table whose handlers come with other modules (text
// tokens, the modify log, enabling a row-level policy, the
// table dump): each raises 245 naming its routine until its owner lands.
#pragma once

struct ZMVar;

void ctx_doc_tokens1(ZMVar *args, ZMVar *res);
void ctx_doc_tokens2(ZMVar *args, ZMVar *res);
void bldin_create_modify_source(ZMVar *args, ZMVar *res);
void bldin_drop_modify_source(ZMVar *args, ZMVar *res);
void bldin_create_subscriber(ZMVar *args, ZMVar *res);
void bldin_drop_subscriber(ZMVar *args, ZMVar *res);
void bldin_poll_modify_data(ZMVar *args, ZMVar *res);
void bldin_enable_policy(ZMVar *args, ZMVar *res);
void bldin_dump_table(ZMVar *args, ZMVar *res);
