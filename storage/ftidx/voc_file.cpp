// Compiling, loading and unloading vocable dictionaries (voc.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/file/file_io.h"
#include "storage/ftidx/voc.h"
#include "storage/svc_if.h"
#include "storage/txn/lock.h"

namespace {

// compile_vocable_table writes this string first and parse_voc compares it exactly, so changing it
// makes the existing .VOC files fail with 1065 until they are compiled again.
constexpr const char *VOC_HEADER = "ZamoDBMS Vocable File 1.0";

// Joins without checking, so the name must have passed voc_name_ok. "MED" and ".VOC" give
// "./XVOCA/MED.VOC".
std::string voc_path(const char *name, const char *ext) {
  std::string p = g_voc_dir;
  if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
  p += name;
  p += ext;
  return p;
}

// Independent of the locale; bytes outside a to z, those above 127 included, stay as they are.
uint8_t ascii_upper(uint8_t c) { return c >= 'a' && c <= 'z' ? (uint8_t)(c - 32) : c; }

bool ieq_ascii(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (ascii_upper((uint8_t)*a) != ascii_upper((uint8_t)*b)) return false;
  // True only when both names ended together; a name that is a prefix of the other is not equal.
  return *a == *b;
}

// ---- compiling ----

// Word order: unsigned bytes over the shorter length, then the shorter.
int voc_cmp(const Vocable &a, const Vocable &b) {
  int n = a.len < b.len ? a.len : b.len;
  int c = memcmp(a.text, b.text, (size_t)n);
  if (c) return c < 0 ? -1 : 1;
  // On a common start the shorter word comes first: AB, ABC, AC. build_jump_table depends on this
  // to find the word equal to a prefix ahead of its extensions.
  return a.len < b.len ? -1 : a.len > b.len ? 1 : 0;
}

}  // namespace

// The quicksort of the compiler: the pivot position cycles through 1/2,
// 3/4 and 1/4 of the range by a counter the whole sort shares.
template <typename T>
void QuickSort(T *v, int first, int last, int *pivot_ctr) {
  while (first < last) {
    static constexpr int step[4] = {0, 2, 3, 1};
    // The counter must start at 1, 2 or 3. From 2 it runs 2, 3, 1, 2, which for the range 0 to 8
    // picks positions 4, 6 and 2; a 0 would stay 0 and always pick the first element.
    int ctr = *pivot_ctr;
    *pivot_ctr = step[ctr];
    // A copy, since the swaps below may move the pivot element. The product is taken in 64 bits so
    // that a large range cannot overflow.
    T pivot = v[first + (int)((int64_t)(last - first) * ctr / 4)];
    int i = first, j = last;
    while (i <= j) {
      while (voc_cmp(v[i], pivot) < 0) ++i;
      while (voc_cmp(v[j], pivot) > 0) --j;
      // Elements equal to the pivot are swapped too, so both indexes always advance and many
      // duplicates still divide evenly.
      if (i <= j) {
        T t = v[i];
        v[i] = v[j];
        v[j] = t;
        ++i;
        --j;
      }
    }
    // The smaller side recursively, the larger one in the loop.
    if (j - first < last - i) {
      // Recursing into the smaller side at most halves the range each time, which keeps the stack
      // depth logarithmic even for unlucky pivots.
      QuickSort(v, first, j, pivot_ctr);
      first = i;
    } else {
      QuickSort(v, i, last, pivot_ctr);
      last = j;
    }
  }
}

