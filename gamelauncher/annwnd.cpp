// Announcement panel: banner pages and dots, tabs and their lists, the more
// link, press tracking, rotation and show reporting.
#include "gamelauncher/annwnd.h"

#include <algorithm>

#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/bannerlayout.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/homepage.h"
#include "gamelauncher/homepictures.h"
#include "uikit/button.h"
#include "uikit/dialogbuilder.h"
#include "uikit/htmltext.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/tablayout.h"

using namespace DuiLib;

namespace {

constexpr UINT kBannerPeriodMs = 5000;
// The limit counts banner records, not finished pages: an unreadable picture among the first 20
// still uses up its place.
constexpr int kMaxBannerPages = 20;
const char* const kNotify = "CAnnWnd::Notify";
const char* const kMessages = "CAnnWnd::HandleCustomMessage";

std::string U(const std::wstring& text) { return UnicodeToUtf8(text); }
std::wstring W(const std::string& text) { return Utf8ToUnicode(text); }

void RemoveAllItems(CContainerUI* container) {
  while (container->GetCount() > 0) container->Remove(container->GetItemAt(container->GetCount() - 1));
}

// Compares by pointer and looks at direct children only. The -1 for a control that isn't there is
// relied on: the dot branch of Notify and SelectAnnTab both ignore it.
int PositionIn(CContainerUI* container, CControlUI* control) {
  for (int i = 0; i < container->GetCount(); ++i) {
    if (container->GetItemAt(i) == control) return i;
  }
  return -1;
}

bool Contains(const std::wstring& name, const wchar_t* part) { return name.find(part) != std::wstring::npos; }

// Only web links are opened: the shell would also open a folder by its path.
void OpenLink(const std::string& url, const char* func) {
  // A refused link is only logged. Callers get no result and post their click event either way.
  if (!IsWebLink(url)) {
    VLOGF(func, L"链接不是网页地址，不打开: " + W(url));
    return;
  }
  OpenUrl(W(url));
}

}  // namespace

// The panel owns the built layout, but its controls are later looked up by name in the owner's
// paint manager. If XML_ANN can't be built, the panel stays empty and those lookups have to be
// checked for null.
CAnnWnd::CAnnWnd(CGameLauncherWnd* owner) : m_owner(owner) {
  if (m_owner == nullptr) return;
  SetManager(&m_owner->GetPaintManager());
  CDialogBuilder builder;
  if (std::unique_ptr<CControlUI> root = builder.Create(L"XML_ANN", nullptr, m_owner, &m_owner->GetPaintManager())) {
    Add(std::move(root));
  } else {
    VLOGF("CAnnWnd::CAnnWnd", L"XML_ANN 加载失败");
  }
}

void CAnnWnd::SetPos(const RECT& rect) {
  CControlUI::SetPos(rect);
  // The layout fills the panel.
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetPos(m_rect);
}

// Milliseconds since the start time that RefreshAnnData stores; each event posted here carries it
// as "cost". The owner is used unchecked, so call this only when there is one.
int64_t CAnnWnd::Cost() const { return m_owner->NowMs() - m_startMs; }

void CAnnWnd::PostEvent(const std::wstring& id, const std::string& ext, const wchar_t* page) {
  m_owner->PostEvent(id, ext, page);
}

// These pointers don't own their controls. A missing control, or one of the wrong type where a
// cast is made, leaves null, so the methods test the pointers before use. The lookup is repeated
// before each rebuild to pick up the controls of the present layout.
void CAnnWnd::FindControls() {
  CPaintManagerUI& pm = m_owner->GetPaintManager();
  m_leftBtn = pm.FindControl(L"left_btn");
  m_rightBtn = pm.FindControl(L"right_btn");
  m_bannerLayout = pm.FindControl(L"banner_layout");
  m_bannerSwitch = dynamic_cast<CBannerLayoutUI*>(pm.FindControl(L"banner_switch"));
  m_pageIndicatorLayout = dynamic_cast<CContainerUI*>(pm.FindControl(L"page_indicator_layout"));
  m_annTextLayout = pm.FindControl(L"ann_text_layout");
  m_annTextLeftBtn = pm.FindControl(L"ann_text_left_btn");
  m_annTextRightBtn = pm.FindControl(L"ann_text_right_btn");
  m_moreBtn = pm.FindControl(L"more_btn");
  m_annTextSwitch = dynamic_cast<CTabLayoutUI*>(pm.FindControl(L"ann_text_switch"));
  m_annTextCaptionLayout = dynamic_cast<CContainerUI*>(pm.FindControl(L"ann_text_caption_layout"));
}

