// Controls' attributes and state: reading attribute values (numbers, colours,
// rectangles, picture specs) and CControlUI's attributes, flags and texts.
#include "uikit/controls.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <mutex>

#include "uikit/paintmanager.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/window.h"

namespace DuiLib {

int ParseNumber(const std::wstring& text) {
  // wcstol saturates at the long range; the clamp brings it into ours.
  return ClampCoordinate(wcstol(text.c_str(), nullptr, 10));
}

// Takes 64 bits so callers can add and subtract coordinates first and clamp the result afterwards.
int ClampCoordinate(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, -kMaxCoordinate, kMaxCoordinate));
}

// Clamps each edge by itself and doesn't swap them, so a rectangle can come out empty or inverted
// and users must check its size.
RECT ClampRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  RECT rect;
  rect.left = ClampCoordinate(left);
  rect.top = ClampCoordinate(top);
  rect.right = ClampCoordinate(right);
  rect.bottom = ClampCoordinate(bottom);
  return rect;
}

// Accepts hex digits with "#", "0x" or no prefix. Up to six digits get full alpha, so "#336699"
// becomes 0xFF336699, while "0x80336699" keeps its alpha of 0x80. Anything unreadable gives 0,
// which is fully transparent.
uint32_t ParseColor(const std::wstring& text) {
  std::wstring digits = text;
  if (!digits.empty() && digits[0] == L'#')
    digits = digits.substr(1);
  else if (digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X'))
    digits = digits.substr(2);
  if (digits.empty() || digits.size() > 8) return 0;
  wchar_t* end = nullptr;
  const unsigned long value = wcstoul(digits.c_str(), &end, 16);
  // The whole text must be used up; a stray character makes the colour invalid rather than cutting
  // it short.
  if (end == nullptr || *end != L'\0') return 0;
  return digits.size() <= 6 ? (0xFF000000u | static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
}

// Missing parts stay 0, so "4,2" gives 4,2,0,0, and parts after the fourth are ignored.
RECT ParseRect(const std::wstring& text) {
  int parts[4] = {0, 0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    const size_t comma = text.find(L',', start);
    // For the last part comma is npos, and the length then reaches to the end of the text.
    parts[i] = ParseNumber(text.substr(start, comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return ClampRect(parts[0], parts[1], parts[2], parts[3]);
}

// Reads two forms: a bare path, or key=value pairs such as file='a.png' source='0,0,16,16'.
// Unknown keys are skipped, and a later duplicate key replaces the earlier one.
ImageSpec ParseImageSpec(const std::wstring& text) {
  ImageSpec spec;
  // Any "=" selects the pair form, so a path containing one has to be written as file='...', as
  // MakeImageAttribute does.
  if (text.find(L'=') == std::wstring::npos) {
    spec.file = text;
    return spec;
  }
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == L' ') ++at;
    const size_t eq = text.find(L'=', at);
    if (eq == std::wstring::npos) break;
    const std::wstring key = text.substr(at, eq - at);
    at = eq + 1;
    std::wstring value;
    if (at < text.size() && (text[at] == L'\'' || text[at] == L'"')) {
      const wchar_t quote = text[at++];
      while (at < text.size() && text[at] != quote) {
        // A backslash inside quotes makes the next character literal, so an escaped quote doesn't
        // end the value.
        if (text[at] == L'\\' && at + 1 < text.size()) ++at;
        value += text[at++];
      }
      // Steps over the closing quote. If the quote was missing, this goes past the end and the
      // loop condition stops the parsing.
      ++at;
    } else {
      while (at < text.size() && text[at] != L' ') value += text[at++];
    }
    if (key == L"file")
      spec.file = value;
    else if (key == L"dest")
      spec.dest = ParseRect(value), spec.hasDest = true;
    else if (key == L"source")
      spec.source = ParseRect(value), spec.hasSource = true;
    else if (key == L"corner")
      spec.corner = ParseRect(value), spec.hasCorner = true;
    else if (key == L"fit")
      spec.fit = ParseFit(value);
  }
  return spec;
}

// The counterpart of ParseImageSpec: quotes and backslashes in the path are escaped, so parsing
// the result gives the same path back.
std::wstring MakeImageAttribute(const std::wstring& path, const PictureFit& fit) {
  std::wstring out = L"file='";
  for (wchar_t c : path) {
    if (c == L'\'' || c == L'"' || c == L'\\') out += L'\\';
    out += c;
  }
  out += L"'";
  if (fit.IsSet()) out += L" fit='" + FitText(fit) + L"'";
  return out;
}

void ReplaceShownImage(std::wstring& slot, const std::wstring& value) {
  // The new one first: the same picture set again stays in the cache.
  CPaintManagerUI::HoldImage(value);
  // The slot still names the old picture here; assigning first would release the new one instead.
  CPaintManagerUI::ReleaseImage(slot);
  slot = value;
}

// Gives back the hold that ReplaceShownImage took for the picture in the slot.
CControlUI::~CControlUI() { CPaintManagerUI::ReleaseImage(m_bkImage); }

// Stores one attribute by its lower-case name; unknown names change nothing. Flags differ in their
// default: "visible" and "enabled" are on for any value but "false", while "bold" and "float" need
// exactly "true". An unknown "align" means left, an unknown "valign" means centred.
void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // Parsed once for all the numeric names; for the others the result is unused.
    const int number = ParseNumber(value);
    if (name == L"name")
      m_name = value;
    else if (name == L"text")
      m_text = value;
    else if (name == L"bkimage")
      ReplaceShownImage(m_bkImage, value);
    else if (name == L"bkcolor")
      m_bkColor = ParseColor(value);
    else if (name == L"bordercolor")
      m_borderColor = ParseColor(value);
    else if (name == L"bordersize")
      m_borderSize = std::max(0, number);
    else if (name == L"borderround")
      m_borderRound = std::max(0, number);
    else if (name == L"textcolor")
      m_textColor = ParseColor(value);
    else if (name == L"disabledtextcolor")
      m_disabledTextColor = ParseColor(value);
    else if (name == L"fontsize")
      m_fontSize = std::clamp(number, 1, kMaxFontSize);
    else if (name == L"font")
      m_font = number;
    else if (name == L"bold")
      m_bold = value == L"true";
    else if (name == L"align")
      m_align = value == L"center" ? 1 : (value == L"right" ? 2 : 0);
    else if (name == L"valign")
      m_valign = value == L"top" ? 0 : (value == L"bottom" ? 2 : 1);
    else if (name == L"textpadding")
      m_textPadding = ParseRect(value);
    else if (name == L"visible")
      m_visible = value != L"false";
    else if (name == L"enabled")
      m_enabled = value != L"false";
    else if (name == L"float")
      m_float = value == L"true";
    else if (name == L"pos")
      m_floatPos = ParseRect(value);
    else if (name == L"tooltip")
      m_tooltip = value;
    else if (name == L"userdata")
      m_userData = value;
    else if (name == L"width")
      m_fixedWidth = number;
    else if (name == L"height")
      m_fixedHeight = number;
    else if (name == L"padding")
      m_padding = ParseRect(value);
  }
  // A position also supplies the size if neither width nor height is set: 10,10,110,40 gives 100
  // by 30. A single one set earlier blocks both, and a "width" or "height" that comes later
  // replaces the derived value.
  if (name == L"pos" && m_fixedWidth == 0 && m_fixedHeight == 0) {
    m_fixedWidth = ClampCoordinate(int64_t{m_floatPos.right} - m_floatPos.left);
    m_fixedHeight = ClampCoordinate(int64_t{m_floatPos.bottom} - m_floatPos.top);
  }
  Invalidate();
}

// Calls apply for each name="value" pair in list order. The first malformed pair ends the reading,
// but pairs before it have already been applied.
void ForEachAttribute(const std::wstring& list,
                      const std::function<void(const std::wstring&, const std::wstring&)>& apply) {
  std::wstring text = list;
  // Entities are decoded before the list is split, so width=&quot;8&quot; reads like width="8".
  // The search goes on after the quote just inserted.
  for (size_t at = text.find(L"&quot;"); at != std::wstring::npos; at = text.find(L"&quot;", at + 1)) {
    text.replace(at, 6, L"\"");
  }
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == L' ' || text[at] == L'\t' || text[at] == L'\n' || text[at] == L'\r')) ++at;
    const size_t eq = text.find(L'=', at);
    if (eq == std::wstring::npos) break;
    std::wstring name = text.substr(at, eq - at);
    while (!name.empty() && name.back() == L' ') name.pop_back();
    at = eq + 1;
    while (at < text.size() && text[at] == L' ') ++at;
    // Only double quotes delimit here, which leaves single quotes free for picture specs inside a
    // value.
    if (at >= text.size() || text[at] != L'"') break;
    const size_t close = text.find(L'"', at + 1);
    if (close == std::wstring::npos) break;
    std::wstring lowered = name;
    // Only the name is lowered; values such as paths and texts keep their case.
    for (wchar_t& c : lowered) c = static_cast<wchar_t>(towlower(c));
    apply(lowered, text.substr(at + 1, close - at - 1));
    at = close + 1;
  }
}

