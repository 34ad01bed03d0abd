// Skinned window: WM_CREATE builds the layout; painting goes to the manager.
#include "uikit/windowimplbase.h"

#include "uikit/kitlog.h"

namespace DuiLib {

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) return OnCreate();
  return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

LRESULT WindowImplBase::OnCreate() {
  m_pm.Init(m_hWnd);
  CDialogBuilder builder;
  std::unique_ptr<CControlUI> root = builder.Create(GetSkinFile(), nullptr, this, &m_pm);
  if (!root) {
    // Without a skin the window still opens, empty.
    KITLOG(L"window without layout: " + GetSkinFile());
  } else {
    m_pm.AttachDialog(std::move(root));
  }
  SetInitialSize(m_pm.GetInitWidth(), m_pm.GetInitHeight());
  InitWindow();
  return 0;
}

void WindowImplBase::Paint(cairo_t* cr, int width, int height) { m_pm.Paint(cr, width, height); }

}  // namespace DuiLib
