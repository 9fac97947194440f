// The work of the compute image: what an application adds to a firmware's
// polling loop (a CRC, a sort, a matrix product, a parser), in plain C++
// that builds for the board (compute.cpp) and for the host, where the
// benchmark works out the checksum every runner must print.
//
// Each round draws its inputs from a generator seeded with the checksum so
// far, so no round can be worked out ahead of the one before it. Nothing
// here is a loop the virtual board could skip: every loop walks memory or
// carries a value that does not change by a fixed step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace huectl::bench::compute {

inline constexpr uint32_t kRounds = 600;
inline constexpr size_t kCrcBytes = 1024;
inline constexpr size_t kSortCount = 128;
inline constexpr size_t kMatrixN = 12;

struct Work {
  uint32_t crc_table[256];
  uint8_t bytes[kCrcBytes];
  uint32_t values[kSortCount];
  int32_t a[kMatrixN][kMatrixN];
  int32_t b[kMatrixN][kMatrixN];
  int32_t c[kMatrixN][kMatrixN];
};

// A linear congruential generator (Numerical Recipes' constants).
inline uint32_t next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state;
}

// The reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320), a byte at a time.
inline void makeCrcTable(uint32_t* table) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
}

inline uint32_t crc32(const uint32_t* table, const uint8_t* bytes, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Sorts v ascending; returns a digest of the result that depends on the order.
inline uint32_t insertionSort(uint32_t* v, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    const uint32_t key = v[i];
    size_t j = i;
    while (j > 0 && v[j - 1] > key) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = key;
  }
  uint32_t digest = 0;
  for (size_t i = 0; i < n; ++i) digest = (digest << 5 | digest >> 27) ^ v[i];
  return digest;
}

// c = a b, in wrapping 32-bit arithmetic; returns the trace plus a corner.
inline uint32_t matrixProduct(Work& w) {
  for (size_t i = 0; i < kMatrixN; ++i) {
    for (size_t j = 0; j < kMatrixN; ++j) {
      uint32_t sum = 0;
      for (size_t k = 0; k < kMatrixN; ++k) {
        sum += static_cast<uint32_t>(w.a[i][k]) * static_cast<uint32_t>(w.b[k][j]);
      }
      w.c[i][j] = static_cast<int32_t>(sum);
    }
  }
  uint32_t digest = static_cast<uint32_t>(w.c[kMatrixN - 1][0]);
  for (size_t i = 0; i < kMatrixN; ++i) digest += static_cast<uint32_t>(w.c[i][i]);
  return digest;
}

// A console transcript for the parser.
inline constexpr char kText[] =
    "color red\r blink 4\r# a comment, up to the end of the line\n"
    "color  green 12 blue 0x3f\r set rate=250 ms; repeat 17 times\r\n"
    "BLINK 32 # faster\r colour cyan, magenta and white 1000 2000 3000\r"
    "status\r help\r 42 17 99 -5 +6 stop start pause resume\r\n";

// A small state machine over text: words (hashed, FNV-1a, case folded),
// decimal numbers (summed), comments from '#' to the end of the line and
// everything else as separators. Returns a digest of what it saw.
inline uint32_t scanText(const char* text, uint32_t seed) {
  enum class State { kSpace, kWord, kNumber, kComment };
  State state = State::kSpace;
  uint32_t hash = 2166136261u ^ seed, words = 0, number = 0, numbers = 0, digest = seed;
  for (const char* p = text;; ++p) {
    const uint8_t c = static_cast<uint8_t>(*p);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    switch (state) {
      case State::kWord:
        if (letter || digit) {
          hash = (hash ^ (c | 0x20u)) * 16777619u;
          continue;
        }
        digest ^= hash;
        digest = digest << 7 | digest >> 25;
        ++words;
        break;
      case State::kNumber:
        if (digit) {
          number = number * 10 + (c - '0');
          continue;
        }
        numbers += number;
        break;
      case State::kComment:
        if (c != '\n' && c != '\r' && c != 0) continue;
        break;
      case State::kSpace: break;
    }
    if (c == 0) break;
    if (letter) {
      state = State::kWord;
      hash = (2166136261u ^ seed ^ (c | 0x20u)) * 16777619u;
    } else if (digit) {
      state = State::kNumber;
      number = c - '0';
    } else if (c == '#') {
      state = State::kComment;
    } else {
      state = State::kSpace;
    }
  }
  return digest + words * 31u + numbers;
}

// One round: fresh inputs from the generator, then the four kernels.
inline uint32_t oneRound(Work& w, uint32_t checksum) {
  uint32_t state = checksum;
  for (size_t i = 0; i < kCrcBytes; ++i) w.bytes[i] = static_cast<uint8_t>(next(state) >> 24);
  for (size_t i = 0; i < kSortCount; ++i) w.values[i] = next(state);
  for (size_t i = 0; i < kMatrixN; ++i) {
    for (size_t j = 0; j < kMatrixN; ++j) {
      w.a[i][j] = static_cast<int32_t>(next(state) >> 20) - 2048;
      w.b[i][j] = static_cast<int32_t>(next(state) >> 20) - 2048;
    }
  }
  uint32_t sum = crc32(w.crc_table, w.bytes, kCrcBytes);
  sum = (sum << 3 | sum >> 29) ^ insertionSort(w.values, kSortCount);
  sum = (sum << 3 | sum >> 29) ^ matrixProduct(w);
  sum = (sum << 3 | sum >> 29) ^ scanText(kText, state);
  return sum;
}

inline uint32_t run(Work& w, uint32_t rounds) {
  makeCrcTable(w.crc_table);
  uint32_t checksum = 0x48554543u;  // "HUEC"
  for (uint32_t r = 0; r < rounds; ++r) checksum = oneRound(w, checksum) + r;
  return checksum;
}

}  // namespace huectl::bench::compute
