// The tests' one source of file contents: deterministic pseudo-random bytes,
// incompressible and the same on every build (same seed, same bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

std::string MakeTestBytes(size_t size, uint32_t seed = 1);

}  // namespace testsupport
