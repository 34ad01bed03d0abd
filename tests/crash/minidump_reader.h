// A small reader of MDMP files for the tests (independent of the writer).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct MinidumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;
  std::string buildIdHex;  // from the "BpEL" record; "" when none
};

struct Minidump {
  bool valid = false;
  uint32_t version = 0;
  std::map<uint32_t, std::string> streams;  // type -> raw bytes
  uint32_t exceptionThreadId = 0;
  uint32_t exceptionCode = 0;
  uint64_t exceptionAddress = 0;
  uint64_t rip = 0;
  uint64_t rsp = 0;
  uint32_t threadCount = 0;
  uint32_t threadId = 0;
  uint64_t stackStart = 0;
  uint32_t stackBytes = 0;
  uint16_t architecture = 0;
  uint32_t platformId = 0;
  std::vector<MinidumpModule> modules;
};

Minidump ReadMinidump(const std::string& bytes);
