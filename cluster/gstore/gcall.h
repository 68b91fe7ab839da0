// Gstore calls from any node. Each works out the acting master of the
// number's group (of the owner key's group for create_gstore) before
// every attempt: on that node the master-side routine runs in place;
// elsewhere a single-node call (codes 22-38, 128) or pipe 7 goes to it and
// the entry it answers is put into the local cache (newer lsn wins).
// Temporary numbers (above 0xBFFFFFFF) never leave the node (gtmp.h).
//
// Errors: a master that is not in service or dies during the call (1125
// at level 3) makes the call sleep 100 ms, keep sleeping while node deaths
// are being handled, and try again against the new acting master; every
// other error reaches the caller with its own level and number.
// get_major_info raises 847 at level 3 after major_retry_num + 1 tries;
// renew_gstore raises 847 at level 3 when the master still has no entry
// after RENEW_GSTO_TRIES answers.
//
// Concurrency: any thread; no lock of its own is held while waiting for a
// master. create_gstore on the master holds the group lock (IX) of the
// calling thread's transaction around the creation. The delayed-drop list
// is per thread.
#pragma once

#include <cstdint>

struct GStore;

inline constexpr int RENEW_GSTO_TRIES = 100;

// Changing calls.
uint32_t create_gstore(uint64_t obj_id, int copy_num, int type, int encry_id, int zone_id);
void init_gstore(uint64_t obj_id, uint32_t gsto_no, int copy_num, int type);
uint32_t append_gstore(uint32_t head, uint32_t tail_seen, GStore *out = nullptr);
uint32_t append_imp_gstore(uint32_t head, GStore *out = nullptr);
void truncate_gstores(uint32_t head);
void drop_gstores(uint32_t head);
void encry_gstores(uint32_t head, int encry_id);
// Records the chain on this thread for drop_delay_gstores (a temporary
// chain is dropped at once); a number already listed is not added again.
void delay_drop_gstores(uint32_t head);
// Drops the listed chains in the order recorded and empties the list.
void drop_delay_gstores();
// Empties the list without dropping anything: the change that freed the
// chains was rolled back, so they are still in use.
void forget_delay_gstores();
// Chains listed on this thread (tests).
int delay_drop_gstore_count();
// Drops this node's read duplicates of the chain.
void drop_native_dups(uint32_t head);

// Reading calls.
bool get_gstore(uint32_t n, GStore &out);
bool reget_gstore(uint32_t n, GStore &out);
void reget_gstore(uint32_t n);
void renew_gstore(uint32_t n);
void load_gstores(uint32_t first);
uint32_t reget_next_gstore(uint32_t n, GStore *out = nullptr);
uint32_t get_next_gstore(uint32_t n, GStore *out = nullptr);
uint32_t get_head_gstore(uint32_t n, GStore *out = nullptr);
uint32_t get_tail_gstore(uint32_t n, GStore *out = nullptr);
void get_major_info(uint32_t n, uint16_t &node, uint32_t &store_no, uint32_t &split_num);
// A walk over a chain that has not ended after 0xFFFF links: 847 at level
// 3 like a store switching, but counted on the thread, since a damaged
// link does not mend by waiting.
void raise_gstore_chain_loop();
// The loops raised on this thread so far.
uint32_t gstore_chain_loops();
int check_store_used(uint32_t n, uint16_t node, uint32_t store_no);

// The acting master of n's group (of obj_id's group); 0 when none.
int gstore_master_of(uint32_t n);
int gstore_master_of_obj(uint64_t obj_id);

// Start-up, after the call families (init_rfc_system, init_rpc_system):
// registers the receivers of codes 22-26, 28, 30, 37, 38, 128 and pipe 7.
void init_gcall_system();
// Fills the stores' cluster door for the start-up check of unused copies
// (storage/store/store_drop.h). Run by init_gcall_system.
void install_store_clu_doors();

// Receivers (registered by init_gcall_system; exposed for tests).
struct MsgBuff;
struct RpcPipe;
void _rfc_init_gstore(MsgBuff *req);
void _rfc_create_gstore(MsgBuff *req);
void _rfc_append_gstore(MsgBuff *req);
void _rfc_append_imp_gstore(MsgBuff *req);
void _rfc_drop_gstores(MsgBuff *req);
void _rfc_trunc_gstores(MsgBuff *req);
void _rfc_get_gstore(MsgBuff *req);
void _rfc_check_store_used(MsgBuff *req);
void _rfc_reget_gstore(MsgBuff *req);
void _rfc_encry_gstores(MsgBuff *req);
void _rpc_load_gstores(RpcPipe *p);

// Codes.
inline constexpr int RFC_INIT_GSTORE = 22;
inline constexpr int RFC_CREATE_GSTORE = 23;
inline constexpr int RFC_APPEND_GSTORE = 24;
inline constexpr int RFC_APPEND_IMP_GSTORE = 25;
inline constexpr int RFC_DROP_GSTORES = 26;
inline constexpr int RFC_TRUNC_GSTORES = 28;
inline constexpr int RFC_GET_GSTORE = 30;
inline constexpr int RFC_CHECK_STORE_USED = 37;
inline constexpr int RFC_REGET_GSTORE = 38;
inline constexpr int RFC_ENCRY_GSTORES = 128;
inline constexpr int RPC_LOAD_GSTORES = 7;
