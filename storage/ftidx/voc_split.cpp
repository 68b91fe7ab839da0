// Word splitting by dictionary and by length, and the distinct-word hash
// table (voc.h).
#include <cstring>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "storage/ftidx/voc.h"
#include "text/charset.h"

namespace {

// The charset that both splitters and the upper-casing use to find character bounds. It falls back
// to utf8 when there is no current thread or the thread has no database charset, so callers need
// no null test.
const CharSet *sess_cs() {
  Thd *t = curr_thd;
  return t && t->db_cs ? t->db_cs : &zm_charset_utf8_general_ci;
}

bool is_alpha(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool in_ident(uint8_t c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '.'; }
bool in_number(uint8_t c) { return is_digit(c) || c == '.'; }
uint8_t up(uint8_t c) { return c >= 'a' && c <= 'z' ? (uint8_t)(c - 32) : c; }

// Bytes of the multi-byte character at p, 0 for a single byte.
uint32_t mb_len(const CharSet *cs, const uint8_t *p, const uint8_t *e) {
  auto f = cs->charset_handler->ismbchar;
  if (!f) return 0;
  uint32_t n = f(cs, (const char *)p, (const char *)e);
  // A lead byte whose character would run past e counts as a single byte, so the walks never step
  // beyond the text.
  return n >= 2 && n <= (uint32_t)(e - p) ? n : 0;
}

// Only the exact name matches: "utf8mb4" gives false, and walk_mb then converts its characters
// first.
bool is_utf8(const CharSet *cs) { return strcmp(cs->charset_name, "utf8") == 0; }

// One bucket for every four bytes of text, at least 2: len 40 gives 10, len 7 gives 2.
int bucket_num_for(int len) { return len / 4 > 2 ? len / 4 : 2; }

Word **new_buckets(int n) { return (Word **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Word *) * (size_t)n)); }

// The chains as one list: each bucket's chain from 0 up in front of the
// list so far.
Word *join_buckets(Word **b, int n) {
  // The list follows bucket order, not text order: with bucket 0 holding a, b and bucket 1 holding
  // c, the result is c, a, b.
  Word *list = nullptr;
  for (int i = 0; i < n; ++i) {
    if (!b[i]) continue;
    Word *tail = b[i];
    while (tail->next) tail = tail->next;
    tail->next = list;
    list = b[i];
  }
  // Only the array goes; the words live on in the list. The context that was current in
  // new_buckets must be current again here.
  mc_free(curr_mem(), b);
  return list;
}

// Keeps the pointer, not the bytes. With copied 0 the word points into the caller's text, which
// must outlive the list.
Word *new_word(const uint8_t *text, int len, uint8_t copied) {
  Word *w = (Word *)mc_alloc0(curr_mem(), sizeof(Word));
  w->text = text;
  w->len = (uint16_t)len;
  w->count = 1;
  w->copied = copied;
  return w;
}

// Looks up and counts, but inserts nothing: on a miss it returns null and the caller follows with
// push_word. Words match by exact bytes, so "Cat" and "CAT" stay apart here.
Word *find_or_add(Word **buckets, int n, const uint8_t *text, int len, bool *found) {
  uint32_t h = (uint32_t)voc_word_hash(text, len);
  // The remainder keeps the hash's sign and is then read as unsigned: hash -1 gives 4294967295,
  // which is bucket 5 of 10. push_word must compute the same, or stored words are not found again.
  int32_t rem = (int32_t)h % 0x100007;
  Word **chain = &buckets[(uint32_t)rem % (uint32_t)n];
  for (Word *w = *chain; w; w = w->next)
    if (w->len == len && memcmp(w->text, text, (size_t)len) == 0) {
      if (w->count < 65535) ++w->count;
      *found = true;
      return w;
    }
  *found = false;
  return nullptr;
}

void push_word(Word **buckets, int n, Word *w) {
  uint32_t h = (uint32_t)voc_word_hash(w->text, w->len);
  int32_t rem = (int32_t)h % 0x100007;
  Word **chain = &buckets[(uint32_t)rem % (uint32_t)n];
  w->next = *chain;
  *chain = w;
}

