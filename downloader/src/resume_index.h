// The resume index (".dlindex") as a record, with pure functions between the
// record and the file's bytes: the 34-byte marker, then one JSON object. The
// slice manager checks a decoded index against the live download and saves
// the encoded one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DOWNLOADER {

// The 34-byte marker at the start of every ".dlindex".
extern const char kIndexMarker[];
const size_t kIndexMarkerLength = 34;

struct ResumeIndexSlice {
  int64_t begin = 0;
  int64_t end = -1;      // inclusive; -1 = up to the last byte of the file
  int64_t capacity = 0;  // bytes stored from begin on
};

struct ResumeIndex {
  int64_t updateTime = 0;  // seconds since 1970
  int64_t fileSize = -1;
  std::string contentMd5;
  std::string tmpFilePath;
  std::vector<ResumeIndexSlice> slices;  // as stored, unchecked
  std::string redirectUrl;
  std::string url;
};

// The fields in the order a load reads and checks them.
enum class ResumeIndexField { kUpdateTime, kFileSize, kContentMd5, kTmpFilePath, kSlices, kRedirectUrl, kAll };

// A decoded index is outside input: fields before readUpTo were read; reading
// readUpTo failed for the reason in error (a load that needs it fails then).
struct DecodedResumeIndex {
  ResumeIndex index;
  ResumeIndexField readUpTo = ResumeIndexField::kAll;
  std::string error;

  bool has(ResumeIndexField field) const { return field < readUpTo; }
};

// The file's bytes for index. Texts that are not UTF-8 get U+FFFD. Throws
// std::exception when the text cannot be made.
std::string EncodeResumeIndex(const ResumeIndex& index);
// false when bytes do not start with the marker. The JSON ends at the first
// NUL; numbers may be any JSON number (truncated toward zero) that int64 holds.
bool DecodeResumeIndex(const std::string& bytes, DecodedResumeIndex& decoded);

}  // namespace DOWNLOADER
