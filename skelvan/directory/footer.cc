/*
 * Frames a file body with a trailing record and takes that frame off again. On the way out, the
 * proxy keeps a running checksum of the body and, when terminated, adds the JSON record and then
 * an 8-byte trailer. On the way in, extraction starts from that fixed-size trailer, which leads
 * back to the record and so to the end of the body.
 */
#include "skelvan/directory/footer.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "skelvan/common/little_endian.h"
#include "skelvan/directory/file_checksum.h"
#include "skelvan/json/json_read.h"
#include "skelvan/json/json_text.h"
#include "skelvan/json/json_value.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::directory {
namespace {

// The order matters: footer_from_json receives a member's index in this table, 0 for version and 1
// for crc, whatever order the record itself uses.
constexpr std::array<json::RecordMember, 2> kFooterMembers = {{
    {"version", true},
    {"crc", true},
}};
constexpr json::RecordShape kFooterShape{"struct Footer", kFooterMembers};

json::JsonResult<Footer> footer_from_json(const json::JsonValue& value) {
  Footer footer;
  const auto present = json::read_record(
      value, kFooterShape, [&](size_t i, const json::JsonValue& member) -> json::JsonResult<void> {
        if (i == 0) {
          auto version = version_from_json(member);
          if (!version) return std::unexpected(std::move(version.error()));
          footer.version = *version;
          return {};
        }
        auto crc = json::read_u32(member);
        if (!crc) return std::unexpected(std::move(crc.error()));
        footer.crc = *crc;
        return {};
      });
  if (!present) return std::unexpected(present.error());
  return footer;
}

}  // namespace

std::string Footer::to_json() const {
  // An ordered object keeps insertion order; the default nlohmann object sorts its keys and would
  // put crc ahead of version.
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["version"] = version_to_json(version);
  record["crc"] = crc;
  return json::to_compact_json(record);
}

bool Footer::is_compatible() const {
  return version.index_format_version >= 4 && version.index_format_version <= 6;
}

IoResult<std::pair<Footer, common::FileSlice>> Footer::extract_footer(
    const common::FileSlice& file) {
  const uint64_t n = file.len();
  // n is unsigned, so the size checks must precede n - 8, which would wrap for a shorter file.
  if (n < 4) {
    return std::unexpected(IoError::unexpected_eof(
        fmt::format("File corrupted. The file is smaller than 4 bytes (len={}).", n)));
  }
  if (n < 8) {
    return std::unexpected(IoError::unexpected_eof(fmt::format(
        "File corrupted. The file is too small to hold a footer's length and magic (len={}).", n)));
  }
  auto tail = file.read_bytes_slice(n - 8, n);
  if (!tail) return std::unexpected(tail.error());
  // The first four bytes are the record's length and the next four the magic, so 4d 00 00 00 39 05
  // 00 00 reads as 77 and 1337.
  const uint32_t footer_len = common::load_le<uint32_t>(tail->data());
  const uint32_t magic = common::load_le<uint32_t>(tail->data() + 4);
  if (magic != kFooterMagic) {
    return std::unexpected(IoError::invalid_data(
        "Footer magic byte mismatch. File corrupted or index was created using old an skelvan "
        "version which is not supported anymore. Please use skelvan 0.15 or above to recreate "
        "the index."));
  }
  // Checked before the record is read, so a damaged length can't ask for more than kMaxFooterLen
  // bytes.
  if (footer_len > kMaxFooterLen) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("Footer seems invalid as it suggests a footer len of {}. File is corrupted, "
                    "or the index was created with a different & old version of skelvan.",
                    footer_len)));
  }
  const uint64_t whole_footer = uint64_t{footer_len} + 8;
  // Keeps the subtraction below from wrapping. A 20-byte file stating 13 needs 21 bytes and is
  // refused; stating 12 needs exactly 20 and passes with an empty body.
  if (n < whole_footer) {
    return std::unexpected(IoError::unexpected_eof(fmt::format(
        "File corrupted. The file is smaller than it's footer bytes (len={}).", whole_footer)));
  }
  // For an 85-byte file stating 77, whole_footer is 85, body_len is 0 and the record is bytes 0 to
  // 77.
  const uint64_t body_len = n - whole_footer;
  auto record = file.read_bytes_slice(body_len, body_len + footer_len);
  if (!record) return std::unexpected(record.error());
  auto value = json::parse_json(record->as_string_view());
  if (!value) return std::unexpected(IoError::invalid_data(value.error().to_string()));
  auto footer = footer_from_json(*value);
  if (!footer) return std::unexpected(IoError::invalid_data(footer.error().to_string()));
  return std::pair{*footer, file.slice_to(body_len)};
}

FooterProxy::FooterProxy(std::unique_ptr<common::TerminatingWrite> inner)
    : inner_(std::move(inner)), crc_(0) {}

IoResult<size_t> FooterProxy::write(std::span<const uint8_t> bytes) {
  SKELVAN_CHECK(inner_ != nullptr, "FooterProxy written after it was terminated");
  auto written = inner_->write(bytes);
  // A short write extends the checksum by the accepted prefix only, and a failed one leaves it as
  // it was; the caller offers the rest again, so counting it here would count it twice.
  if (written) crc_ = extend_checksum(static_cast<uint32_t>(crc_), bytes.first(*written));
  return written;
}

IoResult<void> FooterProxy::flush() {
  SKELVAN_CHECK(inner_ != nullptr, "FooterProxy flushed after it was terminated");
  return inner_->flush();
}

IoResult<void> FooterProxy::terminate_ref(common::TerminationToken token) {
  // Held in a local from here on, so each early return destroys the writer and a second call fails
  // the check.
  std::unique_ptr<common::TerminatingWrite> inner = std::move(inner_);
  SKELVAN_CHECK(inner != nullptr, "FooterProxy terminated twice");
  const Footer footer{kVersion, static_cast<uint32_t>(crc_)};
  const std::string record = footer.to_json();
  uint8_t trailer[8];
  // States the record alone, without these 8 bytes; extract_footer adds them back.
  common::store_le<uint32_t>(static_cast<uint32_t>(record.size()), trailer);
  common::store_le<uint32_t>(kFooterMagic, trailer + 4);
  if (auto done = inner->write_all(common::as_byte_span(record)); !done) return done;
  if (auto done = inner->write_all(trailer); !done) return done;
  return inner->terminate_ref(token);
}

}  // namespace skelvan::directory
