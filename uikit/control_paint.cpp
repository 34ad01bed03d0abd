// Painting a control with cairo and pango: pictures from the paint manager's
// cache, fill and border, and its text in the box its padding leaves.
#include "uikit/controls.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>

#include "uikit/cairo_shapes.h"
#include "uikit/paintmanager.h"
#include "uikit/surface.h"
#include "uikit/textlayout.h"

namespace DuiLib {

// Returns true only when it got as far as drawing, which lets PaintScrollBars fall back to a
// colour. Once GetImage has given a surface, each way out must destroy that reference.
bool PaintImage(cairo_t* cr, const std::wstring& attribute, const RECT& rect) {
  if (attribute.empty()) return false;
  const ImageSpec spec = ParseImageSpec(attribute);
  cairo_surface_t* image = CPaintManagerUI::GetImage(spec.file);
  if (image == nullptr) return false;
  RECT target = rect;
  if (spec.hasDest) {
    // "dest" is measured from the top left of rect, for both of its corners: 5,5,25,25 in a rect
    // starting at 100,50 gives 105,55,125,75.
    target = ClampRect(int64_t{rect.left} + spec.dest.left, int64_t{rect.top} + spec.dest.top,
                       int64_t{rect.left} + spec.dest.right, int64_t{rect.top} + spec.dest.bottom);
  }
  const int imageWidth = cairo_image_surface_get_width(image), imageHeight = cairo_image_surface_get_height(image);
  RECT source{0, 0, imageWidth, imageHeight};
  if (spec.hasSource) {
    // A layout is outside input: the source is cut to the picture, never read past it.
    source = {std::clamp(spec.source.left, 0, imageWidth), std::clamp(spec.source.top, 0, imageHeight),
              std::clamp(spec.source.right, 0, imageWidth), std::clamp(spec.source.bottom, 0, imageHeight)};
  }
  const double width = target.right - target.left, height = target.bottom - target.top;
  const double sourceWidth = source.right - source.left, sourceHeight = source.bottom - source.top;
  // A source wholly outside the picture was clamped to zero size and ends here, which also keeps
  // the divisions below meaningful.
  if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
    cairo_surface_destroy(image);
    return false;
  }
  // "corner": the edges keep their size and only the middle stretches. Edges
  // wider than the source or the target are shrunk to fit.
  double srcX[4] = {double(source.left), double(source.left), double(source.right), double(source.right)};
  double srcY[4] = {double(source.top), double(source.top), double(source.bottom), double(source.bottom)};
  // Without "corner" the outer rows and columns have zero size and are skipped in the loop, so the
  // middle slice alone carries the whole picture.
  double dstX[4] = {0, 0, width, width}, dstY[4] = {0, 0, height, height};
  if (spec.hasCorner) {
    // A negative edge would move the slices off the picture: it counts as none.
    const double left = std::clamp<double>(spec.corner.left, 0, sourceWidth / 2);
    // Each edge gets at most half of the source, so opposite edges can't cross.
    const double right = std::clamp<double>(spec.corner.right, 0, sourceWidth / 2);
    const double top = std::clamp<double>(spec.corner.top, 0, sourceHeight / 2);
    const double bottom = std::clamp<double>(spec.corner.bottom, 0, sourceHeight / 2);
    // With nothing left between them in the picture, the edges share the target.
    const double fitX = left + right >= sourceWidth ? width / std::max(1.0, left + right)
                                                    : std::min(1.0, width / std::max(1.0, left + right));
    // Edges shrink when the target is too small: two edges of 10 in a target of 10 get a factor of
    // 0.5 and take 5 each. If they use up the source, they may also grow: in a target of 100 the
    // factor is 5 and each takes 50. The 1.0 avoids dividing by zero when there are no edges.
    const double fitY = top + bottom >= sourceHeight ? height / std::max(1.0, top + bottom)
                                                     : std::min(1.0, height / std::max(1.0, top + bottom));
    srcX[1] += left, srcX[2] -= right, srcY[1] += top, srcY[2] -= bottom;
    // For a source 30 wide, edges of 10 and a target of 100, the source cuts are 0, 10, 20, 30 and
    // the target cuts 0, 10, 90, 100: only the middle stretches.
    dstX[1] = left * fitX, dstX[2] = width - right * fitX, dstY[1] = top * fitY, dstY[2] = height - bottom * fitY;
  }
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const double sw = srcX[column + 1] - srcX[column], sh = srcY[row + 1] - srcY[row];
      const double dw = dstX[column + 1] - dstX[column], dh = dstY[row + 1] - dstY[row];
      if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
      // Each slice is its own surface with padded edges, so stretching it
      // never blends in the pixels of the slice beside it.
      cairo_surface_t* slice =
          CheckedSurface(cairo_surface_create_for_rectangle(image, srcX[column], srcY[row], sw, sh));
      if (slice == nullptr) continue;
      cairo_save(cr);
      // The clip is set in target coordinates, so it has to come before the translate and scale.
      cairo_rectangle(cr, target.left + dstX[column], target.top + dstY[row], dw, dh);
      cairo_clip(cr);
      cairo_translate(cr, target.left + dstX[column], target.top + dstY[row]);
      cairo_scale(cr, dw / sw, dh / sh);
      // Cairo fixes a source to the transformation in force when it is set, so this must follow
      // the scale.
      cairo_set_source_surface(cr, slice, 0, 0);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_restore(cr);
      // Drops our own reference; the restore has already put the context's previous source back.
      cairo_surface_destroy(slice);
    }
  }
  cairo_surface_destroy(image);
  return true;
}

