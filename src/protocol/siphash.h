// SipHash-c-d (Aumasson and Bernstein), 64-bit output, in its streaming form.
// SipHash-1-3 hashes the task keys (the same value in every process: the key
// is fixed, not random); SipHash-2-4 is here because its published test
// vectors check the shared round code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vdr {

template <int C, int D>
class SipHasher {
 public:
  SipHasher(uint64_t k0, uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  // Appends bytes to the message.
  void write(const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    total_ += n;
    if (ntail_) {
      while (n && ntail_ < 8) {
        tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_++);
        --n;
      }
      if (ntail_ < 8) return;
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
    for (; n >= 8; n -= 8, p += 8) {
      uint64_t m;
      std::memcpy(&m, p, 8);  // little-endian hosts only (as the codec)
      compress(m);
    }
    while (n--) tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_++);
  }
  void write(std::string_view s) { write(s.data(), s.size()); }
  // Appends an unsigned integer as `bytes` little-endian bytes.
  void write_le(uint64_t v, int bytes) {
    unsigned char b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, static_cast<size_t>(bytes));
  }

  // The hash of everything written. The hasher is left unchanged.
  uint64_t finish() const {
    SipHasher h = *this;
    uint64_t b = (static_cast<uint64_t>(total_) << 56) | h.tail_;
    h.compress(b);
    h.v2_ ^= 0xff;
    for (int i = 0; i < D; ++i) h.round();
    return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
  }

 private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= m;
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;  // the last 0..7 bytes, little-endian
  int ntail_ = 0;
  uint64_t total_ = 0;  // message length (only its low byte enters the hash)
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data);
uint64_t siphash24(uint64_t k0, uint64_t k1, std::string_view data);

}  // namespace vdr
