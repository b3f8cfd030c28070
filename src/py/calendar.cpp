// The calendar module functions and MarketStatus. Every call takes its
// market calendar from the arguments (time zone, `periods` mapping, holiday
// list), computes, and returns epoch milliseconds; what a call returns depends
// on its arguments alone (a calendar converted from the very same objects is
// reused, see the memo below). `periods` and `holidays` are converted by the
// functions themselves, after the scalar arguments, so their errors carry no
// argument prefix.
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>

#include "py/binding.h"
#include "py/registry.h"
#include "time/sampler.h"

namespace vdr::py {
namespace {

using cal::MarketCalendar;
using cal::Mode;
using cal::Policy;
using cal::Session;

// ---- the `periods` mapping -------------------------------------------------------

// Only the three policies are ever looked up: their lists are kept (inline,
// no allocation for ordinary days); every other entry is converted and
// checked, then dropped.
struct PeriodsIn {
  cal::SmallVec<Session, 8> lists[cal::kPolicies];
  bool present[cal::kPolicies] = {};
};

constexpr const char* kPolicyNames[cal::kPolicies] = {"trading_period", "after_weekend", "after_holiday"};

int policy_index(PyObject* key) { return match_text_key(key, kPolicyNames, cal::kPolicies); }

}  // namespace

// The `periods` argument: a dict (or subclass) from a bytes or str policy name
// to an iterable of [startHHMM, endHHMM] sections.
template <>
struct Arg<PeriodsIn> {
  PeriodsIn value;
  void load(PyObject* obj) { fill(obj, value); }
  PeriodsIn&& get() { return std::move(value); }

  // Converts into `value` in place (the calendar's own storage).
  static void fill(PyObject* obj, PeriodsIn& value) {
    if (!PyDict_Check(obj)) throw type_error_from_static_str("periods must be a mapping (pc.Int32PairVectorMap)");
    Py_ssize_t pos = 0;
    PyObject *key_raw, *value_raw;
    while (PyDict_Next(obj, &pos, &key_raw, &value_raw)) {
      // Held: converting a section may run Python code that changes the dict.
      Py_INCREF(key_raw);
      Py_INCREF(value_raw);
      Ref key(key_raw), sections(value_raw);
      if (!is_text_key(key.get()))
        throw type_error_from_static_str(
            "periods map key must be bytes (the oracle's std::string surface) or str");
      const int idx = policy_index(key.get());
      if (idx >= 0) value.lists[idx].clear();
      for_each_item(sections.get(), [&](PyObject* item) {
        check_list_arg(item);
        int32_t bounds[2] = {0, 0};
        size_t n = 0;
        for_each_int<int32_t>(item, [&](int32_t x) {
          if (n < 2) bounds[n] = x;
          ++n;
        });
        if (n != 2) throw type_error_from_static_str("each period section must be a 2-element [startHHMM, endHHMM]");
        if (idx >= 0) value.lists[idx].push_back(Session{bounds[0], bounds[1]});
      });
      if (idx >= 0) value.present[idx] = true;
    }
  }
};

namespace {

using PeriodsParam = Deferred<PeriodsIn>;
using HolidaysParam = Deferred<std::vector<int32_t>>;

// ---- the memo of the last calendar -------------------------------------------------
//
// Callers pass the same calendar on every tick. Converting it costs more than
// the computation, so the converted calendar of the last call is kept, with
// the objects it was converted from: the keys and the ints (held, so that an
// address cannot be reused by another object), in the order the conversion
// reads them, and the length of every container. A later call whose
// arguments walk to the same objects (ints, bytes and str are immutable)
// converts to the same calendar, and reuses it with its day cache.
//
// Only arguments made of exact dict entries, lists, tuples, ints, bytes and
// str are kept: converting those runs no Python code, so what the walk sees
// before the conversion is what the conversion reads, and comparing runs no
// Python code either.

struct Shape {
  std::vector<PyObject*> leaves;  // keys and ints, held while in the memo
  std::vector<Py_ssize_t> sizes;  // the dict's, then each container's length
};

// Walks `periods` and `holidays` as the conversion reads them, calling
// visit.size(n) for every container and visit.leaf(obj) for every key and
// int; false when an object is of a kind the memo does not keep, or when the
// visitor says stop.
template <class Visit>
bool walk_calendar(PyObject* periods, PyObject* holidays, Visit& visit) {
  auto seq_size = [](PyObject* s) -> Py_ssize_t {
    if (PyList_CheckExact(s)) return PyList_Size(s);
    if (PyTuple_CheckExact(s)) return PyTuple_Size(s);
    return -1;
  };
  auto item = [](PyObject* s, Py_ssize_t i) {
    return PyList_CheckExact(s) ? PyList_GetItem(s, i) : PyTuple_GetItem(s, i);
  };
  auto ints = [&](PyObject* s) {
    const Py_ssize_t n = seq_size(s);
    if (n < 0 || !visit.size(n)) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* x = item(s, i);
      if (!Py_IS_TYPE(x, &PyLong_Type) || !visit.leaf(x)) return false;
    }
    return true;
  };
  if (!PyDict_Check(periods) || !visit.size(PyDict_Size(periods))) return false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(periods, &pos, &key, &value)) {
    if (!(Py_IS_TYPE(key, &PyBytes_Type) || Py_IS_TYPE(key, &PyUnicode_Type)) || !visit.leaf(key)) return false;
    const Py_ssize_t n = seq_size(value);
    if (n < 0 || !visit.size(n)) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!ints(item(value, i))) return false;
  }
  return ints(holidays);
}

