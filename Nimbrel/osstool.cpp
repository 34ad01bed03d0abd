// OssTool::putObject: libcurl PutObject with CURLOPT_AWS_SIGV4, an unsigned
// payload, up to three attempts on transient failures.
#include "Nimbrel/osstool.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "foundation/aescipher.h"
#include "foundation/curlbase.h"

namespace {

// An upload goes from enciphered settings to a signed PUT: the values of each storage type sit in
// a process-wide map, are deciphered anew for each upload, checked, and handed to libcurl with a
// stream on the already opened dump. The map must be filled before an upload asks for its type.
// Failed checks return before a request is made; transient failures repeat the request on the same
// handle, and the console gets the text of the last failure.
constexpr int kMaxAttempts = 3;
constexpr size_t kMaxErrorBody = 64 * 1024;

std::map<int, StorageCredentials>& EncipheredSettings() {
  // Built on the first call, so a setter that runs during static initialisation still finds a live
  // map.
  static std::map<int, StorageCredentials> settings;
  return settings;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileDeleter {
  void operator()(FILE* file) const { fclose(file); }
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  // Keeps at most 64 KiB: with 65,000 bytes held and 1,000 arriving, 65,536 - 65,000 = 536 are
  // appended.
  if (body->size() < kMaxErrorBody) body->append(data, std::min(bytes, kMaxErrorBody - body->size()));
  // Dropped bytes are reported as taken too, because a smaller count makes libcurl abort the
  // transfer with a write error.
  return bytes;
}

bool IsRetryableTransferError(CURLcode code) {
  // The connect and low-speed limits set in putObject both surface as CURLE_OPERATION_TIMEDOUT. A
  // code outside this list, such as a certificate failure, ends the upload at once.
  return code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT || code == CURLE_GOT_NOTHING ||
         code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
}

}  // namespace

std::string DecipherText(const std::string& hex) {
  AesCipher cipher;
  std::string plain;
  cipher.DecryptString(hex, plain);
  return plain;
}

void SetEncipheredStorageSettings(int storageType, const StorageCredentials& enciphered) {
  EncipheredSettings()[storageType] = enciphered;
}

StorageCredentials GetStorageCredentials(int storageType) {
  if (storageType == 1) {
    std::cout << "使用阿里云";
  } else if (storageType == 2) {
    std::cout << "使用亚马逊";
  } else {
    // The empty fields make CheckCredentials answer "access_key_id", so an upload with type 3
    // stops before any request.
    return StorageCredentials{};
  }
  StorageCredentials enciphered;
  const auto it = EncipheredSettings().find(storageType);
  if (it != EncipheredSettings().end()) enciphered = it->second;
  StorageCredentials plain;
  plain.endpoint = DecipherText(enciphered.endpoint);
  plain.accessKeyId = DecipherText(enciphered.accessKeyId);
  plain.secretAccessKey = DecipherText(enciphered.secretAccessKey);
  plain.bucket = DecipherText(enciphered.bucket);
  plain.region = DecipherText(enciphered.region);
  return plain;
}

OssTool::OssTool(int storageType) : m_storageType(storageType) { EnsureCurlGlobalInit(); }

DumpFile::~DumpFile() {
  // A moved-from DumpFile has fd -1, so returning one by value does not close the descriptor
  // twice.
  if (fd >= 0) close(fd);
}

DumpFile OpenDumpFile(const std::string& path) {
  DumpFile file;
  // O_NONBLOCK: a FIFO planted under the name never blocks the open.
  file.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) {
    file.openError = errno;
    // O_NOFOLLOW reports a link at the last name as ELOOP. Other errors, such as a missing file,
    // leave refused false.
    file.refused = errno == ELOOP;
    return file;
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so replacing the name after the open cannot change
  // which file was checked.
  if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(file.fd);
    file.fd = -1;
    file.refused = true;
  }
  return file;
}

bool OssTool::putObject(const std::string& localPath, const std::string& objectKey) {
  // A refused or unopened file is passed on as well; its fd of -1 ends in the open-file error of
  // the other overload.
  const DumpFile file = OpenDumpFile(localPath);
  return putObject(file, localPath, objectKey);
}

