// Toolbar buttons, their pop-up menus and clicks.
#include "gamelauncher/toolbarwnd.h"

#include <strings.h>

#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/homepictures.h"
#include "uikit/button.h"
#include "uikit/dialogbuilder.h"
#include "uikit/paintmanager.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

const char* const kInit = "CToolbarWnd::InitWindow";
const char* const kNotify = "CToolbarWnd::Notify";
// The gap must bridge the space between a button and its menu. The menu opens 169 left of the
// button and its entries are 152 wide, so they end about 17 short of it, inside the 20 allowed
// here.
constexpr int kGapToPopup = 20;
constexpr int kPopupOffset = 169;
constexpr int kBottomMargin = 75;
constexpr int kMenuWidth = 152;

// Holds the replaceable measuring function in a local static. While it is empty, MenuTextWidth
// measures with the paint manager.
std::function<int(const std::wstring&)>& Measurer() {
  static std::function<int(const std::wstring&)> measure;
  return measure;
}

int MenuTextWidth(const std::wstring& text) {
  if (Measurer()) return Measurer()(text);
  int width = 0, height = 0;
  CPaintManagerUI::MeasureText(text, 16, false, width, height);
  return width;
}

std::wstring W(const std::string& text) { return Utf8ToUnicode(text); }
std::string U(const std::wstring& text) { return UnicodeToUtf8(text); }

// The visible window under a screen point, newest first (the kit keeps no z-order).
HWND WindowAt(POINT point) {
  const std::vector<HWND> windows = FindWindowsByClass(nullptr);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    RECT rect;
    if (IsWindowVisible(*it) && GetWindowRect(*it, rect) && PtInRect(rect, point)) return *it;
  }
  // Null means no visible window lies under the point; the mouse-leave handling takes that as a
  // reason to close the menu.
  return nullptr;
}

// A refused address is only logged. Notify does not learn of it and still reports the click.
void OpenLink(const std::string& url) {
  if (!IsWebLink(url)) {
    VLOGF(kNotify, L"链接不是网页地址，不打开: " + W(url));
    return;
  }
  OpenUrl(W(url));
}

}  // namespace

void CToolbarWnd::SetTextMeasurerForTest(std::function<int(const std::wstring&)> measure) {
  Measurer() = std::move(measure);
}

// A null owner leaves an empty container. InitWindow and PostEvent use the owner unchecked, so
// such an object must not be sent WM_TOOLBAR_DATA_READY.
CToolbarWnd::CToolbarWnd(CGameLauncherWnd* owner) : m_owner(owner) {
  if (m_owner == nullptr) return;
  SetManager(&m_owner->GetPaintManager());
  CDialogBuilder builder;
  if (std::unique_ptr<CControlUI> root =
          builder.Create(L"XML_TOOLBAR", nullptr, m_owner, &m_owner->GetPaintManager())) {
    Add(std::move(root));
  }
}

CToolbarWnd::~CToolbarWnd() { m_menu.reset(); }

// Stores the rectangle through CControlUI and then gives every child the full area, so the root
// loaded from the skin fills the toolbar.
void CToolbarWnd::SetPos(const RECT& rect) {
  CControlUI::SetPos(rect);
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetPos(m_rect);
}

void CToolbarWnd::PostEvent(const std::wstring& id, const std::string& ext) {
  m_owner->PostEvent(id, ext, L"launcher_resourceNew");
}

