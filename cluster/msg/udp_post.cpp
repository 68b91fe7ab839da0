// Posting messages (local branch here, the network through its door) and
// the transport's start on this node (see udp_post.h).
#include "cluster/msg/udp_post.h"

#include <atomic>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/ib_net.h"
#include "cluster/msg/udp_net.h"
#include "cluster/setup/clu_setup.h"
#include "storage/door_fn.h"

namespace {

DoorFn<void (*)(int, MsgBuff *)> net_send_buff;
DoorFn<int (*)(uint16_t, MsgBuff *)> net_post;
DoorFn<void (*)()> net_start;
std::atomic<int64_t> send_msg_num{0};
std::atomic<int64_t> recv_msg_num{0};

}  // namespace

void set_udp_net_if(const UdpNetIf &nif) {
  net_send_buff = nif.send_buff;
  net_post = nif.post;
  net_start = nif.start;
}

int udp_post_msg(uint16_t dst, MsgBuff *b) {
  b->attempts = 1;
  b->head.attempt = 1;
  b->head.dst = dst;
  b->head.src = (uint16_t)my_node_id;
  if (dst == (uint16_t)my_node_id) {
    // To this node itself: delivered here, in the posting thread, with the
    // header a receiver of the chain would see.
    b->head.seq = 0;
    msg_number_frags(b);
    return msg_handler1(b);
  }
  if (b->head.kind <= MSG_LAST_UNSEQ) {
    if (auto fn = net_send_buff.get()) {
      fn(b->gate & 0x0F, b);
      send_msg_num.fetch_add(1, std::memory_order_relaxed);
    }
    free_udp_buff(b);
    return 0;
  }
  auto post = net_post.get();
  if (dst == 0 || !clu_node_alive(dst) || !post) {
    free_udp_buff(b);
    return 0;
  }
  send_msg_num.fetch_add(1, std::memory_order_relaxed);
  return post(dst, b);
}

int64_t get_send_msg_num() { return send_msg_num.load(std::memory_order_relaxed); }
int64_t get_recv_msg_num() { return recv_msg_num.load(std::memory_order_relaxed); }
void count_recv_msg() { recv_msg_num.fetch_add(1, std::memory_order_relaxed); }

void init_upd_comm() {
  if (max_send_win > 2046) max_send_win = 2046;
  msg_data_size = max_msg_size - 100;
  init_msg_pools();
  init_msg_dispatch();
  if (clu_node_num <= 1) return;
  // The real network side unless another one (a test's) is in place.
  if (!net_post.get()) {
    if (clu_protocol == CLU_IB)
      install_ib_net();
    else
      install_udp_net();
  }
  if (auto fn = net_start.get()) fn();
}

void init_ib_comm() { init_upd_comm(); }
