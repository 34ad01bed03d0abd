// The bounded excerpt of an answer (see answerlimits.h).
#include "gamelauncher/common/answerlimits.h"

std::string AnswerExcerpt(const std::string& text) {
  if (text.size() <= answerlimit::kExcerptBytes) return text;
  size_t cut = answerlimit::kExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...(" + std::to_string(text.size()) + " bytes)";
}
