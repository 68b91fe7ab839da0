// The group-size rules of the redo record kinds (get_xsize) and the
// builders of the log's own records. A rule is base + the u16 fields at
// the listed offsets, taken modulo 65536; kinds without a rule are never
// registered in a group.
#include <cstring>

#include "runtime/log.h"
#include "storage/log/xrec.h"

namespace {

struct SizeRule {
  uint16_t kind;
  uint16_t base;
  int8_t w1, w2;           // offsets of u16 fields to add, -1 none
};

constexpr SizeRule size_rules[] = {
    {6, 192, -1, -1},  {7, 368, -1, -1},  {11, 176, -1, -1}, {12, 20, -1, -1}, {13, 96, -1, -1},
    {14, 176, -1, -1}, {15, 256, -1, -1}, {16, 36, -1, -1},  {41, 28, 20, 22}, {42, 32, 24, -1},
    {43, 28, -1, -1},  {44, 32, 22, 24},  {45, 24, -1, -1},  {47, 42, 30, -1}, {48, 32, 24, -1},
    {49, 28, -1, -1},  {50, 32, 22, 24},  {56, 90, -1, -1},  {57, 56, -1, -1},  {58, 58, -1, -1},  {59, 64, -1, -1}, {60, 28, 22, -1},
    {63, 32, 20, 24},  {64, 32, 24, -1},  {65, 28, -1, -1},  {66, 32, 22, 24}, {70, 24, -1, -1},
    {71, 28, 20, 22},  {72, 32, 24, -1},  {73, 28, -1, -1},  {74, 32, 22, 24}, {75, 28, -1, -1},
    {76, 28, -1, -1},
};

}  // namespace

int get_xsize(const uint8_t *body) {
  uint16_t kind = xkind(body);
  for (const SizeRule &r : size_rules) {
    if (r.kind != kind) continue;
    uint32_t sz = r.base;
    if (r.w1 >= 0) sz += xrd16(body, r.w1);
    if (r.w2 >= 0) sz += xrd16(body, r.w2);
    return (int)(sz & 0xFFFF);
  }
  reg_sys_event("XGRP", "", "", "reg_xgroup未处理类型号为%d的x日志项", (int)kind);
  return 0;
}

void make_xbegin(uint8_t *body, int64_t begin_us, uint16_t root_node, uint64_t root_tid, uint64_t tid) {
  memset(body, 0, XBEGIN_LEN);
  xwr16(body, 0, XK_BEGIN_TRANS);
  xwr64(body, 16, (uint64_t)begin_us);
  xwr16(body, 24, root_node);
  xwr64(body, 32, root_tid);
  xwr64(body, 40, tid);
}

void make_xend(uint8_t *body, uint16_t root_node, uint64_t root_tid, uint64_t tid, bool rolled_back) {
  memset(body, 0, XEND_LEN);
  xwr16(body, 0, XK_END_TRANS);
  if (rolled_back) body[8] = XEND_ROLLED_BACK;
  xwr16(body, 16, root_node);
  xwr64(body, 24, root_tid);
  xwr64(body, 32, tid);
}

void make_xgroup(uint8_t *body, uint16_t kind, int32_t grp_id, int32_t total) {
  memset(body, 0, XGROUP_LEN);
  xwr16(body, 0, kind);
  xwr32(body, 16, (uint32_t)grp_id);
  xwr32(body, 20, (uint32_t)total);
}
