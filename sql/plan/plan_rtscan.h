// The R-tree index path's scan: the planned key (the path's key,
// sql/opt/rt_scan_key.h, with its codes copied and its leaf values
// compiled) and the RtIdxScan over it.
#pragma once

#include <cstdint>

class Scan;
struct MemCtx;
struct Query;
struct RKey;
struct RtPathKey;
struct ScanPath;

RKey *plan_rtscan_key(MemCtx *ctx, const RtPathKey *k);
// The RtIdxScan of an R-tree path (scan method 1), its key planned from
// the path's RtPathKey.
Scan *plan_rtree_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input);
