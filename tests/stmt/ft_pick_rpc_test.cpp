// The full-text picking pipe (35) served by this node refuses a vocable
// file name from the wire that is not a plain name of the vocable
// directory (570) before it opens anything.
#include <gtest/gtest.h>

#include <string>

#include "cluster/pipe/rpc_pipe.h"
#include "stmt/ddl/ft_build.h"
#include "tests/cluster/call_env.h"

namespace {

// A picking request naming `voc` (its bytes as given) and no store.
CallErr ft_pick_with(const std::string &voc) {
  RpcPipe *p = rpc_begin(1, 35);
  CallErr err = CALL_ERR({
    rpc_send_val<int32_t>(p, 1);
    rpc_send_val<int32_t>(p, 4242);
    rpc_send_val<int16_t>(p, 0);
    rpc_send_val<uint8_t>(p, 0);
    rpc_send_val<int32_t>(p, 2);
    rpc_send_val<uint16_t>(p, (uint16_t)voc.size());
    if (!voc.empty()) rpc_send(p, voc.data(), (int)voc.size());
    rpc_send_val<uint32_t>(p, 0);
    rpc_flush(p);
    (void)rpc_read_val<int16_t>(p);
  });
  if (err.second) {
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
  } else {
    rpc_stop(p);
  }
  return err;
}

}  // namespace

TEST(FtPickRpc, VocableNamesOutsideTheDirectoryAreRefused) {
  CallThdScope thd;
  init_rpc_system(2047);
  init_rpc_pick_ftidx();
  for (const std::string &bad : {std::string("../etc/words"), std::string("a/b"), std::string("a\\b"),
                                 std::string(".."), std::string("."), std::string("ok\0/../x", 8)})
    EXPECT_EQ(ft_pick_with(bad), CallErr(3, 570)) << bad.c_str();
  set_rpc_code_fn(35, nullptr);
}
