// clone_node and its list helpers (copy.h), driven by the field tables of
// node_desc.h. A work stack of (source node, destination slot) pairs stands
// in for recursion, so a chain of thousands of operators cannot overflow
// the thread's stack.
#include "sql/nodes/copy.h"

#include <cstring>
#include <vector>

#include "base/mem_ctx.h"
#include "sql/nodes/node_desc.h"
#include "sql/nodes/query_nodes.h"

namespace {

// The test relies on the Value kinds being numbered in one unbroken run from T_Boolean to
// T_MaxValue.
bool is_value_tag(NodeTag t) { return t >= T_Boolean && t <= T_MaxValue; }

// The kinds whose union holds a string pointer, which value() duplicates instead of copying.
bool value_has_text(NodeTag t) { return t == T_Numeric || t == T_String || t == T_BitString; }

// The ANY field of a TextPattern holds the term's text for '[' and 't'.
bool any_is_text(NodeTag tag, const char *src) {
  return tag == T_TextPattern &&
         (((const TextPattern *)src)->op == '[' || ((const TextPattern *)src)->op == 't');
}

// Works in two phases: the list helpers build cells at once but only queue the nodes in them, and
// run() then fills the queued slots. Until run() returns, those slots read null.
class Copier {
 public:
  // Null is resolved here because the list helpers hand ctx_ to mc_lappend as it is.
  explicit Copier(MemCtx *ctx) : ctx_(ctx ? ctx : g_mem) {}

  // Schedules the copy of `src` into *slot (null stays null).
  void node_into(const void *src, void **slot) {
    *slot = nullptr;
    // The slot address is held until run() writes through it, so it must not move: it lies in a
    // block of the context or in a local of clone_node.
    if (src) jobs_.push_back({src, slot});
  }

  List *nodes(const List *l) {
    List *out = nullptr;
    for (const List *c = l; c; c = c->next) {
      // The cell goes in empty first, because appending makes it the head's tail; out->tail is
      // then the new cell, and its datum is the slot to fill.
      out = mc_lappend(ctx_, out, nullptr);
      node_into(c->data.ptr, &out->tail->data.ptr);
    }
    return out;
  }

  List *texts(const List *l) {
    List *out = nullptr;
    for (const List *c = l; c; c = c->next)
      out = mc_lappend(ctx_, out, mc_strdup(ctx_, (const char *)c->data.ptr));
    return out;
  }

  List *ints(const List *l) {
    List *out = nullptr;
    for (const List *c = l; c; c = c->next) out = mc_lappendi(ctx_, out, c->data.ival);
    return out;
  }

  // Each row becomes a list of its own; a null row stays null, since nodes() of an empty list
  // returns null.
  List *node_lists(const List *l) {
    List *out = nullptr;
    for (const List *c = l; c; c = c->next)
      out = mc_lappend(ctx_, out, nodes((const List *)c->data.ptr));
    return out;
  }

  void run() {
    while (!jobs_.empty()) {
      // Taken by value: copy_one pushes more jobs, and a reference into the vector would dangle
      // when it grows. Popping the newest job first does not disturb list order, which the cells
      // already fix.
      Job j = jobs_.back();
      jobs_.pop_back();
      *j.slot = copy_one(j.src);
    }
  }

 private:
  struct Job {
    const void *src;
    void **slot;
  };

  void value(Value *dst, const Value *src) {
    dst->tag = src->tag;
    // T_Null and T_MaxValue match neither branch; their union keeps the zeros of the freshly
    // allocated block.
    if (value_has_text(src->tag))
      dst->val.str = mc_strdup(ctx_, src->val.str);
    else if (src->tag == T_Boolean || src->tag == T_Integer)
      dst->val.ival = src->val.ival;
  }

  DataFileRec *rec(const DataFileRec *src) {
    if (!src) return nullptr;
    auto *r = (DataFileRec *)mc_alloc0(ctx_, sizeof(DataFileRec));
    r->path = mc_strdup(ctx_, src->path);
    r->max_size = src->max_size;
    r->size = src->size;
    // This next is a number carried over as it stands, not a link to follow.
    r->next = src->next;
    return r;
  }

  List *recs(const List *l) {
    List *out = nullptr;
    for (const List *c = l; c; c = c->next)
      out = mc_lappend(ctx_, out, rec((const DataFileRec *)c->data.ptr));
    return out;
  }