struct Recorder {
  Shape& shape;
  bool size(Py_ssize_t n) {
    shape.sizes.push_back(n);
    return true;
  }
  bool leaf(PyObject* o) {
    shape.leaves.push_back(o);
    return true;
  }
};

// Whether `periods` and `holidays` walk to the recorded sizes and objects.
// The same walk as walk_calendar, written for speed: every size is compared
// before the items it counts are read, so the recorded sizes fix how far the
// cursors move and no bound needs checking; leaves compare by identity with
// held objects (which fixes their type too), so only containers, which are
// not held, have their kind checked.
class Comparer {
 public:
  explicit Comparer(const Shape& shape) : leaf_(shape.leaves.data()), size_(shape.sizes.data()) {}

  bool same(PyObject* periods, PyObject* holidays) {
    if (!PyDict_Check(periods) || PyDict_Size(periods) != *size_++) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(periods, &pos, &key, &value)) {
      if (key != *leaf_++) return false;
      if (PyList_CheckExact(value)) {
        if (!sections<true>(value)) return false;
      } else if (PyTuple_CheckExact(value)) {
        if (!sections<false>(value)) return false;
      } else {
        return false;
      }
    }
    return ints(holidays);
  }

 private:
  template <bool kList>
  static PyObject* item(PyObject* s, Py_ssize_t i) {
    if constexpr (kList)
      return PyList_GetItem(s, i);
    else
      return PyTuple_GetItem(s, i);
  }

  template <bool kList>
  bool sections(PyObject* s) {
    const Py_ssize_t n = Py_SIZE(s);
    if (n != *size_++) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!ints(item<kList>(s, i))) return false;
    return true;
  }

  bool ints(PyObject* s) {
    if (PyList_CheckExact(s)) return ints_of<true>(s);
    if (PyTuple_CheckExact(s)) return ints_of<false>(s);
    return false;
  }

  template <bool kList>
  bool ints_of(PyObject* s) {
    const Py_ssize_t n = Py_SIZE(s);
    if (n != *size_++) return false;
    PyObject* const* want = leaf_;
    leaf_ += n;
    for (Py_ssize_t i = 0; i < n; ++i)
      if (item<kList>(s, i) != want[i]) return false;
    return true;
  }

  PyObject* const* leaf_;
  const Py_ssize_t* size_;
};

