// The resume index's encoding (see resume_index.h).
#include "resume_index.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace DOWNLOADER {

// Turns a resume record into the bytes of an index file and back. Encoding puts the marker before
// a compact JSON object; decoding checks the marker, then reads the fields in a fixed order and
// notes how far it got. A bad field does not discard the earlier ones: the caller asks has() about
// each field it needs. Neither direction touches a file or shared state.
const char kIndexMarker[] = "DOWNLOADER:SLICED-FILE-RESUME(1.0)";

namespace {

// Any JSON number, truncated toward zero; every other type is a reader error,
// and so is a value that int64 cannot hold.
int64_t GetInt(const nlohmann::json& object, const char* key) {
  // at() throws when the key is missing or object is not a JSON object, which ends in the
  // decoder's catch.
  const nlohmann::json& value = object.at(key);
  if (!value.is_number()) throw std::runtime_error(std::string("\"") + key + "\" is not a number");
  if (value.is_number_float()) {
    // 12.9 becomes 12 and -12.9 becomes -12.
    const double d = std::trunc(value.get<double>());
    // 2^63 is exact as a double; everything in [-2^63, 2^63) converts.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
      throw std::out_of_range(std::string("\"") + key + "\" is out of range");
    }
    return static_cast<int64_t>(d);
  }
  // The parser keeps non-negative integers as unsigned, so 9223372036854775808 arrives intact;
  // get<int64_t> would turn it negative.
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    throw std::out_of_range(std::string("\"") + key + "\" is out of range");
  }
  return value.get<int64_t>();
}

}  // namespace

std::string EncodeResumeIndex(const ResumeIndex& index) {
  nlohmann::json json;
  json["content_md5"] = index.contentMd5;
  json["file_size"] = index.fileSize;
  json["redirect_url"] = index.redirectUrl;
  // Made an array explicitly, so a record without slices is stored as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const ResumeIndexSlice& slice : index.slices) {
    list.push_back({{"begin", slice.begin}, {"capacity", slice.capacity}, {"end", slice.end}});
  }
  json["slices"] = std::move(list);
  json["target_tmp_file_path"] = index.tmpFilePath;
  json["update_time"] = index.updateTime;
  json["url"] = index.url;
  // Server texts may not be UTF-8: replace bad bytes rather than throw.
  return std::string(kIndexMarker, kIndexMarkerLength) +
         json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool DecodeResumeIndex(const std::string& bytes, DecodedResumeIndex& decoded) {
  decoded = DecodedResumeIndex();
  if (bytes.size() < kIndexMarkerLength || bytes.compare(0, kIndexMarkerLength, kIndexMarker) != 0) return false;
  std::string text = bytes.substr(kIndexMarkerLength);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);

  ResumeIndex& index = decoded.index;
  // Names the field being read and moves on only after a success. If file_size is missing,
  // readUpTo becomes kFileSize: has(kUpdateTime) is true and has(kFileSize) is false.
  ResumeIndexField field = ResumeIndexField::kUpdateTime;
  try {
    nlohmann::json json = nlohmann::json::parse(text);
    if (!json.is_object()) throw std::runtime_error("index is not an object");
    index.updateTime = GetInt(json, "update_time");
    field = ResumeIndexField::kFileSize;
    index.fileSize = GetInt(json, "file_size");
    field = ResumeIndexField::kContentMd5;
    index.contentMd5 = json.at("content_md5").get<std::string>();
    field = ResumeIndexField::kTmpFilePath;
    index.tmpFilePath = json.at("target_tmp_file_path").get<std::string>();
    field = ResumeIndexField::kSlices;
    for (const auto& item : json.at("slices")) {
      ResumeIndexSlice slice;
      slice.begin = GetInt(item, "begin");
      slice.end = GetInt(item, "end");
      slice.capacity = GetInt(item, "capacity");
      // Slices before a bad one stay in the list, but has(kSlices) is then false.
      index.slices.push_back(slice);
    }
    field = ResumeIndexField::kRedirectUrl;
    index.redirectUrl = json.at("redirect_url").get<std::string>();
    field = ResumeIndexField::kAll;
    // The URL is recorded for people; a load does not compare it.
    if (json.contains("url") && json["url"].is_string()) index.url = json["url"].get<std::string>();
  } catch (const std::exception& e) {
    decoded.readUpTo = field;
    decoded.error = e.what() != nullptr ? e.what() : "";
  }
  return true;
}

}  // namespace DOWNLOADER
