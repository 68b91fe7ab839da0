// MERGE INTO execution (MergeIntoNode, tag 887).
//
//   do_merge_into(plan)
//     1276 with several parameter groups
//     target: the plan's Table, or opened by its ids (191); 246 for a
//       system or file table
//     per row of the join scan, by its match count m (get_matched):
//       m < 0   skipped
//       m = 0   NOT MATCHED clause present and its WHERE true: the
//               insert row computed and inserted; counted
//       m > 0   MATCHED clause present and its WHERE true: 1214 unless
//               m is 1, or when the target ROWID was updated before in
//               this statement; every update target changed; counted once
//     stop; "U" and the count outside procedural code
// MERGE ... DELETE WHERE never reaches here (the planner refuses it).
// Row triggers run in the row operations; MERGE runs no statement
// triggers. Views are refused with 245 until their layer lands.
#pragma once

struct MergeIntoNode;

void do_merge_into(MergeIntoNode *plan);
