// One blocking TCP connection to a storage master: connect with a deadline,
// the handshake that brings the master's schema catalogue, and the frame
// send and receive loops every exchange runs on. Every frame is an
// uncompressed ring frame (version 4, flag 0 when this side builds it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalog.h"
#include "protocol/frame.h"
#include "storage/fetch_error.h"

namespace vdr::storage {

// Handshake command codes and the connection's fixed limits.
constexpr uint16_t kCmdKeepalive = 0x6001;
constexpr uint16_t kCmdClientId = 0x6667;
constexpr uint16_t kCmdCatalog = 0x6668;
constexpr int kConnectTimeoutMs = 10'000;
constexpr int kReceiveTimeoutSeconds = 30;  // also the send time-out
constexpr size_t kReceiveChunk = 8192;

struct Master {
  std::string host;
  uint16_t port = 0;
  bool operator==(const Master&) const = default;
};

// The 36-character client identifier of one handshake, from the time in
// nanoseconds, the process-wide handshake counter and the process id.
std::string client_id_text(uint64_t unix_nanos, uint64_t counter, uint64_t pid);
// A fresh identifier: now, the counter (then incremented), this process.
std::string next_client_id();

class DataSlave {
 public:
  // Resolves, connects and completes the handshake; throws FetchError. The
  // socket is closed on failure.
  static std::unique_ptr<DataSlave> connect(const Master& master);
  ~DataSlave();
  DataSlave(const DataSlave&) = delete;
  DataSlave& operator=(const DataSlave&) = delete;

  const IndexSchemaCatalog& catalog() const { return catalog_; }
  // The next request id, then counts on (wrapping at 32 bits).
  uint32_t take_request_id() { return next_id_++; }
  uint32_t peek_request_id() const { return next_id_; }

  // Writes one whole frame. A failure after part of the frame was written
  // leaves the connection cut (below).
  void send_frame(uint16_t cmd, uint32_t seq, std::string_view body);
  // The next complete frame. Its body is a view into the receive buffer,
  // valid until the next receive on this connection.
  FrameView receive_frame();
  // Receives frames, dropping those of other commands.
  FrameView receive_until(uint16_t cmd);

 private:
  explicit DataSlave(int fd);
  void fill();  // one receive of up to kReceiveChunk bytes
  // The send loop: writes [p, p + left), moving both on as bytes go out.
  void write_all(const char*& p, size_t& left);
  // Throws once a send was cut mid-frame: the master would read whatever came
  // next as the rest of that frame, so nothing more goes over this connection
  // until start() replaces it.
  void check_not_cut() const;

  int fd_;
  std::vector<char> buf_;  // bytes [read_, write_) are received and not consumed
  size_t read_ = 0;
  size_t write_ = 0;
  IndexSchemaCatalog catalog_;
  uint32_t next_id_ = 1;
  bool cut_ = false;  // a frame was only partly written
};

}  // namespace vdr::storage