// Rebuilds every button from the store and can run again whenever new data arrives. False means
// the skin has no "toolbar" container; a list that yields no buttons still returns true, with the
// toolbar hidden.
bool CToolbarWnd::InitWindow() {
  m_startMs = CToolbarMgr::GetInstance()->GetStartTime();
  m_toolbar = dynamic_cast<CContainerUI*>(m_owner->GetPaintManager().FindControl(L"toolbar"));
  if (m_toolbar == nullptr) {
    VLOGF(kInit, L"未找到toolbar:退出 ");
    return false;
  }
  const std::vector<ToolbarItemInfo> items = CToolbarMgr::GetInstance()->GetItems();
  VLOGF(kInit, L"开始初始化toolbar: " + std::to_wstring(items.size()));
  while (m_toolbar->GetCount() > 0) m_toolbar->Remove(m_toolbar->GetItemAt(m_toolbar->GetCount() - 1));
  // The hovered button may be one of those just removed, so the pointer must not outlive them.
  m_hoverButton = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    const ToolbarItemInfo& item = items[i];
    VLOGF(kInit, L"开始初始化toolbar: " + std::to_wstring(i));
    if (!item.visible) continue;
    // Without its icon an item gets no button at all, while a missing hover picture below only
    // costs the hot and pushed images.
    if (!IsFileReadable(W(item.localIconPath))) {
      VLOGF(kInit, L"初始化toolbar文件不存在: " + W(item.localIconPath));
      continue;
    }
    auto button = std::make_unique<CButtonUI>();
    CButtonUI* ref = button.get();
    m_toolbar->Add(std::move(button));
    if (IsFileReadable(W(item.localHoverPath))) {
      ref->SetHotImage(MakeImageAttribute(W(item.localHoverPath), kToolbarIconFit));
      ref->SetPushedImage(MakeImageAttribute(W(item.localHoverPath), kToolbarIconFit));
    } else {
      VLOGF(kInit, L"初始化toolbar文件不存在: " + W(item.localHoverPath));
    }
    ref->SetAttribute(L"width", L"42");
    ref->SetAttribute(L"height", L"42");
    // Children centred in the 138-wide column, 16 apart.
    ref->SetAttribute(L"padding", L"48,16,0,0");
    ref->SetNormalImage(MakeImageAttribute(W(item.localIconPath), kToolbarIconFit));
    // The number is the item's index in the full store list, not its place among the buttons. With
    // item 1 hidden, the buttons are toolbarbtn_0 and toolbarbtn_2, and OnMouseMove can index the
    // store directly.
    ref->SetName(L"toolbarbtn_" + std::to_wstring(i));
    ref->SetAttribute(L"cursor", L"hand");
    ref->SetToolTip(GetSkinResourceManager()->LookupText(W(item.tips).c_str()));
    // The button carries its own link data as JSON, so Notify can handle a click without reading
    // the store.
    ref->SetUserData(W(LinkInfoToJson(static_cast<int32_t>(i), 0, item.href, item.toolbar_id)));
  }
  VLOGF(kInit, L"初始化toolbar个数: " + std::to_wstring(m_toolbar->GetCount()));
  const bool any = m_toolbar->GetCount() > 0;
  m_toolbar->SetVisible(any);
  SetVisible(any);
  return true;
}

// Hides the menu but keeps m_menu, which is replaced only when OnMouseMove opens the next one.
// Calling it with no menu open just clears the hovered button.
void CToolbarWnd::CloseToolbarMenu() {
  if (m_menu && IsWindow(m_menu->GetHWND())) m_menu->Hide();
  m_hoverButton = nullptr;
}

// Decides on each move whether the open menu stays, closes, or a new one opens. The checks run in
// order: cursor over the menu, over nothing, outside the hovered button's band, then over a
// toolbar button.
LRESULT CToolbarWnd::OnMouseMove(UINT /*msg*/, WPARAM /*wParam*/, LPARAM lParam, bool& /*handled*/) {
  if (m_owner == nullptr) return 0;
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  RECT ownerRect;
  GetWindowRect(m_owner->GetHWND(), ownerRect);
  // The point is relative to the owner and the menu's rectangle is in screen coordinates. Adding
  // the window's corner is right only while the client area starts at that corner.
  const POINT screen{ownerRect.left + point.x, ownerRect.top + point.y};
  if (m_menu && IsWindow(m_menu->GetHWND()) && IsWindowVisible(m_menu->GetHWND())) {
    RECT menuRect;
    GetWindowRect(m_menu->GetHWND(), menuRect);
    const POINT inMenu{screen.x - menuRect.left, screen.y - menuRect.top};
    if (PtInRect(menuRect, screen) && m_menu->GetPaintManager().FindControl(inMenu) != nullptr) return 0;
  }
  CControlUI* control = m_owner->GetPaintManager().FindControl(point);
  if (control == nullptr) {
    CloseToolbarMenu();
    return 0;
  }
  if (m_hoverButton != nullptr && control != m_hoverButton) {
    // The band is the hovered button widened to the left, so the cursor can cross to the menu
    // without closing it. For a button whose left edge is at 1200, the band starts at 1180 and the
    // menu's entries span about 1031 to 1183, so the two overlap.
    RECT band = m_hoverButton->GetPos();
    band.left -= kGapToPopup;
    if (!PtInRect(band, point)) {
      CloseToolbarMenu();
      return 0;
    }
  }
  const std::wstring name = control->GetName();
  if (name.find(L"toolbarbtn_") == std::wstring::npos) return 0;
  if (m_hoverButton != nullptr && m_hoverButton != control) CloseToolbarMenu();
  // 11 is the length of "toolbarbtn_", so "toolbarbtn_2" yields 2.
  const size_t prefix = name.find(L"toolbarbtn_") + 11;
  const long position = wcstol(name.c_str() + prefix, nullptr, 10);
  const std::vector<ToolbarItemInfo> items = CToolbarMgr::GetInstance()->GetItems();
  // The store is read afresh on each move and may have changed since the buttons were built, so
  // the index must be checked against the current list.
  if (position < 0 || static_cast<size_t>(position) >= items.size()) return 0;
  const ToolbarItemInfo& item = items[static_cast<size_t>(position)];
  if (item.menuEnabled != 1 || item.menus.empty()) return 0;
  // Any menu window that still exists, shown or not, blocks a new one. This also keeps the menu
  // from being rebuilt on every move over the same button.
  if (m_menu && IsWindow(m_menu->GetHWND())) return 0;

  m_hoverButton = control;
  m_menu = std::make_shared<CMenuWnd>();
  const RECT& button = control->GetPos();
  const POINT at{ownerRect.left + button.left - kPopupOffset, ownerRect.top + button.top};
  m_menu->Init(L"XML_MENU_TOOLBAR", at, &m_owner->GetPaintManager(), eMenuAlignment_Left | eMenuAlignment_Top,
               m_owner->GetHWND());
  if (CMenuUI* root = m_menu->GetMenuRoot()) {
    for (size_t i = 0; i < item.menus.size(); ++i) {
      const ToolbarMenuInfo& entry = item.menus[i];
      if (entry.kind == 1)
        AddMenuImageItem(entry, root);
      else
        AddMenuLinkItem(entry, root, MenuTextWidth(W(entry.text)), static_cast<int>(i));
    }
  }
  // Sizing has to follow the adding of entries, and the bottom check below needs the resulting
  // rectangle.
  m_menu->ResizeMenu();
  RECT menuRect;
  // A menu reaching below the main window is anchored by its bottom edge instead, 75 above the
  // window's bottom: at 725 for a bottom of 800.
  if (GetWindowRect(m_menu->GetHWND(), menuRect) && menuRect.bottom > ownerRect.bottom) {
    m_menu->MoveTo({menuRect.left, ownerRect.bottom - kBottomMargin}, eMenuAlignment_Left | eMenuAlignment_Bottom);
  }
  CompactJsonObject ext;
  ext.AddString("id", item.toolbar_id);
  ext.AddInt("rank", position + 1);
  ext.AddString("tool_name", item.tips);
  ext.AddString("jump_address", item.href);
  ext.AddInt("cost", m_owner->NowMs() - m_startMs);
  PostEvent(L"launcher_resourceNew.toolbar_menu.show", ext.Text());
  return 0;
}

