// The stream build of a full-text index: the words of the table's rows
// picked where the rows lie (pipe 35, exec/scan/ftidx_pick_rpc.h: one
// pipe per node over the stores whose major copy it holds, sorted there),
// merged here into one stream in build order and written ftlet by ftlet
// through build pipes (28) into fresh ftlet pages, without a split. Each
// merged partition prints "<table>.<index>(part:<p>) merged from <n>
// nodes,build rows: <r>".
//
// Build order (`ft_build_cmp`) over build rows (u16 occurrence count,
// u16 word length, the word, i64 row position): words as unsigned bytes,
// a prefix first, then the row position as a signed number.
//
// Writer (`BldFtCtl`): rows of one word gathered into index rows of up to
// 24 positions (occurrence counts capped at 127), an ftlet closed once
// half a store chunk was sent; the first ftlet is the partition's head and
// starts with the 4-byte row of the empty word, later ones are appended to
// the chain and named in the cached lists as they close. Every ftlet is
// loaded with redo, so a finished build survives a crash.
//
// The road (`build_fullt_index`): the stream build for a table on two or
// more nodes or of at least `ft_build_merge_rows` rows (setting, 1,048,576;
// 0: every table) that is not temporary,
// else row by row through the upkeep. A partitioned index that is not
// local is always built row by row: the build rows do not carry their
// partition, the upkeep computes it. An error of a picking node (its
// death: 1125) fails the build.
#pragma once

#include <cstdint>
#include <vector>

struct Index;
struct Table;

// -1, 0 or 1 over two build rows (their bytes).
int ft_build_cmp(const void *a, int la, const void *b, int lb);

// Where BldFtCtl writes: an ftlet opened (the first one the partition's
// head, a later one after `word`, its first word), its index rows in
// order, then closed. Errors pass to the caller.
class FtBuildSink {
 public:
  virtual ~FtBuildSink() = default;
  virtual void open(bool first, const uint8_t *word, int wlen) = 0;
  virtual void put(const uint8_t *row, int len) = 0;
  virtual void close() = 0;
};

// The index rows of one partition from build rows in build order: a
// word's positions gathered into rows of up to 24 (each count capped at
// 127), the first ftlet starting with the 4-byte row of the empty word,
// an ftlet closed once `ftlet_bytes` were written and the next word met.
// No row, no ftlet: the head keeps what it was made with.
class BldFtCtl {
 public:
  static constexpr int FT_ROW_ITEMS = 24;
  static constexpr uint16_t FT_MAX_CNT = 127;

  BldFtCtl(FtBuildSink *sink, int64_t ftlet_bytes) : sink_(sink), ftlet_bytes_(ftlet_bytes) {}
  BldFtCtl(const BldFtCtl &) = delete;
  BldFtCtl &operator=(const BldFtCtl &) = delete;

  void insert_irow(const uint8_t *word, int wlen, int64_t pos, uint16_t cnt);
  // Closes the current ftlet; a row still held gets one of its own.
  void flush();

 private:
  void open(const uint8_t *word, int wlen);
  void write_held();

  FtBuildSink *sink_;
  int64_t ftlet_bytes_;
  int64_t sent_ = 0;
  bool opened_ = false;
  bool started_ = false;
  std::vector<uint8_t> held_;
  int held_wlen_ = 0;
};

// One stream of build rows in build order: next fills `row` and answers
// true, false at its end.
class FtRowSource {
 public:
  virtual ~FtRowSource() = default;
  virtual bool next(std::vector<uint8_t> &row) = 0;
};
// The sources merged into one stream in build order, fed to `ctl` and
// flushed; the rows fed. A malformed row: 570.
int64_t merge_ft_sources(const std::vector<FtRowSource *> &sources, BldFtCtl &ctl);

void build_fullt_index(Index *idx, Table *tab, int flag, int parallel, int sources);