namespace {

struct BuildHead {
  int32_t word;
  int32_t lo, hi;          // words [lo, hi) begin with the prefix
  int32_t depth;           // prefix length
  // Next byte in the low 8 bits, number of the child head above it; a head's number is its index
  // in the vector.
  std::vector<uint32_t> entries;
};

// Heads breadth first: a head's children are the distinct bytes at its
// depth among the words it covers, in ascending order; the words that
// begin with one prefix are contiguous in word order, and the one equal to
// it comes first.
std::vector<BuildHead> build_jump_table(const std::vector<Vocable> &w) {
  std::vector<BuildHead> heads;
  // Head 0 is the empty prefix and covers all words. For A, AB, B it gets the children A (head 1)
  // and B (head 2); head 1 then adds AB as head 3.
  heads.push_back({-1, 0, (int32_t)w.size(), 0, {}});
  for (size_t h = 0; h < heads.size(); ++h) {
    // Copied out because the push_back below may move the vector and leave a reference into it
    // dangling.
    int lo = heads[h].lo, hi = heads[h].hi, d = heads[h].depth;
    int i = lo;
    while (i < hi && w[(size_t)i].len <= d) ++i;
    while (i < hi) {
      uint8_t b = w[(size_t)i].text[d];
      int j = i;
      while (j < hi && w[(size_t)j].text[d] == b) ++j;
      // Words starting with this prefix run from i to j, and an exact match can only be the first.
      // The words must be unique, as a head holds a single index.
      int32_t word = w[(size_t)i].len == d + 1 ? i : -1;
      // The child's number is the present size, so it has to be read before the push_back that
      // creates the head.
      uint32_t child = (uint32_t)heads.size();
      heads[h].entries.push_back(b | child << 8);
      heads.push_back({word, i, j, d + 1, {}});
      i = j;
    }
  }
  return heads;
}

void put_bytes(std::vector<uint8_t> &out, const void *p, size_t n) {
  const uint8_t *b = (const uint8_t *)p;
  out.insert(out.end(), b, b + n);
}
template <typename T>
void put(std::vector<uint8_t> &out, T v) {
  put_bytes(out, &v, sizeof v);
}
void put_tagged(std::vector<uint8_t> &out, const char *s) {
  out.push_back('S');
  put<int32_t>(out, (int32_t)strlen(s));
  put_bytes(out, s, strlen(s));
}

// ---- loading ----

// A reader over the whole file; any read past its end fails the load.
struct Reader {
  const uint8_t *p;
  size_t n, at = 0;
  bool ok = true;
  bool take(void *dst, size_t k) {
    // Written as k > n - at because at never exceeds n, whereas at + k could wrap around. Once ok
    // is false, every later take fails too.
    if (!ok || k > n - at) return ok = false;
    memcpy(dst, p + at, k);
    at += k;
    return true;
  }
  // A tagged string; the tag is optional (no tag reads nothing).
  bool tagged(std::string *s) {
    s->clear();
    if (at >= n || p[at] != 'S') return ok;
    ++at;
    int32_t len = 0;
    if (!take(&len, 4) || len < 0 || (size_t)len > n - at) return ok = false;
    s->assign((const char *)p + at, (size_t)len);
    at += (size_t)len;
    return true;
  }
};

// Guards the list, not the tables in it: a pointer from registered() is used after the mutex is
// released and stays valid until unload_vocable_table frees it.
Mutex reg_mu;
// Tables stay for the life of the process: the list is never destroyed,
// so it still reaches them when the process ends.
std::vector<VocableTable *> *const voc_tab_list PT_GUARDED_BY(reg_mu) = new std::vector<VocableTable *>;

VocableTable *registered(const char *name) {
  MutexLock g(reg_mu);
  for (VocableTable *t : *voc_tab_list)
    if (ieq_ascii(t->name, name)) return t;
  return nullptr;
}

// Also takes a half-built table: xcalloc zeroes the fields, and free ignores a null, so parse_voc
// may give up at any step.
void free_table(VocableTable *t) {
  if (!t) return;
  free(t->name);
  free(t->word_bytes);
  free(t->words);
  free(t->heads);
  free(t->entries);
  free(t);
}

void *xcalloc(size_t n) {
  // calloc may return null for a size of zero, so one byte is asked for and null always means
  // failure.
  void *p = calloc(n ? n : 1, 1);
  if (!p) raise_mem_err(ERR_MEM_ALLOC, (int)n);
  return p;
}

// The table read from the file's bytes; null when they do not hold a whole
// dictionary.
VocableTable *parse_voc(const char *name, const uint8_t *data, size_t size) {
  Reader r{data, size};
  std::string s;
  if (!r.tagged(&s) || s != VOC_HEADER) return nullptr;
  if (!r.tagged(&s) || !r.tagged(&s)) return nullptr;
  int32_t w = 0, b = 0;
  if (!r.take(&w, 4) || !r.take(&b, 4) || w < 0 || b < 0) return nullptr;
  // The counts are held against the file size before anything is allocated from them; each word
  // needs at least the 2 bytes of its length.
  if ((size_t)b > size || (size_t)w > size / 2) return nullptr;
  VocableTable *t = (VocableTable *)xcalloc(sizeof(VocableTable));
  auto fail = [&]() -> VocableTable * {
    free_table(t);
    return nullptr;
  };
  t->name = strdup(name);
  if (!t->name) raise_mem_err(ERR_MEM_ALLOC, (int)strlen(name));
  t->word_num = w;
  t->word_bytes = (uint8_t *)xcalloc((size_t)b + 1);
  t->words = (Vocable *)xcalloc(sizeof(Vocable) * (size_t)w);
  if (!r.take(t->word_bytes, (size_t)b)) return fail();
  std::vector<int16_t> lens((size_t)w);
  if (!r.take(lens.data(), 2 * (size_t)w)) return fail();
  int64_t at = 0;
  for (int32_t i = 0; i < w; ++i) {
    // No word may be empty, and the running total must stay within the b word bytes, so each
    // words[i] points inside word_bytes.
    if (lens[(size_t)i] <= 0 || at + lens[(size_t)i] > b) return fail();
    t->words[i] = {t->word_bytes + at, lens[(size_t)i]};
    at += lens[(size_t)i];
  }
  if (!r.tagged(&s)) return fail();
  int32_t e = 0;
  if (!r.take(&e, 4) || e < 0 || (size_t)e > size / 4) return fail();
  t->entry_num = e;
  t->entries = (uint32_t *)xcalloc(4 * (size_t)e);
  if (!r.take(t->entries, 4 * (size_t)e)) return fail();
  int32_t nh = 0;
  if (!r.take(&nh, 4) || nh <= 0 || (size_t)nh > size / 8) return fail();
  t->head_num = nh;
  t->heads = (VocHead *)xcalloc(sizeof(VocHead) * (size_t)nh);
  std::vector<int32_t> pairs(2 * (size_t)nh);
  if (!r.take(pairs.data(), 8 * (size_t)nh)) return fail();
  // The file holds only entry counts, so each head's first entry is their running sum: counts 2,
  // 1, 0 give 0, 2, 3. A head has at most one entry per byte value, hence the limit of 256.
  int64_t first = 0;
  for (int32_t i = 0; i < nh; ++i) {
    int32_t wi = pairs[2 * (size_t)i], cnt = pairs[2 * (size_t)i + 1];
    if (wi < -1 || wi >= w || cnt < 0 || cnt > 256 || first + cnt > e) return fail();
    t->heads[i] = {wi, cnt, (int32_t)first};
    first += cnt;
  }
  // Each entry must lead to an existing head, so a walk through the table can index heads without
  // a check of its own.
  for (int32_t i = 0; i < e; ++i)
    if ((int64_t)(t->entries[i] >> 8) >= nh) return fail();
  return t;
}

// The exclusive lock on a dictionary name for the current transaction; a
// process mutex stands in without the lock manager.
Mutex name_mu_local;
// Remembers in held_ or local_ which lock it got, so the destructor gives back exactly that one.
// The thread analysis is off because it cannot follow a lock taken on only one branch.
class NameLock {
 public:
  explicit NameLock(uint64_t id) NO_THREAD_SAFETY_ANALYSIS : id_(id) {
    if (sto_lock_mgr_set()) {
      held_ = sto_lock_call(id, LOCK_X, -1) != 0;
    } else {
      name_mu_local.lock();
      local_ = true;
    }
  }
  ~NameLock() NO_THREAD_SAFETY_ANALYSIS {
    if (local_) name_mu_local.unlock();
    else if (held_) sto_unlock_call(id_, LOCK_X);
  }
  NameLock(const NameLock &) = delete;
  NameLock &operator=(const NameLock &) = delete;

