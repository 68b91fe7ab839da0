// A types test run with the server zone at GMT+08:00, restored afterwards.
#pragma once

#include "base/setup.h"
#include "types_env.h"

class Gmt8Test : public TypesTest {
 protected:
  void SetUp() override {
    TypesTest::SetUp();
    saved_ = g_sys_timez;
    g_sys_timez = 28800;
  }
  void TearDown() override {
    g_sys_timez = saved_;
    TypesTest::TearDown();
  }
  int32_t saved_ = 0;
};
