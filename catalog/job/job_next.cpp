// The next run of a repeat rule (job_rule.h): SECONDLY by arithmetic, the
// day-based frequencies through candidate days of one to three periods,
// and the time of day through the BYHOUR / BYMINUTE / BYSECOND levels,
// where the first value in written order that is not past wins.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/job/job_rule.h"
#include "runtime/sys_state.h"
#include "types/dt_core.h"

namespace {

constexpr int64_t kWeekBias = 40896202;  // 4 above a multiple of 7: day 0 is a Thursday
// Limits for weekly rules, whose weeks are not clipped to a month or year.
constexpr int64_t kNoLow = 0, kNoHigh = 134217727;

// Rounds down where C++ rounds toward zero: fdiv(-1, 7) is -1, not 0. Days and seconds before the
// epoch therefore fall into the right period.
int64_t fdiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
int64_t fmod7(int64_t a) { return ((a % 7) + 7) % 7; }

int64_t wday_of(int64_t d) { return fmod7(d + kWeekBias); }
int64_t week_of(int64_t d) { return fdiv(d + kWeekBias, 7); }
// Weeks begin on Sunday, weekday 0. Day 0 has weekday 4, and the first day of its week comes out
// as -4.
int64_t week_first(int64_t w) { return 7 * w - kWeekBias; }

int64_t day_of(int64_t y, int m, int d) {
  tagDateTime tm{};
  tm.year = (int32_t)y;
  tm.month = m;
  tm.day = d;
  return tm2date(&tm);
}

int64_t year_of(int64_t d) {
  tagDateTime tm{};
  date2tm((int32_t)d, &tm);
  return tm.year;
}
// Numbers months without gaps, so intervals can cross years: March 2024 is 2024 * 12 + 2 = 24290,
// which month_days turns back into year 2024, month 3.
int64_t month_index_of(int64_t d) {
  tagDateTime tm{};
  date2tm((int32_t)d, &tm);
  return (int64_t)tm.year * 12 + tm.month - 1;
}

enum Level { LV_D, LV_H, LV_M };

// Candidate days of one period; the parser keeps every period within it.
struct Days {
  int64_t v[JOB_DAYS_MAX];
  int n = 0;
  void add(int64_t d) {
    if (n < JOB_DAYS_MAX) v[n++] = d;
  }
};

// Gives a second not before `t` inside unit `x` (a day, hour or minute number, by `lv`), or 0 when
// the unit has none left. Each level turns its values into units of the level below and recurses.
int64_t next_time(const JobSchedule *s, int64_t x, Level lv, int64_t t) {
  if (lv == LV_M) {
    int64_t s0 = 60 * x;
    if (s->bysecond.count == 0) return s0 >= t ? s0 : 0;
    for (int i = 0; i < s->bysecond.count; ++i)
      if (s0 + s->bysecond.values[i] >= t) return s0 + s->bysecond.values[i];
    return 0;
  }
  const JobSchedList &l = lv == LV_D ? s->byhour : s->byminute;
  int64_t base = (lv == LV_D ? 24 : 60) * x;
  int64_t now_unit = fdiv(t, lv == LV_D ? 3600 : 60);
  Level below = lv == LV_D ? LV_H : LV_M;
  // An empty list stands for the first hour or minute only. Without BYHOUR, a day whose hour 0 has
  // passed gives 0.
  if (l.count == 0) return now_unit <= base ? next_time(s, base, below, t) : 0;
  // The current hour may match and still have no time left, so the loop goes on. With BYHOUR 9,17
  // and t = 09:30, hour 9 returns 0 from the level below and 17:00 is taken.
  for (int i = 0; i < l.count; ++i) {
    int64_t u = base + l.values[i];
    if (now_unit > u) continue;
    if (int64_t r = next_time(s, u, below, t)) return r;
  }
  return 0;
}

void week_days(const JobSchedule *s, int64_t w, int64_t lo, int64_t hi, Days &out) {
  int64_t d0 = week_first(w);
  if (s->byday.count == 0) {
    if (d0 >= lo && d0 <= hi) out.add(d0);
    return;
  }
  // Walking the weekdays rather than the list gives days in date order and adds a day listed twice
  // only once.
  for (int k = 0; k < 7; ++k) {
    bool listed = false;
    for (int i = 0; i < s->byday.count; ++i)
      if (job_byday_wday(s->byday.values[i]) == k) listed = true;
    if (listed && d0 + k >= lo && d0 + k <= hi) out.add(d0 + k);
  }
}

void month_days(const JobSchedule *s, int64_t mi, Days &out) {
  int64_t y = fdiv(mi, 12);
  int m = (int)(mi - 12 * y) + 1;
  int64_t first = day_of(y, m, 1);
  int64_t next = m == 12 ? day_of(y + 1, 1, 1) : day_of(y, m + 1, 1);
  int64_t last = next - 1;
  if (s->bymonthday.count) {
    for (int i = 0; i < s->bymonthday.count; ++i) {
      // Days the month lacks are skipped, not moved: 31 gives nothing in April. Negative values
      // count from the end, so -1 is the last day.
      int v = s->bymonthday.values[i];
      if (v > 0 && first + v - 1 <= last) out.add(first + v - 1);
      if (v < 0 && next + v >= first) out.add(next + v);
    }
  } else if (s->byweekno.count) {
    // Week 1 is the week that holds the 1st. Days outside the month are cut off, so without BYDAY
    // a week 1 that begins in the previous month gives no day.
    int64_t w0 = week_of(first) - 1;
    for (int i = 0; i < s->byweekno.count; ++i) week_days(s, w0 + s->byweekno.values[i], first, last, out);
  } else if (s->byday.count) {
    for (int i = 0; i < s->byday.count; ++i) {
      int n = job_byday_ord(s->byday.values[i]);
      int k = job_byday_wday(s->byday.values[i]);
      if (n > 0) {
        // If the 1st is a Wednesday (3), the second Monday (k = 1, n = 2) is first + fmod7(-2) + 7
        // = first + 12, the 13th.
        int64_t d = first + fmod7(k - wday_of(first)) + 7 * (n - 1);
        if (d <= last) out.add(d);
      } else if (n < 0) {
        // Counts back from the last day: if that is a Friday (5), the last Monday (n = -1) is last
        // - 4.
        int64_t d = last - fmod7(wday_of(last) - k) - 7 * (-n - 1);
        if (d >= first) out.add(d);
      }
    }
  } else {
    out.add(first);
  }
}

void year_days(const JobSchedule *s, int64_t y, Days &out) {
  int64_t first = day_of(y, 1, 1), next = day_of(y + 1, 1, 1);
  // BYDATE entries are days of the year, as their 1-366 range reads.
  const JobSchedList &byyd = s->bydate.count ? s->bydate : s->byyearday;
  if (byyd.count) {
    // Day 366 of a 365-day year falls on `next` and is left out.
    for (int i = 0; i < byyd.count; ++i)
      if (first + byyd.values[i] - 1 < next) out.add(first + byyd.values[i] - 1);
  } else if (s->bymonth.count) {
    for (int i = 0; i < s->bymonth.count; ++i) month_days(s, y * 12 + s->bymonth.values[i] - 1, out);
  } else if (s->byweekno.count) {
    int64_t w0 = week_of(first) - 1;
    for (int i = 0; i < s->byweekno.count; ++i) week_days(s, w0 + s->byweekno.values[i], first, next - 1, out);
  } else if (s->byday.count) {
    for (int i = 0; i < s->byday.count; ++i) {
      int n = job_byday_ord(s->byday.values[i]);
      int k = job_byday_wday(s->byday.values[i]);
      if (n > 0) {
        int64_t d = first + fmod7(k - wday_of(first)) + 7 * (n - 1);
        if (d <= next) out.add(d);
      } else if (n < 0) {
        int64_t d = next - 1 - fmod7(wday_of(next - 1) - k) - 7 * (-n - 1);
        if (d >= first) out.add(d);
      }
    }
  } else {
    out.add(first);
  }
}

// The smallest and second smallest candidates not before day b.
int pick(int64_t *out, const Days &c, int64_t b, int pos) {
  int64_t best = 0, second = 0;
  int found = 0;
  for (int i = 0; i < c.n; ++i) {
    int64_t d = c.v[i];
    if (d < b) continue;
    if (found == 0) {
      best = d;
      found = 1;
    } else if (d <= best) {
      second = best;
      best = d;
      found = 2;
    } else if (found == 1 || d < second) {
      second = d;
      found = 2;
    }
  }
  if (found >= 1) out[pos] = best;
  if (found == 2) out[pos + 1] = second;
  return pos + found;
}

int sched_date2(const JobSchedule *s, int64_t a, int64_t b, int64_t *out) {
  int64_t iv = s->interval > 0 ? s->interval : 1;
  auto period = [&](int64_t p, Days &d) {
    d.n = 0;
    switch (s->freq) {
      case JF_MONTHLY: month_days(s, p, d); break;
      case JF_WEEKLY: week_days(s, p, kNoLow, kNoHigh, d); break;
      default: year_days(s, p, d); break;
    }
  };
  Days d;
  if (s->freq == JF_MONTHLY) {
    int64_t ma = month_index_of(a), mb = month_index_of(b);
    // Periods stay in step with the last run's: interval 3, last month 10 and current month 15
    // give 13, then 16.
    int64_t f = ma + iv * fdiv(mb - ma, iv);
    if (mb > f) f += iv;
    period(f, d);
    int cnt = pick(out, d, b, 0);
    // One day is enough only in a later month. In the current month it may be today with its times
    // already past, so a second day is looked for.
    if (cnt > 1 || (cnt == 1 && f > mb)) return cnt;
    period(f + iv, d);
    cnt = pick(out, d, b, cnt);
    if (cnt > 0) return cnt;
    // Every second month from April with BYMONTHDAY 31 finds nothing in April or June and needs
    // this third try to reach August.
    period(f + 2 * iv, d);
    return pick(out, d, b, cnt);
  }
  if (s->freq != JF_WEEKLY && s->freq != JF_YEARLY) return 0;
  int64_t pa = s->freq == JF_WEEKLY ? week_of(a) : year_of(a);
  int64_t pb = s->freq == JF_WEEKLY ? week_of(b) : year_of(b);
  int64_t f = pa + iv * fdiv(pb - pa, iv);
  if (f < pb) f += iv;
  period(f, d);
  int cnt = pick(out, d, b, 0);
  if (f > pb || cnt > 1) return cnt;
  period(f + iv, d);
  return pick(out, d, b, cnt);
}

}  // namespace