// The start time must be set first, because InitAnnList already posts a tab event that includes
// the cost. Registering more_btn again on a later refresh replaces the handler instead of adding a
// second one. The result is true even when the banner or list part had nothing to show.
bool CAnnWnd::RefreshAnnData() {
  m_startMs = CAnnInfoMgr::GetInstance()->GetStartTime();
  if (m_owner == nullptr) return false;
  FindControls();
  InitBanner();
  InitAnnList();
  SetVisible(true);
  RegControlNameToFunc(L"more_btn", [this] { OnMoreBtnClick(); });
  return true;
}

// Builds one page and one dot for each usable banner and returns whether there is any page. Pages
// and dots are added in pairs, so a position in one container is valid in the other; Notify
// depends on this when it turns a clicked dot into a page.
bool CAnnWnd::InitBanner() {
  const std::vector<BannerInfo> banners = CAnnInfoMgr::GetInstance()->GetBanners();
  CPaintManagerUI& pm = m_owner->GetPaintManager();
  m_bannerLayout = pm.FindControl(L"banner_layout");
  CControlUI* mid = pm.FindControl(L"mid_layout");
  if (banners.empty()) {
    if (m_bannerLayout != nullptr) m_bannerLayout->SetVisible(false);
    // The announcement box keeps its place.
    if (mid != nullptr) mid->SetAttribute(L"height", L"197");
    return false;
  }
  if (mid != nullptr) mid->SetAttribute(L"height", L"8");
  FindControls();
  if (m_bannerLayout == nullptr || m_bannerSwitch == nullptr || m_leftBtn == nullptr || m_rightBtn == nullptr ||
      m_pageIndicatorLayout == nullptr) {
    return false;
  }
  // Rotation stops before its pages are removed. It isn't restarted here; OnMouseMove does that
  // once the pointer is over another part of the window.
  StopBannerTimer();
  m_bannerSwitch->RemoveAll();
  RemoveAllItems(m_pageIndicatorLayout);
  m_bannerIndex = -1;
  const int width = m_bannerSwitch->GetFixedWidth(), height = m_bannerSwitch->GetFixedHeight();
  for (size_t i = 0; i < banners.size() && i < static_cast<size_t>(kMaxBannerPages); ++i) {
    const BannerInfo& banner = banners[i];
    // Skipping makes page positions and record indexes differ. With three banners and the second
    // unreadable, pages 0 and 1 carry record indexes 0 and 2 in their user data. Code that needs
    // the record must read that index and not use the page position.
    if (!IsFileReadable(W(banner.localPath))) continue;
    auto page = std::make_unique<CLabelUI>();
    CControlUI* pageRef = page.get();
    m_bannerSwitch->Add(std::move(page));
    pageRef->SetName(L"banner_item");
    pageRef->SetUserData(W(LinkInfoToJson(static_cast<int32_t>(i), 0, banner.href, banner.banner_id)));
    pageRef->SetAttribute(L"width", std::to_wstring(width));
    pageRef->SetAttribute(L"height", std::to_wstring(height));
    pageRef->SetBkImage(MakeImageAttribute(W(banner.localPath), kBannerFit));
    pageRef->SetAttribute(L"cursor", L"hand");
    pageRef->SetVisible(true);

    auto dot = std::make_unique<COptionUI>();
    COptionUI* dotRef = dot.get();
    m_pageIndicatorLayout->Add(std::move(dot));
    dotRef->SetName(L"page_indicator");
    dotRef->SetGroup(L"page_indicator_group");
    dotRef->SetAttribute(L"width", L"12");
    dotRef->SetAttribute(L"height", L"12");
    dotRef->SetAttribute(L"padding", i == 0 ? L"12,8,0,0" : L"4,8,0,0");
    dotRef->ApplyAttributeList(pm.GetStyle(L"AnnList_Btn_Page_Indicator"));
    dotRef->SetAttribute(L"cursor", L"hand");
    // The index is still -1 only for the first page that is really added, so that page's dot is
    // selected even if earlier banners were skipped.
    if (m_bannerIndex == -1) {
      m_bannerIndex = 0;
      dotRef->Selected(true);
    }
  }
  m_bannerSwitch->SelectItem(m_bannerIndex);
  // When no picture was readable, pages and dots are both hidden. OnMouseMove tests the switch's
  // visibility and so leaves the timer alone.
  const bool any = m_bannerSwitch->GetCount() > 0;
  m_bannerSwitch->SetVisible(any);
  m_pageIndicatorLayout->SetVisible(any);
  return any;
}

