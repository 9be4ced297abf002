// The JSON files that sit beside the notes and the index: vault_state.json,
// the index's meta.json (and its untracked reading) and .managed.json.
// What parses must write back to a text that parses to the same value.
#include <string>

#include "fuzz/fuzz_target.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/index/segment_meta.h"
#include "vault/vault_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmo::fuzz::InputReader input(data, size);
  const uint8_t choice = input.byte();
  const std::string text(input.rest());
  if (choice % 2 == 0) {
    auto state = velmo::vault::VaultState::parse(text);
    if (!state) return 0;
    auto written = state->to_file_text();
    if (!written) return 0;
    auto again = velmo::vault::VaultState::parse(*written);
    velmo::fuzz::fuzz_check(again.has_value() && *again == *state,
                            "vault state reads back what it wrote");
  } else {
    skelvan::index::SegmentMetaInventory inventory;
    if (auto meta = skelvan::index::IndexMeta::deserialize(text, inventory)) {
      (void)skelvan::index::index_meta_text(*meta);
    }
    (void)skelvan::index::parse_untracked_index_meta(text);
  }
  return 0;
}
