// The kit's folder dialog behind platform::PickFolder (see folderpickerdlg.h).
#include "uikit/folderpickerdlg.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/kitlog.h"
#include "uikit/kittext.h"
#include "uikit/window.h"

namespace DuiLib {

namespace {

// Lets the user browse to an existing folder in a modal window and hands back its absolute path.
// Pick creates the dialog and runs it; InitWindow settles the starting folder. Moves to another
// folder go through Open, which sets m_folder and rebuilds the entries and rows together. Clicks
// and keys end in Open, Accept or Close, and Accept stores m_chosen before it closes with kOk, so
// Pick can read it once the modal loop returns.
constexpr UINT kOk = 1, kCancel = 2;

// A folder's name is shown as it stands, never looked up as a text key.
class FolderItemUI : public CButtonUI {
 public:
  std::wstring GetShownText() const override { return GetText(); }
};

// stat follows symbolic links, so a link to a folder counts as one. An empty, missing or
// unreachable path gives false.
bool IsFolder(const std::wstring& path) {
  struct stat info {};
  return !path.empty() && stat(KitToUtf8(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "/a/b/" and "/a/b" alike; "/" stays.
std::wstring Normalised(std::wstring path) {
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

// The root already ends in a slash: "/" and "usr" give "/usr", while "/usr" and "lib" give
// "/usr/lib".
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder == L"/" ? L"/" + name : folder + L"/" + name;
}

// "/usr/lib" gives "/usr"; "/usr" and a bare "usr" both give "/", which is what ends the loop in
// InitWindow. Expects a path without a trailing slash.
std::wstring Parent(const std::wstring& folder) {
  const size_t slash = folder.find_last_of(L'/');
  return slash == 0 || slash == std::wstring::npos ? L"/" : folder.substr(0, slash);
}

}  // namespace

CFolderPickerDlg::CFolderPickerDlg(std::wstring title, std::wstring start)
    : m_title(std::move(title)), m_start(std::move(start)) {}

void CFolderPickerDlg::InitWindow() {
  m_path = dynamic_cast<CEditUI*>(m_pm.FindControl(L"fp_path"));
  m_list = dynamic_cast<CContainerUI*>(m_pm.FindControl(L"fp_folders"));
  if (CControlUI* title = m_pm.FindControl(L"fp_title")) title->SetText(m_title);
  // The folder named by the caller, else its nearest existing parent, else home.
  std::wstring start = Normalised(m_start);
  while (!start.empty() && start != L"/" && !IsFolder(start)) start = Parent(start);
  // Reached with an empty request or a relative path that exists; a relative path that does not
  // exist has already been walked up to "/".
  if (start.empty() || start.front() != L'/') {
    const char* home = getenv("HOME");
    start = home ? KitFromUtf8(home) : L"/";
  }
  // The home folder may be missing or unreadable, so the root is the last resort.
  if (!Open(start)) Open(L"/");
}

bool CFolderPickerDlg::Open(const std::wstring& folder) {
  const std::wstring target = Normalised(folder);
  // IsFolder rejects an empty path first, so front() has a character to read. The checks and the
  // listing come before members change, which keeps the old view on failure.
  if (!IsFolder(target) || target.front() != L'/') return false;
  DIR* dir = opendir(KitToUtf8(target).c_str());
  if (dir == nullptr) {
    KITLOG(L"folder dialog: cannot list " + target);
    return false;
  }
  std::vector<std::wstring> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Hidden folders stay hidden, as a file manager shows them.
    if (name.empty() || name[0] == '.') continue;
    const std::wstring wide = KitFromUtf8(name);
    // Tested under the converted name, because a click later opens the folder by that same name.
    if (IsFolder(Join(target, wide))) names.push_back(wide);
  }
  closedir(dir);
  // Ordered by character code, so "Zoo" comes before "apple".
  std::sort(names.begin(), names.end());
  m_folder = target;
  m_entries = names;
  if (m_path) m_path->SetText(m_folder);
  if (m_list) {
    while (m_list->GetCount() > 0) m_list->Remove(m_list->GetItemAt(0));
    for (size_t i = 0; i < names.size(); ++i) {
      auto item = std::make_unique<FolderItemUI>();
      item->SetManager(&m_pm);
      item->ApplyAttributeList(m_pm.GetStyle(L"FolderPicker_Item"));
      item->SetAttribute(L"height", L"30");
      item->SetName(L"fp_item_" + std::to_wstring(i));
      // OnClick builds the path from this name; the number in the control's name merely tells the
      // rows apart.
      item->SetUserData(names[i]);
      item->SetText(names[i]);
      m_list->Add(std::move(item));
    }
    m_list->SetScrollPos(SIZE{0, 0}, false);
  }
  if (CControlUI* up = m_pm.FindControl(L"fp_up")) up->SetEnabled(m_folder != L"/");
  return true;
}

void CFolderPickerDlg::Accept() {
  // A typed path counts when it names a folder; otherwise the dialog stays.
  const std::wstring typed = m_path ? Normalised(m_path->GetText()) : m_folder;
  if (!IsFolder(typed) || typed.front() != L'/') {
    if (m_path) m_path->SetText(m_folder);
    return;
  }
  // Stored before closing, since Pick treats an empty choice as a cancel.
  m_chosen = typed;
  Close(kOk);
}

void CFolderPickerDlg::OnClick(TNotifyUI& msg) {
  const std::wstring name = msg.pSender->GetName();
  if (name == L"fp_ok") {
    Accept();
  } else if (name == L"fp_cancel" || name == L"fp_close") {
    Close(kCancel);
  } else if (name == L"fp_up") {
    Open(Parent(m_folder));
  } else if (name.rfind(L"fp_item_", 0) == 0) {
    Open(Join(m_folder, msg.pSender->GetUserData()));
  }
}

bool CFolderPickerDlg::ResponseDefaultKeyEvent(WPARAM key) {
  if (key == VK_ESCAPE) {
    Close(kCancel);
    return true;
  }
  if (key == VK_RETURN) {
    // Enter in the path field opens what was typed; elsewhere it is OK.
    const std::wstring typed = m_path ? Normalised(m_path->GetText()) : L"";
    // Enter on a new path lists it, and Open writes that path back to the field, so a second Enter
    // accepts it. "/usr/" typed while "/usr" is shown counts as unchanged.
    if (m_path && m_path->IsFocused() && typed != m_folder) {
      if (!Open(typed)) m_path->SetText(m_folder);
    } else {
      Accept();
    }
    return true;
  }
  return false;
}

bool KitFolderPicker::Pick(const platform::FolderPickerRequest& request, std::wstring& chosen) {
  auto* dialog = new CFolderPickerDlg(request.title, request.initialFolder);
  HWND owner = static_cast<HWND>(request.owner);
  if (!dialog->Create(owner, request.title.c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE)) {
    delete dialog;
    return false;
  }
  dialog->CenterWindow();
  const UINT result = dialog->ShowModal();
  // Copied out before the dialog that owns the string is deleted.
  chosen = dialog->Chosen();
  delete dialog;
  return result == kOk && !chosen.empty();
}

void InstallFolderPickerDialog() {
  // Static, because SetFolderPicker is given a bare pointer that must outlive this call.
  static KitFolderPicker picker;
  platform::SetFolderPicker(&picker);
}

}  // namespace DuiLib