// Adds a picture with a caption as a disabled entry without link data. It uses m_menu's paint
// manager, so m_menu must be set before the call.
void CToolbarWnd::AddMenuImageItem(ToolbarMenuInfo info, CControlUI* root) {
  auto* menu = dynamic_cast<CContainerUI*>(root);
  if (menu == nullptr) return;
  CPaintManagerUI& pm = m_menu->GetPaintManager();
  auto entry = std::make_unique<CMenuElementUI>();
  CMenuElementUI* ref = entry.get();
  menu->Add(std::move(entry));
  ref->SetAttribute(L"width", L"152");
  ref->SetAttribute(L"height", L"176");
  ref->SetEnabled(false);
  ref->ApplyAttributeList(pm.GetStyle(L"Menu_ToolBar_Menu_QR"));

  auto picture = std::make_unique<CLabelUI>();
  CLabelUI* pictureRef = picture.get();
  ref->Add(std::move(picture));
  pictureRef->SetAttribute(L"float", L"true");
  pictureRef->SetAttribute(L"pos", L"12,12,140,140");
  pictureRef->SetAttribute(L"bordersize", L"1");
  pictureRef->ApplyAttributeList(pm.GetStyle(L"Menu_ToolBar_Menu_Icon"));
  // The label is 128 square (12 to 140), and the picture fills 10 to 118 within it, leaving a
  // margin of 10 on each side.
  pictureRef->SetAttribute(L"bkimage",
                           MakeImageAttribute(W(info.localPath), kMenuPictureFit) + L" dest='10,10,118,118'");

  auto caption = std::make_unique<CLabelUI>();
  CLabelUI* captionRef = caption.get();
  ref->Add(std::move(caption));
  captionRef->SetAttribute(L"float", L"true");
  captionRef->SetAttribute(L"pos", L"0,145,152,175");
  captionRef->SetText(W(info.text));
  captionRef->ApplyAttributeList(pm.GetStyle(L"Menu_ToolBar_Menu_Label"));
  // Set after the style so that these values win over any the style brings.
  captionRef->SetAttribute(L"align", L"center");
  captionRef->SetAttribute(L"fontsize", L"14");
}