 private:
  uint64_t id_;
  bool held_ = false, local_ = false;
};

}  // namespace

bool voc_name_ok(const char *name) {
  return name && *name && strlen(name) <= 128 && !strpbrk(name, "/\\") && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0;
}

uint64_t voc_name_lock_id(const char *name) {
  uint32_t h = 0;
  // "ab" and "AB" hash alike: 65, then 65 * 37 = 2,405 xor 66 = 2,343. Bytes above 127 enter as
  // negative values.
  for (const char *p = name; *p; ++p) h = (h * 37u) ^ (uint32_t)(int32_t)(int8_t)ascii_upper((uint8_t)*p);
  int32_t rem = (int32_t)h % 0x100007;
  // The remainder is signed and may be negative; the cast to 32 bits keeps its sign bits out of
  // the kind in the top bits. Two names sharing an id merely wait for each other.
  return 0x9000000000000000ull | (uint32_t)rem;
}

void compile_vocable_table(const char *name, bool load) {
  if (!voc_name_ok(name)) zm_raise(ERROR, 816, name ? name : "");
  std::string src = voc_path(name, ".TXT");
  int fd = open(src.c_str(), O_RDWR);
  if (fd < 0) zm_raise(ERROR, 1062, name, name);
  struct stat st;
  std::vector<uint8_t> text;
  bool read_ok = fstat(fd, &st) == 0;
  if (read_ok) {
    // The two zero bytes end the scan below, which looks for a zero instead of checking the index.
    // After a short read they are set again behind the bytes received.
    text.resize((size_t)st.st_size + 2, 0);
    size_t got = 0;
    while (got < (size_t)st.st_size) {
      ssize_t k = pread(fd, text.data() + got, (size_t)st.st_size - got, (off_t)got);
      if (k <= 0) break;
      got += (size_t)k;
    }
    text.resize(got + 2);
    text[got] = text[got + 1] = 0;
  }
  close(fd);
  if (!read_ok) zm_raise(ERROR, 1062, name, name);

  // The words point into text, so it must not be resized or freed until they have been written
  // out.
  std::vector<Vocable> words;
  for (size_t i = 0; i < text.size() && text[i] != 0;) {
    uint8_t c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    size_t j = i;
    for (; text[j] != 0 && text[j] != ' ' && text[j] != '\t' && text[j] != '\r' && text[j] != '\n'; ++j)
      text[j] = ascii_upper(text[j]);
    // A longer word is left out without an error; one of exactly 1,024 bytes is kept.
    if (j - i <= (size_t)VOC_MAX_WORD) words.push_back({text.data() + i, (int32_t)(j - i)});
    i = j;
  }
  if (words.empty()) zm_raise(ERROR, 1206, name);
  int ctr = 2;
  QuickSort(words.data(), 0, (int)words.size() - 1, &ctr);
  size_t u = 0;
  // Sorting has put equal words side by side, so comparing with the last one kept is enough: A, A,
  // B becomes A, B with u = 2.
  for (size_t i = 0; i < words.size(); ++i)
    if (u == 0 || voc_cmp(words[u - 1], words[i]) != 0) words[u++] = words[i];
  words.resize(u);
  std::vector<BuildHead> heads = build_jump_table(words);

  std::vector<uint8_t> out;
  put_tagged(out, VOC_HEADER);
  put_tagged(out, "Vocables");
  put_tagged(out, "MB");
  int32_t b = 0;
  for (const Vocable &v : words) b += v.len;
  put<int32_t>(out, (int32_t)words.size());
  put<int32_t>(out, b);
  for (const Vocable &v : words) put_bytes(out, v.text, (size_t)v.len);
  for (const Vocable &v : words) put<int16_t>(out, (int16_t)v.len);
  put_tagged(out, "Jump Table");
  // Every head except head 0 is the child of exactly one entry, so A, AB, B with 4 heads has 3
  // entries.
  put<int32_t>(out, (int32_t)heads.size() - 1);
  for (const BuildHead &h : heads)
    for (uint32_t e : h.entries) put<uint32_t>(out, e);
  put<int32_t>(out, (int32_t)heads.size());
  for (const BuildHead &h : heads) {
    put<int32_t>(out, h.word);
    put<int32_t>(out, (int32_t)h.entries.size());
  }

  std::string dst = voc_path(name, ".VOC");
  int wfd = open(dst.c_str(), O_RDWR | O_CREAT, 0660);
  if (wfd < 0) zm_raise(ERROR, 1063, dst.c_str());
  // A longer old file is left as long: the loader reads what the counts say.
  bool ok = file_write_full(wfd, out.data(), out.size(), 0);
  // A failed close counts as a failed write, as an error may be reported only then.
  if (close(wfd) != 0) ok = false;
  if (!ok) zm_raise(ERROR, 1063, dst.c_str());
  // The loader only records its error on the thread, and zm_raise0 raises it from there. A name
  // already registered keeps its present table, so the new file is not read.
  if (load && !load_vocable_table(name, false)) zm_raise0();
}