void CControlUI::ApplyAttributeList(const std::wstring& list) {
  // Goes through the virtual SetAttribute, so a derived control handles its own names too.
  ForEachAttribute(list, [this](const std::wstring& name, const std::wstring& value) { SetAttribute(name, value); });
}

void CControlUI::SetPos(const RECT& rect) { m_rect = ClampRect(rect.left, rect.top, rect.right, rect.bottom); }

void CControlUI::DoPaint(cairo_t* cr, PaintStats& /*stats*/) { PaintBackground(cr); }

CControlUI* CControlUI::FindControl(const std::wstring& name) { return name == m_name ? this : nullptr; }

CControlUI* CControlUI::FindControlAt(POINT point) {
  if (!m_visible || !PtInRect(m_rect, point)) return nullptr;
  return IsMouseTarget() ? this : nullptr;
}

// The base only reports whether the control could be activated: shown with all its ancestors, and
// enabled. Overrides add the action.
bool CControlUI::Activate() {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return IsShown() && m_enabled;
}

void CControlUI::SetHot(bool hot) {
  // Returning on an unchanged state avoids a repaint for each repeated call; the pushed and
  // focused setters do the same.
  if (m_hot == hot) return;
  m_hot = hot;
  Invalidate();
}

void CControlUI::SetPushed(bool pushed) {
  if (m_pushed == pushed) return;
  m_pushed = pushed;
  Invalidate();
}