void CControlUI::PaintFill(cairo_t* cr, uint32_t color) {
  const double width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  // An alpha of 0 means no fill, so an unreadable colour, which ParseColor turns into 0, paints
  // nothing.
  if ((color >> 24) == 0 || width <= 0 || height <= 0) return;
  SetColor(cr, color);
  RoundedRect(cr, m_rect.left, m_rect.top, width, height, m_borderRound);
  cairo_fill(cr);
}

void CControlUI::PaintBorder(cairo_t* cr) {
  const double width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  if (m_borderSize <= 0 || (m_borderColor >> 24) == 0 || width <= 0 || height <= 0) return;
  SetColor(cr, m_borderColor);
  cairo_set_line_width(cr, m_borderSize);
  // Cairo strokes half the line on each side of the path. Moving the path in by half the width
  // keeps the border inside the control: size 2 on a width of 100 runs the path from 1 to 99 and
  // covers 0 to 100.
  const double half = m_borderSize / 2.0;
  RoundedRect(cr, m_rect.left + half, m_rect.top + half, width - m_borderSize, height - m_borderSize, m_borderRound);
  cairo_stroke(cr);
}

// The picture goes over the fill, so the colour shows through its transparent parts.
void CControlUI::PaintBackground(cairo_t* cr) {
  PaintFill(cr, m_bkColor);
  PaintImage(cr, m_bkImage, m_rect);
}

void CControlUI::ResolveFont(int& size, bool& bold) const {
  size = m_fontSize;
  bold = m_bold;
  // The control's own size and weight are the starting values the manager gets along with the font
  // number; without a manager they stand.
  if (m_manager != nullptr) m_manager->ResolveFont(m_font, size, bold);
}

RECT CControlUI::GetTextBox() const {
  // Padding larger than the control gives a box with its edges swapped, which PaintText detects as
  // a size of 0 or less.
  return ClampRect(int64_t{m_rect.left} + m_textPadding.left, int64_t{m_rect.top} + m_textPadding.top,
                   int64_t{m_rect.right} - m_textPadding.right, int64_t{m_rect.bottom} - m_textPadding.bottom);
}

void CControlUI::PaintText(cairo_t* cr, PaintStats& stats, bool wrap) {
  const std::wstring shown = GetShownText();
  if (shown.empty()) return;
  const RECT box = GetTextBox();
  const int width = box.right - box.left, height = box.bottom - box.top;
  if (width <= 0 || height <= 0) return;
  int fontSize = 14;
  bool bold = false;
  ResolveFont(fontSize, bold);
  TextLayout text(cr, shown.c_str(), fontSize, bold);
  PangoLayout* layout = text.get();
  // Pango counts in units of 1/PANGO_SCALE pixel. Wrapping, ellipsis and alignment all work
  // against this width.
  pango_layout_set_width(layout, width * PANGO_SCALE);
  if (wrap) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  pango_layout_set_alignment(layout,
                             m_align == 1 ? PANGO_ALIGN_CENTER : (m_align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT));
  int textWidth = 0, textHeight = 0;
  // Measured after width, wrapping and ellipsis are set, since these decide the number of lines
  // and so the height used below.
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  // Added, not assigned: stats collects the count over all controls of one paint.
  stats.unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, width, height);
  cairo_clip(cr);
  // A disabled control uses its disabled colour only if that has some alpha; otherwise it keeps
  // the current text colour.
  const uint32_t color = (!m_enabled && (m_disabledTextColor >> 24) != 0) ? m_disabledTextColor : CurrentTextColor();
  SetColor(cr, color);
  int top = box.top;
  // Text of height 16 in a box of 40 starts 12 below the top. Text taller than the box starts at
  // the top, so its beginning stays visible and the clip cuts the end.
  if (m_valign == 1)
    top = box.top + std::max(0, (height - textHeight) / 2);
  else if (m_valign == 2)
    top = box.top + std::max(0, height - textHeight);
  if (wrap && m_valign == 0) top = box.top;
  cairo_move_to(cr, box.left, top);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

// A label doesn't wrap: text too wide for its box ends in an ellipsis.
void CLabelUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  PaintText(cr, stats, false);
}

// Unlike a label, this wraps at words, or inside a word that is too long for a line.
void CTextUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  PaintText(cr, stats, true);
}

}  // namespace DuiLib