struct CalendarMemo {
  bool valid = false;
  Shape shape;
  int32_t time_zone = 0;
  bool ignore_weekend = false;
  PeriodsIn periods;
  std::vector<int32_t> holidays;
  MarketCalendar cal;

  bool matches(PyObject* p, PyObject* h, int32_t tz, bool ignore) const {
    if (!valid || tz != time_zone || ignore != ignore_weekend) return false;
    return Comparer(shape).same(p, h);
  }
  void release() {
    for (PyObject* o : shape.leaves) drop_ref(o);
    shape.leaves.clear();
    shape.sizes.clear();
    valid = false;
  }
};

// One memo per weekend flag (the status and sampler functions use one flag,
// the next-break functions the other, and callers mix them per tick). Never
// destroyed: their references must not be dropped after the interpreter ends.
CalendarMemo& memo(bool ignore_weekend) {
  static CalendarMemo* m = new CalendarMemo[2];
  return m[ignore_weekend ? 1 : 0];
}

void point_calendar(MarketCalendar& cal, const PeriodsIn& periods, const std::vector<int32_t>& holidays,
                    int32_t time_zone, bool ignore_weekend) {
  cal = MarketCalendar{};
  for (size_t i = 0; i < cal::kPolicies; ++i)
    if (periods.present[i]) cal.periods.set(static_cast<Policy>(i), periods.lists[i].span());
  cal.holidays = holidays;
  cal.time_zone = time_zone;
  cal.ignore_weekend = ignore_weekend;
}

// The calendar of one call: the memo's when the arguments walk to the same
// objects, else converted (into the memo when it can keep it).
class CalendarIn {
 public:
  CalendarIn(int32_t time_zone, PeriodsParam p, HolidaysParam h, bool ignore_weekend) {
    CalendarMemo& m = memo(ignore_weekend);
    if (m.matches(p.obj, h.obj, time_zone, ignore_weekend)) {
      cal_ = &m.cal;
      return;
    }
    Shape shape;
    Recorder r{shape};
    if (walk_calendar(p.obj, h.obj, r)) {
      // Converting these objects runs no Python code: nothing can reach the
      // memo meanwhile. A conversion error leaves it empty.
      m.release();
      m.periods = PeriodsIn{};
      Arg<PeriodsIn>::fill(p.obj, m.periods);
      m.holidays = h.load();
      for (PyObject* o : shape.leaves) Py_INCREF(o);
      m.shape = std::move(shape);
      m.time_zone = time_zone;
      m.ignore_weekend = ignore_weekend;
      point_calendar(m.cal, m.periods, m.holidays, time_zone, ignore_weekend);
      m.valid = true;
      cal_ = &m.cal;
      return;
    }
    Own& own = own_.emplace();
    Arg<PeriodsIn>::fill(p.obj, own.periods);
    own.holidays = h.load();
    point_calendar(own.cal, own.periods, own.holidays, time_zone, ignore_weekend);
    cal_ = &own.cal;
  }
  CalendarIn(const CalendarIn&) = delete;
  const MarketCalendar& cal() const { return *cal_; }

 private:
  struct Own {
    PeriodsIn periods;
    std::vector<int32_t> holidays;
    MarketCalendar cal;
  };
  std::optional<Own> own_;
  const MarketCalendar* cal_ = nullptr;
};

// The instant as a signed 64-bit count of milliseconds.
int64_t instant(uint64_t now) {
  if (now > static_cast<uint64_t>(INT64_MAX))
    throw exception_from_string("now out of range: " + std::to_string(now) +
                                " (epoch milliseconds must be below 2^63)");
  return static_cast<int64_t>(now);
}

// Runs a computation, turning a calendar failure into an Exception.
template <class F>
auto compute(F&& f) {
  try {
    return f();
  } catch (const cal::CalendarError& e) {
    throw exception_from_string(e.what());
  }
}

uint64_t ms(int64_t v) { return static_cast<uint64_t>(v); }

