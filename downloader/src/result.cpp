// Texts of the result codes.
#include "downloader/downloader.h"

namespace DOWNLOADER {

// Maps a result code to the spelling of its constant. The texts are string literals, so the
// pointer stays valid for the whole run and must be neither freed nor written to. The result is
// never null and can go straight to a %s. No state is involved, so threads may call this at the
// same time. A new code needs its own case here, or it will read as UNKNOWN_ERROR.
const char* GetResultString(int code) {
  switch (code) {
    // Cases use the constants and not their numbers, so renumbering leaves the texts right. Two
    // constants with the same value would not compile here.
    case SUCCESSED:
      return "SUCCESSED";
    case UNKNOWN_ERROR:
      return "UNKNOWN_ERROR";
    case INVALID_URL:
      return "INVALID_URL";
    case INVALID_INDEX_FORMAT:
      return "INVALID_INDEX_FORMAT";
    case INVALID_TARGET_FILE_PATH:
      return "INVALID_TARGET_FILE_PATH";
    case INVALID_THREAD_NUM:
      return "INVALID_THREAD_NUM";
    case INVALID_HASH_POLICY:
      return "INVALID_HASH_POLICY";
    case INVALID_SLICE_POLICY:
      return "INVALID_SLICE_POLICY";
    case INVALID_NETWORK_CONN_TIMEOUT:
      return "INVALID_NETWORK_CONN_TIMEOUT";
    case INVALID_NETWORK_READ_TIMEOUT:
      return "INVALID_NETWORK_READ_TIMEOUT";
    case INVALID_FETCH_FILE_INFO_RETRY_TIMES:
      return "INVALID_FETCH_FILE_INFO_RETRY_TIMES";
    case ALREADY_DOWNLOADING:
      return "ALREADY_DOWNLOADING";
    case CANCELED:
      return "CANCELED";
    case RENAME_TMP_FILE_FAILED:
      return "RENAME_TMP_FILE_FAILED";
    case OPEN_INDEX_FILE_FAILED:
      return "OPEN_INDEX_FILE_FAILED";
    case TMP_FILE_EXPIRED:
      return "TMP_FILE_EXPIRED";
    case INIT_CURL_FAILED:
      return "INIT_CURL_FAILED";
    case INIT_CURL_MULTI_FAILED:
      return "INIT_CURL_MULTI_FAILED";
    case SET_CURL_OPTION_FAILED:
      return "SET_CURL_OPTION_FAILED";
    case ADD_CURL_HANDLE_FAILED:
      return "ADD_CURL_HANDLE_FAILED";
    case CREATE_TARGET_FILE_FAILED:
      return "CREATE_TARGET_FILE_FAILED";
    case CREATE_TMP_FILE_FAILED:
      return "CREATE_TMP_FILE_FAILED";
    case OPEN_TMP_FILE_FAILED:
      return "OPEN_TMP_FILE_FAILED";
    case URL_DIFFERENT:
      return "URL_DIFFERENT";
    case TMP_FILE_SIZE_ERROR:
      return "TMP_FILE_SIZE_ERROR";
    case TMP_FILE_CANNOT_RW:
      return "TMP_FILE_CANNOT_RW";
    case FLUSH_TMP_FILE_FAILED:
      return "FLUSH_TMP_FILE_FAILED";
    case UPDATE_INDEX_FILE_FAILED:
      return "UPDATE_INDEX_FILE_FAILED";
    case SLICE_DOWNLOAD_FAILED:
      return "SLICE_DOWNLOAD_FAILED";
    case HASH_VERIFY_NOT_PASS:
      return "HASH_VERIFY_NOT_PASS";
    case CALCULATE_HASH_FAILED:
      return "CALCULATE_HASH_FAILED";
    case FETCH_FILE_INFO_FAILED:
      return "FETCH_FILE_INFO_FAILED";
    case UNSURE_DOWNLOAD_COMPLETED:
      return "UNSURE_DOWNLOAD_COMPLETED";
    case REDIRECT_URL_DIFFERENT:
      return "REDIRECT_URL_DIFFERENT";
    // The parameter is a plain int, so values outside the list can arrive. They share the text of
    // UNKNOWN_ERROR, and the text alone cannot tell the two apart.
    default:
      return "UNKNOWN_ERROR";
  }
}

}  // namespace DOWNLOADER