int64_t compute_next_runtime(int64_t last, const JobSchedule *s) {
  return compute_next_runtime(last, s, sys_time.load(std::memory_order_relaxed));
}

int64_t compute_next_runtime(int64_t last, const JobSchedule *s, int64_t now) {
  // The next run is at least one second after the last, so the same second is not given twice.
  int64_t t = now <= last ? last + 1 : now;
  if (s->freq == 0 || s->freq > JF_SECONDLY) return JOB_NEVER;
  int64_t iv = s->interval > 0 ? s->interval : 1;
  int64_t r = 0;
  if (s->freq == JF_SECONDLY) {
    // Steps in whole intervals from the last run: last 100, interval 30, t 145 give 130, which is
    // past, so 160.
    int64_t n = last + iv * fdiv(t - last, iv);
    return n < t ? n + iv : n;
  }
  // Relies on the JF_ values for days, hours and minutes lying above those for weeks, months and
  // years.
  if (s->freq >= JF_DAILY) {
    int64_t u = s->freq == JF_DAILY ? 86400 : s->freq == JF_HOURLY ? 3600 : 60;
    Level lv = s->freq == JF_DAILY ? LV_D : s->freq == JF_HOURLY ? LV_H : LV_M;
    int64_t a = fdiv(last, u), b = fdiv(t, u);
    int64_t n = a + iv * fdiv(b - a, iv);
    if (b > n) n += iv;
    r = next_time(s, n, lv, t);
    // The period tried first can be the current one with all its times past, so the next one in
    // step is tried too.
    if (r <= 0) r = next_time(s, n + iv, lv, t);
  } else {
    // Three places, because sched_date2 can add two days to one it already has. Only the first two
    // are tried for a time.
    int64_t dates[3] = {};
    int cnt = sched_date2(s, fdiv(last, 86400), fdiv(t, 86400), dates);
    if (cnt == 1) {
      r = next_time(s, dates[0], LV_D, t);
    } else if (cnt > 1) {
      r = next_time(s, dates[0], LV_D, t);
      if (r == 0) r = next_time(s, dates[1], LV_D, t);
    }
  }
  // No time in the periods tried: never, not "due at once".
  return r > 0 ? r : JOB_NEVER;
}

int64_t get_next_schd_time(const char *text, int64_t from) {
  JobSchedule s{};
  MemCtx *mem = curr_mem();
  try {
    parse_job_sched_str(mem, text, &s);
  } catch (ZMEx &) {
    free_job_sched(&s);
    throw;
  }
  // `from` counts as the last run, so the result lies after both it and the current time. The rule
  // works in seconds, the caller in microseconds; JOB_NEVER is handed back unscaled so that it can
  // still be recognised.
  int64_t r = compute_next_runtime(from / 1000000, &s);
  free_job_sched(&s);
  return r == JOB_NEVER ? JOB_NEVER : r * 1000000;
}
