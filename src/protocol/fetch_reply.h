// The platform's fetch replies: records carried as one compressed batch blob
// after the reply prefix. A reply may arrive before or after the schema
// catalogue that decodes its blob, so the blob is kept and decoded when a
// catalogue is there. Decoding a reply never fails on its bytes: the
// coordinator feeds every inbound frame of these commands through it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalog.h"
#include "protocol/platform_prefix.h"
#include "protocol/struct_value.h"

namespace vdr {

// The reply to both history fetches: prefix, then (only when at least 4
// bytes follow it) namespace, field names and the row blob.
struct FetchSVReply {
  CatalogPtr catalog;  // null until one is attached
  BaseResponse prefix;
  std::string namespace_name;
  std::vector<std::string> fields;
  std::string blob;  // compressed, as received

  // Replaces everything but the catalogue with what `body` holds. The prefix
  // is read field by field as far as it goes; an error reply (error_code not
  // 0), a prefix that is not whole, or a trailer that does not read keeps no
  // namespace, fields, blob or rows. With a catalogue attached the rows are
  // decoded at once, and a blob that does not decode keeps nothing of the
  // trailer either.
  void decode(std::string_view body);

  // Attaches `c` (replacing any earlier catalogue), then decodes a stored
  // blob if there are no rows yet.
  void attach(CatalogPtr c);

  // With a catalogue attached, no rows (none decoded, none handed over) and a
  // blob stored: decodes the blob and keeps the rows; a failure leaves
  // everything as it was.
  void ensure_rows_decoded();

  // The decoded rows (after ensure_rows_decoded).
  const std::vector<StructValue>& rows();
  // The same rows, handed over to a caller that keeps them. Rows handed over
  // are decoded again from the blob, against the catalogue that decoded them
  // first, when they are next asked for: the first hand-over of a decode
  // costs no copy.
  std::vector<StructValue> take_rows();

 private:
  std::vector<StructValue> rows_;
  CatalogPtr rows_catalog_;     // the catalogue that decoded rows_
  bool rows_handed_over_ = false;

  void set_rows(std::vector<StructValue> rows, CatalogPtr by);
  void restore_handed_over_rows();
};

// The reply to a seed request (also pushed unprompted during a managed
// backtest): prefix, then (only when at least 4 bytes follow it) namespace and
// the row blob. The blob is decoded on every request for the records.
struct UniverseSeedsReply {
  CatalogPtr catalog;
  BaseResponse prefix;
  std::string namespace_name;
  std::string blob;

  // Empties namespace and blob; then only a prefix and trailer that both read
  // are stored (the prefix otherwise keeps its earlier values). An error
  // reply stores the prefix alone.
  void decode(std::string_view body);

  // The records of the blob, or none (no blob, no catalogue, or a blob that
  // does not decode).
  std::vector<StructValue> seed_rows() const;
};

}  // namespace vdr
