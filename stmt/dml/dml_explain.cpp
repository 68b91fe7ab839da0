// EXPLAIN texts: the line heads, the operator texts by kind tag and the
// walk over a plan's operators (plain and verbose).
#include "stmt/dml/dml_explain.h"

#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/xvector.h"
#include "catalog/table/table.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_node.h"
#include "exec/exec_doors.h"
#include "exec/ops/with_qry.h"
#include "exec/scan.h"

namespace {

constexpr int kLineBytes = 1024;
constexpr int32_t kFirstTag = T_HashScan;
constexpr int32_t kLastTag = T_EjCollector;

// One slot per operator tag, indexed by the tag minus kFirstTag. A null slot means the kind has no
// reader, and explain_parts_of then returns the default parts.
ExplainPartsFn g_parts[kLastTag - kFirstTag + 1];
ExplainFilterText g_filter_text = plan_explain_filter;

// Whether the verbose form lists the operator's filters as tips.
bool has_tips(int32_t tag) {
  switch (tag) {
    case T_HashScan: case T_SeqScan: case T_BtIdxScan: case T_BtUniScan: case T_RtIdxScan:
    case T_FtIdxScan: case T_BmpIdxScan: case T_NestJoin: case T_HashJoin: case T_IndexJoin:
    case T_SubQry: case T_HashLink: case T_IndexLink:
      return true;
    default:
      return false;
  }
}

// The operator's own line text into buf; false for a kind with none.
// Table scans use the name form when the descriptors are present, else
// the id form (some with their historical spellings).
bool op_text(const Scan *op, const ExplainParts &p, char *buf) {
  char nums[160];
  // The bracket opened here stays open: each format that uses nums closes it with "]", which lets
  // the link kinds add ",dir=" inside it. Step 3, input side 1, cost 12 and 40 rows give "[(3 1)
  // cost=12,result_num=40".
  snprintf(nums, sizeof nums, "[(%d %d) cost=%.0f,result_num=%.0f", (int)op->step_no, (int)op->input_side,
           op->est_cost, op->est_rows);
  const char *tab = p.table ? p.table : "";
  const char *idx = p.index ? p.index : "";
  const char *name = p.name ? p.name : "";
  // nums is passed ahead of the caller's arguments, so the first conversion in every format given
  // to put must be the %s that takes it. Texts without the numbers call snprintf directly. Longer
  // names are cut at kLineBytes.
  auto put = [&](const char *fmt, auto... a) { snprintf(buf, kLineBytes, fmt, nums, a...); };
  auto join = [&](const char *base) {
    static const char *const kinds[] = {"", " Left Outer", " Full Outer", " Right Outer"};
    // Values outside 1 to 3 fall back to 0, which adds no suffix and keeps the index inside kinds.
    // For example, a HashJoin with jtype 1 prints "HashJoin Left Outer" before the bracket.
    int j = p.jtype >= 1 && p.jtype <= 3 ? p.jtype : 0;
    // NestJoin has no right outer form, IndexJoin no full outer one.
    if ((op->tag == T_NestJoin && j == 3) || (op->tag == T_IndexJoin && j == 2)) j = 0;
    snprintf(buf, kLineBytes, "%s%s%s]", base, kinds[j], nums);
  };
  switch (op->tag) {
    case T_HashScan: put("HashScan%s]"); return true;
    case T_SeqScan:
      if (p.has_table) put("SeqScan%s](table=%s)", tab);
      else put("SeqScan%s](table_id=%d)", p.tab_id);
      return true;
    case T_BtIdxScan:
      if (p.has_table && p.has_index) put("BtIdxScan%s](table=%s)(index=%s)", tab, idx);
      else put("BtIdexScan%s](tab_id=%d)(idx_id=%d)", p.tab_id, p.idx_id);
      return true;
    case T_BtUniScan:
      if (p.has_table) put("BtUniScan%s](table=%s)", tab);
      else put("BtUniScan%s](tab_id=%d)", p.tab_id);
      return true;
    case T_RtIdxScan:
      if (p.has_table && p.has_index) put("RtdxScan%s](table=%s,index=%s)", tab, idx);
      else put("RtIdxScan%s](tab_id=%d,idx_id=%d)", p.tab_id, p.idx_id);
      return true;
    case T_TidScan:
      if (p.has_table) put("TidScan%s](table=%s)", tab);
      else put("TidScan%s](tab_id=%d)", p.tab_id);
      return true;
    case T_FtIdxScan:
      if (p.has_table && p.has_index) put("FTIdxScan%s](table=%s,index=%s)", tab, idx);
      else put("FTIdxScan%s](tab_id=%d,idx_id=%d)", p.tab_id, p.idx_id);
      return true;
    case T_IotSeqScan:
      if (p.has_table) put("IotSeqScan%s](table=%s)", tab);
      else put("IotSeqScan%s](tab_id=%d)", p.tab_id);
      return true;
    case T_IotIdxScan:
      if (p.has_table) put("IotIdxScan%s](table=%s)", tab);
      else put("IotIdxScan%s](tab_id=%d)", p.tab_id);
      return true;
    case T_BmpIdxScan:
      if (p.has_table && p.has_index) put("BitmapScan%s](table=%s)", tab);
      else put("BitmapScan%s](tab_id=%d)", p.tab_id);
      return true;
    case T_WithRef: put("WithRef%s](WithQry=%s)", name); return true;
    case T_NestJoin: join("NestJoin"); return true;
    case T_HashJoin: join("HashJoin"); return true;
    case T_IndexJoin: join("IndexJoin"); return true;
    case T_MergeJoin: put("MergeJoin%s]"); return true;
    case T_SetOper:
      // The default set_kind of 0, as left when no reader filled the parts, matches no case, so
      // the operator adds no text.
      switch (p.set_kind) {
        case 2: put("Intersect%s]"); return true;
        case 3: put("Except%s]"); return true;
        case 1: put(p.all ? "Union All%s]" : "Union%s]"); return true;
        default: return false;
      }
    case T_SubQry: put("SubQuery%s]"); return true;
    case T_HashLink: put("HashLink%s,dir=%d]", p.dir); return true;
    case T_IndexLink: put("IndexLink%s,dir=%d]", p.dir); return true;
    case T_SortGroup: put("SortGroup%s]"); return true;
    case T_HashGroup: put("HashGroup%s]"); return true;
    case T_Aggr: put("Aggr%s]"); return true;
    case T_OrderBy: put("Sort%s]"); return true;
    case T_Distinct: put("Distinct%s]"); return true;
    case T_RemoteScan: put("RemoteScan%s](table=%s)", name); return true;
    case T_TextScan: put("TextScan%s](table=%s)", name); return true;
    case T_VTScan: snprintf(buf, kLineBytes, "VTScan"); return true;
    case T_Window: snprintf(buf, kLineBytes, "Window  "); return true;
    case T_LevelTree: snprintf(buf, kLineBytes, "ConnectBy  "); return true;
    case T_EjCollector: snprintf(buf, kLineBytes, "EjCollector "); return true;
    default: return false;
  }
}

// The operator's line text appended to text.
void put_op_text(const Scan *op, const ExplainParts &p, XString &text) {
  auto *line = (char *)mc_alloc(curr_mem(), kLineBytes);
  // The buffer is freed on every exit, also when appending raises.
  struct Free {
    char *b;
    ~Free() { mc_free(mc_owner(b), b); }
  } guard{line};
  // The buffer has no defined content until op_text writes it, so it may be appended only when
  // that returns true. It is released before the callers descend to the inputs, so a deep tree
  // holds one such buffer at a time.
  if (op_text(op, p, line)) text += line;
}

// The name of a multi-table INSERT's target table ("" for one known only
// by its ids).
const char *explain_target_name(const InsertNode *ins) {
  return ins->table && ins->table->name ? ins->table->name : "";
}

int capped(int level) { return level < EXPLAIN_MAX_LEVEL ? level : EXPLAIN_MAX_LEVEL; }

// The whole text copied out, or "" (with its two zero bytes) when empty.
char *finish(const XString &text) { return text.copy_out(); }

// A header of n bytes: the number, left-aligned, padded with blanks.
void put_number(char *buf, int width, uint32_t number) {
  snprintf(buf, EXPLAIN_HEAD_BYTES, "%-*u", width, number);
}

void put_tip(XString &tips, uint32_t no, const char *kind, const Eval *filter, VerbSubs *subs,
             uint32_t &counter) {
  if (!filter) return;
  char head[8];
  head_tips(head, no);
  tips += head;
  tips += kind;
  g_filter_text(filter, tips, subs, counter);
  tips += "\r\n";
}

void verbose_walk(const Scan *op, int level, uint32_t &line, XString &text, XString &tips, VerbSubs *subs,
                  uint32_t &counter) {
  if (!op) return;
  ExplainParts p = explain_parts_of(op);
  put_op_text(op, p, text);
  // The walk below advances line for each input, so this operator's number has to be taken before
  // descending. Its tips carry the same number, which is how a reader matches a filter to its
  // operator.
  uint32_t mine = line;
  if (has_tips(op->tag)) {
    // Printing a filter can advance counter and add to subs, so the order of these two calls
    // decides the sub-query labels. Both come before the inputs, which keeps the tips in line
    // order.
    put_tip(tips, mine, "scan_filter: ", p.scan_filter, subs, counter);
    put_tip(tips, mine, "join_filter: ", p.join_filter, subs, counter);
  }
  int below = capped(level);
  char head[EXPLAIN_HEAD_BYTES];
  for (const Scan *in : p.inputs) {
    if (!in) continue;
    head_str(head, below, ++line);
    text += head;
    verbose_walk(in, below + 1, line, text, tips, subs, counter);
  }
}

void head_first(XString &text) {
  char head[EXPLAIN_HEAD_BYTES];
  head_str(head, 1);
  text += head;
}

}  // namespace