bool OssTool::putObject(const DumpFile& dump, const std::string& localPath, const std::string& objectKey) {
  const StorageCredentials credentials = GetStorageCredentials(m_storageType);
  const std::string badField = s3request::CheckCredentials(credentials);
  if (!badField.empty()) {
    std::cout << "OssTool::putObject failed: storage setting " << badField << " is missing or invalid" << std::endl;
    return false;
  }
  if (!s3request::IsValidObjectKey(objectKey)) {
    std::cout << "OssTool::putObject failed: invalid object key" << std::endl;
    return false;
  }

  // The body is the checked descriptor (a stream on a copy of it), ready before any network work.
  const int bodyFd = dump.fd >= 0 ? fcntl(dump.fd, F_DUPFD_CLOEXEC, 0) : -1;
  // Closing this stream closes the copy alone; dump.fd stays with its DumpFile and can serve
  // another call.
  std::unique_ptr<FILE, FileDeleter> file(bodyFd >= 0 ? fdopen(bodyFd, "rb") : nullptr);
  // fdopen takes over the descriptor only when it succeeds, so after a failure it must be closed
  // here.
  if (!file && bodyFd >= 0) close(bodyFd);
  struct stat info {};
  if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::cerr << "Error: open file: " << localPath << "\n";
    std::cerr.flush();
    return false;
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    std::cout << "OssTool::putObject failed: " << curl_easy_strerror(CURLE_FAILED_INIT) << std::endl;
    return false;
  }
  // Applied before the options below, so that those win where both set the same one.
  const CURLcode baseline = ApplyCurlBaseline(curl.get());
  if (baseline != CURLE_OK) {
    std::cout << "OssTool::putObject failed: " << curl_easy_strerror(baseline) << std::endl;
    return false;
  }
  const std::string url = s3request::BuildObjectUrl(credentials, objectKey);
  const std::string sigv4 = s3request::SigV4Parameter(credentials.region);
  // No other headers of ours: libcurl signs every listed header, and an empty
  // one (such as "Expect:") is signed but never sent.
  curl_slist* rawHeaders = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
  if (rawHeaders != nullptr) {
    curl_slist* more = curl_slist_append(rawHeaders, "Content-Type: binary/octet-stream");
    // A failed append returns null but leaves the old list allocated, so it is freed here, and the
    // upload stops rather than go out without its content type.
    if (more == nullptr) {
      curl_slist_free_all(rawHeaders);
      rawHeaders = nullptr;
    }
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(rawHeaders);
  if (!headers) {
    std::cout << "OssTool::putObject failed: " << curl_easy_strerror(CURLE_OUT_OF_MEMORY) << std::endl;
    return false;
  }
  std::string body;
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // A redirect therefore counts as a non-2xx reply and fails the upload.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_READDATA, file.get());
  // Supplies the content length; without a size libcurl would fall back to chunked transfer on
  // HTTP/1.1.
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
  curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(handle, CURLOPT_USERNAME, credentials.accessKeyId.c_str());
  curl_easy_setopt(handle, CURLOPT_PASSWORD, credentials.secretAccessKey.c_str());
  // libcurl keeps this pointer without copying the list, so headers must outlive the last perform.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
  // Together with the next option: under 1 byte per second for 3 seconds ends the attempt as a
  // timeout, which is retried.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 3L);

  std::string message;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    // Waits 25 << 2 = 100 ms before the second attempt and 25 << 3 = 200 ms before the third.
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(25 << attempt));
    // The copied descriptor shares its offset with dump.fd, and an earlier attempt may have read
    // part of the file, so each attempt has to go back to byte 0.
    rewind(file.get());
    // XmlElement takes the first match, so an older error body left in front would hide the new
    // one.
    body.clear();
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
      message = curl_easy_strerror(code);
      if (IsRetryableTransferError(code)) continue;
      break;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      std::string etag;
      curl_header* header = nullptr;
      // The 2xx status alone decides success; a reply without an ETag just prints an empty one.
      if (curl_easy_header(handle, "ETag", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header != nullptr) {
        etag = header->value;
      }
      std::cout << "OssTool::putObject"
                << " success, ETag:" << etag << std::endl;
      return true;
    }
    message = s3request::ErrorMessageFromBody(body, status);
    if (!s3request::IsRetryableStatus(status, s3request::ErrorCodeFromBody(body))) break;
  }
  std::cout << "OssTool::putObject failed: " << message << std::endl;
  return false;
}