void CControlUI::SetFocused(bool focused) {
  if (m_focused == focused) return;
  m_focused = focused;
  Invalidate();
}

// A control's own flag isn't enough, since a hidden ancestor hides everything below it.
bool CControlUI::IsShown() const {
  for (const CControlUI* c = this; c != nullptr; c = c->m_parent) {
    if (!c->m_visible) return false;
  }
  return true;
}

void CControlUI::SetEnabled(bool enabled) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_enabled = enabled;
    // Hot and pushed are cleared so the control doesn't still look hovered or pressed when it is
    // enabled again.
    if (!enabled) m_hot = m_pushed = false;
  }
  Invalidate();
}

void CControlUI::SetToolTip(const std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_tooltip = text;
}

std::wstring CControlUI::GetToolTip() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  // Returned as a copy made under the lock, so a later change from elsewhere can't touch the
  // caller's text.
  return m_tooltip;
}

void CControlUI::SetUserData(const std::wstring& data) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_userData = data;
}

std::wstring CControlUI::GetUserData() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_userData;
}

std::wstring CControlUI::GetBkImage() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_bkImage;
}

// The pointer is only stored, not owned. It may be null, so the methods here test it before use.
void CControlUI::SetManager(CPaintManagerUI* manager) { m_manager = manager; }

std::wstring CControlUI::GetName() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_name;
}

void CControlUI::SetName(const std::wstring& name) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_name = name;
}

std::wstring CControlUI::GetText() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_text;
}

void CControlUI::SetText(const std::wstring& text) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_text = text;
  }
  Invalidate();
}

std::wstring CControlUI::GetShownText() const {
  std::wstring id = GetText();
  // The stored text serves as a key for the resource lookup, so what is shown can differ from
  // GetText. Empty text skips the lookup.
  return id.empty() ? id : GetSkinResourceManager()->LookupText(id.c_str());
}

void CControlUI::SetBkImage(const std::wstring& path) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // Takes the same route as the "bkimage" attribute, which keeps the hold and release of
    // pictures balanced.
    ReplaceShownImage(m_bkImage, path);
  }
  Invalidate();
}

void CControlUI::SetVisible(bool visible) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_visible = visible;
  }
  Invalidate();
}

void CControlUI::Invalidate() {
  // Without a manager there is nothing to repaint, so controls can be set up before they are added
  // to a window.
  if (m_manager != nullptr) m_manager->Invalidate();
}

}  // namespace DuiLib