PyObject* span_list(const cal::SpanList& l) {
  Ref list(check(run_python(PyList_New, static_cast<Py_ssize_t>(l.size()))));
  Py_ssize_t i = 0;
  for (const cal::Span& s : l) PyList_SetItem(list.get(), i++, to_py(std::make_tuple(ms(s.begin), ms(s.end))));
  return list.release();
}

std::tuple<uint64_t, uint64_t> pair(const cal::Pair& p) { return {ms(p.first), ms(p.second)}; }

// ---- MarketStatus ------------------------------------------------------------------

struct MarketStatus {
  int32_t trade_day = 0;
  int32_t action_day = 0;
  bool market_open = false;
  uint64_t lattest_market_time = 0;
  uint64_t begin = 0;
  uint64_t end = 0;
};

MarketStatus status_of(const cal::MarketStatusValue& v) {
  return {v.trade_day, v.action_day, v.market_open, ms(v.lattest_market_time), ms(v.begin), ms(v.end)};
}

// ---- the functions ------------------------------------------------------------------

PyObject* this_tradeday_sections(uint64_t now, int32_t time_zone, PeriodsParam periods, HolidaysParam holidays,
                                 bool ignore_weekend) {
  CalendarIn c(time_zone, periods, holidays, ignore_weekend);
  cal::SpanList out;
  compute([&] {
    cal::this_tradeday_sections(c.cal(), instant(now), out);
    return 0;
  });
  return span_list(out);
}

MarketStatus calculate_market_status(uint64_t now, int32_t time_zone, PeriodsParam periods, HolidaysParam holidays) {
  CalendarIn c(time_zone, periods, holidays, false);
  return status_of(compute([&] { return cal::calculate_market_status(c.cal(), instant(now), Mode::Floor); }));
}

MarketStatus calculate_market_status_include_weekend(uint64_t now, int32_t time_zone, PeriodsParam periods,
                                                     HolidaysParam holidays) {
  CalendarIn c(time_zone, periods, holidays, true);
  return status_of(compute([&] { return cal::calculate_market_status(c.cal(), instant(now), Mode::Round); }));
}

std::tuple<uint64_t, uint64_t> sampler_tm_begin(uint64_t now, int32_t time_zone, PeriodsParam periods,
                                                HolidaysParam holidays, uint32_t granularity,
                                                Opt<bool> tm_as_of_eod) {
  CalendarIn c(time_zone, periods, holidays, false);
  return pair(compute(
      [&] { return cal::sampler_tm_begin(c.cal(), instant(now), granularity, tm_as_of_eod.value_or(true)); }));
}

std::tuple<uint64_t, uint64_t> sampler_tm_bound(uint64_t now, int32_t time_zone, PeriodsParam periods,
                                                HolidaysParam holidays, uint32_t granularity,
                                                Opt<bool> tm_as_of_eod) {
  CalendarIn c(time_zone, periods, holidays, false);
  return pair(compute(
      [&] { return cal::sampler_tm_bound(c.cal(), instant(now), granularity, tm_as_of_eod.value_or(true)); }));
}

PyObject* tradeday_sections(int32_t tradeday, int32_t time_zone, PeriodsParam periods, HolidaysParam holidays) {
  CalendarIn c(time_zone, periods, holidays, false);
  cal::SpanList out;
  compute([&] {
    cal::tradeday_sections(c.cal(), tradeday, out);
    return 0;
  });
  return span_list(out);
}

std::vector<uint64_t> equivalant_market_time(uint64_t now, int32_t time_zone, PeriodsParam periods,
                                             HolidaysParam holidays, bool ignore_weekend, int32_t pattern) {
  CalendarIn c(time_zone, periods, holidays, ignore_weekend);
  if (pattern < 0 || pattern > 2)
    throw Error(PyExc_TypeError, "pattern must be FLOOR(0)/CEIL(1)/ROUND(2), got " + std::to_string(pattern));
  const cal::Equivalent e =
      compute([&] { return cal::equivalant_market_time(c.cal(), instant(now), static_cast<Mode>(pattern)); });
  return {ms(e.start), ms(e.now), ms(e.end)};
}