void explain_reg_builtin_parts();

// The readers of the built-in operator classes, registered once before
// any other reader is set or read.
static void ensure_builtin_parts() {
  // A function-local static is initialised exactly once, even when several threads arrive
  // together, and the others wait until the registration has finished. The comma expression exists
  // only to run the call and yield a value.
  static const bool done = (explain_reg_builtin_parts(), true);
  (void)done;
}

static void put_parts(int32_t tag, ExplainPartsFn fn) {
  if (tag >= kFirstTag && tag <= kLastTag) g_parts[tag - kFirstTag] = fn;
}

// The built-in readers go in first, so a later first use of the table cannot overwrite the reader
// set here. Tags outside the table are ignored.
void set_explain_parts(int32_t tag, ExplainPartsFn fn) {
  ensure_builtin_parts();
  put_parts(tag, fn);
}

// Writes the slot without ensure_builtin_parts. A registration running inside that function has to
// come this way, because going through set_explain_parts would re-enter the static's
// initialisation while it is still in progress.
void explain_set_builtin_parts(int32_t tag, ExplainPartsFn fn) { put_parts(tag, fn); }

// Without a reader the result keeps its defaults, and its null inputs make both tree walks stop at
// this operator.
ExplainParts explain_parts_of(const Scan *op) {
  ensure_builtin_parts();
  ExplainParts p;
  if (op->tag >= kFirstTag && op->tag <= kLastTag && g_parts[op->tag - kFirstTag]) g_parts[op->tag - kFirstTag](op, &p);
  return p;
}

