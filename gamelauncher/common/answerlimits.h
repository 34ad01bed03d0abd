// How much of each service answer the launcher takes, and what of an answer
// a log line or an event carries.
//
// Each limit is applied while the answer arrives (CurlBodyLimit): a longer
// answer ends its request as a failed transfer (CURLE_FILESIZE_EXCEEDED), so
// it takes the same road as a connection error. The JSON reader holds about
// 50 bytes per byte of text, so the limits of the answers read whole stay
// a few hundred times above any real answer and no higher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace answerlimit {

// The version answer: a few kilobytes, plus about 300 bytes per differential
// package, so even thousands of published versions stay far below.
constexpr size_t kVersionAnswerBytes = size_t(2) << 20;
// The launcher-information answer: at most 5 banners, 10 tabs of 10 lines and
// 8 toolbar items are read; real answers are tens of kilobytes.
constexpr size_t kLauncherInfoBytes = size_t(1) << 20;
// The cloud configuration: a handful of feature flags.
constexpr size_t kCloudConfigBytes = size_t(1) << 20;
// The network-check configuration: a few kilobytes of ciphertext.
constexpr size_t kNetTryConfigBytes = size_t(1) << 20;
// The repair list grows with the game: 200,000 files make about 30 MB.
constexpr uint64_t kRepairListBytes = uint64_t(256) << 20;

// What events and log lines carry of an answer (or of text made from one).
constexpr size_t kExcerptBytes = 4096;

}  // namespace answerlimit

// The text, or its first answerlimit::kExcerptBytes (cut before a UTF-8
// sequence) followed by "...(<length> bytes)".
std::string AnswerExcerpt(const std::string& text);
