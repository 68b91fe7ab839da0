// The debug dump of node_dump.h, driven by the field tables.
#include "sql/nodes/node_dump.h"

#include <cstdio>
#include <cstring>

#include "sql/nodes/node_desc.h"
#include "sql/nodes/query_nodes.h"

namespace {

// Deeper trees (a chain of thousands of "+") are cut off, not recursed.
constexpr int kMaxDepth = 500;

// Null is written without quotes, so it cannot be confused with the text "null".
void put_text(std::string &out, const char *s) {
  if (!s) {
    out += "null";
    return;
  }
  out += '"';
  // Read as unsigned, so bytes from 0x80 up are not taken for control characters and pass through
  // unchanged.
  for (const unsigned char *p = (const unsigned char *)s; *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += (char)*p;
    } else if (*p < 0x20 || *p == 0x7f) {
      // A newline, for example, becomes the four characters \x0a, which fit the buffer with their
      // terminator.
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", *p);
      out += buf;
    } else {
      out += (char)*p;
    }
  }
  out += '"';
}

void put_int(std::string &out, long long v) {
  // Ample for a 64-bit number, which takes at most 20 characters with its sign.
  char buf[32];
  snprintf(buf, sizeof buf, "%lld", v);
  out += buf;
}

void put_value(std::string &out, const Value *v) {
  const char *name = node_tag_name(v->tag);
  out += name ? name : "?";
  switch (v->tag) {
    case T_Boolean:
    case T_Integer:
      out += '(';
      put_int(out, v->val.ival);
      out += ')';
      break;
    case T_Numeric:
    case T_String:
    case T_BitString:
      out += '(';
      put_text(out, v->val.str);
      out += ')';
      break;
    // Null and MaxValue carry no content, so the name stands alone.
    default:
      break;
  }
}

bool is_value_tag(NodeTag t) { return t >= T_Boolean && t <= T_MaxValue; }

// Writes each node in two parts: its name and simple fields on one line, then its child nodes
// below, one level deeper. node() and children() call each other, and the depth passed along
// bounds that recursion.
class Dumper {
 public:
  explicit Dumper(std::string &out) : out_(out) {}

  void node(const void *n, int depth, const std::string &label) {
    indent(depth);
    out_ += label;
    if (!n) {
      out_ += "null\n";
      return;
    }
    // A node at depth 500 is still printed; its children, at 501, appear as "...".
    if (depth > kMaxDepth) {
      out_ += "...\n";
      return;
    }
    NodeTag tag = node_tag(n);
    if (is_value_tag(tag)) {
      put_value(out_, (const Value *)n);
      out_ += '\n';
      return;
    }
    // These kinds have their own dump. The depth is not passed on, so only the label before it is
    // indented to this level.
    if (tag == T_Query || is_relation_tag(tag) || is_expr_tag(tag)) {
      out_ += query_dump(n);
      return;
    }
    const NodeDesc *d = node_desc(tag);
    if (!d) {
      out_ += "<tag ";
      put_int(out_, tag);
      out_ += ">\n";
      return;
    }
    out_ += d->name;
    const char *base = (const char *)n;
    if (d->has_header) header((const ParseNode *)n);
    // Two separate loops, because all simple fields must be on the node's line before the first
    // child starts a new one.
    for (int i = 0; i < d->nfields; ++i) scalar(base, n, d->fields[i]);
    out_ += '\n';
    for (int i = 0; i < d->nfields; ++i) children(base, n, d->fields[i], depth + 1);
  }

 private:
  void indent(int depth) { out_.append((size_t)depth * 2, ' '); }

  void header(const ParseNode *h) {
    // Testing both ends keeps a node that starts at 0: positions 0 and 5 print as @0..5.
    if (h->start_pos || h->end_pos) {
      out_ += " @";
      put_int(out_, h->start_pos);
      out_ += "..";
      put_int(out_, h->end_pos);
    }
    if (h->parallel) {
      out_ += " parallel=";
      put_int(out_, h->parallel);
    }
    if (h->dml_flags) {
      out_ += " dml_flags=";
      put_int(out_, h->dml_flags);
    }
  }

  // scalar() and children() both ask this, so an ANY field is printed by exactly one of them, and
  // a pointer to text is never followed as a node.
  static bool any_is_text(const void *n) {
    if (node_tag(n) != T_TextPattern) return false;
    char op = ((const TextPattern *)n)->op;
    return op == '[' || op == 't';
  }

  void key(const FieldDesc &f) {
    out_ += ' ';
    out_ += f.name;
    out_ += '=';
  }