// Rebuilds captions and text pages together, one of each per news type, so that one tab index
// serves both containers. Returns false if a needed control is missing or there are no types.
bool CAnnWnd::InitAnnList() {
  const std::vector<NewsTypeInfo> types = CAnnInfoMgr::GetInstance()->GetNews();
  const MoreNewsInfo more = CAnnInfoMgr::GetInstance()->GetMoreNews();
  FindControls();
  if (m_annTextLayout == nullptr || m_annTextCaptionLayout == nullptr || m_annTextLeftBtn == nullptr ||
      m_annTextRightBtn == nullptr || m_annTextSwitch == nullptr) {
    return false;
  }
  CPaintManagerUI& pm = m_owner->GetPaintManager();
  m_annTextCaptionLayout->SetAttribute(L"hscrollbarstyle", L"width=&quot;0&quot; height=&quot;0&quot;");
  RemoveAllItems(m_annTextCaptionLayout);
  RemoveAllItems(m_annTextSwitch);
  m_annTextLeftBtn->SetVisible(false);
  m_annTextRightBtn->SetVisible(false);
  m_tabIndex = -1;
  if (m_moreBtn != nullptr) m_moreBtn->SetUserData(W(LinkInfoToJson(0, 0, more.href, more.id)));

  int64_t total = 0;
  for (size_t t = 0; t < types.size(); ++t) {
    const NewsTypeInfo& type = types[t];
    auto caption = std::make_unique<COptionUI>();
    COptionUI* captionRef = caption.get();
    m_annTextCaptionLayout->Add(std::move(caption));
    captionRef->SetText(W(type.title));
    captionRef->SetGroup(L"ann_text_caption_group");
    captionRef->SetAttribute(L"padding", L"0,13,0,0");
    captionRef->SetName(L"ann_text_caption");
    captionRef->ApplyAttributeList(pm.GetStyle(L"ANN_Text_Caption_Name"));
    // For a caption the link's address field holds the title, not an address. SendTabEvent reads
    // it back from there as the type name.
    captionRef->SetUserData(W(LinkInfoToJson(static_cast<int32_t>(t), 0, type.title, type.title_id)));
    captionRef->SetAttribute(L"height", L"16");
    captionRef->SetAttribute(L"width", L"67");
    captionRef->SetAttribute(L"bordercolor", L"#FF48453A");
    captionRef->SetAttribute(L"rightbordersize", L"1");
    captionRef->SetAttribute(L"align", L"center");
    captionRef->SetAttribute(L"selectedfont", L"14");
    captionRef->SetAttribute(L"font", L"14");
    captionRef->SetAttribute(L"cursor", L"hand");
    captionRef->SetAttribute(L"noprefix", L"true");
    int textWidth = 0, textHeight = 0;
    CPaintManagerUI::MeasureText(W(type.title), 14, false, textWidth, textHeight);
    // The kit has no minimum width: a caption wider than 67 takes its text's width.
    if (textWidth > 67) captionRef->SetAttribute(L"width", std::to_wstring(textWidth));
    // Counts 36 beyond the text for each caption: three texts 60 wide give 3 * 96 = 288. This sum,
    // not the widths set above, decides below whether the arrows are needed.
    total += 36 + textWidth;
    if (m_tabIndex == -1) {
      m_tabIndex = 0;
      captionRef->Selected(true);
      // Selecting the first tab during a rebuild is reported like a tab change, so each refresh
      // that has tabs sends this event.
      SendTabEvent(U(captionRef->GetUserData()));
    }

    auto page = std::make_unique<CVerticalLayoutUI>();
    CVerticalLayoutUI* pageRef = page.get();
    page->SetManager(&pm);
    m_annTextSwitch->Add(std::move(page));
    pageRef->SetAttribute(L"vscrollbar", L"true");
    pageRef->SetAttribute(L"vscrollbarstyle", pm.GetStyle(L"ann_text_style"));
    for (size_t i = 0; i < type.items.size(); ++i) {
      const NewsItemInfo& item = type.items[i];
      CDialogBuilder builder;
      std::unique_ptr<CControlUI> row = builder.Create(L"XML_ANN_LIST", nullptr, m_owner, &pm);
      // A row that can't be built is left out, while the rows after it keep their own index in the
      // news data.
      if (!row) continue;
      if (CControlUI* button = row->FindControl(L"ann_text_btn")) {
        button->SetText(W(item.text));
        button->SetToolTip(W(item.text));
        button->SetAttribute(L"noprefix", L"true");
        // The first number is the tab and the second the row within it. Notify uses the first to
        // find the caption again.
        button->SetUserData(
            W(LinkInfoToJson(static_cast<int32_t>(t), static_cast<int32_t>(i), item.href, item.new_id)));
      }
      if (CControlUI* date = row->FindControl(L"ann_time_label")) {
        date->SetText(W(item.date));
        int dateWidth = 0, dateHeight = 0;
        CPaintManagerUI::MeasureText(W(item.date), 12, false, dateWidth, dateHeight);
        // The column follows the measured date, with 30 to spare, so dates of different lengths
        // aren't cut.
        date->SetAttribute(L"width", std::to_wstring(dateWidth + 30));
      }
      pageRef->Add(std::move(row));
    }
  }
  // When the captions don't fit, the strip shrinks to 276 and leaves 30 on either side for the
  // arrows. SelectAnnTab scrolls against the same 276, so change both together.
  if (total > m_annTextCaptionLayout->GetFixedWidth()) {
    m_annTextCaptionLayout->SetAttribute(L"width", L"276");
    m_annTextCaptionLayout->SetAttribute(L"padding", L"30,0,30,0");
    m_annTextLeftBtn->SetVisible(true);
    m_annTextRightBtn->SetVisible(true);
  }
  if (m_annTextSwitch->GetCount() == 0) return false;
  m_annTextLayout->SetVisible(true);
  m_annTextSwitch->SelectItem(m_tabIndex);
  Invalidate();
  return true;
}

