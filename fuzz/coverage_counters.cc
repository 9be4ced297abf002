// Coverage for the libFuzzer engine from GCC's instrumentation. GCC calls
// __sanitizer_cov_trace_pc at every edge, which this engine no longer takes
// from compilers; here each call bumps an 8-bit counter picked by a hash of
// its return address, and the counters are handed to the engine as a module
// of its own. Comparisons reach the engine directly (trace-cmp).
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

namespace {

constexpr size_t kSlots = size_t{1} << 18;
alignas(64) uint8_t counters[kSlots];  // one per hashed edge
uintptr_t pcs[2 * kSlots];             // the engine's table: a stand-in address per slot, no flags

__attribute__((constructor, no_sanitize_coverage)) void register_counters() {
  for (size_t i = 0; i < kSlots; ++i) pcs[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pcs, pcs + 2 * kSlots);
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address)) void
__sanitizer_cov_trace_pc() {
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  counters[(pc ^ (pc >> 17)) & (kSlots - 1)]++;
}

// Floating-point comparisons, which GCC reports and the engine does not
// take: nothing to learn from them.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