  // Apart from embedded Values, fields that are null, zero or empty are left out, so a name
  // missing from the line means just that.
  void scalar(const char *base, const void *n, const FieldDesc &f) {
    const char *p = base + f.offset;
    switch (f.kind) {
      case FK_TEXT: {
        const char *s = *(char *const *)p;
        if (s) {
          key(f);
          put_text(out_, s);
        }
        break;
      }
      case FK_ANY:
        if (any_is_text(n) && *(char *const *)p) {
          key(f);
          put_text(out_, *(char *const *)p);
        }
        break;
      case FK_I16:
        if (*(const int16_t *)p) {
          key(f);
          put_int(out_, *(const int16_t *)p);
        }
        break;
      case FK_I32:
        if (*(const int32_t *)p) {
          key(f);
          put_int(out_, *(const int32_t *)p);
        }
        break;
      case FK_I64:
      case FK_WORD:
        if (*(const int64_t *)p) {
          key(f);
          put_int(out_, *(const int64_t *)p);
        }
        break;
      case FK_BOOL:
      case FK_BYTE:
      case FK_CHAR: {
        unsigned char c = *(const unsigned char *)p;
        if (!c) break;
        key(f);
        // A printable code is shown as a character, others as a number: 0x41 gives 'A' and 7 gives
        // 7. A true boolean is always a number.
        if (f.kind != FK_BOOL && c >= 0x20 && c < 0x7f) {
          out_ += '\'';
          out_ += (char)c;
          out_ += '\'';
        } else {
          put_int(out_, c);
        }
        break;
      }
      case FK_SHARED:
        // Only the presence is shown; an address would change the dump from run to run.
        if (*(void *const *)p) out_ += std::string(" ") + f.name + "=<shared>";
        break;
      case FK_VALUE:
        // Printed even when nothing was set; a tag without a name shows as "?".
        key(f);
        put_value(out_, (const Value *)p);
        break;
      case FK_TLIST:
      case FK_ILIST: {
        const List *l = *(List *const *)p;
        if (!l) break;
        key(f);
        out_ += '[';
        for (const List *c = l; c; c = c->next) {
          // The first cell is the handle itself, so this puts a comma before every element but the
          // first.
          if (c != l) out_ += ',';
          if (f.kind == FK_TLIST)
            put_text(out_, (const char *)c->data.ptr);
          else
            put_int(out_, c->data.ival);
        }
        out_ += ']';
        break;
      }
      case FK_REC: {
        const DataFileRec *r = *(DataFileRec *const *)p;
        if (r) {
          key(f);
          rec(r);
        }
        break;
      }
      case FK_RECS: {
        const List *l = *(List *const *)p;
        if (!l) break;
        key(f);
        out_ += '[';
        for (const List *c = l; c; c = c->next) {
          if (c != l) out_ += ',';
          rec((const DataFileRec *)c->data.ptr);
        }
        out_ += ']';
        break;
      }
      // Node kinds and lists of nodes are left to children().
      default:
        break;
    }
  }

  void rec(const DataFileRec *r) {
    // Reached for a null element of an FK_RECS list; the FK_REC case tests for null beforehand.
    if (!r) {
      out_ += "null";
      return;
    }
    // The order is path, max_size, size, next, without names.
    out_ += '{';
    put_text(out_, r->path);
    out_ += ',';
    put_int(out_, r->max_size);
    out_ += ',';
    put_int(out_, r->size);
    out_ += ',';
    put_int(out_, r->next);
    out_ += '}';
  }

  void children(const char *base, const void *n, const FieldDesc &f, int depth) {
    const char *p = base + f.offset;
    switch (f.kind) {
      case FK_NODE:
        // A null child gets no line, whereas a null list element is printed as "null" so that the
        // indexes stay complete.
        if (*(void *const *)p) node(*(void *const *)p, depth, std::string(f.name) + ": ");
        break;
      case FK_ANY:
        if (!any_is_text(n) && *(void *const *)p)
          node(*(void *const *)p, depth, std::string(f.name) + ": ");
        break;
      case FK_LIST:
      case FK_LLIST: {
        int i = 0;
        for (const List *c = *(List *const *)p; c; c = c->next, ++i) {
          // The label carries the position: the first element of a list field named cols is
          // cols[0], and in a list of lists the third node of the second row is cols[1][2].
          std::string label = std::string(f.name) + "[" + std::to_string(i) + "]";
          if (f.kind == FK_LIST) {
            node(c->data.ptr, depth, label + ": ");
            continue;
          }
          int j = 0;
          const List *row = (const List *)c->data.ptr;
          // An empty row has no node to print, so it gets a line of its own; otherwise its index
          // would seem to be missing.
          if (!row) {
            indent(depth);
            out_ += label + ": []\n";
          }
          for (const List *e = row; e; e = e->next, ++j)
            node(e->data.ptr, depth, label + "[" + std::to_string(j) + "]: ");
        }
        break;
      }
      default:
        break;
    }
  }

  // Text is only ever appended here, and the string must outlive the Dumper.
  std::string &out_;
};

}  // namespace

std::string node_dump(const void *node) {
  std::string out;
  Dumper(out).node(node, 0, "");
  return out;
}

std::string stmt_list_dump(const List *stmts) {
  std::string out;
  int i = 0;
  for (const List *c = stmts; c; c = c->next, ++i) {
    out += "-- [" + std::to_string(i) + "]\n";
    // Each statement starts again at depth 0 and adds to the same string; a null statement prints
    // as "null".
    Dumper(out).node(c->data.ptr, 0, "");
  }
  return out;
}
