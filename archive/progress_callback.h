// The progress half the extract and update callbacks share: the library's
// total is printed, then completions reach the caller's callback as percents.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "archive/archive_client.h"
#include "archive/com_object.h"
#include "archive/messages.h"

namespace archive {

template <typename Derived, typename... Interfaces>
class CProgressCallback : public ComObject<Derived, Interfaces...> {
 public:
  HRESULT SetTotal(uint64_t total) override {
    m_total = total;
    Print(std::string(m_totalLabel) + " total size[" + std::to_string(total) + "]\n");
    return S_OK;
  }

  HRESULT SetCompleted(const uint64_t* completed) override {
    if (!m_progress || !completed) return S_OK;
    return m_progress(ProgressPercent(*completed, m_total), m_user) ? S_OK : S_FALSE;
  }

 protected:
  CProgressCallback(const char* totalLabel, ArchiveProgressCallback progress, int user)
      : m_totalLabel(totalLabel), m_progress(progress), m_user(user) {}
  ~CProgressCallback() = default;

 private:
  const char* m_totalLabel;  // "Archive" or "Source"
  ArchiveProgressCallback m_progress;
  int m_user;
  std::atomic<uint64_t> m_total{0};
};

}  // namespace archive
