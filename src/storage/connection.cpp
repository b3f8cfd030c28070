/*
 * Opens TCP connections to a storage master and exchanges framed messages over them.
 * DataSlave::connect resolves the host, connects within a time limit and sets send and receive
 * time-outs. It then sends a keepalive and a client-identity frame and skips incoming frames until
 * the catalogue frame, which it loads. Sends go through write_all, which polls for writability
 * between partial sends; a send that fails after part of a frame went out marks the slave cut, and
 * from then on every send and receive fails. Receives gather bytes in a growing buffer between the
 * read_ and write_ offsets and return one whole frame at a time. Failures surface as FetchError
 * kinds carrying OS error text.
 */
#include "storage/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>
#include <algorithm>

#include "protocol/keepalive.h"
#include "protocol/zelt_compass.h"

namespace vdr::storage {

// ---- errors ------------------------------------------------------------------

std::string os_error_text(int err) {
  char buf[256];
  const char* s = strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
  // The result is the system text followed by " (os error N)"; err 32, for example, ends in " (os
  // error 32)".
  return std::string(s) + " (os error " + std::to_string(err) + ")";
}

// OS failures are always of kind Io, with the index left at 0.
FetchError FetchError::os(int err) { return FetchError(Kind::Io, os_error_text(err), 0); }

// Each kind adds its own prefix. ConnectionClosed and NoSlaves ignore text_, and only
// SlaveIndexOutOfRange uses index_.
std::string FetchError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "io error: " + text_;
    case Kind::Frame:
      return "frame error: " + text_;
    case Kind::Decode:
      return "decode error: " + text_;
    case Kind::ConnectionClosed:
      return "connection closed by master (EOF)";
    case Kind::SlaveIndexOutOfRange:
      return "slave_index " + std::to_string(index_) + " out of range (call start() first)";
    case Kind::NoSlaves:
      return "no slaves connected \xE2\x80\x94 call initialize()+start() first";
  }
  // This is reached only if kind_ holds a value that none of the cases above names.
  return {};
}

// ---- client identifier -------------------------------------------------------------

namespace {

// The counter is shared by all threads. fetch_add hands each next_client_id call its own value, so
// two identities made in the same nanosecond by one process still differ.
std::atomic<uint64_t> handshake_counter{0};

// Seconds and nanoseconds since 1970, or nothing before it.
bool unix_now(struct timespec& ts) {
  clock_gettime(CLOCK_REALTIME, &ts);
  // A clock before 1970 gives false, and callers then use 0 in place of the time.
  return ts.tv_sec >= 0;
}

}  // namespace

std::string client_id_text(uint64_t unix_nanos, uint64_t counter, uint64_t pid) {
  // The counter, the time and the pid are folded into one 64-bit seed, with the pid shifted into
  // the high 32 bits.
  uint64_t x = (counter * 0x9E3779B97F4A7C15ULL) ^ unix_nanos ^ (pid << 32);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  // Each of the 16 rounds xorshifts x, takes its low byte part-way through and writes it as two
  // lowercase hex digits; a byte of 0x3a becomes "3a".
  for (int i = 0; i < 16; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    const uint8_t byte = static_cast<uint8_t>(x);
    x ^= x << 17;
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
    // Dashes after bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits. That makes 32 digits
    // plus 4 dashes, the 36 characters reserved above.
    if (i == 3 || i == 5 || i == 7 || i == 9) out.push_back('-');
  }
  return out;
}

std::string next_client_id() {
  struct timespec ts;
  uint64_t t = 0;
  if (unix_now(ts))
    t = static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
  const uint64_t c = handshake_counter.fetch_add(1);
  return client_id_text(t, c, static_cast<uint64_t>(getpid()));
}

// ---- connecting ---------------------------------------------------------------------

