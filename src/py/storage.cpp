// The storage-master client's Python face: the configuration and copy-key
// classes and the module functions over the process-wide pool. Each function
// converts and copies its arguments, releases the interpreter lock around the
// native exchange where it may block, and builds Python objects only once it
// holds the lock again.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "protocol/catalog.h"
#include "protocol/json_read.h"
#include "protocol/struct_value.h"
#include "protocol/utf8.h"
#include "py/binding.h"
#include "py/gil.h"
#include "py/registry.h"
#include "storage/pool.h"

namespace vdr::py {
namespace {

using storage::FetchError;
using storage::Master;

// Translates only storage::FetchError, into a Python exception carrying its message; any other
// exception passes through unchanged. read_meta uses it directly, holding the lock throughout, and
// exchange_without_gil wraps it around the unlocked part.
template <class F>
auto reporting_fetch_errors(F&& f) {
  try {
    return f();
  } catch (const FetchError& e) {
    throw exception_from_string(e.message());
  }
}

// Runs `f` without the interpreter lock; a FetchError becomes its message.
template <class F>
auto exchange_without_gil(F&& f) {
  // The catch wraps without_gil from outside, so the exception is built only after without_gil has
  // returned. Whatever f touches must be native, which is why callers convert their Python
  // arguments before calling here.
  return reporting_fetch_errors([&] { return without_gil(f); });
}

// ---- VossertConfig ------------------------------------------------------------

struct VossertConfig {
  // Set from the property or from a string "log_path" in JSON; initialize passes only masters and
  // trellith_alike_markets to the pool.
  std::string log_path;
  std::vector<Master> masters;
  std::vector<std::string> trellith_alike_markets;
};

// Returns host and port for each master in configured order, the order start keeps as slave_index
// order.
std::vector<std::tuple<std::string, uint16_t>> get_masters(const VossertConfig& c) {
  std::vector<std::tuple<std::string, uint16_t>> out;
  out.reserve(c.masters.size());
  for (const Master& m : c.masters) out.emplace_back(m.host, m.port);
  return out;
}

// Hosts arrive as bytes and are converted one by one into a local vector. c.masters is replaced
// only after every host has converted, so a host that fails the UTF-8 check raises and leaves the
// old list.
void set_masters(VossertConfig& c, std::vector<std::tuple<ByteVec, uint16_t>> v) {
  std::vector<Master> masters;
  masters.reserve(v.size());
  for (auto& [host, port] : v) masters.push_back(Master{bytes_to_utf8_string(host.data), port});
  c.masters = std::move(masters);
}

// The whole file as UTF-8 text; failures name the path.
std::string read_text_file(const std::string& path) {
  // Every failure message names the path: a missing file gives "load_from_json read <path>: "
  // followed by the OS error text.
  auto fail = [&](const std::string& why) { return exception_from_string("load_from_json read " + path + ": " + why); };
  // A path with a zero byte would name a different, shorter path.
  if (path.find('\0') != std::string::npos) throw fail("file name contained an unexpected NUL byte");
  // open and read are retried on EINTR, so a signal that arrives mid-call does not become a
  // failure.
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw fail(storage::os_error_text(errno));
  std::string text;
  // 64 KiB chunks are appended until read returns 0; an empty file yields empty text, which passes
  // the UTF-8 check.
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it, so the message reports the read
      // error.
      const int err = errno;
      ::close(fd);
      throw fail(storage::os_error_text(err));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  // Validity is checked once on the whole text, so a multi-byte sequence split across two reads is
  // not mistaken for bad UTF-8.
  if (!utf8_valid(text)) throw fail("stream did not contain valid UTF-8");
  return text;
}

// Read failures and bad UTF-8 raise before anything changes. Text that starts with a byte-order
// mark, or text that does not parse, returns with the config untouched. Otherwise each key is
// applied on its own.
void load_from_json(VossertConfig& c, Bytes file_path) {
  const std::string path = bytes_to_utf8_string(file_path);
  const std::string text = read_text_file(path);
  // Strict JSON: a byte-order mark is not part of it.
  if (text.starts_with("\xEF\xBB\xBF")) return;
  const std::optional<nlohmann::json> parsed = parse_json_or_nothing(text);
  if (!parsed) return;
  const nlohmann::json& doc = *parsed;
  // A document that parses but is not an object, such as [1, 2], still reaches the clears below:
  // masters and trellith_alike_markets end empty while log_path is kept.
  const bool object = doc.is_object();
  if (object) {
    auto it = doc.find("log_path");
    // log_path changes only when the key holds a string; a missing or non-string value keeps the
    // earlier path, unlike the two lists below.
    if (it != doc.end() && it->is_string()) c.log_path = it->get<std::string>();
  }
  // masters is emptied before any entry is checked, and each valid entry is pushed as soon as it
  // passes, so a bad entry raises with the entries before it already in place.
  c.masters.clear();
  if (object) {
    auto it = doc.find("masters");
    if (it != doc.end() && it->is_array()) {
      for (const nlohmann::json& entry : *it) {
        // Each entry must be [host string, unsigned port]; elements after the second are ignored.
        // A negative port such as ["h", -1] fails the unsigned test, and ["h", 70000] fails the
        // range test below.
        if (!entry.is_array()) throw exception_from_static_str("load_from_json: master entry not an array");
        if (entry.empty() || !entry[0].is_string())
          throw exception_from_static_str("load_from_json: master[0] not a string");
        if (entry.size() < 2 || !entry[1].is_number_unsigned())
          throw exception_from_static_str("load_from_json: master[1] not a uint");
        const uint64_t port = entry[1].get<uint64_t>();
        // Stored truncated, a port would silently name another service.
        if (port > 65535) throw exception_from_static_str("load_from_json: master[1] not a port (0 to 65535)");
        c.masters.push_back(Master{entry[0].get<std::string>(), static_cast<uint16_t>(port)});
      }
    }
  }
  // Non-string items of "trellith_markets" are skipped without error: ["A", 3, "B"] gives ["A",
  // "B"].
  c.trellith_alike_markets.clear();
  if (object) {
    auto it = doc.find("trellith_markets");
    if (it != doc.end() && it->is_array())
      for (const nlohmann::json& item : *it)
        if (item.is_string()) c.trellith_alike_markets.push_back(item.get<std::string>());
  }
}

// ---- VossertStructValueKey ------------------------------------------------------

struct VossertStructValueKey {
  // Paired by index with symbols when fetched.
  std::vector<std::string> markets;
  std::vector<std::string> symbols;
  std::string meta_name;
  uint64_t from_tm = 0;
  uint64_t to_tm = 0;
  // The default asks for the highest revision in the catalogue.
  uint32_t revision = 0xFFFFFFFF;
  uint32_t granularity = 0;
  // Only feeds the global or private choice: 0 is global, any other value private.
  uint16_t ns = 0;
  int16_t mask = 0;
  bool wait_io_completion = false;
};

// Joined at compile time from FixedString pieces into namespace-scope constants, so the c_str
// pointers handed to the property docs stay valid.
constexpr auto kFromTmAbout = FixedString("The start of the time range. ") + wire::kTimeTagAbout;
constexpr auto kToTmAbout = FixedString("The end of the time range. ") + wire::kTimeTagAbout;

// ---- module functions -----------------------------------------------------------

void initialize(const VossertConfig& config) {
  // Hands the masters and market names to the process-wide pool; the initialize docstring says
  // this also drops every connection, so start must follow before any exchange.
  storage::pool_initialize(config.masters, config.trellith_alike_markets);
}

void start() {
  // The masters are copied out of the pool while the lock is held, so the unlocked connect works
  // on a local list. An empty list raises before any network work.
  std::vector<Master> masters = storage::pool_masters();
  if (masters.empty())
    throw exception_from_static_str("start(): no masters configured \xE2\x80\x94 call initialize(config) first");
  // Connections are made without the interpreter lock and installed only after connect_all
  // returns, so a failure raises with the old connections still installed.
  storage::Slaves slaves = exchange_without_gil([&] { return storage::connect_all(masters); });
  storage::pool_install(std::move(slaves));
}

void stop() { storage::pool_stop(); }

// Runs with the interpreter lock held, since the catalogue was received at the handshake and
// nothing is sent; a FetchError still becomes a Python exception.
std::vector<IndexMeta> read_meta(int32_t slave_index) {
  return reporting_fetch_errors([&] { return storage::pool_read_meta(slave_index); });
}

std::vector<StructValue> read_sv(int32_t slave_index, uint16_t ns, std::vector<ByteVec> markets,
                                 std::vector<ByteVec> symbols, ByteVec meta_name, std::vector<ByteVec> fields,
                                 uint32_t revision, uint32_t granularity, uint64_t fromtm, uint64_t totm) {
  // The request is filled while the lock is held, because converting the byte lists touches Python
  // objects. ns 0 selects the global namespace, any other value the private one.
  storage::FetchRequest r;
  r.private_ns = ns != 0;
  r.markets = collect_str_list(markets);
  r.symbols = collect_str_list(symbols);
  r.meta_name = bytes_to_utf8_string(meta_name.data);
  r.fields = collect_str_list(fields);
  r.revision = revision;
  r.granularity = granularity;
  r.begin_time = fromtm;
  r.end_time = totm;
  // The records become Python objects only after the lock is back (ToPy).
  return exchange_without_gil([&] { return storage::pool_fetch(slave_index, r); });
}

void write_sv(int32_t slave_index, std::vector<StructValue> sv, Opt<bool> wait_io_completion) {
  // wait_io_completion is optional and defaults to false; sv is already a native vector when the
  // lock is released.
  const bool wait = wait_io_completion.value_or(false);
  exchange_without_gil([&] { storage::pool_push(slave_index, sv, wait); });
}

void copy_struct_value(std::vector<VossertStructValueKey> keys) {
  std::vector<storage::CopyKey> copies;
  copies.reserve(keys.size());
  // keys is owned by value, so its strings are moved into each CopyKey rather than copied; range,
  // revision and granularity map one to one from the key's fields.
  for (VossertStructValueKey& k : keys) {
    storage::CopyKey c;
    c.fetch.private_ns = k.ns != 0;
    c.fetch.markets = std::move(k.markets);
    c.fetch.symbols = std::move(k.symbols);
    c.fetch.meta_name = std::move(k.meta_name);
    c.fetch.revision = k.revision;
    c.fetch.granularity = k.granularity;
    c.fetch.begin_time = k.from_tm;
    c.fetch.end_time = k.to_tm;
    c.wait_io_completion = k.wait_io_completion;
    copies.push_back(std::move(c));
  }
  // The whole copy runs unlocked in one pool call, which per its docstring stops at the first
  // failure.
  exchange_without_gil([&] { storage::pool_copy(copies); });
}

constexpr const char* kConfigDoc =
    "The storage client's configuration: the masters to connect to as (host bytes, port) pairs, a\n"
    "log path and the trellith-alike market names. Created with no arguments; fill it through its\n"
    "properties or load_from_json, then pass it to initialize().";
constexpr const char* kKeyDoc =
    "One history range for copy_struct_value: markets paired with symbols, the schema's meta_name\n"
    "under namespace ns, the time range from_tm to to_tm, revision (4294967295: the highest),\n"
    "granularity, and whether each push waits for the master's acknowledgement. Created with no\n"
    "arguments and filled through its properties.";

constexpr const char* kStartDoc =
    "Connects to every master configured by initialize(), in order, and completes each handshake, in which "
    "the master sends its schema catalogue (read_meta). On success the new connections replace the old ones "
    "and slave_index i is the i-th master; on any failure it raises Exception with the message and keeps the "
    "old connections. A connect waits up to 10 s, each receive up to 30 s. Returns None.";
constexpr const char* kReadSvDoc =
    "Fetches the history records of one schema from the connected master slave_index, as a list of "
    "StructValue.\n\n"
    "ns: 0 (namespace_global) looks the schema up as \"global::<meta_name>\", any other value as "
    "\"private::<meta_name>\".\n"
    "markets, symbols: lists of bytes, paired element by element (markets[i] with symbols[i]).\n"
    "meta_name: the schema name without its prefix, as bytes: b\"bars\" for \"global::bars\". A qualified name "
    "finds nothing.\n"
    "fields: the column names (bytes) to fetch; [] fetches every column; unknown names are skipped.\n"
    "revision: the schema revision; 0xFFFFFFFF (4294967295) takes the highest.\n"
    "granularity: the records' granularity, sent as is.\n"
    "fromtm, totm: the time range in the unit of the records' time tags (StructValue.get_time_tag), sent as "
    "is: nothing converts epoch milliseconds.\n\n"
    "Returns [] when no catalogue entry has that name and revision (nothing is sent) and when the master "
    "answers with an error reply; every other failure raises Exception with the message. Blocking: it waits "
    "for the reply (up to 30 s per receive) with the interpreter lock released, and the storage calls of a "
    "process run one at a time.";
constexpr const char* kWriteSvDoc =
    "Pushes sv, a list of StructValue of schemas in that master's catalogue, to the connected master "
    "slave_index as one compressed batch. With wait_io_completion False it returns once the batch is sent; "
    "with True it also waits for the master's acknowledgement (up to 30 s per receive). A record of a schema "
    "the catalogue lacks raises before anything is sent. Blocking, and the storage calls of a process run one "
    "at a time. Returns None.";

}  // namespace

void register_storage(Module& m) {
  Class<VossertConfig>(m, "VossertConfig", kConfigDoc)
      .member_property<"log_path", &VossertConfig::log_path>("v")
      .property<"masters", &get_masters, &set_masters>(
          "v", "The (host, port) of each master; each host is checked as UTF-8 once every entry is "
               "converted (Exception \"invalid utf-8: ...\").")
      .member_property<"trellith_alike_markets", &VossertConfig::trellith_alike_markets>("v")
      .def<"load_from_json", &load_from_json>(
          {"file_path"},
          "Reads the JSON file at file_path (bytes): \"log_path\", \"masters\" ([host, port] entries) and "
          "\"trellith_markets\". masters and trellith_alike_markets are replaced (emptied when their key is "
          "missing). A file that cannot be read raises; a file that is not valid JSON (an empty one included) "
          "changes nothing and raises nothing; a bad master entry raises, keeping the entries before it.");
  using K = VossertStructValueKey;
  Class<K>(m, "VossertStructValueKey", kKeyDoc)
      .member_property<"markets", &K::markets>(
          "v", "The markets of the requested symbols, paired item by item with symbols.")
      .member_property<"symbols", &K::symbols>("v", "The symbol codes.")
      .member_property<"meta_name", &K::meta_name>("v", "The unqualified schema name.")
      .member_property<"from_tm", &K::from_tm>("v", kFromTmAbout.c_str())
      .member_property<"to_tm", &K::to_tm>("v", kToTmAbout.c_str())
      .member_property<"revision", &K::revision>(
          "v", "The schema revision; 0xFFFFFFFF (the default) means the highest in the catalogue.")
      .member_property<"granularity", &K::granularity>("v", "The granularity of the requested records.")
      .member_property<"ns", &K::ns>("v", "The namespace: 0 global, any other value private.")
      .member_property<"mask", &K::mask>("v", "Carried and returned only; nothing reads it.")
      .member_property<"wait_io_completion", &K::wait_io_completion>(
          "v", "Whether the push of this key's records waits for the master's acknowledgement.");
  m.def<"initialize", &initialize>(
      {"config"},
      "Copies the masters of a VossertConfig into the process-wide pool and drops every connection; "
      "connects to nothing (start() does). Returns None.");
  m.def<"start", &start>({}, kStartDoc);
  m.def<"stop", &stop>({}, "Drops every connection, closing its socket; the configured masters stay, so start() "
                           "can connect again. Returns None.");
  m.def<"read_meta", &read_meta>(
      {"slave_index"},
      "The schema catalogue the master slave_index sent at its handshake, as a list of IndexMeta in (namespace, "
      "meta id) order. Their names are qualified (b\"global::bars\"); read_sv takes the name without the "
      "prefix. Sends nothing.");
  m.def<"read_sv", &read_sv>(
      {"slave_index", "ns", "markets", "symbols", "meta_name", "fields", "revision", "granularity", "fromtm",
       "totm"},
      kReadSvDoc);
  m.def<"copy_struct_value", &copy_struct_value>(
      {"keys"},
      "For each VossertStructValueKey in keys, fetches its records from master 0 and pushes them to every other "
      "master; the first failure raises and stops the copy. Blocking; it holds the pool, and so every other "
      "storage call of the process, until it ends. Returns None.");
  // The argument list gives wait_io_completion a default of False, matching value_or(false) in
  // write_sv.
  m.def<"write_sv", &write_sv>({"slave_index", "sv", "wait_io_completion=False"}, kWriteSvDoc);
}

}  // namespace vdr::py
