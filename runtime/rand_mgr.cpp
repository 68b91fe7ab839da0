// Seed of the server's pseudo-random numbers (object and temporary names,
// index scans), mixed from the clock, the node number and the GUID head.
// Runs after the id allocator has filled guid_head.
#include "runtime/sys_state.h"

void init_rand_mgr() {
  uint64_t t = (uint64_t)local_time_us();
  uint32_t s = (uint32_t)t * (uint32_t)my_node_id;
  uint8_t *b = (uint8_t *)&s;
  b[0] |= guid_head[2];
  b[1] |= guid_head[3];
  b[2] |= guid_head[4];
  b[3] |= guid_head[5];
  b[0] |= guid_head[6];
  b[1] |= guid_head[7];
  rand_seed = s * 0x807DBCB5u - 0x58FBD821u;
}
