// Deterministic damage for the readers' robustness tests: a small seeded
// generator and the damaged variants of a sound file (cut short, one byte
// flipped, a run overwritten) that each reader must turn into an error value
// or some result, never a crash, an out-of-bounds read or an endless loop.
#ifndef SKELVAN_COMMON_DAMAGE_TEST_UTIL_H_
#define SKELVAN_COMMON_DAMAGE_TEST_UTIL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace skelvan::testing {

// SplitMix64: tiny, seeded, the same sequence on every machine.
class DamageRng {
 public:
  explicit DamageRng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A value in [0, n); REQUIRES: n > 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }

 private:
  std::uint64_t state_;  // advanced by every draw
};

// How many variants of each sort to make.
struct DamagePlan {
  std::uint64_t seed = 1;
  // Every shorter length when the file has at most this many bytes, else
  // this many lengths drawn at random (the empty file always among them).
  std::size_t truncations = 512;
  std::size_t flips = 512;       // one byte xor-ed with a random non-zero mask
  std::size_t overwrites = 256;  // a run of 1 to 16 bytes replaced by random ones
};

// The environment variable `name` as a number, or `fallback`.
inline std::uint64_t damage_env(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : std::strtoull(text, nullptr, 10);
}

// Calls `check(bytes, what)` once for every damaged variant of `good`;
// `what` names the damage, for the failure message. Environment variables
// for a longer search by hand: SKELVAN_DAMAGE_TRACE names each variant on
// standard error before it is checked, so a crash shows the case that caused
// it; SKELVAN_DAMAGE_SCALE multiplies the number of variants and
// SKELVAN_DAMAGE_SEED is added to the plan's seed.
template <class F>
void for_each_damage(std::span<const std::uint8_t> good, DamagePlan plan, F&& check_one) {
  const bool trace = std::getenv("SKELVAN_DAMAGE_TRACE") != nullptr;
  const std::uint64_t scale = damage_env("SKELVAN_DAMAGE_SCALE", 1);
  plan.seed += damage_env("SKELVAN_DAMAGE_SEED", 0);
  plan.truncations *= scale;
  plan.flips *= scale;
  plan.overwrites *= scale;
  auto check = [&](std::span<const std::uint8_t> bytes, const std::string& what) {
    if (trace) std::fprintf(stderr, "damage: %s\n", what.c_str());
    check_one(bytes, what);
  };
  DamageRng rng(plan.seed);
  const std::size_t n = good.size();
  std::vector<std::uint8_t> bytes;
  auto cut = [&](std::size_t len) {
    bytes.assign(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    check(std::span<const std::uint8_t>(bytes), "cut to " + std::to_string(len));
  };
  if (n <= plan.truncations) {
    for (std::size_t len = 0; len < n; ++len) cut(len);
  } else {
    cut(0);
    for (std::size_t i = 1; i < plan.truncations; ++i) cut(static_cast<std::size_t>(rng.below(n)));
  }
  if (n == 0) return;
  for (std::size_t i = 0; i < plan.flips; ++i) {
    bytes.assign(good.begin(), good.end());
    const auto at = static_cast<std::size_t>(rng.below(n));
    const auto mask = static_cast<std::uint8_t>(1 + rng.below(255));
    bytes[at] ^= mask;
    check(std::span<const std::uint8_t>(bytes),
          "byte " + std::to_string(at) + " xor " + std::to_string(mask));
  }
  for (std::size_t i = 0; i < plan.overwrites; ++i) {
    bytes.assign(good.begin(), good.end());
    const auto at = static_cast<std::size_t>(rng.below(n));
    const std::size_t run = std::min<std::size_t>(1 + rng.below(16), n - at);
    for (std::size_t j = 0; j < run; ++j) bytes[at + j] = rng.byte();
    check(std::span<const std::uint8_t>(bytes), "overwrite " + std::to_string(run) +
                                                    " bytes at " + std::to_string(at) +
                                                    " (draw " + std::to_string(i) + ")");
  }
}

}  // namespace skelvan::testing

#endif  // SKELVAN_COMMON_DAMAGE_TEST_UTIL_H_
