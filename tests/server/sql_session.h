// The steps of the server tests that talk SQL to the server over TCP: a
// child server started and listening, a session logged in as SYSDBA, a
// statement that must succeed, and a result read as a set of rows.
#pragma once

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/server_proc.h"

// `srv` started as a child and listening for clients.
inline testing::AssertionResult start_listening(ServerProc &srv) {
  testing::AssertionResult started = start_child(srv);
  if (!started) return started;
  if (!srv.wait_for("Listening at port")) return testing::AssertionFailure() << srv.output();
  return testing::AssertionSuccess();
}

// `c` connected to the server of `dir` and logged in as SYSDBA.
inline void sql_login(ZmClient &c, const std::string &dir) {
  ASSERT_TRUE(c.connect(listen_port_of(dir)));
  ASSERT_TRUE(c.login("SYSDBA", "SYSDBA")) << c.refusal();
}

inline void sql_ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
}

// The rows of `sql`, each as its first two columns "c1 c2".
inline std::set<std::string> sql_pairs(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  std::set<std::string> out;
  for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0) + " " + r.text(i, 1));
  return out;
}
