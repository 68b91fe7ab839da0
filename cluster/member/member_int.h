// Internal to cluster/member/ and its tests.
#pragma once

#include <atomic>
#include <cstdint>

struct MsgBuff;

// A 24-byte control message (kinds 1-4) to `node` on `gate`, alive or not,
// over the setup's protocol.
void send_ctl(uint16_t node, int gate, uint8_t kind);
// The lowest alive gate of `node`, -1 none.
int first_gate_of(uint16_t node);
// One round of the maintenance thread; `k` counts the rounds from 1.
void clu_maint_once(int64_t k);
// Whether this node is the acting master of group 0 (the one that answers
// handshakes and leads barriers).
bool i_am_act_master();
// Whether `node` is one of group 0's masters.
bool is_grp0_master(uint16_t node);
// Whether `master` is one of the masters that watch `node`: those of
// node's group (its own pair for a master) or group 0's, which announce
// deaths.
bool watches_node(uint16_t master, uint16_t node);
// The stage of a shake ack that answers a heartbeat from a node this
// master holds dead: the process that sent it missed its own death.
inline constexpr int32_t SHAKE_WRITTEN_OFF = -2;
// Sends `node` that shake ack, outside the windows (they were reset at its
// death and this node drops its posts).
void tell_written_off(uint16_t node);
// Whether traffic from `src` gets that ack: src is held dead (3 or 4) by
// this joined master. A heartbeat comes only from a joined process, so
// every master that watches src answers it; port detections and answers
// come from any process, a joining one included (it sends no heartbeats),
// so only group 0's acting master answers them, the node that admits
// processes and holds a new one alive from its handshake on.
bool answers_written_off(uint16_t src, bool heartbeat);
// Steady-clock milliseconds at which this process was first admitted (a
// shake ack with a stage above 0, or the end of forming the cluster); 0
// not yet. Set once (seq_cst) by a receiving thread or the boot thread.
extern std::atomic<int64_t> member_since_ms;
int64_t member_now_ms();
void note_admitted();
// Whether a written-off ack from `src` ends this process: src is a master
// that watches it, and this process was admitted at least node_dead_delay
// seconds ago. A death takes twice that much silence after the admission,
// so an ack that answered this node's traffic before its handshake (the
// master then still held its previous run dead) is never taken for one.
bool written_off_by(uint16_t src);
// A large buffer holding a zeroed message of `kind` and `len` bytes.
MsgBuff *member_msg(uint8_t kind, uint32_t len);
// The handshake rounds with the protocol's texts (udp_handshake, and the
// join under PROTOCOL IB).
void shake_rounds(const char *start_text, const char *ok_text);
// The version this node puts in its handshakes (tests send another one).
extern std::atomic<uint32_t> shake_version;
// Registers the setup stream (pipe code 59) and fills the setup-poll door.
void init_clu_poll();