// The child of head h for byte b, -1 when there is none.
int child_of(const VocableTable *t, int h, uint8_t b) {
  const VocHead &hd = t->heads[h];
  const uint32_t *e = t->entries + hd.first_entry;
  int n = hd.entry_num;
  // Binary search needs a head's entries in ascending order of their low byte, the key; the upper
  // 24 bits are the child head. Up to 15 entries are scanned one by one, in whatever order.
  if (n > 15) {
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      uint8_t k = (uint8_t)(e[mid] & 0xFF);
      if (k == b) return (int)(e[mid] >> 8);
      if (k < b)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return -1;
  }
  for (int i = 0; i < n; ++i)
    if ((uint8_t)(e[i] & 0xFF) == b) return (int)(e[i] >> 8);
  return -1;
}

// Collects the words taken by one split.
struct Taker {
  // When set, words are counted in the buckets, which must exist before the first take. Otherwise
  // every occurrence becomes its own Word with count 1, in the order taken.
  bool distinct;
  Word **buckets = nullptr;
  int bucket_num = 0;
  Word *head = nullptr, *tail = nullptr;
  void take(const uint8_t *p, int len) {
    if (len <= 0) return;
    // Word lengths are 16 bits wide. A longer run keeps its first 65535 bytes, while the splitter
    // still moves past the whole run.
    if (len > 65535) len = 65535;
    if (distinct) {
      add_new_word(buckets, bucket_num, p, len);
      return;
    }
    Word *w = new_word(p, len, 0);
    if (tail)
      tail->next = w;
    else
      head = w;
    tail = w;
  }
  // Call once, at the end: in distinct mode join_buckets frees the bucket array.
  Word *result() { return distinct ? join_buckets(buckets, bucket_num) : head; }
};

// The walk over a run of multi-byte characters from p; returns the bytes
// to move on by.
size_t walk_mb(const CharSet *cs, const VocableTable *t, const uint8_t *p, const uint8_t *e, int mode,
               Taker &tk) {
  bool utf8 = is_utf8(cs);
  int head = 0;
  long shortest = -1, longest = -1;
  bool short_taken = false;
  const uint8_t *q = p;
  size_t first_len = mb_len(cs, p, e);
  while (q < e && *q != 0) {
    uint32_t cl = mb_len(cs, q, e);
    if (cl == 0) cl = 1;
    uint8_t buf[8];
    const uint8_t *bytes = q;
    int nb = (int)cl;
    bool passed = false;
    // The table is walked by UTF-8 bytes, so a character of another charset is converted first.
    // One that cannot be converted leaves the head where it is, but its bytes still count in the
    // word's length.
    if (!utf8 && cl >= 2) {
      zm_wc_t wc = 0;
      int r = cs->charset_handler->mb_wc(cs, &wc, q, q + cl);
      int w = r > 0 ? zm_charset_utf8_general_ci.charset_handler->wc_mb(&zm_charset_utf8_general_ci, wc, buf,
                                                                          buf + sizeof buf)
                    : 0;
      if (w <= 0)
        passed = true;
      else {
        bytes = buf;
        nb = w;
      }
    }
    if (!passed) {
      int h = head;
      for (int i = 0; i < nb && h >= 0; ++i) h = child_of(t, h, bytes[i]);
      if (h < 0) break;
      head = h;
    }
    q += cl;
    // Tested only after a whole character, so a word cannot end inside one. Head 0 is the start of
    // the walk and never counts as a word.
    if (t->heads[head].word >= 0 && head != 0) {
      long len = q - p;
      if (shortest < 0) {
        shortest = len;
        if (mode & VOC_BOTH) {
          tk.take(p, (int)len);
          short_taken = true;
        }
      }
      longest = len;
      if (mode & VOC_SHORTEST) break;
    }
  }
  if (longest < 0) return first_len ? first_len : 1;
  // With VOC_BOTH the shortest word was taken in the loop, so a longest of equal length is not
  // taken twice.
  if (!(short_taken && longest == shortest)) tk.take(p, (int)longest);
  // Moving on by the shortest word lets later words overlap the longest. With matches of 6 and 12
  // bytes, VOC_BOTH takes both and moves 6, VOC_LONGEST takes 12 and moves 6, VOC_SHORTEST takes 6
  // and moves 6, and no flag takes 12 and moves 12.
  return (size_t)((mode & (VOC_BOTH | VOC_LONGEST)) ? shortest : longest);
}