VocableTable *load_vocable_table(const char *name, bool) {
  if (name == nullptr) return nullptr;
  if (!voc_name_ok(name)) {
    set_error(ERROR, 816, name);
    return nullptr;
  }
  // Taken before the registry is searched: a second load of the same name waits, then finds the
  // first one's table instead of registering another.
  NameLock lk(voc_name_lock_id(name));
  if (VocableTable *t = registered(name)) return t;
  std::string path = voc_path(name, ".VOC");
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) {
    set_error(ERROR, 1064, path.c_str());
    return nullptr;
  }
  std::vector<uint8_t> data;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    data.resize((size_t)st.st_size);
    size_t got = 0;
    while (got < data.size()) {
      ssize_t k = pread(fd, data.data() + got, data.size() - got, (off_t)got);
      if (k <= 0) break;
      got += (size_t)k;
    }
    // After a short read only the bytes received are kept, and parse_voc decides whether they hold
    // a whole dictionary.
    data.resize(got);
  }
  close(fd);
  VocableTable *t = ok ? parse_voc(name, data.data(), data.size()) : nullptr;
  if (!t) {
    set_error(ERROR, 1065, path.c_str());
    return nullptr;
  }
  MutexLock g(reg_mu);
  voc_tab_list->push_back(t);
  return t;
}

// Taken off the list before it is freed, so registered() cannot return a dead pointer. The caller
// must make sure that nobody is still splitting with the table.
void unload_vocable_table(VocableTable *tab) {
  if (!tab) return;
  {
    MutexLock g(reg_mu);
    for (size_t i = 0; i < voc_tab_list->size(); ++i)
      if ((*voc_tab_list)[i] == tab) {
        voc_tab_list->erase(voc_tab_list->begin() + (long)i);
        break;
      }
  }
  free_table(tab);
}
