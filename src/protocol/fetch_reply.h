// The platform's fetch replies: records carried as one compressed batch blob
// after the reply prefix. A reply may arrive before or after the schema
// catalogue that decodes its blob, so the blob is kept and decoded when a
// catalogue is there. Decoding a reply never fails on its bytes: the
// coordinator feeds every inbound frame of these commands through it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalog.h"
#include "protocol/index_serializer.h"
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
  // namespace, fields, blob or rows. With a catalogue attached the blob is
  // decompressed and checked at once (its rows are built when first asked
  // for), and a blob that does not decode keeps nothing of the trailer either.
  void decode(std::string_view body);

  // Attaches `c` (replacing any earlier catalogue), then checks a stored
  // blob if there are no rows yet.
  void attach(CatalogPtr c);

  // With a catalogue attached, no rows (none decoded, none handed over) and a
  // blob stored: decompresses and checks the blob, whose rows are then built
  // when first asked for; a failure leaves everything as it was.
  void ensure_rows_decoded();

  // The decoded rows (after ensure_rows_decoded).
  const std::vector<StructValue>& rows();
  // Hands the rows over by decoding them straight into `sink` when they are
  // checked but not yet built (the usual case for a reply whose rows are
  // first asked for by a hand-over); returns false, doing nothing, otherwise.
  // Rows handed over count as hand_over_rows's do.
  bool hand_over_rows_to(IndexSerializer::RecordSink& sink);
  // Hands the rows (after ensure_rows_decoded) to `take`, which moves what it
  // keeps out of the span and returns its result. Rows handed over are
  // decoded again from the blob, against the catalogue that decoded them
  // first, when they are next asked for: the first hand-over of a decode
  // costs no copy. The rows' storage stays for the next decode.
  template <class F>
  auto hand_over_rows(F&& take) {
    rows();
    struct Done {
      FetchSVReply& r;
      ~Done() {
        if (!r.rows_.empty()) {
          r.rows_.clear();
          r.rows_handed_over_ = true;  // the rows still count as decoded
        }
      }
    } done{*this};
    return std::forward<F>(take)(std::span<StructValue>(rows_));
  }

 private:
  std::vector<StructValue> rows_;
  CatalogPtr rows_catalog_;     // the catalogue that decoded rows_
  bool rows_handed_over_ = false;
  // The blob's group stream, decompressed and checked against rows_catalog_:
  // rows are built from it when first asked for (rows_pending_), and again
  // after a hand-over. Its storage stays for the next decode.
  std::string stream_;
  bool rows_pending_ = false;

  void restore_handed_over_rows();
  // Decompresses and checks the blob against `c`; on success the rows are
  // pending. Throws IndexSerializerError.
  void check_blob(const CatalogPtr& c);
  void build_pending_rows();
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
