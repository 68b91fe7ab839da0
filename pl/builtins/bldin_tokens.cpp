// The text-token built-ins; see bldin_tokens.h.
#include "pl/builtins/bldin_tokens.h"

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/builtins/bldin_util.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/coll_append.h"
#include "pl/values/pls_obj.h"
#include "storage/ftidx/voc.h"
#include "types/zm_var.h"

namespace {

// Splits a text with a named dictionary and appends one record per word to the caller's
// collection. Both entry points run tokens(), which looks at the collection before the name, text
// and dictionary, so a wrong kind of collection raises even when the text is NULL.
constexpr int ERR_NO_COLL = 1258;

void free_words(Word *w) {
  while (w) {
    Word *n = w->next;
    // Only a word marked copied owns its bytes; for the others just the node is freed.
    if (w->copied && w->text) mc_free(mc_owner(w->text), const_cast<uint8_t *>(w->text));
    mc_free(mc_owner(w), w);
    w = n;
  }
}

void tokens(ZMVar *args, bool distinct) {
  ZMVar *cell = bldin_out_target(&args[2]);
  if (!cell) cell = &args[2];
  PlsObj *coll = cell_obj(cell);
  if (!coll) return;
  // Appended as to a nested table: any other kind is refused here, not
  // written as one.
  if (pls_kind(coll) != PLS_TAB) zm_raise(ERROR, ERR_NO_COLL);
  std::string name = bldin_utf8(&args[0]);
  if (name.empty()) return;
  const ZMVar *tv = var_deref(&args[1]);
  if (var_is_null(tv)) return;
  const char *text = (const char *)var_ptr(tv);
  int len = (int)var_len(tv);
  if (!text || len <= 0) return;
  VocableTable *voc = load_vocable_table(name.c_str(), false);
  if (!voc) {
    clear_error();
    return;
  }
  const bool global = (cell->cap & CF_GLOBAL) != 0;
  // Word bytes stored in a global collection must come from global memory too, or they would go
  // before it does.
  MemCtx *mem = global ? proc_gmem() : curr_mem();
  Word *words = split_text_by_voc_tab(text, len, voc, bldin_i4(&args[3], 0), distinct);
  // zm_raise leaves the loop by exception, so a destructor frees the list on that path as well.
  struct Free {
    Word *w;
    ~Free() { free_words(w); }
  } free_all{words};
  for (Word *w = words; w; w = w->next) {
    Record *r = append_set_new_rec(coll, PLS_TAB, 4, global);
    if (!r) zm_raise(ERROR, ERR_NO_COLL);
    mcSetData(mem, &r->vals[0], w->text, w->len);
    // The offset is a pointer difference: in "ab cd" a word starting at the c gives 3.
    int32_t second = distinct ? (int32_t)w->count : (int32_t)(w->text - (const uint8_t *)text);
    var_set_scalar<int32_t>(&r->vals[1], second);
    var_set_scalar<int32_t>(&r->vals[2], (int32_t)w->len);
  }
}

}  // namespace

void ctx_doc_tokens1(ZMVar *args, ZMVar *) { tokens(args, false); }
void ctx_doc_tokens2(ZMVar *args, ZMVar *) { tokens(args, true); }
