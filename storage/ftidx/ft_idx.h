// The upkeep of full-text indexes on table rows: every inserted, updated,
// deleted or imported row adds or removes the row's position under each
// distinct word of its text, in the ftlet its slot's list chooses
// (ft_list.h).
//
// `FtIdx` is what this layer reads of an index; the catalog fills one per
// full-text index it opens (catalog/table/tab_row_ops.cpp make_bt_idx), its
// first member the table layer's B-tree view (bt_idx.h) with `ops` set to
// ft_idx_ops, so the heap table operations reach this upkeep through the
// B-tree entry points. The view's first key column is the text column; its
// lists, routing (1142 / 1143), ids and temporary flag are read as a B-tree
// index's are.
//
// The text of a row: the text column's bytes as stored (a large-object
// value loaded whole), in the database character set, split by the index's
// dictionary (mode 4) or else into words of `word_len` bytes; NULL or a
// text without words changes nothing. Each distinct word once per row,
// with its number of occurrences.
//
// Insert: each word into the ftlet that takes it; a full ftlet (47) is
// split through the door's `split` and the ftlet chosen again, at most 100
// splits per row (then 47); a store no longer the major copy (1132) is
// chosen again with its entry re-read; any other answer prints
// "ERR_NO=%d\r\n" and is raised. Delete: the words are kept until the
// statement ends and the transaction commits (on_cmd_idx_delay), in the
// order the splitter gave them; then each is removed from the first
// candidate ftlet that holds the position. A word the row's current text
// carries again at commit (an UPDATE keeping it) keeps its position. An
// index of a temporary table, or a change outside a transaction, deletes
// at once. A delete that finds no position is traced ("FTIDX").
//
// Ftlets whose major copy is on another node are reached through the
// remote door (`set_ft_remote_if`); until it is set they raise 245. A
// candidate of a delete whose node is not up fails the delete with 1125.
//
// Errors: 47, 245, 847 (level 7: no local store; level 3: no live major
// copy), 1125, 1132 (the major copy kept moving), 1142, 1143, other ftlet
// answers at level 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/btree/bt_idx.h"

struct MemCtx;
struct Record;
struct Row;
struct VocableTable;
struct Word;

struct FtIdx {
  BtIdx base;  // first: the table layer hands &base to ft_idx_ops
  const VocableTable *voc;  // null: words of word_len bytes
  int32_t word_len;
  bool text_lob;            // the text column holds large objects
};
static_assert(offsetof(FtIdx, base) == 0);
inline FtIdx *ft_idx_of(BtIdx *b) { return reinterpret_cast<FtIdx *>(b); }

extern const BtIdxOps ft_idx_ops;

// A temporary table's row positions are negative (its global stores are
// numbered from 0xC0000000), which an ftlet item cannot carry: a negative
// item is a deleted one. Such an index keeps them with bit 63 cleared.
inline int64_t ft_item_of(const FtIdx *f, int64_t pos) { return f->base.temp ? pos & INT64_MAX : pos; }
inline int64_t ft_pos_of(const FtIdx *f, int64_t item) { return f->base.temp ? item | INT64_MIN : item; }

// The split of a full ftlet: ftlet `gsto` of list `slot`, seen at version
// `version`; the new ftlet is in the index's list when it returns, and
// nothing is done when another split came first.
// Filled by: catalog/table/tab_row_ops.cpp `install_tab_row_ops`.
struct FtPieceIf {
  void (*split)(FtIdx *idx, int slot, uint32_t gsto, uint32_t version);
};
void set_ft_piece_if(const FtPieceIf &pif);

// Ftlets whose major copy is on another node: is the node up, and the page
// operations there (the results of ftlet_insert_item / ftlet_delete).
// Not filled yet (the cluster's remote calls): such an ftlet raises 245.
struct FtRemoteIf {
  bool (*node_up)(uint16_t node);
  int (*insert)(uint16_t node, uint32_t store_no, const Word *w, int64_t pos);
  int (*del)(uint16_t node, uint32_t store_no, const uint8_t *row);
};
void set_ft_remote_if(const FtRemoteIf &rif);

// The words of a text as the upkeep splits it (current memory context);
// free them with free_ft_words.
Word *split_ft_text(const FtIdx *idx, const char *text, int len);
void free_ft_words(Word *w);

// The distinct words of a stored row's text (none for NULL).
std::vector<std::string> ft_row_words(const FtIdx *idx, Row *row);
// test's answer over the same words as one list (null for none), which
// lives until test returns: no copy of each word.
bool ft_test_row_words(const FtIdx *idx, Row *row, bool (*test)(void *arg, const Word *words), void *arg);

// Each distinct word of a record's text, with its count (none for NULL).
void ft_each_word(const FtIdx *idx, Record *rec, void (*fn)(void *arg, const Word *w), void *arg);

void insert_ftidx(FtIdx *idx, Record *rec, int64_t row_pos);
void insert_ftidx(FtIdx *idx, Row *row, int64_t row_pos);
void delete_ftidx(FtIdx *idx, Record *rec, int64_t row_pos);
void delete_ftidx(FtIdx *idx, Row *row, int64_t row_pos);

// The ftlets of list `slot` by their major copies (node, local store),
// chosen under the list's shared lock: the ftlet a word goes into (its
// global store and version too), the candidates of an index row's delete
// (`refresh` re-reading each entry first), and those a search term may
// find words in (the word and every word it begins), in list order.
struct FtTablet {
  uint16_t node;
  uint32_t store_no;
};
FtTablet get_ftlet(FtIdx *idx, int slot, const Word *w, uint32_t *gsto, uint32_t *version);
std::vector<FtTablet> get_del_ftlets(FtIdx *idx, int slot, const uint8_t *lrow, bool refresh);
std::vector<FtTablet> pick_ftlets(FtIdx *idx, int slot, const uint8_t *word, int len);

// Removes one index row's position (its first item) from the first
// candidate ftlet of list `slot` that holds it: 0, else 802 (traced).
int ftidx_del_irow(FtIdx *idx, int slot, const uint8_t *lrow);
// The commit callback of a deferred delete; the flag has no effect.
void delay_del_ftidx(void *rec, bool ok);

// Text filters: none is defined for any name.
struct Filter;
Filter *load_filter(const char *text);
void free_filter(Filter *f);
