// Calls between the two masters of a group, and the calls on read
// duplicates addressed to a group's acting master (gmirror_rfc.cpp).
//
// The partner calls (registrations 1-6, syncs 33-36 and 129) are made only
// while gstore_live_mirror() names a node; otherwise they send nothing
// and return at once (the registrations return 0 and take no id).
// Registrations swallow errors up to level 3 and return their id; syncs
// swallow only 3/1125 and raise any other error.
#pragma once

#include <cstdint>

struct GStore;

inline constexpr int RFC_REG_APPEND_GSTORE = 1;
inline constexpr int RFC_REG_DROP_GSTORE = 2;
inline constexpr int RFC_REG_TRUNC_GSTORE = 3;
inline constexpr int RFC_REG_MODIFY_GSTORE = 4;
inline constexpr int RFC_REREG_MODIFY_GSTORE = 5;
inline constexpr int RFC_UNREG_SYS_OPER = 6;
inline constexpr int RFC_APPEND_SYS_SPACE = 17;
inline constexpr int RFC_DROP_GSTORES_DUP = 27;
inline constexpr int RFC_BUILD_GSTORE_DUP = 31;
inline constexpr int RFC_REMOVE_GSTORE_DUP = 32;
inline constexpr int RFC_SYNC_CREATE_GSTORE = 33;
inline constexpr int RFC_SYNC_DROP_GSTORES = 34;
inline constexpr int RFC_SYNC_SAVE_GSTORE = 35;
inline constexpr int RFC_SYNC_DUPLI_GSTORE = 36;
inline constexpr int RFC_SYNC_ENCRY_GSTORES = 129;

// Registrations: the operation id (0 when no partner lives).
uint32_t rfc_reg_append_gstore(const GStore &e0, const GStore &first, const GStore &last, const GStore &n);
uint32_t rfc_reg_drop_gstore(const GStore &a, const GStore &b);
uint32_t rfc_reg_trunc_gstore(const GStore &e);
uint32_t rfc_reg_modify_gstore(const GStore &e);
void rfc_rereg_modify_gstore(uint32_t id, const GStore &e);
void rfc_unreg_sys_oper(uint32_t id);

// Syncs of the partner's control area.
void rfc_sync_create_gstore(const GStore &e0, const GStore &n);
void rfc_sync_drop_gstores(uint32_t head);
void rfc_sync_save_gstore(const GStore &e);
void rfc_sync_dupli_gstore(uint32_t n, uint64_t mask);
void rfc_sync_encry_gstores(uint32_t head, int encry_id);

// The partner grows system space `space` as this node grew its own: true
// when it did (a space it does not have: false). Raises what it raised.
bool rfc_append_sys_space(uint16_t node, int32_t space);

// Read duplicates. 27 goes to the node given; 31 and 32 to the acting
// master of n's group, chosen here (3/1125 when it is down: no fallback).
// Receivers in gdup.cpp; a node not acting master of the group answers
// 3/1125.
void rfc_drop_gstores_dup(uint16_t node, uint32_t head);
uint8_t rfc_build_gstore_dup(uint32_t n, uint16_t node);
uint8_t rfc_remove_gstore_dup(uint32_t n, uint16_t node);

// Registers the partner's receivers (1-6, 17, 33-35, 129), empties the queue
// of registered operations and fills the partner members of the gstore
// doors. Run by init_gcall_system.
void init_gmirror_calls();