uint64_t next_market_break_time(uint64_t now, int32_t time_zone, PeriodsParam periods, HolidaysParam holidays) {
  CalendarIn c(time_zone, periods, holidays, true);
  return ms(compute([&] { return cal::next_market_break_time(c.cal(), instant(now)); }));
}

uint64_t next_market_continue_time(uint64_t now, int32_t time_zone, PeriodsParam periods, HolidaysParam holidays) {
  CalendarIn c(time_zone, periods, holidays, true);
  return ms(compute([&] { return cal::next_market_continue_time(c.cal(), instant(now)); }));
}

constexpr const char* kCalendarParams[] = {"now", "time_zone", "periods", "holidays"};

// ---- documentation ---------------------------------------------------------------------
// Each function's text names its units; the arguments they share are
// described once here and appended where a function takes them.

constexpr const char* kNowDoc =
    "\n\nnow: the instant in epoch milliseconds (UTC), an int of 0 or more. Seconds are not refused: they "
    "read as an instant in January 1970.";
constexpr const char* kZoneDoc =
    "\ntime_zone: the market's zone in whole hours east of UTC, a fixed offset all year (8 is UTC+8, 0 is "
    "UTC, -6 is UTC-6). The one exception is -5, which means US Eastern time with its daylight-saving "
    "rule: UTC-4 from the second Sunday of March to the first Sunday of November (from April to October "
    "before 2007), UTC-5 otherwise; a fixed UTC-5 has no value. Seconds are not refused: 28800 reads as "
    "28800 hours.";
constexpr const char* kPeriodsDoc =
    "\nperiods: a dict from a day policy (bytes or str) to its sessions, each [startHHMM, endHHMM] in the "
    "local wall-clock time of the trade date, ascending and not overlapping, for example "
    "{b\"trading_period\": [[930, 1130], [1300, 1500]]}. \"trading_period\" serves every day and is the "
    "fallback; \"after_weekend\" (the first trading day after a weekend) and \"after_holiday\" (the first "
    "after a holiday) are used when present; other keys are ignored. A bound below 0 reaches into the "
    "evening before (-300 is 21:00 of the day before) and one of 2400 or more into the day after (2630 is "
    "02:30 of the next day), so a night session that belongs to the next trade day is written "
    "[-300, 230].";
constexpr const char* kHolidaysDoc =
    "\nholidays: the dates without trading as YYYYMMDD ints (20240101), in ascending order; the order is "
    "not checked, and a list out of order gives wrong trade days.";
constexpr const char* kWeekendDoc =
    "\nignore_weekend: True counts Saturdays and Sundays as trading days (a weekend day next to a holiday "
    "still counts as a holiday).";
constexpr const char* kGranularityDoc =
    "\ngranularity: the bar width in seconds (60, 900, ...); 0 raises. Bars start at each session begin "
    "and never cross a break; the last bar of a session ends at the session end. From 86400 on bars are "
    "aligned to dates.\ntm_as_of_eod: for bars of a day or more, True (the default) puts the boundaries at "
    "the close of trading (the trade day's last session end) instead of 00:00 UTC of the date.";
constexpr const char* kModesDoc =
    "\nRounding modes (FLOOR 0, CEIL 1, ROUND 2) decide the trade day of an instant outside trading: CEIL "
    "takes the next trade day as soon as one has closed; FLOOR keeps the trade day that closed until the "
    "next one's first session begins (from a weekend or holiday, until ten minutes before it); ROUND keeps "
    "it until ten minutes before the next one's first session.";

constexpr const char* kMarketStatusDoc =
    "The market status of an instant, as calculate_market_status returns it; a plain value\n"
    "holder with a get_ and a set_ method per field:\n"
    "trade_day: the trade day the instant belongs to, a YYYYMMDD int;\n"
    "action_day: the local calendar date of the instant, YYYYMMDD;\n"
    "market_open: True when the instant lies inside a session of the trade day;\n"
    "lattest_market_time: epoch milliseconds: the instant itself while open, otherwise a session\n"
    "bound chosen by the rounding mode (the trade day's last end after its close);\n"
    "begin, end: the trade day's first session begin and last session end, epoch milliseconds.";