// The walk over a run of one single-byte class (letters or numbers): the
// longest word ending at a boundary, else the run skipped.
size_t walk_sb(const VocableTable *t, const uint8_t *p, const uint8_t *e, bool number, Taker &tk) {
  auto in_set = [&](uint8_t c) { return number ? in_number(c) : in_ident(c); };
  auto boundary = [&](const uint8_t *q) {
    if (q >= e) return true;
    // A letter word must not be followed by another letter: with CAT in the table, "cat5" can
    // yield "cat", but "cats" does not.
    return number ? !in_number(*q) : !is_alpha(*q);
  };
  int head = 0;
  long longest = -1;
  const uint8_t *q = p;
  while (q < e && in_set(*q)) {
    // Letters are looked up in upper case, yet the word taken keeps the text's own case.
    int h = child_of(t, head, number ? *q : up(*q));
    if (h < 0) break;
    head = h;
    ++q;
    if (t->heads[head].word >= 0 && boundary(q)) longest = q - p;
  }
  if (longest > 0) {
    tk.take(p, (int)longest);
    return (size_t)longest;
  }
  const uint8_t *s = q;
  // Guarantees progress: a lone '_' without a match is not a letter, so the loop below would not
  // pass it and the caller would never advance.
  if (s < e && in_set(*s)) ++s;
  while (s < e && (number ? in_number(*s) : is_alpha(*s))) ++s;
  return (size_t)(s - p);
}

size_t run_len(const uint8_t *p, const uint8_t *e, bool (*in)(uint8_t)) {
  const uint8_t *q = p;
  while (q < e && in(*q)) ++q;
  return (size_t)(q - p);
}

// Ideographs and the fullwidth digits and letters. Kana and Hangul are in neither class, so
// split_text_by_len takes them as whole runs.
bool cjk_class(zm_wc_t c) {
  return (c >= 0x4E00 && c <= 0x9FCF) || (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
         (c >= 0xFF41 && c <= 0xFF5A);
}
bool punct_class(zm_wc_t c) {
  // The ranges from 0xFF00 up fill the gaps that cjk_class leaves there.
  return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) ||
         (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFFEF);
}

// The code point of the multi-byte character [p, p + cl), 0 when it has none.
zm_wc_t code_of(const CharSet *cs, const uint8_t *p, uint32_t cl) {
  zm_wc_t wc = 0;
  return cs->charset_handler->mb_wc(cs, &wc, p, p + cl) > 0 ? wc : 0;
}

}  // namespace

int32_t voc_word_hash(const uint8_t *text, int len) {
  uint32_t h = 0;
  // Zero bytes are skipped and bytes from 0x80 up are sign-extended before the xor. "AB" gives 65,
  // then 65 * 37 ^ 66 = 2343.
  for (int i = 0; i < len; ++i)
    if (text[i] != 0) h = (h * 37u) ^ (uint32_t)(int32_t)(int8_t)text[i];
  return (int32_t)h;
}

Word *add_new_word(Word **buckets, int bucket_num, const uint8_t *text, int len) {
  bool found = false;
  if (Word *w = find_or_add(buckets, bucket_num, text, len, &found)) return w;
  Word *w = new_word(text, len, 0);
  push_word(buckets, bucket_num, w);
  return w;
}