void head_str(char *buf, int level) {
  if (level <= 1) {
    // Five bytes are the digit, three blanks and the terminating zero.
    memcpy(buf, "1   ", 5);
    return;
  }
  level = capped(level);
  // Level 3 gives CR LF and "3" padded to 8 characters. At level 200 the field is 402 wide, and
  // with CR LF and the terminating zero it fills the 405 bytes of EXPLAIN_HEAD_BYTES exactly, so
  // wider padding needs a larger constant.
  int n = snprintf(buf, EXPLAIN_HEAD_BYTES, "\r\n%-*d", 2 * level + 2, level);
  (void)n;
}

// Writes no head for op itself: the caller must have appended it, and level is the level shown for
// the inputs. That is why explain_text writes the level 1 head and then passes 2.
void form_explain_str(const Scan *op, int level, XString &text) {
  if (!op) return;
  ExplainParts p = explain_parts_of(op);
  put_op_text(op, p, text);
  // Capping before the recursion adds 1 means the level passed down never exceeds 201, however
  // deep the tree is.
  int below = capped(level);
  char head[EXPLAIN_HEAD_BYTES];
  for (const Scan *in : p.inputs) {
    if (!in) continue;
    head_str(head, below);
    text += head;
    form_explain_str(in, below + 1, text);
  }
}

// The INTO lines of a multi-table INSERT, WHEN groups then ELSE.
static void put_into_lines(const InsertMultiTabNode *m, XString &text) {
  char head[EXPLAIN_HEAD_BYTES];
  auto into = [&](List *l) {
    for (PlanCell *c = plan_cells(l); c; c = c->next) {
      head_str(head, 2);
      text += head;
      text += "INTO ";
      text += explain_target_name((const InsertNode *)c->ptr);
    }
  };
  for (int32_t i = 0; i < m->when_num; ++i) into(m->when_inserts[i]);
  into(m->else_inserts);
}