// A function's own text followed by the shared texts of its arguments.
std::string calendar_doc(const char* own, std::initializer_list<const char*> args) {
  std::string doc = own;
  for (const char* a : args) doc += a;
  return doc;
}

}  // namespace

void register_calendar_functions(Module& m) {
  m.def<"next_market_break_time", &next_market_break_time>(
      kCalendarParams,
      calendar_doc("The first session end after now (an end equal to now does not count), in epoch "
                   "milliseconds. Saturdays and Sundays count as trading days here, so after a Friday's close "
                   "the next break is in Saturday's first session.",
                   {kNowDoc, kZoneDoc, kPeriodsDoc, kHolidaysDoc})
          .c_str());
  m.def<"next_market_continue_time", &next_market_continue_time>(
      kCalendarParams,
      calendar_doc("The first session begin after now (a begin equal to now does not count), in epoch "
                   "milliseconds. Saturdays and Sundays count as trading days here, so after a Friday's close "
                   "the next session begins on Saturday.",
                   {kNowDoc, kZoneDoc, kPeriodsDoc, kHolidaysDoc})
          .c_str());
  m.def<"equivalant_market_time", &equivalant_market_time>(
      {"now", "time_zone", "periods", "holidays", "ignore_weekend", "pattern"},
      calendar_doc("[start, now', end] in epoch milliseconds: the first session begin and the last session end "
                   "of the trade day that now resolves to under pattern, and now clamped into [start, end]. "
                   "With FLOOR before that day's first session the result is the previous trading day's "
                   "[start, end, end]; with CEIL after its close, the next trading day's [start, start, end].",
                   {kNowDoc, kZoneDoc, kPeriodsDoc, kHolidaysDoc, kWeekendDoc,
                    "\npattern: the rounding mode, FLOOR, CEIL or ROUND; any other value raises TypeError.",
                    kModesDoc})
          .c_str());
  m.def<"tradeday_sections", &tradeday_sections>(
      {"tradeday", "time_zone", "periods", "holidays"},
      calendar_doc("The sessions of one trade date as a list of (begin, end) tuples in epoch milliseconds; [] "
                   "when the date is a Saturday, a Sunday or a holiday.\n\ntradeday: the trade date as a "
                   "YYYYMMDD int (20240102). Its policy is \"after_holiday\" when the working day before is a "
                   "holiday, else \"after_weekend\" on a Monday, else \"trading_period\". The bounds are added "
                   "to the local midnight as plain hours, so on a daylight-saving change day of zone -5 every "
                   "session keeps midnight's offset.",
                   {kZoneDoc, kPeriodsDoc, kHolidaysDoc})
          .c_str());
  m.def<"sampler_tm_bound", &sampler_tm_bound>(
      {"now", "time_zone", "periods", "holidays", "granularity", "tm_as_of_eod=True"},
      calendar_doc("(previous bar's end, this bar's end) of the bar holding now, in epoch milliseconds; now\n"
                   "is first rounded up to a whole second. An instant at a bar end belongs to the bar it\n"
                   "ends, and the time between two sessions to the first bar of the later one. Saturdays\n"
                   "and Sundays are not trading days. For bars of a day or more the pair is epoch\n"
                   "milliseconds too, not YYYYMMDD dates: this bar's end is 00:00 UTC of the trade date,\n"
                   "and the previous bar's end that instant less the bar's whole days, less them again\n"
                   "while its UTC date is a Saturday, a Sunday or a holiday; with tm_as_of_eod True both\n"
                   "move by the time from 00:00 UTC to the trade day's close of trading. Granularity 86400\n"
                   "on Monday 8 January 2024 at UTC+8, with a 15:00 close, gives (1704438000000,\n"
                   "1704697200000), Friday and Monday at 15:00 local; with tm_as_of_eod False,\n"
                   "(1704412800000, 1704672000000).",
                   {kNowDoc, kZoneDoc, kPeriodsDoc, kHolidaysDoc, kGranularityDoc})
          .c_str());
  m.def<"sampler_tm_begin", &sampler_tm_begin>(
      {"now", "time_zone", "periods", "holidays", "granularity", "tm_as_of_eod=True"},
      calendar_doc("(this bar's begin, next bar's begin) of the bar holding now, in epoch milliseconds. An\n"
                   "instant exactly on a bar boundary belongs to the bar that ends there, and one at a\n"
                   "session's open to the bar before it. Saturdays and Sundays are not trading days. Bars\n"
                   "of a day or more are aligned to the date: 86400 (days), 604800 (weeks from Monday),\n"
                   "2419200 to 2678400 (months), 31536000 to 31622400 (years). Any other width of a day or\n"
                   "more gives no instant: with tm_as_of_eod True (the default) both members are the\n"
                   "trade day's close of trading in milliseconds after 00:00 UTC of the trade date (a\n"
                   "15:00 close at UTC+8, 07:00 UTC, gives (25200000, 25200000)); with tm_as_of_eod False\n"
                   "the pair is (0, 0).",
                   {kNowDoc, kZoneDoc, kPeriodsDoc, kHolidaysDoc, kGranularityDoc})
          .c_str());
}

