// Upload of one local file to S3-compatible storage: one SigV4-signed PutObject
// through libcurl, with the storage values of types 1 (Aliyun OSS) and 2
// (Amazon S3) kept enciphered until each upload.
#pragma once

#include <string>

#include "Nimbrel/s3request.h"

// AesCipher text -> plain text under the configured cipher key; "" for text
// that does not decipher (shorter than 30 characters, for example).
std::string DecipherText(const std::string& hex);

// The enciphered values deploy.conf holds for a storage type (1 or 2).
void SetEncipheredStorageSettings(int storageType, const StorageCredentials& enciphered);

// Type 1 prints "使用阿里云", type 2 "使用亚马逊" (no line end) and returns the
// deciphered values; any other type gives five empty texts and no message.
StorageCredentials GetStorageCredentials(int storageType);

// A dump opened for upload: without following a link at its last name, and
// checked on the open descriptor. refused: a link, or not a regular file of
// this user (never read, never sent); fd -1 and not refused: it could not be
// opened (errno kept in openError).
struct DumpFile {
  int fd = -1;
  bool refused = false;
  int openError = 0;
  DumpFile() = default;
  DumpFile(DumpFile&& other) noexcept : fd(other.fd), refused(other.refused), openError(other.openError) {
    other.fd = -1;
  }
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  DumpFile& operator=(DumpFile&&) = delete;
  ~DumpFile();
};
DumpFile OpenDumpFile(const std::string& path);

class OssTool {
 public:
  // Makes sure libcurl is initialised; the caller cleans it up once at exit.
  explicit OssTool(int storageType);
  OssTool(const OssTool&) = delete;
  OssTool& operator=(const OssTool&) = delete;

  // Uploads the file at localPath (UTF-8 bytes) under objectKey. True when the
  // service accepted it. Progress and failures go to the console; credentials never do.
  bool putObject(const std::string& localPath, const std::string& objectKey);
  // The same for a file already opened (and checked) by OpenDumpFile: the body
  // is read from that descriptor, so the checked file is the one sent.
  bool putObject(const DumpFile& file, const std::string& localPath, const std::string& objectKey);

  int storageType() const { return m_storageType; }

 private:
  int m_storageType;
};
