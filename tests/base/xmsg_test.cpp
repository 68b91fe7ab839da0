// Console message localisation.
#include <gtest/gtest.h>

#include "base/setup.h"
#include "base/xmsg.h"

TEST(XMsg, ChineseOnlyWhenIsZhOn) {
  init_xmsg_htab();
  uint8_t saved = is_zh;
  const char *started = "All service started.\r\n";
  is_zh = 0;
  EXPECT_EQ(get_xmsg(started), started) << "same text back with is_zh off";
  is_zh = 1;
  EXPECT_STREQ(get_xmsg(started), "所有服务已启动完成\r\n");
  EXPECT_STREQ(get_xmsg("ALL SERVICE STARTED.\r\n"), "所有服务已启动完成\r\n") << "case-insensitive key";
  // Two keys, one Chinese text.
  EXPECT_STREQ(get_xmsg("Another instance is running."), "数据库实例已启动\r\n");
  EXPECT_STREQ(get_xmsg("Another instance is running.\r\n"), "数据库实例已启动\r\n");
  EXPECT_STREQ(get_xmsg("Node %d deaded.\r\n"), "节点 %d 已死亡\r\n");
  const char *other = "not a key";
  EXPECT_EQ(get_xmsg(other), other);
  is_zh = saved;
}

TEST(XMsg, HashKeyIsSignedModulo) {
  // h = (h * 37) ^ c over signed bytes, then h % 1048583 keeping the sign.
  EXPECT_EQ(xmsg_hash_key(""), 0);
  EXPECT_EQ(xmsg_hash_key("A"), 65);
  EXPECT_EQ(xmsg_hash_key("AB"), (65 * 37) ^ 66);
  EXPECT_EQ(xmsg_hash_key("\xff"), -1) << "bytes are signed, the key keeps the sign";
  // Products wrap at 32 bits before the modulo; letters are folded so that
  // lookups ignore case.
  EXPECT_EQ(xmsg_hash_key("ZZZZZZZZZZ"), -311886);
  EXPECT_EQ(xmsg_hash_key("zzzzzzzzzz"), -311886);
}