namespace {

// Closes a socket unless released.
struct SocketGuard {
  int fd;
  // The destructor closes the socket unless release() was called first.
  ~SocketGuard() {
    if (fd >= 0) ::close(fd);
  }
  // release() hands back the descriptor and stores -1, so the destructor leaves it open for the
  // new owner.
  int release() { return std::exchange(fd, -1); }
};

struct Address {
  // sockaddr_storage is large enough for either an IPv4 or an IPv6 address; len is the size
  // actually passed to connect.
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family = AF_UNSPEC;
};

Address resolve(const Master& m) {
  Address a;
  // c_str() stops at the first NUL, so such a host would be looked up under a shorter name; it is
  // rejected instead.
  if (m.host.find('\0') != std::string::npos) throw FetchError::io("file name contained an unexpected NUL byte");
  in_addr v4;
  in6_addr v6;
  // Numeric IPv4 and then IPv6 literals are parsed directly, without a name lookup.
  if (inet_pton(AF_INET, m.host.c_str(), &v4) == 1) {
    auto* s = reinterpret_cast<sockaddr_in*>(&a.storage);
    s->sin_family = AF_INET;
    s->sin_port = htons(m.port);
    s->sin_addr = v4;
    a.len = sizeof(sockaddr_in);
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, m.host.c_str(), &v6) == 1) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&a.storage);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(m.port);
    s->sin6_addr = v6;
    a.len = sizeof(sockaddr_in6);
    a.family = AF_INET6;
    return a;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // No service is passed to the lookup, so the port is filled in by hand after each address is
  // copied.
  const int rc = getaddrinfo(m.host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // With EAI_SYSTEM the reason is in errno rather than in the return code.
    std::string why = rc == EAI_SYSTEM ? os_error_text(errno) : std::string(gai_strerror(rc));
    throw FetchError::io("failed to lookup address information: " + why);
  }
  // hold frees the lookup list on every return and throw below.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(list, &freeaddrinfo);
  for (addrinfo* p = list; p; p = p->ai_next) {
    // Entries that are neither IPv4 nor IPv6 are skipped. If none remain, the cannot-resolve error
    // below is thrown.
    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.len = p->ai_addrlen;
    a.family = p->ai_family;
    if (a.family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(m.port);
    else
      reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(m.port);
    return a;  // only the first address is tried
  }
  throw FetchError::frame("cannot resolve " + m.host + ":" + std::to_string(m.port));
}

void set_nonblocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) throw FetchError::os(errno);
  // Only O_NONBLOCK is changed; every other status flag is written back as it was read.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(fd, F_SETFL, flags) < 0) throw FetchError::os(errno);
}

// Waits with poll until `fd` is writable, `wait` from now; an interrupted
// poll is repeated. Returns the events, or 0 once the time is up.
short poll_writable(int fd, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so EINTR retries and repeated polls never lengthen the total wait.
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, POLLOUT, 0};
    // Truncating to milliseconds can give 0 while time is still left, for example 0.4 ms. Clamping
    // to at least 1 keeps poll from returning at once and spinning, and the upper clamp keeps the
    // value inside poll's int argument.
    const int rc = poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, INT_MAX)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw FetchError::os(errno);
    }
    // Any events are returned, error and hang-up bits included, for the caller to inspect.
    if (rc > 0) return p.revents;
  }
}

// Waits for a connect in progress: 10 s from the start of the wait.
void wait_connected(int fd) {
  const short events = poll_writable(fd, std::chrono::milliseconds(kConnectTimeoutMs));
  if (events == 0) throw FetchError::io("connection timed out");
  // If only POLLOUT is set, the connect has finished. On error or hang-up, SO_ERROR holds the
  // reason for the failure.
  if (events & (POLLHUP | POLLERR)) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) throw FetchError::os(errno);
    if (err != 0) throw FetchError::os(err);
    throw FetchError::io("no error set after POLLHUP");
  }
}

int open_socket(const Master& m) {
  const Address a = resolve(m);
  // If any step below throws, the guard closes the socket.
  SocketGuard s{::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) throw FetchError::os(errno);
  set_nonblocking(s.fd, true);
  const int rc = ::connect(s.fd, reinterpret_cast<const sockaddr*>(&a.storage), a.len);
  // errno is saved straight after connect, because the fcntl calls in set_nonblocking may change
  // it.
  const int err = errno;
  // The socket goes back to blocking mode, so that recv blocks and the time-outs set below apply.
  set_nonblocking(s.fd, false);
  if (rc < 0) {
    // EINPROGRESS is the normal result of a non-blocking connect; any other error fails at once.
    if (err != EINPROGRESS) throw FetchError::os(err);
    wait_connected(s.fd);
  }
  // A receive that waits longer fails; so does a send, so that a master that
  // stops reading cannot wedge the caller (and the pool) for ever.
  timeval tv{kReceiveTimeoutSeconds, 0};
  if (setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) throw FetchError::os(errno);
  if (setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) throw FetchError::os(errno);
  int one = 1;
  (void)setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s.release();
}

int32_t unix_seconds_low32() {
  struct timespec ts;
  if (!unix_now(ts)) return 0;
  // Only the low 32 bits of the seconds are kept. Seconds of 2^32 + 5 give 5, and values from 2^31
  // upward turn negative.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec)));
}

}  // namespace

// The receive buffer starts one chunk long; fill grows it when needed.
DataSlave::DataSlave(int fd) : fd_(fd), buf_(kReceiveChunk) {}

DataSlave::~DataSlave() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<DataSlave> DataSlave::connect(const Master& master) {
  // If any later step throws, the unique_ptr destroys the slave, which closes the socket.
  std::unique_ptr<DataSlave> slave(new DataSlave(open_socket(master)));
  slave->send_frame(kCmdKeepalive, 0, encode_keepalive(unix_seconds_low32()));
  // The keepalive goes out first, then the identity with the client category and a fresh id. The
  // master's catalogue is awaited only after both frames are sent.
  slave->send_frame(kCmdClientId, 0, encode_identify(ZeltCompassCategory{kCategoryClient, next_client_id()}));
  // Frames with any other command that arrive before the catalogue are read and dropped.
  const FrameView reply = slave->receive_until(kCmdCatalog);
  try {
    slave->catalog_ = IndexSchemaCatalog::load(reply.body);
  } catch (const SchemaError& e) {
    // A catalogue that fails to load becomes a Decode error, and the half-built slave is
    // discarded.
    throw FetchError::decode("DataDef catalog load: " + e.text());
  }
  return slave;
}