void CAnnWnd::RegControlNameToFunc(const std::wstring& name, std::function<void()> handler) {
  m_handlers[name] = std::move(handler);
}

void CAnnWnd::SendTabEvent(const std::string& userData) {
  std::string url, id;
  int32_t index = 0, titleIndex = 0;
  // Data that doesn't parse sends no event at all.
  if (!LinkInfoFromJson(userData, url, id, index, titleIndex)) return;
  CompactJsonObject ext;
  ext.AddInt("rank", index);
  ext.AddString("type_name", url);
  ext.AddString("id", id);
  ext.AddInt("cost", Cost());
  PostEvent(L"launcher_resourceNew.contentType_tab.click", ext.Text());
}

// Posts the show event once for each banner id. SelectBanner calls this and the bannerselect
// notice calls it again for the same page; the list of ids already shown makes the second call
// silent. A refresh doesn't clear that list.
void CAnnWnd::ReportBannerShown(int page) {
  if (m_bannerSwitch == nullptr) return;
  CControlUI* pageControl = m_bannerSwitch->GetItemAt(page);
  if (pageControl == nullptr) return;
  // The record through the page's own link index: a skipped banner never
  // makes another one count as shown.
  std::string url, id;
  int32_t index = -1, titleIndex = 0;
  if (!LinkInfoFromJson(U(pageControl->GetUserData()), url, id, index, titleIndex)) return;
  const std::vector<BannerInfo> banners = CAnnInfoMgr::GetInstance()->GetBanners();
  // The banner list is fetched anew here and may be shorter than when the page was built, so the
  // stored index is checked again.
  if (index < 0 || index >= static_cast<int32_t>(banners.size())) return;
  const BannerInfo& banner = banners[static_cast<size_t>(index)];
  if (std::find(m_shownBannerIds.begin(), m_shownBannerIds.end(), banner.banner_id) != m_shownBannerIds.end()) return;
  CompactJsonObject ext;
  ext.AddInt("rank", page + 1);
  ext.AddString("jump_address", banner.href);
  ext.AddString("id", banner.banner_id);
  ext.AddInt("cost", Cost());
  PostEvent(L"launcher_resourceNew.toolbar_banner.show", ext.Text());
  m_shownBannerIds.push_back(banner.banner_id);
}

