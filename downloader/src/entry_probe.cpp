// A run's probe: one HEAD request for the file's size, Content-MD5, range
// support and redirect, performed in short steps on its own multi handle so a
// stop ends it at once; tried again on failure, moving to the next DoH
// resolver when the name did not resolve.
#include "entry_handler.h"

#include <cstdint>
#include <string>

#include "context.h"
#include "curl_baseline.h"
#include "log.h"
#include "platform/ascii.h"

namespace DOWNLOADER {

namespace {

const char kUserAgent[] = "varnel/1.0.0 (Windows; PC)";
const int kProbeStepMs = 100;  // how fast a stop reaches a probe in progress

// The header's leading decimal digits after any blanks (none: 0). A length
// beyond int64 is no size to plan slices with: unknown (-1), as when the
// header is missing.
int64_t ContentLength(const std::string& value) {
  size_t i = value.find_first_not_of(" \t");
  int64_t length = 0;
  for (; i != std::string::npos && i < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') break;
    if (length > (INT64_MAX - (c - '0')) / 10) return -1;
    length = length * 10 + (c - '0');
  }
  return length;
}

}  // namespace

size_t EntryHandler::onHeader(char* data, size_t size, size_t count, void* userp) {
  const size_t n = size * count;
  auto* info = static_cast<RemoteFileInfo*>(userp);
  if (info == nullptr) return static_cast<size_t>(-1);
  std::string line(data, n);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // Only the final response describes the file: a redirect's
    // "Content-Length: 0" must not survive into a chunked 200.
    info->resetHeaders();
    return n;
  }
  size_t sep = line.find(": ");
  if (sep == std::string::npos) return n;
  std::string name = platform::AsciiLower(line.substr(0, sep));
  std::string value = line.substr(sep + 2);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  if (name == "content-length") {
    info->size = ContentLength(value);
  } else if (name == "content-md5") {
    info->contentMd5 = value;
  } else if (name == "accept-ranges") {
    if (platform::AsciiLower(value) == "none") info->rangesSupported = false;
  }
  return n;
}

size_t EntryHandler::onProbeBody(char*, size_t size, size_t count, void*) { return size * count; }

int EntryHandler::fetchFileInfo(const std::string& url, RemoteFileInfo& info) {
  const LogOutput& errorOut = m_context->errorOutput;
  if (!m_probe) m_probe = std::make_shared<ScopedCurl>();
  CURL* h = m_probe->get();
  if (h == nullptr || m_probeMulti == nullptr) return CURLE_FAILED_INIT;
  curl_easy_reset(h);
  ApplyCurlBaseline(h, 10);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_context->networkConnectionTimeout));
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 10L);
  if (!m_context->caPath.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, m_context->caPath.c_str());
  m_context->applyShare(h);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &EntryHandler::onProbeBody);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &EntryHandler::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &info);
  if (!m_context->currentDohUrl.empty()) {
    DownloaderLog(errorOut, "[downloader] use doh domain: %s", m_context->currentDohUrl.c_str());
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_DOH_URL, m_context->currentDohUrl.c_str());
  }

  // Performed on the probe's own multi handle in short steps, so a stop
  // (flag + wake-up) or the caller's stop event ends it at once.
  if (curl_multi_add_handle(m_probeMulti, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  bool done = false;
  while (!done) {
    if (m_probeAbort.load() || stopRequested()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(m_probeMulti, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_probeMulti, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        rc = msg->data.result;
        done = true;
      }
    }
    if (!done) curl_multi_poll(m_probeMulti, nullptr, 0, kProbeStepMs, nullptr);
  }
  curl_multi_remove_handle(m_probeMulti, h);
  if (rc != CURLE_OK) {
    DownloaderLog(errorOut, "[downloader] curl_easy_perform failed, CURLcode: %ld.", static_cast<long>(rc));
    return rc;
  }
  char* redirect = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    info.redirectUrl = redirect;
  }
  long code = 0;
  CURLcode infoRc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (infoRc != CURLE_OK) {
    DownloaderLog(errorOut, "[downloader] Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld.",
                  static_cast<long>(infoRc));
    return infoRc;
  }
  if (code == 200 || code == 350) return 0;
  DownloaderLog(errorOut, "[downloader] HTTP response code error, code: %ld.", code);
  return CURLE_RECV_ERROR;
}

Result EntryHandler::probeFileInfo(RemoteFileInfo& info) {
  DownloaderContext* ctx = m_context;
  const LogOutput& errorOut = ctx->errorOutput;
  m_dohIndex = -1;
  for (int attempt = 1;; ++attempt) {
    info = RemoteFileInfo();
    int code = fetchFileInfo(ctx->url, info);
    if (code == 0) break;
    DownloaderLog(errorOut, "[downloader][%d] Fetching file size failed, url: %s, code: %ld, doh_url: %s", attempt,
                  ctx->url.c_str(), static_cast<long>(code), ctx->currentDohUrl.c_str());
    if (stopRequested()) {
      // A stopped probe skips the attempts left.
      DownloaderLog(errorOut, "[downloader] user stop is setted.");
      return CANCELED;
    }
    if (code == CURLE_COULDNT_RESOLVE_HOST && !ctx->dohUrlList.empty()) {
      ++m_dohIndex;
      ctx->currentDohUrl = ctx->dohUrlList[static_cast<size_t>(m_dohIndex) % ctx->dohUrlList.size()];
    }
    if (attempt > ctx->fetchFileInfoRetryTimes) {
      DownloaderLog(errorOut, "[downloader] Fetch file size failed.");
      return FETCH_FILE_INFO_FAILED;
    }
  }
  return SUCCESSED;
}

}  // namespace DOWNLOADER
