/*
 * Creates the estimator for a codec type, empty and owned by the caller; it gathers state from one
 * column, so each selection needs new ones.
 */
#include "skelvan/columnar/codec_type.h"

#include "skelvan/columnar/bitpacked_estimator.h"
#include "skelvan/columnar/blockwise_linear_estimator.h"
#include "skelvan/columnar/linear_estimator.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

std::unique_ptr<ColumnCodecEstimator> make_estimator(CodecType codec) {
  switch (codec) {
    case CodecType::kBitpacked:
      return std::make_unique<BitpackedCodecEstimator>();
    case CodecType::kLinear:
      return std::make_unique<LinearCodecEstimator>();
    case CodecType::kBlockwiseLinear:
      return std::make_unique<BlockwiseLinearEstimator>();
  }
  // The switch has no default, so a compiler can warn about an enumerator without a case.
  SKELVAN_CHECK(false, "make_estimator: unknown codec type");
  return nullptr;
}

}  // namespace skelvan::columnar
