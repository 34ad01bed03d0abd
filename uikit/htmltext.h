// Text with the kit's small markup: <a NAME>..</a> links, <c #RRGGBB> colour,
// <f SIZE> font size, <b> bold; "<<" is a literal "<". A press and release on
// the same link sends "link" with the link's position in wParam;
// GetLinkContent gives its name.
#pragma once

#include <string>
#include <vector>

#include "uikit/controls.h"

namespace DuiLib {

class CHtmlTextUI : public CTextUI {
 public:
  const wchar_t* GetClass() const override { return L"HtmlTextUI"; }
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  bool WantsEvents() const override { return true; }
  void DoEvent(TEventUI& event) override;
  // The NAME of the link at the position ("" when none).
  std::wstring GetLinkContent(int index) const;
  // The link under a client point; -1 when none.
  int LinkAt(POINT point) const;

  // The markup as pango markup, with each link's byte range in it.
  struct Link {
    std::wstring name;
    int start = 0, end = 0;  // byte offsets in the plain text
  };
  static std::string ToPangoMarkup(const std::wstring& text, std::vector<Link>& links, int defaultSize);

 private:
  int m_pressedLink = -1;
};

}  // namespace DuiLib
