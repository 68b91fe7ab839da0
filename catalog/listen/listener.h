// The listener registry: on the master nodes, which nodes cache (listen
// on) which catalog object, keyed by (database id, object id); object 0
// is the database itself. A node registers with both masters of the key's
// master group when the object enters its cache and unregisters when it
// leaves; the change notices read the registry to find whom to tell.
//
// One hash table of `listen_tab_size` buckets (bucket = object id as u32
// mod size), entries from cata_mem, at most one per (node, db, object),
// new entries at the head of their bucket, under one writer-preferring
// read-write lock `listen_lock` (a leaf: nothing else is taken under it,
// and no remote call is made while it is held).
//
// Remote registration (calls 19 and 20 of the single-node call family) and
// the table copy between masters go through ListenRemoteIf, filled by the
// cluster messages; until then a remote call raises 245, which
// registration swallows like any error of level 3 or below (that master
// then lacks the entry, as when it is down).
#pragma once

#include <cstdint>
#include <vector>

// Filled by: catalog/listen/listen_calls.cpp `init_listen_calls` (every
//  slot).
struct ListenRemoteIf {
  void (*rfc_reg_listener)(int node, int db_id, int obj_id);
  void (*rfc_unreg_listener)(int node, int db_id, int obj_id);
};
// Members left null keep what was set before.
void set_listen_remote_if(const ListenRemoteIf &rif);
// The installed table (the start-up check of the doors).
ListenRemoteIf listen_remote_if_now();

// Start-up: creates the lock and the zeroed bucket array; fills the
// catalog core's listener door.
void init_listener_mgr(int size);

void reg_listener(int db_id, int obj_id);
void unreg_listener(int db_id, int obj_id);

void sys_reg_listener(uint16_t node, int db_id, int obj_id);
void sys_unreg_listener(uint16_t node, int db_id, int obj_id);
// Appends the node of every entry of the key except `skip`.
void get_listen_tab(uint16_t skip, int db_id, int obj_id, std::vector<uint16_t> &out);
// The masters of the key's group, the acting one first (0 where none;
// this node alone without a cluster).
void listen_masters(int db_id, int obj_id, int &first, int &second);
// Removes every entry of the dead node.
void rnt_on_node_dead(uint16_t node);
// Appends every live node but this one (and node 0) registered on the
// 64-bit key (bucket of its low 32 bits, the key compared whole).
void get_key_listeners(uint64_t key, std::vector<uint16_t> &out);

// The 64-bit key: object id sign-extended, or-ed with db id << 32.
inline uint64_t listen_key(int db_id, int obj_id) {
  return (uint64_t)(int64_t)obj_id | (uint64_t)(uint32_t)db_id << 32;
}