// Adds a text link whose position is its index in the item's menu list. Like the picture entry, it
// needs m_menu to be set.
void CToolbarWnd::AddMenuLinkItem(ToolbarMenuInfo info, CControlUI* root, int textWidth, int position) {
  auto* menu = dynamic_cast<CContainerUI*>(root);
  if (menu == nullptr) return;
  CPaintManagerUI& pm = m_menu->GetPaintManager();
  auto entry = std::make_unique<CMenuElementUI>();
  CMenuElementUI* ref = entry.get();
  menu->Add(std::move(entry));
  ref->SetAttribute(L"width", L"152");
  ref->SetAttribute(L"height", L"40");
  auto layout = std::make_unique<CVerticalLayoutUI>();
  CVerticalLayoutUI* layoutRef = layout.get();
  ref->Add(std::move(layout));
  auto link = std::make_unique<CButtonUI>();
  CButtonUI* linkRef = link.get();
  layoutRef->Add(std::move(link));
  // Notify recognises menu links by this name, so the two must change together.
  linkRef->SetName(L"tool_bar_menu");
  linkRef->SetText(W(info.text));
  linkRef->SetAttribute(L"endellipsis", L"true");
  linkRef->SetAttribute(L"align", L"left");
  // The padding leaves 113 of the 152 for the text (152 - 13 - 26); a longer one ends in an
  // ellipsis.
  linkRef->SetAttribute(L"textpadding", L"13,0,26,0");
  linkRef->ApplyAttributeList(pm.GetStyle(L"Menu_ToolBar_Menu_Link"));
  linkRef->SetAttribute(L"fontsize", L"14");
  linkRef->SetAttribute(L"cursor", L"hand");
  linkRef->SetAttribute(L"height", L"40");
  linkRef->SetAttribute(L"width", L"152");
  if (textWidth > kMenuWidth) linkRef->SetToolTip(W(info.text));
  linkRef->SetUserData(W(LinkInfoToJson(position, 0, info.url, info.menu_id)));
}

// Sets handled only for the two messages it knows and leaves it untouched for others.
LRESULT CToolbarWnd::HandleCustomMessage(UINT msg, WPARAM /*wParam*/, LPARAM /*lParam*/, bool& handled) {
  if (msg == WM_TOOLBAR_DATA_READY) {
    InitWindow();
    handled = true;
  } else if (msg == WM_MENU_MOUSE_LEAVE) {
    if (m_owner != nullptr) {
      POINT cursor;
      GetCursorPos(cursor);
      const HWND under = WindowAt(cursor);
      const HWND owner = m_owner->GetHWND();
      // The menu is created with the main window as its owner, so moving from one to the other
      // keeps it open. Over any other window, or none, it closes.
      if (under != owner && (under == nullptr || GetWindowOwner(under) != owner)) CloseToolbarMenu();
    }
    handled = true;
  }
  return 0;
}

// Serves clicks on both the toolbar buttons and the menu links, told apart by the sender's name.
// Each sender's user data supplies the address, id and index; a button whose data cannot be parsed
// does nothing.
void CToolbarWnd::Notify(TNotifyUI& msg) {
  if (msg.sType != L"click" || msg.pSender == nullptr) return;
  const std::wstring name = msg.pSender->GetName();
  std::string url, id;
  int32_t index = 0, titleIndex = 0;
  if (name.find(L"toolbarbtn_") != std::wstring::npos) {
    if (!LinkInfoFromJson(U(msg.pSender->GetUserData()), url, id, index, titleIndex)) return;
    OpenLink(url);
    VLOGF(kNotify, L"点击工具栏按钮: " + W(url));
    CompactJsonObject ext;
    ext.AddString("id", id);
    // The stored index counts from 0 and the reported rank from 1.
    ext.AddInt("rank", index + 1);
    ext.AddString("tool_name", U(msg.pSender->GetToolTip()));
    ext.AddString("jump_address", url);
    ext.AddInt("cost", m_owner->NowMs() - m_startMs);
    PostEvent(L"launcher_resourceNew.toolbar_icon.click", ext.Text());
    return;
  }
  if (strcasecmp(U(name).c_str(), "tool_bar_menu") != 0) return;
  if (LinkInfoFromJson(U(msg.pSender->GetUserData()), url, id, index, titleIndex)) {
    OpenLink(url);
    // The sender's text is still read below for the event, so closing the menu must leave its
    // entries alive.
    CloseToolbarMenu();
    VLOGF(kNotify, L"点击工具栏菜单: " + W(url));
    CompactJsonObject ext;
    ext.AddString("id", id);
    ext.AddInt("rank", index + 1);
    ext.AddString("tool_name", U(msg.pSender->GetText()));
    ext.AddString("jump_address", url);
    ext.AddInt("tool_index", titleIndex);
    ext.AddInt("cost", m_owner->NowMs() - m_startMs);
    PostEvent(L"launcher_resourceNew.toolbar_menu.click", ext.Text());
  }
  // Reached even when the link data could not be parsed, so a click on a menu link marks the menu
  // as closing either way.
  if (m_menu) m_menu->m_bClosing = true;
}
