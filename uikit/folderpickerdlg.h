// The kit's folder dialog behind platform::PickFolder: a path field, the
// sub-folders of the folder shown (a click opens one), up, OK and Cancel.
// Skin "XML_FOLDER_PICKER". Only existing folders can be chosen.
#pragma once

#include <string>
#include <vector>

#include "platform/folderpicker.h"
#include "uikit/windowimplbase.h"

namespace DuiLib {

class CButtonUI;
class CContainerUI;
class CEditUI;

class CFolderPickerDlg : public WindowImplBase {
 public:
  explicit CFolderPickerDlg(std::wstring title, std::wstring start);
  const wchar_t* GetWindowClassName() const override { return L"CFolderPickerDlg"; }
  std::wstring GetSkinFile() override { return L"XML_FOLDER_PICKER"; }
  void InitWindow() override;
  void OnClick(TNotifyUI& msg) override;
  bool ResponseDefaultKeyEvent(WPARAM key) override;

  // Shows `folder`'s sub-folders; false (nothing changes) when it is no folder.
  bool Open(const std::wstring& folder);
  const std::wstring& Folder() const { return m_folder; }
  // The chosen folder after OK; empty when cancelled.
  const std::wstring& Chosen() const { return m_chosen; }
  std::vector<std::wstring> Entries() const { return m_entries; }

 private:
  void Accept();

  std::wstring m_title, m_start, m_folder, m_chosen;
  std::vector<std::wstring> m_entries;
  CEditUI* m_path = nullptr;
  CContainerUI* m_list = nullptr;
};

// Runs CFolderPickerDlg modally over the request's owner (UI thread).
class KitFolderPicker : public platform::FolderPicker {
 public:
  bool Pick(const platform::FolderPickerRequest& request, std::wstring& chosen) override;
};

// Makes the kit's dialog the process's folder picker.
void InstallFolderPickerDialog();

}  // namespace DuiLib
