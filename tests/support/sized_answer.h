// Answers of a given length for a cpp-httplib route, generated as they are
// sent (nothing held in memory): with the length announced (Content-Length)
// or chunked (no length until the end).
#pragma once

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

// `bytes` bytes: `head` first, then `fill` up to the length.
inline void ServeSizedAnswer(httplib::Response& response, uint64_t bytes, bool chunked, const std::string& head = "",
                             char fill = ' ') {
  auto piece = std::make_shared<std::string>(64 * 1024, fill);
  auto produce = [bytes, head, piece](size_t offset, httplib::DataSink& sink) {
    if (offset >= bytes) return false;
    if (offset < head.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(head.size() - offset, bytes - offset));
      return sink.write(head.data() + offset, n);
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece->size(), bytes - offset));
    return sink.write(piece->data(), n);
  };
  if (chunked) {
    // cpp-httplib passes the bytes sent so far as the offset.
    response.set_chunked_content_provider("application/json", [produce, bytes](size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes) {
        sink.done();
        return true;
      }
      return produce(offset, sink);
    });
  } else {
    response.set_content_provider(
        static_cast<size_t>(bytes), "application/json",
        [produce](size_t offset, size_t, httplib::DataSink& sink) { return produce(offset, sink); });
  }
}

// The length of the longest line of a log text.
inline size_t LongestLine(const std::string& text) {
  size_t longest = 0;
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = std::min(text.find('\n', begin), text.size());
    longest = std::max(longest, end - begin);
    begin = end + 1;
  }
  return longest;
}

}  // namespace testsupport
