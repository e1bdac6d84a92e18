#pragma once

// Deterministic pseudo-random numbers: the same seed gives the same inventory,
// anchors, tokens and fault choices on every run and every machine.

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// splitmix64: tiny, fast, and well spread for a test generator.
inline std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

inline std::uint64_t HashText(std::uint64_t seed, std::string_view text) {
  std::uint64_t h = Mix(seed);
  for (unsigned char c : text) h = Mix(h ^ c);
  return h;
}

// A value in [0, 1) from a hash.
inline double Unit(std::uint64_t h) { return static_cast<double>(h >> 11) / 9007199254740992.0; }

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() { return Mix(state_++); }
  // 0 to n - 1; n must be positive.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  bool Chance(double p) { return Unit(Next()) < p; }
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<int>(N))];
  }
  std::string Hex(int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i) out.push_back(kDigits[Next() & 15]);
    return out;
  }

 private:
  std::uint64_t state_;
};

}  // namespace sim