// ---- frames ---------------------------------------------------------------------------

void DataSlave::check_not_cut() const {
  // Nothing in this file clears cut_, so once it is set every send_frame and receive_frame on this
  // slave throws.
  if (cut_) throw FetchError::io("previous send was cut mid-frame (call start() to reconnect)");
}

void DataSlave::send_frame(uint16_t cmd, uint32_t seq, std::string_view body) {
  check_not_cut();
  // The whole frame is built first, so that write_all sends one contiguous buffer.
  const std::string frame = encode_frame(FrameHeader{4, seq, 0, cmd}, body);
  const char* p = frame.data();
  size_t left = frame.size();
  try {
    // write_all advances p and left in place, which lets the catch below see how much of the frame
    // went out.
    write_all(p, left);
  } catch (const FetchError&) {
    // Part of the frame went out: the stream is out of step for good. (A
    // failure before the first byte leaves it as it was.)
    if (left > 0 && left < frame.size()) cut_ = true;
    throw;
  }
}

void DataSlave::write_all(const char*& p, size_t& left) {
  while (left > 0) {
    // MSG_NOSIGNAL: a master that resets the connection gives EPIPE, never SIGPIPE.
    const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A master that takes no byte for the send time-out fails the send,
        // however much of the frame went before (a blocking send under
        // SO_SNDTIMEO alone would restart its wait after every bit of progress).
        if (poll_writable(fd_, std::chrono::seconds(kReceiveTimeoutSeconds)) == 0) throw FetchError::os(EAGAIN);
        continue;  // writable, or an error the next send reports
      }
      throw FetchError::os(errno);
    }
    // A send that reports 0 bytes is treated as a failure rather than retried, so the loop cannot
    // spin.
    if (n == 0) throw FetchError::io("failed to write whole buffer");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void DataSlave::fill() {
  // Once every byte has been consumed, both offsets rewind to 0, which frees the whole buffer
  // without a copy.
  if (read_ == write_) read_ = write_ = 0;
  // Room for a full chunk is ensured before each recv. Compacting comes first, and growing happens
  // only if that is not enough.
  if (buf_.size() - write_ < kReceiveChunk) {
    if (read_ > 0) {  // move the unread bytes to the front once, not per frame
      std::memmove(buf_.data(), buf_.data() + read_, write_ - read_);
      write_ -= read_;
      read_ = 0;
    }
    // Take a chunk of 8 and a 16-byte buffer with read_ 0 and write_ 12. Only 4 bytes are free, so
    // the buffer grows to max(32, 20) = 32.
    if (buf_.size() - write_ < kReceiveChunk) buf_.resize(std::max(buf_.size() * 2, write_ + kReceiveChunk));
  }
  // Each call reads at most one chunk. Under SO_RCVTIMEO a receive that waits too long fails, and
  // that failure becomes an OS error.
  const ssize_t n = ::recv(fd_, buf_.data() + write_, kReceiveChunk, 0);
  // A recv of 0 bytes means the master closed the connection.
  if (n == 0) throw FetchError::connection_closed();
  if (n < 0) throw FetchError::os(errno);
  write_ += static_cast<size_t>(n);
}

FrameView DataSlave::receive_frame() {
  check_not_cut();
  for (;;) {
    const std::string_view pending(buf_.data() + read_, write_ - read_);
    std::optional<FrameLen> len;
    try {
      // peek_frame_len returns nothing while the pending bytes are too few to give the frame's
      // length.
      len = peek_frame_len(pending);
    } catch (const FrameError& e) {
      throw FetchError::frame(e.debug());
    }
    // A frame is decoded only once all frame_size bytes are buffered; otherwise more bytes are
    // read and the check runs again.
    if (len && pending.size() >= len->frame_size) {
      FrameView frame;
      try {
        frame = decode_frame_view(pending.substr(0, len->frame_size));
      } catch (const FrameError& e) {
        throw FetchError::frame(e.debug());
      }
      // read_ moves past the frame only after it decoded, so a frame error leaves those bytes
      // unread.
      read_ += len->frame_size;
      return frame;
    }
    fill();
  }
}

// Frames with other commands are dropped. The loop ends only with a matching frame or with an
// error thrown by receive_frame.
FrameView DataSlave::receive_until(uint16_t cmd) {
  for (;;) {
    FrameView f = receive_frame();
    if (f.header.cmd == cmd) return f;
  }
}

}  // namespace vdr::storage
