// The spatial operator routines the operator registry names (op_tab.def):
// the bounding-box family (fun_<left>_<text>_<right>, spatial_box_ops.cpp)
// and the relations (sp_<left>_<text>_<right>: BOX and POINT in
// spatial_box_ops.cpp, POLYGON and POLYLINE in spatial_rel_ops.cpp).
// Letters: b BOX, p POINT, g GEOMETRY, pn POLYGON, pl POLYLINE.
//
// Each takes the left operand cell with the right one after it and writes
// a BOOLEAN; a NULL operand gives unknown. A malformed image raises error
// 72 (ERR_GEOM_BOUND).
#pragma once

// Declares the whole set of spatial operator routines through one macro, so that they share a
// single signature and whoever includes this header sees the same prototypes. The forward
// declaration is enough because the cells are passed by pointer only. Operand types appear solely
// in a routine's name, never in its parameters, so the compiler cannot notice when a cell of
// another type is handed over. Mirrored names ask one question from both sides: sp_b_contains_pn
// and sp_pn_within_b both end in contain_ba, with the box as the container.
struct ZMVar;

// Expands to a full prototype with its own semicolon, which is why the entries below stand side by
// side without separators: SP_OP(sp_pn_crosses_pl) becomes void sp_pn_crosses_pl(ZMVar *args,
// ZMVar *res). A new operator needs its entry here and a definition with exactly these parameters.
// C++ allows overloading, so a definition with other parameter types would compile as a different
// function, and the one declared here would stay undefined until the program is linked. The macro
// is undefined again at the end, so its short name does not leak into the including files.
#define SP_OP(f) void f(ZMVar *args, ZMVar *res);
// Bounding-box family.
SP_OP(fun_b_above_b) SP_OP(fun_b_under_b) SP_OP(fun_b_leftof_b) SP_OP(fun_b_rightof_b)
SP_OP(fun_b_aoverlaps_b) SP_OP(fun_b_uoverlaps_b) SP_OP(fun_b_loverlaps_b)
SP_OP(fun_b_roverlaps_b) SP_OP(fun_b_bcontains_b) SP_OP(fun_b_bwithin_b)
SP_OP(fun_b_bintersects_b) SP_OP(fun_b_boverlaps_b) SP_OP(fun_b_above_p)
SP_OP(fun_b_under_p) SP_OP(fun_b_leftof_p) SP_OP(fun_b_rightof_p)
SP_OP(fun_b_aoverlaps_p) SP_OP(fun_b_uoverlaps_p) SP_OP(fun_b_loverlaps_p)
SP_OP(fun_b_roverlaps_p) SP_OP(fun_b_bcontains_p) SP_OP(fun_b_bintersects_p)
SP_OP(fun_b_above_g) SP_OP(fun_b_under_g) SP_OP(fun_b_leftof_g) SP_OP(fun_b_rightof_g)
SP_OP(fun_b_aoverlaps_g) SP_OP(fun_b_uoverlaps_g) SP_OP(fun_b_loverlaps_g)
SP_OP(fun_b_roverlaps_g) SP_OP(fun_b_bcontains_g) SP_OP(fun_b_bwithin_g)
SP_OP(fun_b_bintersects_g) SP_OP(fun_b_boverlaps_g) SP_OP(fun_p_above_p)
SP_OP(fun_p_under_p) SP_OP(fun_p_leftof_p) SP_OP(fun_p_rightof_p)
SP_OP(fun_p_aoverlaps_p) SP_OP(fun_p_uoverlaps_p) SP_OP(fun_p_loverlaps_p)
SP_OP(fun_p_roverlaps_p) SP_OP(fun_p_bintersects_p) SP_OP(fun_p_above_b)
SP_OP(fun_p_under_b) SP_OP(fun_p_leftof_b) SP_OP(fun_p_rightof_b)
SP_OP(fun_p_aoverlaps_b) SP_OP(fun_p_uoverlaps_b) SP_OP(fun_p_loverlaps_b)
SP_OP(fun_p_roverlaps_b) SP_OP(fun_p_bwithin_b) SP_OP(fun_p_bintersects_b)
SP_OP(fun_p_above_g) SP_OP(fun_p_under_g) SP_OP(fun_p_leftof_g) SP_OP(fun_p_rightof_g)
SP_OP(fun_p_aoverlaps_g) SP_OP(fun_p_uoverlaps_g) SP_OP(fun_p_loverlaps_g)
SP_OP(fun_p_roverlaps_g) SP_OP(fun_p_bwithin_g) SP_OP(fun_p_bintersects_g)
SP_OP(fun_g_above_g) SP_OP(fun_g_under_g) SP_OP(fun_g_leftof_g) SP_OP(fun_g_rightof_g)
SP_OP(fun_g_aoverlaps_g) SP_OP(fun_g_uoverlaps_g) SP_OP(fun_g_loverlaps_g)
SP_OP(fun_g_roverlaps_g) SP_OP(fun_g_bcontains_g) SP_OP(fun_g_bwithin_g)
SP_OP(fun_g_bintersects_g) SP_OP(fun_g_boverlaps_g) SP_OP(fun_g_above_b)
SP_OP(fun_g_under_b) SP_OP(fun_g_leftof_b) SP_OP(fun_g_rightof_b)
SP_OP(fun_g_aoverlaps_b) SP_OP(fun_g_uoverlaps_b) SP_OP(fun_g_loverlaps_b)
SP_OP(fun_g_roverlaps_b) SP_OP(fun_g_bcontains_b) SP_OP(fun_g_bwithin_b)
SP_OP(fun_g_bintersects_b) SP_OP(fun_g_boverlaps_b) SP_OP(fun_g_above_p)
SP_OP(fun_g_under_p) SP_OP(fun_g_leftof_p) SP_OP(fun_g_rightof_p)
SP_OP(fun_g_aoverlaps_p) SP_OP(fun_g_uoverlaps_p) SP_OP(fun_g_loverlaps_p)
SP_OP(fun_g_roverlaps_p) SP_OP(fun_g_bcontains_p) SP_OP(fun_g_bintersects_p)
// Relations.
SP_OP(sp_b_disjoint_b) SP_OP(sp_b_intersects_b) SP_OP(sp_b_contains_b)
SP_OP(sp_b_within_b) SP_OP(sp_b_touches_b) SP_OP(sp_b_equals_b) SP_OP(sp_b_disjoint_p)
SP_OP(sp_b_intersects_p) SP_OP(sp_b_contains_p) SP_OP(sp_b_touches_p)
SP_OP(sp_p_disjoint_p) SP_OP(sp_p_intersects_p) SP_OP(sp_p_equals_p)
SP_OP(sp_p_disjoint_b) SP_OP(sp_p_intersects_b) SP_OP(sp_p_within_b)
SP_OP(sp_p_touches_b) SP_OP(sp_b_disjoint_pn) SP_OP(sp_b_intersects_pn)
SP_OP(sp_b_contains_pn) SP_OP(sp_b_within_pn) SP_OP(sp_b_touches_pn)
SP_OP(sp_b_overlaps_pn) SP_OP(sp_b_disjoint_pl) SP_OP(sp_b_intersects_pl)
SP_OP(sp_b_contains_pl) SP_OP(sp_b_touches_pl) SP_OP(sp_b_crosses_pl)
SP_OP(sp_p_disjoint_pn) SP_OP(sp_p_intersects_pn) SP_OP(sp_p_within_pn)
SP_OP(sp_p_touches_pn) SP_OP(sp_p_disjoint_pl) SP_OP(sp_p_intersects_pl)
SP_OP(sp_p_within_pl) SP_OP(sp_p_touches_pl) SP_OP(sp_pn_disjoint_pn)
SP_OP(sp_pn_intersects_pn) SP_OP(sp_pn_contains_pn) SP_OP(sp_pn_within_pn)
SP_OP(sp_pn_touches_pn) SP_OP(sp_pn_equals_pn) SP_OP(sp_pn_overlaps_pn)
SP_OP(sp_pn_disjoint_pl) SP_OP(sp_pn_intersects_pl) SP_OP(sp_pn_contains_pl)
SP_OP(sp_pn_touches_pl) SP_OP(sp_pn_crosses_pl) SP_OP(sp_pn_disjoint_b)
SP_OP(sp_pn_intersects_b) SP_OP(sp_pn_contains_b) SP_OP(sp_pn_within_b)
SP_OP(sp_pn_touches_b) SP_OP(sp_pn_overlaps_b) SP_OP(sp_pn_disjoint_p)
SP_OP(sp_pn_intersects_p) SP_OP(sp_pn_contains_p) SP_OP(sp_pn_touches_p)
SP_OP(sp_pl_disjoint_pl) SP_OP(sp_pl_intersects_pl) SP_OP(sp_pl_contains_pl)
SP_OP(sp_pl_within_pl) SP_OP(sp_pl_touches_pl) SP_OP(sp_pl_equals_pl)
SP_OP(sp_pl_overlaps_pl) SP_OP(sp_pl_crosses_pl) SP_OP(sp_pl_disjoint_pn)
SP_OP(sp_pl_intersects_pn) SP_OP(sp_pl_within_pn) SP_OP(sp_pl_touches_pn)
SP_OP(sp_pl_crosses_pn) SP_OP(sp_pl_disjoint_b) SP_OP(sp_pl_intersects_b)
SP_OP(sp_pl_within_b) SP_OP(sp_pl_touches_b) SP_OP(sp_pl_crosses_b)
SP_OP(sp_pl_disjoint_p) SP_OP(sp_pl_intersects_p) SP_OP(sp_pl_contains_p)
SP_OP(sp_pl_touches_p)
#undef SP_OP
