// Folder picker seam: stands in for SHBrowseForFolderW / SHGetPathFromIDListW.
// The UI kit installs the real dialog; until one is installed every pick is a
// cancel. Tests install a ScriptedFolderPicker.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct FolderPickerRequest {
  void* owner = nullptr;  // owning window, may be null
  std::wstring title;
  std::wstring initialFolder;  // preselected when not empty
  bool fileSystemOnly = true;  // BIF_RETURNONLYFSDIRS
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Runs the dialog modally. True with the chosen folder's path in `chosen`;
  // false when cancelled. An empty `chosen` means the item has no file-system path.
  virtual bool Pick(const FolderPickerRequest& request, std::wstring& chosen) = 0;
};

// Installs the process's picker (not owned; null removes it). Returns the previous one.
FolderPicker* SetFolderPicker(FolderPicker* picker);
// Asks the installed picker; false (cancel) when none is installed.
bool PickFolder(const FolderPickerRequest& request, std::wstring& chosen);

// Answers picks from a script and records every request it saw.
class ScriptedFolderPicker : public FolderPicker {
 public:
  // The next pick chooses `path` (may be empty: an item without a file-system path).
  void QueueChoice(const std::wstring& path);
  // The next pick is cancelled.
  void QueueCancel();
  bool Pick(const FolderPickerRequest& request, std::wstring& chosen) override;
  std::vector<FolderPickerRequest> requests() const;

 private:
  struct Answer {
    bool chosen;
    std::wstring path;
  };
  mutable std::mutex m_mutex;
  std::deque<Answer> m_answers;  // an empty script cancels
  std::vector<FolderPickerRequest> m_requests;
};

}  // namespace platform