// Routes three kinds of notice: links in rich text, clicks, and page changes of the banner switch.
// Clicks are matched by pointer where the control is unique and by part of the name where it is
// created per item.
void CAnnWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == L"link") {
    auto* text = dynamic_cast<CHtmlTextUI*>(msg.pSender);
    if (text == nullptr) return;
    // The link's content is the key given to RegControlNameToFunc, such as more_btn. Unknown
    // content is ignored.
    auto it = m_handlers.find(text->GetLinkContent(static_cast<int>(msg.wParam)));
    if (it != m_handlers.end()) it->second();
    return;
  }
  if (msg.sType == L"click" && msg.pSender != nullptr) {
    CControlUI* sender = msg.pSender;
    const std::wstring name = sender->GetName();
    if (sender == m_leftBtn && m_leftBtn != nullptr) {
      if (m_bannerSwitch == nullptr) return;
      // Steps back with wrap-around: of four pages, 2 leads to 1 and 0 leads to 3. An index of -1
      // also goes to the last page.
      const int target = m_bannerIndex < 1 ? m_bannerSwitch->GetCount() - 1 : m_bannerIndex - 1;
      SelectBannerReverse(target);
    } else if (sender == m_rightBtn && m_rightBtn != nullptr) {
      if (m_bannerSwitch == nullptr) return;
      const int target = m_bannerIndex >= m_bannerSwitch->GetCount() - 1 ? 0 : m_bannerIndex + 1;
      SelectBanner(target);
    } else if (Contains(name, L"page_indicator")) {
      if (m_pageIndicatorLayout == nullptr) return;
      const int j = PositionIn(m_pageIndicatorLayout, sender);
      if (j < 0 || j == m_bannerIndex) return;
      // The slide runs forward to a later page and in reverse to an earlier one.
      if (j > m_bannerIndex)
        SelectBanner(j);
      else
        SelectBannerReverse(j);
    } else if (sender == m_annTextLeftBtn && m_annTextLeftBtn != nullptr) {
      if (m_annTextCaptionLayout == nullptr) return;
      const int target = m_tabIndex < 1 ? m_annTextCaptionLayout->GetCount() - 1 : m_tabIndex - 1;
      SelectAnnTab(target, true);
    } else if (sender == m_annTextRightBtn && m_annTextRightBtn != nullptr) {
      if (m_annTextCaptionLayout == nullptr) return;
      const int target = m_tabIndex >= m_annTextCaptionLayout->GetCount() - 1 ? 0 : m_tabIndex + 1;
      SelectAnnTab(target, true);
    } else if (Contains(name, L"ann_text_caption")) {
      if (m_annTextCaptionLayout != nullptr) SelectAnnTab(PositionIn(m_annTextCaptionLayout, sender), false);
      const std::wstring data = sender->GetUserData();
      SendTabEvent(U(data));
      VLOGF(kNotify, L"点击公告标题: " + data);
    } else if (Contains(name, L"ann_text_btn")) {
      const std::wstring data = sender->GetUserData();
      if (data.empty()) return;
      std::string url, id;
      int32_t index = 0, titleIndex = 0;
      if (LinkInfoFromJson(U(data), url, id, index, titleIndex)) {
        OpenLink(url, kNotify);
        std::string typeName;
        if (m_annTextCaptionLayout != nullptr) {
          // The tabs may have been rebuilt since the row was made, so a caption that is gone
          // leaves the type name empty.
          if (CControlUI* caption = m_annTextCaptionLayout->GetItemAt(index)) typeName = U(caption->GetText());
        }
        CompactJsonObject ext;
        ext.AddInt("rank", index + 1);
        ext.AddString("content_title", U(sender->GetText()));
        ext.AddString("content_address", url);
        ext.AddString("type_name", typeName);
        ext.AddInt("type_rank", titleIndex + 1);
        ext.AddString("id", id);
        ext.AddInt("cost", Cost());
        PostEvent(L"launcher_resourceNew.content_title.click", ext.Text());
      }
      VLOGF(kNotify, L"点击公告: " + data);
      StartBannerTimer();
    }
    return;
  }
  if (msg.sType == L"bannerselect") {
    // Apart from the reset in InitBanner, this is the only place that moves m_bannerIndex. The dot
    // is selected here too, so arrows, dots and timer all keep it in step by the same route.
    m_bannerIndex = static_cast<int>(msg.wParam);
    if (m_pageIndicatorLayout != nullptr) {
      if (auto* dot = dynamic_cast<COptionUI*>(m_pageIndicatorLayout->GetItemAt(m_bannerIndex))) dot->Selected(true);
    }
    ReportBannerShown(m_bannerIndex);
  }
}

