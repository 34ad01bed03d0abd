// Reads the header, the directory and the streams the tests look at.
#include "tests/crash/minidump_reader.h"

#include <cstring>

namespace {

// Turns the bytes of a minidump into the plain fields of Minidump. ReadMinidump checks the
// signature, cuts the streams out by the directory, then picks values at fixed offsets inside
// them. Fixed-width values go through At, which copies only if the whole value lies within the
// bytes and otherwise leaves the target alone, so an absent field keeps its default. valid is set
// last, after the directory has been read in full.
template <typename T>
bool At(const std::string& bytes, uint64_t offset, T& value) {
  if (offset + sizeof(T) > bytes.size()) return false;
  memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

std::string ReadString(const std::string& bytes, uint32_t rva) {
  uint32_t length = 0;
  // The length counts bytes of UTF-16, not characters: "abc" has length 6, and the loop takes the
  // low byte of each pair. 4ull keeps the sum from wrapping at 32 bits.
  if (!At(bytes, rva, length) || rva + 4ull + length > bytes.size()) return "";
  std::string text;
  for (uint32_t i = 0; i < length; i += 2) text += bytes[rva + 4 + i];  // paths are ASCII here
  return text;
}

}  // namespace

Minidump ReadMinidump(const std::string& bytes) {
  Minidump dump;
  uint32_t signature = 0, streamCount = 0, directory = 0;
  if (!At(bytes, 0, signature) || signature != 0x504D444D) return dump;
  At(bytes, 4, dump.version);
  At(bytes, 8, streamCount);
  At(bytes, 12, directory);
  for (uint32_t i = 0; i < streamCount; ++i) {
    uint32_t type = 0, size = 0, rva = 0;
    // A directory entry is type, size and file offset, 4 bytes each, so entry 2 starts 24 bytes
    // in.
    const uint64_t entry = directory + 12ull * i;
    if (!At(bytes, entry, type) || !At(bytes, entry + 4, size) || !At(bytes, entry + 8, rva)) return dump;
    // A stream reaching past the end stops the reading with valid still false.
    if (rva + static_cast<uint64_t>(size) > bytes.size()) return dump;
    dump.streams[type] = bytes.substr(rva, size);
  }
  const auto read = [&](uint32_t type, uint64_t offset, auto& value) {
    auto it = dump.streams.find(type);
    return it != dump.streams.end() && At(it->second, offset, value);
  };
  read(6u, 0, dump.exceptionThreadId);
  read(6u, 8, dump.exceptionCode);
  read(6u, 24, dump.exceptionAddress);
  uint32_t contextRva = 0;
  // The context is found by its offset in the file, not in the stream, hence At on bytes below.
  if (read(6u, 164, contextRva)) {
    At(bytes, contextRva + 248ull, dump.rip);
    At(bytes, contextRva + 152ull, dump.rsp);
  }
  read(3u, 0, dump.threadCount);
  read(3u, 4, dump.threadId);
  read(3u, 4 + 24, dump.stackStart);
  read(3u, 4 + 32, dump.stackBytes);
  read(7u, 0, dump.architecture);
  read(7u, 20, dump.platformId);
  uint32_t moduleCount = 0;
  read(4u, 0, moduleCount);
  for (uint32_t i = 0; i < moduleCount; ++i) {
    MinidumpModule module;
    // Records of 108 bytes follow the 4-byte count: module 1 starts at 112.
    const uint64_t base = 4 + 108ull * i;
    uint32_t nameRva = 0, cvSize = 0, cvRva = 0;
    read(4u, base, module.base);
    read(4u, base + 8, module.size);
    read(4u, base + 20, nameRva);
    read(4u, base + 76, cvSize);
    read(4u, base + 80, cvRva);
    module.name = ReadString(bytes, nameRva);
    // The four signature bytes are followed by the build id, two hex digits a byte: a cvSize of 24
    // gives 40 digits.
    if (cvSize > 4 && cvRva + static_cast<uint64_t>(cvSize) <= bytes.size() && bytes.compare(cvRva, 4, "LEpB") == 0) {
      static const char kHex[] = "0123456789abcdef";
      for (uint32_t b = 4; b < cvSize; ++b) {
        const auto byte = static_cast<unsigned char>(bytes[cvRva + b]);
        module.buildIdHex += kHex[byte >> 4];
        module.buildIdHex += kHex[byte & 15];
      }
    }
    dump.modules.push_back(module);
  }
  dump.valid = true;
  return dump;
}
