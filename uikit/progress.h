// Progress bar: a value between min and max drawn as a filled part.
#pragma once

#include "uikit/controls.h"

namespace DuiLib {

class CProgressUI : public CLabelUI {
 public:
  const wchar_t* GetClass() const override { return L"ProgressUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  // Clamped to [min, max].
  void SetValue(int value);
  int GetValue() const;
  void SetMinValue(int value);
  void SetMaxValue(int value);
  int GetMinValue() const { return m_min; }
  int GetMaxValue() const { return m_max; }

 private:
  int m_min = 0;
  int m_max = 100;
  int m_value = 0;
  std::wstring m_foreImage;
  uint32_t m_foreColor = 0xFF3C8CE7;
};

}  // namespace DuiLib
