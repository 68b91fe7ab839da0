// Triggers created by a user other than SYSDBA: the creator must hold the
// rights on everything the body uses, not only the trigger's owner.
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

int trig_code_of(int no) { return err_info_tab[no].code; }

TEST(TrigServer, CreatorRights_OnWhatTheBodyUses) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE secret (a INT)");
  s.ok("CREATE USER u_t IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT CREATE TABLE, CREATE TRIGGER TO u_t");
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_T", "Abc_12345")) << u.refusal();
  ASSERT_NO_FATAL_FAILURE(sql_ok(u, "CREATE TABLE mine (a INT)"));
  const std::string reads =
      "CREATE TRIGGER mine_r AFTER INSERT ON mine FOR EACH ROW DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM "
      "SYSDBA.secret; END";
  // The body reads a table its creator may not read: nothing registered.
  EXPECT_EQ(u.exec(reads).code, trig_code_of(926));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'MINE_R'"), "0;");
  ASSERT_NO_FATAL_FAILURE(sql_ok(u, "INSERT INTO mine VALUES (1)"));
  // Once granted, the same statement creates the trigger and it fires.
  s.ok("GRANT SELECT ON secret TO u_t");
  ASSERT_NO_FATAL_FAILURE(sql_ok(u, reads));
  ASSERT_NO_FATAL_FAILURE(sql_ok(u, "INSERT INTO mine VALUES (2)"));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'MINE_R'"), "1;");
}

}  // namespace