Word *add_new_word_upper(Word **buckets, int bucket_num, const uint8_t *text, int len) {
  const CharSet *cs = sess_cs();
  // Room for the growth that upper-casing may cause; the zeroed spare bytes end the string for
  // caseup_str, which gets no length.
  uint32_t cap = (uint32_t)len * (cs->caseup_multiply ? cs->caseup_multiply : 1) + 2;
  uint8_t *copy = (uint8_t *)mc_alloc0(curr_mem(), cap);
  memcpy(copy, text, (size_t)len);
  int n = (int)cs->charset_handler->caseup_str(cs, (char *)copy);
  if (n <= 0 || n > 65535) n = len;
  bool found = false;
  if (Word *w = find_or_add(buckets, bucket_num, copy, n, &found)) {
    // The word already in the table has its own text, so this copy is dropped. On a miss the copy
    // stays with the new word, marked copied 1.
    mc_free(curr_mem(), copy);
    return w;
  }
  Word *w = new_word(copy, n, 1);
  push_word(buckets, bucket_num, w);
  return w;
}

Word *split_text_by_voc_tab(const char *text, int len, const VocableTable *tab, int mode, bool distinct) {
  if (!text || len <= 0 || !tab) return nullptr;
  const CharSet *cs = sess_cs();
  Taker tk{distinct};
  if (distinct) {
    tk.bucket_num = bucket_num_for(len);
    tk.buckets = new_buckets(tk.bucket_num);
  }
  const uint8_t *p = (const uint8_t *)text, *e = p + len;
  // A zero byte ends the text even before len.
  while (p < e && *p != 0) {
    uint8_t c = *p;
    if (mb_len(cs, p, e) >= 2) {
      p += walk_mb(cs, tab, p, e, mode, tk);
    } else if (is_alpha(c) || c == '_') {
      // The whole run is one word without a look at the table: "t1.col2" stays in one piece.
      if (mode & VOC_IDENT) {
        size_t n = run_len(p, e, in_ident);
        tk.take(p, (int)n);
        p += n;
      } else {
        p += walk_sb(tab, p, e, false, tk);
      }
    } else if (in_number(c)) {
      if (mode & VOC_NUMBER) {
        size_t n = run_len(p, e, in_number);
        tk.take(p, (int)n);
        p += n;
      } else {
        p += walk_sb(tab, p, e, true, tk);
      }
    } else {
      ++p;
    }
  }
  return tk.result();
}

// Always distinct; the last argument is ignored. n counts characters, not bytes.
Word *split_text_by_len(const char *text, int len, int n, bool) {
  if (n <= 0 || !text || len <= 0) return nullptr;
  const CharSet *cs = sess_cs();
  int bn = bucket_num_for(len);
  Word **b = new_buckets(bn);
  const uint8_t *p = (const uint8_t *)text, *e = p + len;
  while (p < e && *p != 0) {
    uint32_t cl = mb_len(cs, p, e);
    if (cl >= 2) {
      zm_wc_t wc = code_of(cs, p, cl);
      if (cjk_class(wc)) {
        const uint8_t *q = p + cl;
        for (int k = 1; k < n && q < e; ++k) {
          uint32_t l2 = mb_len(cs, q, e);
          if (l2 < 2 || !cjk_class(code_of(cs, q, l2))) break;
          q += l2;
        }
        add_new_word(b, bn, p, (int)(q - p));
        // Moves one character, not the whole window, so windows overlap: with n = 2, four
        // ideographs ABCD give AB, BC, CD and D.
        p += cl;
      } else if (punct_class(wc)) {
        p += cl;
      } else {
        // The run ends only at a single-byte character or the end of the text, so ideographs that
        // follow the first character stay in the same word.
        const uint8_t *q = p;
        while (q < e) {
          uint32_t l2 = mb_len(cs, q, e);
          if (l2 < 2) break;
          q += l2;
        }
        add_new_word_upper(b, bn, p, (int)(q - p));
        p = q;
      }
    } else if (is_alpha(*p) || *p == '_') {
      size_t k = run_len(p, e, in_ident);
      add_new_word_upper(b, bn, p, (int)k);
      p += k;
    } else if (in_number(*p)) {
      size_t k = run_len(p, e, in_number);
      add_new_word_upper(b, bn, p, (int)k);
      p += k;
    } else {
      ++p;
    }
  }
  return join_buckets(b, bn);
}
