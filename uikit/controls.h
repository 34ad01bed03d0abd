// Controls the launcher's core layouts use: layouts, labels and texts.
// Setters take the kit lock and mark the window for repaint, so worker
// threads may call them; drawing happens on the UI thread.
#pragma once

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/picturefit.h"
#include "uikit/uidefs.h"

namespace DuiLib {

class CPaintManagerUI;

// What a paint pass gathers (tests read the glyph count).
struct PaintStats {
  int unknownGlyphs = 0;
};

// A picture attribute: "path" or "file='path' dest='l,t,r,b' source='l,t,r,b'
// corner='l,t,r,b' fit='w,h,over'"; inside quotes a backslash escapes the
// next character. fit: a picture from disk is held at that size (picturefit.h).
struct ImageSpec {
  std::wstring file;
  RECT dest, source, corner;
  PictureFit fit;
  bool hasDest = false, hasSource = false, hasCorner = false;
};
ImageSpec ParseImageSpec(const std::wstring& text);
// Calls apply(name, value) for each name="value" of an attribute list (names
// lower-cased; &quot; stands for a quote).
void ForEachAttribute(const std::wstring& list,
                      const std::function<void(const std::wstring&, const std::wstring&)>& apply);
// "file='...'" for a path, quotes and backslashes escaped; with a fit when set.
std::wstring MakeImageAttribute(const std::wstring& path, const PictureFit& fit = {});
// A control's picture attribute takes a new value: the paint manager learns
// which disk pictures are still shown.
void ReplaceShownImage(std::wstring& slot, const std::wstring& value);
// Draws the picture into rect (dest relative to it); false when unreadable.
bool PaintImage(cairo_t* cr, const std::wstring& attribute, const RECT& rect);

// Kit events for controls that take them (WantsEvents): the mouse, with the
// control that took the button down keeping the moves and the release, and
// control timers (wParam = the control's timer id).
class CControlUI;
enum UiEventType { UIEVENT_MOUSEMOVE = 1, UIEVENT_BUTTONDOWN, UIEVENT_BUTTONUP, UIEVENT_TIMER };
struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  POINT ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class CControlUI {
 public:
  CControlUI() = default;
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual const wchar_t* GetClass() const { return L"ControlUI"; }
  // Unknown attributes are ignored.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  // name="value" pairs (a style); values in "..." or &quot;...&quot;.
  void ApplyAttributeList(const std::wstring& list);
  virtual void SetPos(const RECT& rect);
  virtual void DoPaint(cairo_t* cr, PaintStats& stats);
  virtual CControlUI* FindControl(const std::wstring& name);
  // Deepest visible control under the point that takes the mouse.
  virtual CControlUI* FindControlAt(POINT point);
  // Buttons, options and edits take the mouse; plain layouts do not.
  virtual bool IsMouseTarget() const { return false; }
  // Presses the control as a click would: false (nothing sent) when it is
  // hidden or disabled.
  virtual bool Activate();
  // Mouse state from the manager.
  virtual void SetHot(bool hot);
  virtual void SetPushed(bool pushed);
  virtual void SetFocused(bool focused);
  // Keys and characters while focused; true when used.
  virtual bool OnChar(wchar_t /*c*/) { return false; }
  virtual bool OnKeyDown(WPARAM /*vk*/) { return false; }
  // A wheel turn over a control that scrolls itself; true when used.
  virtual bool OnScrollWheel(int /*delta*/, bool /*horizontal*/) { return false; }
  virtual bool WantsFocus() const { return false; }
  // The option group a control belongs to (options only).
  virtual std::wstring GetOptionGroupName() const { return L""; }
  // Raw events (UI thread); a control that wants them says so, everywhere or
  // only at some points.
  virtual bool WantsEvents() const { return false; }
  virtual bool WantsEventsAt(POINT /*point*/) const { return WantsEvents(); }
  virtual void DoEvent(TEventUI& /*event*/) {}

  void SetManager(CPaintManagerUI* manager);
  CPaintManagerUI* GetManager() const { return m_manager; }
  CControlUI* GetParent() const { return m_parent; }
  void SetParent(CControlUI* parent) { m_parent = parent; }
  std::wstring GetName() const;
  void SetName(const std::wstring& name);
  // The text id as set; shown through the language table.
  std::wstring GetText() const;
  void SetText(const std::wstring& text);
  // What is drawn: the language table's text for the id.
  virtual std::wstring GetShownText() const;
  void SetBkImage(const std::wstring& path);
  std::wstring GetBkImage() const;
  void SetVisible(bool visible);
  bool IsVisible() const { return m_visible; }
  // Visible with every parent visible.
  bool IsShown() const;
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return m_enabled; }
  void SetToolTip(const std::wstring& text);
  std::wstring GetToolTip() const;
  void SetUserData(const std::wstring& data);
  std::wstring GetUserData() const;
  bool IsFloat() const { return m_float; }
  const RECT& GetFloatPos() const { return m_floatPos; }
  const RECT& GetPos() const { return m_rect; }
  int GetFixedWidth() const { return m_fixedWidth; }
  int GetFixedHeight() const { return m_fixedHeight; }
  const RECT& GetPadding() const { return m_padding; }
  // The font the text is drawn in and the box it is drawn into (the place
  // less the text padding), to measure whether the text fits.
  void GetTextFont(int& size, bool& bold) const { ResolveFont(size, bold); }
  RECT GetTextBox() const;
  bool IsHot() const { return m_hot; }
  bool IsPushed() const { return m_pushed; }
  bool IsFocused() const { return m_focused; }