// Starts the slide but leaves m_bannerIndex alone; the bannerselect notice updates it. Until that
// arrives, the next step is still counted from the old page.
void CAnnWnd::SelectBanner(int index) {
  if (m_bannerSwitch == nullptr) return;
  m_bannerSwitch->SlideTo(index, false);
  ReportBannerShown(index);
}

void CAnnWnd::SelectBannerReverse(int index) {
  if (m_bannerSwitch == nullptr) return;
  m_bannerSwitch->SlideTo(index, true);
  ReportBannerShown(index);
}

// Brings a caption into view and switches to its page. The arrows pass true because the click
// landed on the arrow and the caption still has to be selected; a click on the caption itself
// passes false.
void CAnnWnd::SelectAnnTab(int index, bool selectCaption) {
  if (m_annTextCaptionLayout == nullptr || m_annTextSwitch == nullptr) return;
  // Also catches the -1 from PositionIn and a click on the current tab, which then neither scrolls
  // nor switches.
  if (index < 0 || index >= m_annTextCaptionLayout->GetCount() || index == m_tabIndex) return;
  auto* caption = dynamic_cast<COptionUI*>(m_annTextCaptionLayout->GetItemAt(index));
  if (caption == nullptr) return;
  if (selectCaption) caption->Selected(true);
  // Keep the caption in view; positions taken from the strip's own left edge.
  const int x = caption->GetPos().left - m_annTextCaptionLayout->GetPos().left;
  const int w = caption->GetPos().right - caption->GetPos().left;
  const SIZE scroll = m_annTextCaptionLayout->GetScrollPos();
  // Past the right edge, scroll just far enough to show the whole caption: with x 250, width 67
  // and no scroll yet, 317 - 276 gives 41.
  if (x + w > 276) {
    m_annTextCaptionLayout->SetScrollPos({std::max(0, scroll.cx + x + w - 276), scroll.cy});
  } else if (x < 37) {
    // Near the left edge, scroll so that the caption comes first: the offset is the width of all
    // captions before it. Behind captions of 67 and 80 that is 147, limited to the end of the
    // scroll range.
    int before = 0;
    for (int i = 0; i < index; ++i) {
      const RECT& r = m_annTextCaptionLayout->GetItemAt(i)->GetPos();
      before += r.right - r.left;
    }
    m_annTextCaptionLayout->SetScrollPos({std::min(before, m_annTextCaptionLayout->GetScrollRange().cx), scroll.cy});
  }
  m_tabIndex = index;
  m_annTextSwitch->SelectItem(index);
  SendTabEvent(U(caption->GetUserData()));
}

