// The process-wide folder picker slot and the scripted picker.
#include "platform/folderpicker.h"

#include <atomic>

namespace platform {
namespace {

// The atomic covers only the pointer, so installing and picking may happen on different threads.
// The picker object itself must outlive any PickFolder call that has already loaded it.
std::atomic<FolderPicker*> g_picker{nullptr};

}  // namespace

FolderPicker* SetFolderPicker(FolderPicker* picker) { return g_picker.exchange(picker); }

bool PickFolder(const FolderPickerRequest& request, std::wstring& chosen) {
  FolderPicker* picker = g_picker.load();
  if (picker == nullptr) return false;
  return picker->Pick(request, chosen);
}

void ScriptedFolderPicker::QueueChoice(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.push_back({true, path});
}

void ScriptedFolderPicker::QueueCancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.push_back({false, std::wstring()});
}

bool ScriptedFolderPicker::Pick(const FolderPickerRequest& request, std::wstring& chosen) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Recorded before the script is consulted, so a pick that finds no queued answer still shows up
  // in requests().
  m_requests.push_back(request);
  if (m_answers.empty()) return false;
  const Answer answer = m_answers.front();
  m_answers.pop_front();
  // On a cancel `chosen` keeps whatever the caller had in it; only the return value tells the two
  // cases apart.
  if (answer.chosen) chosen = answer.path;
  return answer.chosen;
}

std::vector<FolderPickerRequest> ScriptedFolderPicker::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

}  // namespace platform
