// Kind tags of the executor's operators (the NodeTag values of `Scan`
// classes), stored in every operator's first field and shipped with plan
// fragments, so the numbers are fixed. Numbers not listed are unassigned.
// The U-prefixed tags (800-809) are storage-level units embedded in a
// table scan; they read one store on the node that holds it.
#pragma once

#include <cstdint>

enum ScanTag : int32_t {
  T_USeqScan = 800,
  T_UIdxScan = 801,
  T_UISrcScan = 802,
  T_USRowScan = 803,
  T_SRowScan = 804,
  T_UIotScan = 805,
  T_UIotIScan = 806,
  T_USyncScan = 807,
  T_UISyncScan = 808,
  T_UASrcScan = 809,
  T_HashScan = 810,
  T_SeqScan = 811,
  T_ISrcScan = 812,
  T_BtIdxScan = 813,
  T_BtUniScan = 814,
  T_RtIdxScan = 815,
  T_TidScan = 816,
  T_FtIdxScan = 817,
  T_IotSeqScan = 818,
  T_IotIdxScan = 819,
  T_BmpIdxScan = 822,
  T_WithRef = 823,
  T_NestJoin = 825,
  T_HashJoin = 826,
  T_IndexJoin = 827,
  T_MergeJoin = 828,
  T_SetOper = 829,
  T_SubQry = 830,
  T_HashLink = 831,
  T_IndexLink = 832,
  T_SortGroup = 833,
  T_HashGroup = 834,  // HashGroup and HashGrouping
  T_Aggr = 835,
  T_OrderBy = 836,
  T_Distinct = 837,
  T_RemoteScan = 838,
  T_HeapScan = 840,
  T_TextScan = 841,
  T_VTScan = 842,
  T_FuncTScan = 843,
  T_Window = 845,
  T_LevelTree = 846,
  T_EjCollector = 847,
};