  // The items of CREATE PROFILE carry their kind in the tag word, so they
  // are plain records here, never dispatched by tag.
  List *profile_items(const List *l) {
    List *out = nullptr;
    for (const List *c = l; c; c = c->next) {
      void *item = nullptr;
      if (c->data.ptr) {
        // No zeroing is needed, as the memcpy overwrites the whole block.
        item = mc_alloc(ctx_, sizeof(ProfileItem));
        memcpy(item, c->data.ptr, sizeof(ProfileItem));
      }
      out = mc_lappend(ctx_, out, item);
    }
    return out;
  }

  // Returns the node with its own fields set, while its child nodes may still wait in jobs_.
  Node *copy_one(const void *src_node) {
    NodeTag tag = node_tag(src_node);
    if (is_value_tag(tag)) {
      auto *v = (Value *)mcNewNode(ctx_, sizeof(Value), tag);
      value(v, (const Value *)src_node);
      return (Node *)v;
    }
    // An expression is copied whole by expr_copy, so nothing beneath it enters the work stack.
    if (is_expr_tag(tag)) return (Node *)expr_copy(ctx_, (const Expr *)src_node);
    const NodeDesc *d = node_desc(tag);
    // The null lands in the parent's slot. In a list the cell remains, so the copy has as many
    // elements as the source.
    if (!d || (d->flags & NODE_NOCOPY)) return nullptr;
    // The block comes zeroed, which is what leaves the fields skipped below null or 0.
    Node *dst_node = mcNewNode(ctx_, d->size, tag);
    if (d->has_header) {
      // Positions are left zero: they point into the source's text.
      ((ParseNode *)dst_node)->parallel = ((const ParseNode *)src_node)->parallel;
      ((ParseNode *)dst_node)->dml_flags = ((const ParseNode *)src_node)->dml_flags;
    }
    const char *src = (const char *)src_node;
    char *dst = (char *)dst_node;
    for (int i = 0; i < d->nfields; ++i) {
      const FieldDesc &f = d->fields[i];
      if (f.flags & FIELD_NOCOPY) continue;
      const char *s = src + f.offset;
      char *t = dst + f.offset;
      switch (f.kind) {
        case FK_TEXT: *(char **)t = mc_strdup(ctx_, *(const char *const *)s); break;
        case FK_NODE: node_into(*(void *const *)s, (void **)t); break;
        case FK_ANY:
          // The op is read from the source, so the choice does not depend on whether the copy's op
          // has been set yet.
          if (any_is_text(tag, src))
            *(char **)t = mc_strdup(ctx_, *(const char *const *)s);
          else
            node_into(*(void *const *)s, (void **)t);
          break;
        case FK_LIST:
          *(List **)t = tag == T_CreateProfileStmt ? profile_items(field_list(s)) : nodes(field_list(s));
          break;
        case FK_LLIST: *(List **)t = node_lists(field_list(s)); break;
        case FK_TLIST: *(List **)t = texts(field_list(s)); break;
        case FK_ILIST: *(List **)t = ints(field_list(s)); break;
        case FK_VALUE: value((Value *)t, (const Value *)s); break;
        case FK_RECS: *(List **)t = recs(field_list(s)); break;
        case FK_REC: *(DataFileRec **)t = rec(*(const DataFileRec *const *)s); break;
        // For FK_SHARED the eight bytes are the pointer itself, so copy and source refer to the
        // same object.
        default: memcpy(t, s, field_scalar_size(f.kind)); break;
      }
    }
    return dst_node;
  }

  MemCtx *ctx_;
  std::vector<Job> jobs_;
};

}  // namespace

Node *clone_node(MemCtx *ctx, const void *node) {
  if (!node) return nullptr;
  Copier c(ctx);
  void *out = nullptr;
  // The root is treated like a child, with the local `out` as its slot.
  c.node_into(node, &out);
  c.run();
  return (Node *)out;
}

List *clone_list(MemCtx *ctx, const List *list) {
  Copier c(ctx);
  List *out = c.nodes(list);
  // Must come before the return: until then the cells of the list hold null.
  c.run();
  return out;
}

// Needs no run(), because texts() duplicates each string at once and queues nothing.
List *clone_slist(MemCtx *ctx, const List *list) { return Copier(ctx).texts(list); }
