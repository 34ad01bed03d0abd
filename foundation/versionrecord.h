// The fixed file-version record (same layout as a Windows VS_FIXEDFILEINFO)
// that our executables embed so GetFileVersionString can read their version.
#pragma once

#include <cstdint>

// Each version word packs two numbers of 16 bits: 1, 2, 3, 4 becomes 0x00010002 and 0x00030004,
// written twice. A minor or revision above 65535 would spill into its neighbour. The "used"
// attribute keeps the array although no code refers to it. The name has external C linkage, so
// expand the macro in just one source file of an executable.
#define VARNEL_EMBED_VERSION_RECORD(major, minor, build, revision)          \
  extern "C" __attribute__((used, aligned(4)))                              \
  const uint32_t varnel_version_record[13] = {0xFEEF04BDu,                  \
                                              0x00010000u,                  \
                                              ((major) << 16) | (minor),    \
                                              ((build) << 16) | (revision), \
                                              ((major) << 16) | (minor),    \
                                              ((build) << 16) | (revision), \
                                              0x3Fu,                        \
                                              0u,                           \
                                              0x40004u,                     \
                                              1u,                           \
                                              0u,                           \
                                              0u,                           \
                                              0u}
