// PROTOCOL IB: this system's own stream layer behind the network door of
// udp_post.h. The machines this runs on have no InfiniBand; the layer
// carries whole wire messages (chains fragment by fragment, in order) over
// TCP: one outgoing stream per (node, gate) that this node writes, and the
// streams other nodes opened to it, which it reads. TCP keeps them whole
// and in order, so there are no windows, slips or resends.
//
//   gate hello (TCP to the node's gate 0 address and port, 28 bytes, host
//   byte order):
//     off width field
//       0 4     reserved 0
//       4 u16   the connecting node's id (in an answer: the listener's id)
//       6 2     reserved 0
//       8 u32   the gate
//      12 u8    reserved 0
//      13 u8    1: the connecting side reports its port active (in an
//               answer: the stream is taken)
//      14 14    reserved 0
//   A refused hello is answered with 28 bytes of 0; the connecting side then
//   sends 2 bytes, the listener answers "ED" and closes. A taken one is
//   answered with the listener's id at 4, the gate at 8 and 1 at 13, and
//   the connection stays open as the stream of (connecting node, gate).
//
// Peers are bound to the node table as under UDP: the listener takes a
// stream only from the gate address of the node the hello names, reads the
// hello with a time limit, and a message on a stream must name the
// stream's node as its source.
//
//   ib_listen_daem   thread kind 0x29: the gate listener (hellos, streams)
//   ib_msg_cq_daem   one per gate (thread kind 0x10): reads its gate's
//                    streams, delivers each whole message to msg_handler1
//   ib_post_msg      the door's post: writes the message on (dst, gate),
//                    or the first gate with a stream
//   ib_send_ctl      control kinds, on the gate asked when it has a stream
//   maint_ib_gates   once a second (cluster maintenance): opens the missing
//                    streams to nodes not dead; a gate is alive while its
//                    stream is open
//   ib_on_node_dead  closes every stream to and from a node
//
// Concurrency: each outgoing stream has its mutex, held while a message is
// written (a writer may block on TCP's flow control there, never on a lock
// of another layer). The incoming streams of a gate belong to its thread;
// other threads only shut them down (under in_mu).
#pragma once

#include <atomic>
#include <cstdint>

struct MsgBuff;
struct Thd;

inline constexpr int IB_HELLO_SIZE = 28;

// Buffers and joining: those of the UDP transport (the same pools).
MsgBuff *alloc_ib_lbuff(int gate);
MsgBuff *alloc_ib_sbuff(int gate);
void free_ib_buff(MsgBuff *b);
MsgBuff *merge_ib_buffs(const MsgBuff *chain);

// Posting and control messages (see above); ib_post_msg takes the buffer,
// ib_send_ctl borrows it.
int ib_post_msg(uint16_t dst, MsgBuff *b, int unused = 0);
void ib_send_ctl(int gate, MsgBuff *b);
void ib_on_node_dead(uint16_t node);
void maint_ib_gates();

// Connecting: ib_gate_connect opens the stream of one gate (false and
// "port %d not active" when refused or unreachable); ib_connect opens every
// gate's stream to a node (true when all are open); ib_connect_new_node is
// the same for a node announced by another (multi-node call code 1).
bool ib_gate_connect(uint16_t node, int gate, bool active);
bool ib_connect(uint16_t node);
void ib_connect_new_node(uint16_t node);
bool ib_connected(uint16_t node);
// Connects every other node marked alive or seen and not yet connected,
// with the console texts "Connecting node %d ...", "... ok." and "...
// err.goto reconnect" (a failed round starts over after 100 ms, up to
// `rounds` rounds).
void ib_connect_others(int rounds = 50);
// After the join's second barrier, on every node but the acting master:
// the alive nodes not yet connected, from this node's id downwards.
void ib_cross_connect();

// Thread bodies.
void ib_listen_daem(Thd *thd);
void ib_msg_cq_daem(Thd *thd);

// Messages written and read per gate (the monitoring views' counts under
// this protocol).
extern std::atomic<int64_t> send_msg_num_bygate[16];
extern std::atomic<int64_t> recv_msg_num_bygate[16];

// Fills the network door with this layer and registers its thread bodies
// (init_upd_comm under PROTOCOL IB).
void install_ib_net();