void register_market_status(Module& m) {
  Class<MarketStatus>(m, "MarketStatus", kMarketStatusDoc)
      .field<"trade_day", &MarketStatus::trade_day>("The trade day the instant resolves to, as YYYYMMDD.")
      .field<"action_day", &MarketStatus::action_day>("The local calendar date of the instant, as YYYYMMDD.")
      .field<"market_open", &MarketStatus::market_open>(
          "True when the instant lies inside one of the trade day's sessions.")
      .field<"lattest_market_time", &MarketStatus::lattest_market_time>(
          "The latest market time, in epoch milliseconds: the instant itself while the market is open, "
          "else a session boundary chosen by the rounding mode.")
      .field<"begin", &MarketStatus::begin>("The begin of the trade day's first session, in epoch milliseconds.")
      .field<"end", &MarketStatus::end>("The end of the trade day's last session, in epoch milliseconds.");
  m.def<"calculate_market_status", &calculate_market_status>(
      kCalendarParams,
      calendar_doc("The MarketStatus of now. Saturdays and Sundays are not trading days, and an instant outside "
                   "trading gets its trade day by FLOOR. Inside a session market_open is True and "
                   "lattest_market_time is now; in a break it is the end of the session before, 0 before the "
                   "trade day's first session, and the last session end after the close.",
                   {kNowDoc, kZoneDoc, kPeriodsDoc, kHolidaysDoc, kModesDoc})
          .c_str());
  m.def<"calculate_market_status_include_weekend", &calculate_market_status_include_weekend>(
      kCalendarParams,
      calendar_doc("The MarketStatus of now, with Saturdays and Sundays counted as trading days (one next to a "
                   "holiday counts as a holiday) and the trade day of an instant outside trading taken by "
                   "ROUND. Inside a session market_open is True and lattest_market_time is now; in a break it "
                   "is the nearer of the session end before and the session begin after (a tie goes to the "
                   "end), the first begin before the trade day's first session, and the last session end after "
                   "the close.",
                   {kNowDoc, kZoneDoc, kPeriodsDoc, kHolidaysDoc, kModesDoc})
          .c_str());
  m.def<"this_tradeday_sections", &this_tradeday_sections>(
      {"now", "time_zone", "periods", "holidays", "ignore_weekend"},
      calendar_doc("The sessions of the trade day of now as a list of (begin, end) tuples in epoch milliseconds. "
                   "The trade day is taken by CEIL: outside trading it is the next trade day, with all its "
                   "sessions.",
                   {kNowDoc, kZoneDoc, kPeriodsDoc, kHolidaysDoc, kWeekendDoc, kModesDoc})
          .c_str());
}

}  // namespace vdr::py
