// The locked JSON files of the registry folder (registry roots, firewall
// rules): one session holds the folder lock while it reads, changes and
// atomically replaces a file.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "platform/files.h"

namespace platform {

class JsonStoreSession {
 public:
  enum class Mode { Read, Change };
  // Change creates the registry folder (0700) when missing; Read finds a
  // missing folder to be an empty store and takes no lock.
  explicit JsonStoreSession(Mode mode);
  // 0, or 5 when the folder could not be created or locked.
  int32_t status() const { return m_status; }

  // 0 with the parsed document (null for a missing file), 5 when the file
  // cannot be read, 1009 when it is not JSON.
  int32_t Load(const std::string& fileName, Json::Value& doc) const;
  // 0, or 5 when the file cannot be replaced (the old one stays).
  int32_t Save(const std::string& fileName, const Json::Value& doc) const;
  std::string PathOf(const std::string& fileName) const;

 private:
  std::string m_folder;
  std::unique_ptr<FolderLock> m_lock;
  bool m_folderMissing = false;
  int32_t m_status = 0;
};

}  // namespace platform
