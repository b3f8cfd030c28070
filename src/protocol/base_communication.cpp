/*
 * Encodes and decodes the calculator prefix and the TCComplete message built on it. The three
 * prefix readers take the same bytes in the same order and differ only in how a failure reads. The
 * plain one lets the CodecError through, read_base_communication names the kind of field that
 * failed, and decode_base_communication puts one context before whatever field failed.
 */
#include "protocol/base_communication.h"

namespace vdr {

void write_base_communication(std::string& out, const BaseCommunication& b) {
  write_u8(out, b.runtime);
  write_u32(out, b.category);
  write_i64(out, b.session_id);
  write_i32(out, b.status);
  write_i32(out, b.error_code);
  write_string(out, b.error_msg);
}

BaseCommunication read_base_communication_plain(Reader& r) {
  BaseCommunication b;
  b.runtime = r.read_u8();
  b.category = r.read_u32();
  b.session_id = r.read_i64();
  b.status = r.read_i32();
  b.error_code = r.read_i32();
  b.error_msg = r.read_string();
  return b;
}

uint8_t decode_u8_field(Reader& r) {
  return read_in_context("scalar decode: ", [&] { return r.read_u8(); });
}
int32_t decode_i32_field(Reader& r) {
  return read_in_context("scalar decode: ", [&] { return r.read_i32(); });
}
uint32_t decode_u32_field(Reader& r) {
  return read_in_context("scalar decode: ", [&] { return r.read_u32(); });
}
int64_t decode_i64_field(Reader& r) {
  return read_in_context("scalar decode: ", [&] { return r.read_i64(); });
}
std::string decode_string_field(Reader& r) {
  return read_in_context("string decode: ", [&] { return r.read_string(); });
}

BaseCommunication read_base_communication(Reader& r) {
  BaseCommunication b;
  b.runtime = decode_u8_field(r);
  b.category = decode_u32_field(r);
  b.session_id = decode_i64_field(r);
  b.status = decode_i32_field(r);
  b.error_code = decode_i32_field(r);
  b.error_msg = decode_string_field(r);
  return b;
}

BaseCommunication decode_base_communication(Reader& r) {
  return read_in_context("BaseCommunication decode: ", [&] { return read_base_communication_plain(r); });
}

std::string encode_tc_complete(const TCComplete& m) {
  std::string out;
  // The 21 fixed prefix bytes, 4 for the text's length prefix and 4 for next_action, so an empty
  // error_msg gives exactly 29 bytes.
  out.reserve(29 + m.base.error_msg.size());
  write_base_communication(out, m.base);
  write_i32(out, m.next_action);
  return out;
}

void decode_tc_complete(TCComplete& m, std::string_view data) {
  Reader r(data);
  // The prefix is built in a local and assigned only once all six fields are read, so a buffer
  // that ends inside the prefix leaves m untouched.
  m.base = read_base_communication(r);
  m.next_action = decode_i32_field(r);
}

}  // namespace vdr
