/*
 * Generates repeatable pseudo-random bytes from a size and seed.
 */
#include "tests/support/test_bytes.h"

namespace testsupport {

std::string MakeTestBytes(size_t size, uint32_t seed) {
  // xorshift32, one byte a step.
  std::string out(size, '\0');
  // Adding 1 keeps seed 0 off the all-zero state.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

}  // namespace testsupport