char *explain_text(const DMLNode *plan) {
  XString text;
  if (!plan) return finish(text);
  switch (plan->tag) {
    case PLAN_SELECT: {
      // Without an operator tree the WITH queries are skipped too, and the result is the empty
      // text.
      if (!plan->root) break;
      bool withs = false;
      for (PlanCell *c = plan_cells(plan->withs); c; c = c->next) {
        auto *w = (const WithQry *)c->ptr;
        text += "With Query(";
        text += w->name;
        text += ")\r\n";
        head_first(text);
        form_explain_str(w->plan, 2, text);
        text += "\r\n";
        withs = true;
      }
      if (withs) text += "Main Query\r\n";
      head_first(text);
      form_explain_str(plan->root, 2, text);
      break;
    }
    case PLAN_INSERT_MULTI: {
      auto *m = (const InsertMultiTabNode *)plan;
      char head[EXPLAIN_HEAD_BYTES];
      head_first(text);
      text += "Insert Multi-Table";
      put_into_lines(m, text);
      head_str(head, 3);
      text += head;
      // For a multi-table INSERT, root holds the plan of the source query rather than an operator,
      // so the operator tree is one step further, at that plan's own root.
      auto *src = (const DMLNode *)m->root;
      if (src) form_explain_str(src->root, 3, text);
      break;
    }
    case PLAN_INSERT: case PLAN_UPDATE: case PLAN_DELETE: case PLAN_MERGE:
      if (!plan->root) break;
      head_first(text);
      form_explain_str(plan->root, 2, text);
      break;
    default: break;
  }
  return finish(text);
}

// Null selects the default printer, so g_filter_text is never null and put_tip calls it without a
// test.
void set_explain_filter_text(ExplainFilterText fn) { g_filter_text = fn ? fn : plan_explain_filter; }

void head_str(char *buf, int level, uint32_t number) {
  buf[0] = '\r';
  buf[1] = '\n';
  put_number(buf + 2, 2 * capped(level) + 2, number);
}

void head_tips(char *buf, uint32_t number) {
  char digits[16];
  snprintf(digits, sizeof digits, "%u", number);
  // Pads and cuts in one format: 7 becomes "7" and three blanks, 12345 becomes "1234". The result
  // is always four characters and a zero, within the 8 bytes that put_tip provides.
  snprintf(buf, 8, "%-4.4s", digits);
}

void scan_verbose(const char *title, const Scan *tree, int level, uint32_t first, XString &text,
                  uint32_t &counter) {
  if (title) {
    text += title;
    text += ":\r\n";
  }
  char head[EXPLAIN_HEAD_BYTES];
  // The first head has no CR LF because the plan starts on a fresh line. Level 2 pads to 4
  // characters, so first = 1 gives the same head as level 1 of the plain form.
  put_number(head, 2 * capped(level), first);
  text += head;
  // The line count is local and restarts with each section, while counter comes from the caller,
  // so sub-query labels keep counting up across the sections.
  uint32_t line = first;
  XString tips;
  VerbSubs subs;
  verbose_walk(tree, level, line, text, tips, &subs, counter);
  text += "\r\n-----------------------Tips--------------------------\r\n";
  // copy_out returns a separate allocation that belongs to this function, so it is freed once its
  // text has been appended.
  char *t = tips.copy_out();
  text += t;
  mc_free(mc_owner(t), t);
  text += "\r\n";
  // Sub-queries met inside a sub-query's plan are listed in its own
  // section, after its Tips.
  for (uint32_t i = 0; i < subs.list.count(); ++i) {
    VerbSub v = subs.list[i];
    scan_verbose(v.label, v.tree, 2, 1, text, counter);
  }
}

char *explain_verbose_text(const DMLNode *plan) {
  XString text;
  // One counter serves the whole statement: if the WITH queries use SublkExpr_1 and SublkExpr_2,
  // the main query's first sub-query is SublkExpr_3.
  uint32_t counter = 1;
  if (!plan) return finish(text);
  switch (plan->tag) {
    case PLAN_INSERT_MULTI: {
      auto *m = (const InsertMultiTabNode *)plan;
      head_first(text);
      text += "Insert Multi-Table";
      put_into_lines(m, text);
      text += "\r\n";
      auto *src = (const DMLNode *)m->root;
      // The INTO lines all show 2, so the source's numbering begins at 3 however many targets
      // there are. A missing source still gets its head and an empty Tips section, because
      // verbose_walk returns at once on a null operator.
      scan_verbose(nullptr, src ? src->root : nullptr, 4, 3, text, counter);
      break;
    }
    case PLAN_SELECT: {
      if (!plan->root) break;
      bool withs = false;
      for (PlanCell *c = plan_cells(plan->withs); c; c = c->next) {
        auto *w = (const WithQry *)c->ptr;
        text += "With Query(";
        text += w->name;
        text += ")\r\n";
        scan_verbose(nullptr, w->plan, 2, 1, text, counter);
        text += "\r\n";
        withs = true;
      }
      if (withs) text += "Main Query\r\n";
      scan_verbose(nullptr, plan->root, 2, 1, text, counter);
      break;
    }
    case PLAN_INSERT: case PLAN_UPDATE: case PLAN_DELETE: case PLAN_MERGE:
      if (plan->root) scan_verbose(nullptr, plan->root, 2, 1, text, counter);
      break;
    default: break;
  }
  return finish(text);
}