 protected:
  void Invalidate();
  void PaintBackground(cairo_t* cr);
  void PaintFill(cairo_t* cr, uint32_t color);
  void PaintBorder(cairo_t* cr);
  void PaintText(cairo_t* cr, PaintStats& stats, bool wrap);
  // Font size and weight after the font table.
  void ResolveFont(int& size, bool& bold) const;
  virtual uint32_t CurrentTextColor() const { return m_textColor; }

  CPaintManagerUI* m_manager = nullptr;
  CControlUI* m_parent = nullptr;
  std::wstring m_name;
  std::wstring m_text;
  std::wstring m_bkImage;
  std::wstring m_tooltip;
  std::wstring m_userData;
  uint32_t m_bkColor = 0;  // ARGB; alpha 0 = none
  uint32_t m_borderColor = 0;
  int m_borderSize = 0;
  int m_borderRound = 0;
  uint32_t m_textColor = 0xFF000000;
  uint32_t m_disabledTextColor = 0;
  int m_fontSize = 14;
  int m_font = -1;
  bool m_bold = false;
  int m_align = 0;   // 0 left, 1 centre, 2 right
  int m_valign = 1;  // 0 top, 1 centre, 2 bottom
  RECT m_textPadding;
  // Read without the lock by any thread (which button shows, whether it takes clicks).
  std::atomic<bool> m_visible{true};
  std::atomic<bool> m_enabled{true};
  bool m_float = false;
  bool m_hot = false;
  bool m_pushed = false;
  bool m_focused = false;
  int m_fixedWidth = 0;
  int m_fixedHeight = 0;
  RECT m_floatPos;
  RECT m_padding;
  RECT m_rect;
};

// How a scroll bar is drawn ("vscrollbarstyle"/"hscrollbarstyle" attribute
// lists: width or height, bkcolor, thumbcolor, bkimage, thumbimage).
struct ScrollBarStyle {
  int size = 8;
  uint32_t bkColor = 0;
  uint32_t thumbColor = 0x80FFFFFF;
  std::wstring bkImage, thumbImage;
};

class CContainerUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"ContainerUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  CControlUI* FindControl(const std::wstring& name) override;
  CControlUI* FindControlAt(POINT point) override;
  // Scrolling ("vscrollbar"/"hscrollbar" = "true"): the children move by the
  // scroll position; the range is how far the content exceeds the view, known
  // once the container has been placed.
  void EnableScrollBar(bool vertical, bool horizontal);
  bool IsVScrollEnabled() const { return m_vscroll; }
  bool IsHScrollEnabled() const { return m_hscroll; }
  SIZE GetScrollPos() const;
  SIZE GetScrollRange() const;
  // Clamped to the range; sends "scroll" when the position moved and notify is set.
  void SetScrollPos(SIZE pos, bool notify = true);
  // One wheel notch is this many pixels ("scrollstepsize").
  int GetScrollStepSize() const { return m_scrollStep; }
  void LineUp();
  void LineDown();
  void LineLeft();
  void LineRight();
  // Wheel turns (WHEEL_DELTA units, positive = up or left); true when it moved.
  // A vertical turn over a container that only scrolls sideways scrolls it sideways.
  bool ScrollWheel(int delta, bool horizontal);
  // Whether a wheel turn here could move anything.
  bool CanScroll(bool horizontal) const;
  // The bars take the mouse: the thumb drags the position in proportion, a
  // press on the track beside it moves one view's length that way.
  bool WantsEventsAt(POINT point) const override;
  void DoEvent(TEventUI& event) override;
  // Takes ownership.
  bool Add(std::unique_ptr<CControlUI> control);
  // Takes the control out; it lives on until the window object is deleted.
  bool Remove(CControlUI* control);
  int GetCount() const { return static_cast<int>(m_items.size()); }
  CControlUI* GetItemAt(int index) const;
  // Lays out the floating children by their "pos" inside rect.
  void PlaceFloats(const RECT& rect);

 protected:
  // Layouts call it with the inner view and the content's extent before
  // placing the children: sets the ranges, clamps the position (silently) and
  // narrows the view by the bars that show. Returns the view for the children.
  RECT UpdateScrollRange(const RECT& view, int64_t contentWidth, int64_t contentHeight);
  void PaintScrollBars(cairo_t* cr);
  // A shown bar's track and thumb; false when that bar does not show.
  bool ScrollBarRects(bool vertical, RECT& track, RECT& thumb) const;

  std::vector<std::unique_ptr<CControlUI>> m_items;
  RECT m_inset;
  bool m_vscroll = false, m_hscroll = false;
  SIZE m_scrollPos, m_scrollRange;
  RECT m_scrollView;
  int m_scrollStep = 40;
  ScrollBarStyle m_vbarStyle, m_hbarStyle;

 private:
  // The thumb being dragged: 0 none, 1 vertical, 2 horizontal; where the
  // press was and the position then.
  int m_dragBar = 0;
  int m_dragFrom = 0, m_dragStartPos = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"VerticalLayoutUI"; }
  void SetPos(const RECT& rect) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"HorizontalLayoutUI"; }
  void SetPos(const RECT& rect) override;
};

class CLabelUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"LabelUI"; }
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
};

// A label whose text wraps over several lines.
class CTextUI : public CLabelUI {
 public:
  const wchar_t* GetClass() const override { return L"TextUI"; }
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
};

// A decimal number attribute, clamped as below.
int ParseNumber(const std::wstring& text);
// "#AARRGGBB", "#RRGGBB" or "0x..." to ARGB; 0 when unreadable.
uint32_t ParseColor(const std::wstring& text);
// "a,b,c,d" into a RECT; missing parts 0; each part clamped as below.
RECT ParseRect(const std::wstring& text);

// Layout values from a skin file are clamped to this many pixels either way, so
// differences fit an int and a width in pango units (x1024) does too. Layout
// arithmetic runs in 64 bits and is clamped when stored.
constexpr int64_t kMaxCoordinate = 1000000;
constexpr int kMaxFontSize = 1000;
int ClampCoordinate(int64_t value);
RECT ClampRect(int64_t left, int64_t top, int64_t right, int64_t bottom);

}  // namespace DuiLib