// Tells a click on a banner from a drag. A press inside the banner area sets one bit, a later move
// there sets another, and the release opens the link only if the first is set without the second.
// Button and move messages are left unhandled, so other code still gets them.
LRESULT CAnnWnd::HandleCustomMessage(UINT msg, WPARAM /*wParam*/, LPARAM lParam, bool& handled) {
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  CPaintManagerUI* pm = m_owner != nullptr ? &m_owner->GetPaintManager() : nullptr;
  switch (msg) {
    case WM_LBUTTONDOWN:
      // Each press starts afresh, so bits left by a release that never reached this window can't
      // affect the next click.
      m_pressState = 0;
      if (pm != nullptr) {
        m_pressPoint = point;
        CControlUI* area = pm->FindControl(L"banner_layout");
        if (area != nullptr && PtInRect(area->GetPos(), point)) m_pressState |= kPressBit;
      }
      break;
    case WM_MOUSEMOVE:
      if (pm != nullptr) {
        CControlUI* area = pm->FindControl(L"banner_layout");
        // A move message at the very point of the press doesn't count, but a shift of one pixel
        // inside the area already makes it a drag.
        if (area != nullptr && (point.x != m_pressPoint.x || point.y != m_pressPoint.y) &&
            PtInRect(area->GetPos(), point) && (m_pressState & kPressBit) != 0) {
          m_pressState |= kMovedBit;
        }
      }
      break;
    case WM_LBUTTONUP:
      if (pm != nullptr && (m_pressState & kPressBit) != 0 && (m_pressState & kMovedBit) == 0) {
        // What counts is the control under the pointer at release. An arrow or dot lying over the
        // banner has another name and so opens no link here.
        CControlUI* control = pm->FindControl(point);
        const std::wstring data = control != nullptr ? control->GetUserData() : L"";
        if (control != nullptr && Contains(control->GetName(), L"banner_item") && !data.empty()) {
          std::string url, id;
          int32_t index = 0, titleIndex = 0;
          if (LinkInfoFromJson(U(data), url, id, index, titleIndex)) {
            OpenLink(url, kMessages);
            CompactJsonObject ext;
            ext.AddInt("rank", index + 1);
            ext.AddString("jump_address", url);
            ext.AddString("id", id);
            ext.AddInt("cost", Cost());
            PostEvent(L"launcher_resourceNew.toolbar_banner.click", ext.Text());
          }
          VLOGF(kMessages, L"点击Banner: " + data);
          StartBannerTimer();
        }
      }
      m_pressState &= ~(kPressBit | kMovedBit);
      break;
    case WM_MOUSEWHEEL:
      // The kit gives the wheel's point in client coordinates already.
      if (pm != nullptr && m_annTextCaptionLayout != nullptr && PtInRect(m_annTextCaptionLayout->GetPos(), point)) {
        // A wheel turn over the caption strip ends here without scrolling anything.
        handled = true;
      }
      break;
    case WM_ANN_DATA_READY:
      // Pages, tabs and start time are all rebuilt from what CAnnInfoMgr holds at this moment.
      RefreshAnnData();
      handled = true;
      break;
    default:
      break;
  }
  return 0;
}

// Pauses rotation while the pointer is over the banner and resumes it elsewhere. A point with no
// control under it leaves the timer as it is.
LRESULT CAnnWnd::OnMouseMove(UINT /*msg*/, WPARAM /*wParam*/, LPARAM lParam, bool& /*handled*/) {
  if (m_owner == nullptr || m_bannerSwitch == nullptr || m_pageIndicatorLayout == nullptr ||
      !m_bannerSwitch->IsVisible()) {
    return 0;
  }
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (m_owner->GetPaintManager().FindControl(point) == nullptr) return 0;
  if (PtInRect(m_bannerSwitch->GetPos(), point))
    StopBannerTimer();
  else
    StartBannerTimer();
  return 0;
}

void CAnnWnd::StartBannerTimer() {
  // The flag makes repeated calls harmless. OnMouseMove calls this for move after move, and
  // without the flag each one would set the timer again.
  if (m_owner == nullptr || m_bannerTimerOn) return;
  SetTimer(m_owner->GetHWND(), kBannerTimer, kBannerPeriodMs);
  m_bannerTimerOn = true;
}

void CAnnWnd::StopBannerTimer() {
  if (m_owner == nullptr || !m_bannerTimerOn) return;
  KillTimer(m_owner->GetHWND(), kBannerTimer);
  m_bannerTimerOn = false;
}

void CAnnWnd::OnBannerTimer() {
  // Without pages the wrap below would still yield a target, so stop here.
  if (m_bannerSwitch == nullptr || m_bannerSwitch->GetCount() == 0) return;
  const int target = m_bannerIndex >= m_bannerSwitch->GetCount() - 1 ? 0 : m_bannerIndex + 1;
  SelectBanner(target);
}

// Runs through the handler that RefreshAnnData registers under more_btn. The address comes from
// the button's user data, which InitAnnList fills; if that is empty, nothing is opened or
// reported.
void CAnnWnd::OnMoreBtnClick() {
  if (m_moreBtn == nullptr) return;
  const std::wstring data = m_moreBtn->GetUserData();
  if (data.empty()) return;
  std::string url, id;
  int32_t index = 0, titleIndex = 0;
  if (LinkInfoFromJson(U(data), url, id, index, titleIndex)) {
    OpenLink(url, "CAnnWnd::OnMoreBtnClick");
    CompactJsonObject ext;
    ext.AddString("id", id);
    ext.AddInt("cost", Cost());
    PostEvent(L"launcher_resourceNew.content_more.click", ext.Text(), L"launcher_resourceNew");
  }
  VLOGF("CAnnWnd::OnMoreBtnClick", L"点击公告查看更多按钮: " + data);
}
