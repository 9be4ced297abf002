/*
 * Looks up embedded files by binary search and unpacks them into fresh strings.
 */
#include "shell/web_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace velmo::shell {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  auto it = std::ranges::lower_bound(assets, path, {}, &EmbeddedAsset::path);
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Passes the buffer's capacity in and comes back as the number of bytes written.
  std::size_t decoded = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream too long for the buffer fails in the decoder; one too short succeeds there and is
  // caught by the length.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return std::unexpected("the embedded asset " + std::string(asset.path) +
                           " does not decode to its recorded size");
  }
  return out;
}

}  // namespace velmo::shell
