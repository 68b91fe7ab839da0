// Posting a message, and the transport's start on this node.
//
//   udp_post_msg(dst, buff)   the sending entry of every subsystem; takes
//                             the buffer:
//     dst == this node  -> sequence 0, chain numbered, msg_handler1 here
//     kinds 1..13       -> sent once through the transport, released
//     dst 0, unknown or not alive -> released, nothing sent
//     otherwise         -> the transport's send window
//
// The network side fills the door below: by default the UDP transport
// (udp_net.h), or with PROTOCOL IB the stream layer of ib_net.h, installed
// by init_upd_comm unless a test has put its own side there. Without one
// nothing leaves this node and a message for another node is released. A
// received message enters this node only through msg_handler1
// (msg_dispatch.h); the network side checks the source against the node
// table's address of the carrying gate before it calls the handler.
//
// Concurrency: the door is swapped atomically (release/acquire); posting
// runs on any thread.
#pragma once

#include <cstdint>

struct MsgBuff;

// Filled by: cluster/msg/udp_maint.cpp `install_udp_net` (PROTOCOL UDP)
//  or cluster/msg/ib_net.cpp `install_ib_net` (PROTOCOL IB), by the
//  setup's protocol (every slot).
struct UdpNetIf {
  // Sends a control message (kind <= 13) on the buffer's gate; borrows it.
  void (*send_buff)(int gate, MsgBuff *b);
  // Sends a windowed message to an alive node; takes the buffer.
  int (*post)(uint16_t dst, MsgBuff *b);
  // Opens sockets, windows and threads when the setup has other nodes.
  void (*start)();
};
void set_udp_net_if(const UdpNetIf &nif);

int udp_post_msg(uint16_t dst, MsgBuff *b);

// Messages handed to the transport for other nodes, and messages from
// other nodes that msg_handler1 took in (relaxed counters).
int64_t get_send_msg_num();
int64_t get_recv_msg_num();
void count_recv_msg();

// Transport start at start-up (after the setup is loaded): clamps the
// window, builds the pools and the dispatch, installs the network side of
// the setup's protocol, then, with other nodes in the setup, starts it.
// init_ib_comm is the same start under PROTOCOL IB.
void init_upd_comm();
void init_ib_comm();
