// Connection-rule changes carried to other nodes: multi-node call 55,
// whose receiver runs alter_conn_policy there with the sender's values.
//
// Payload: u32 low, u32 high; user and database each as i32 n and n
// bytes holding the name and its zero byte (n 0: absent); i32 operation,
// i32 list, u8 ignore-addresses flag. The receiver checks each name
// against the message (570 at level 3) before it changes anything.
#pragma once

#include <cstdint>

inline constexpr int RMC_ALTER_CONN_POLICY = 55;

// node 0: every node in service, this one included; otherwise that node,
// which must be in service (3/1125 before anything is sent). Waits for
// every answer; the last error received is raised.
void rmc_alter_conn_policy(uint32_t low, uint32_t high, const char *user, const char *db, int operation,
                           int list, bool ignore_addrs, uint16_t node);

// Registers the receiver. At start-up after the multi-node call system.
void init_trust_calls();
