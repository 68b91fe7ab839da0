// The full-text picking pipe (35) served by this node refuses a vocable
// file name from the wire that is not a plain name of the vocable
// directory, and a malformed request, with 570 before it opens anything.
#include <gtest/gtest.h>

#include <string>

#include "cluster/pipe/rpc_pipe.h"
#include "exec/scan/ftidx_pick_rpc.h"
#include "tests/cluster/call_env.h"

namespace {

// A picking request outside a transaction with expression count `n`
// naming `voc` (its bytes as given, under the length `nlen`); it stops
// before the expressions, so a receiver that reads on fails too.
CallErr ft_pick_with(const std::string &voc, int32_t n = 1, int32_t nlen = -2) {
  RpcPipe *p = rpc_begin(1, RPC_PICK_FTIDX_DATA);
  CallErr err = CALL_ERR({
    rpc_send_val<uint64_t>(p, 0);
    rpc_send_val<uint32_t>(p, 0);
    rpc_send_val<int32_t>(p, n);
    rpc_send_val<uint8_t>(p, 0);
    rpc_send_val<int32_t>(p, nlen == -2 ? (int32_t)voc.size() : nlen);
    if (!voc.empty()) rpc_send(p, voc.data(), (int)voc.size());
    rpc_send_val<int32_t>(p, 2);
    rpc_flush(p);
    (void)rpc_read_val<uint16_t>(p);
  });
  return rpc_end_call(p, err);
}

}  // namespace

TEST(FtidxPickRpc, BadVocableNamesAndCountsAreRefused) {
  CallThdScope thd;
  init_rpc_system(2047);
  install_ftidx_pick_rpc();
  for (const std::string &bad : {std::string("../etc/words"), std::string("a/b"), std::string("a\\b"),
                                 std::string(".."), std::string("."), std::string("ok\0/../x", 8)})
    EXPECT_EQ(ft_pick_with(bad), CallErr(3, 570)) << bad.c_str();
  const struct {
    const char *what;
    int32_t n, nlen;
  } counts[] = {{"two expressions", 2, 0}, {"no expression", 0, 0}, {"negative name length", 1, -1},
                {"name past the limit", 1, 5000}};
  for (const auto &c : counts) EXPECT_EQ(ft_pick_with("", c.n, c.nlen), CallErr(3, 570)) << c.what;
  set_rpc_code_fn(RPC_PICK_FTIDX_DATA, nullptr);
}
