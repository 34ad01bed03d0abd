// Layout reader: Window, VerticalLayout, HorizontalLayout, Container, Control,
// Label, Text; other tags through the callback, else skipped.
#include "uikit/dialogbuilder.h"

#include <pugixml.hpp>
#include <strings.h>

#include "foundation/logger.h"
#include "foundation/skinarchive.h"
#include "foundation/skinresourcemanager.h"
#include "foundation/utils.h"
#include "uikit/paintmanager.h"

namespace DuiLib {
namespace {

std::unique_ptr<CControlUI> MakeControl(const char* tag, IDialogBuilderCallback* callback) {
  if (strcasecmp(tag, "VerticalLayout") == 0) return std::make_unique<CVerticalLayoutUI>();
  if (strcasecmp(tag, "HorizontalLayout") == 0) return std::make_unique<CHorizontalLayoutUI>();
  if (strcasecmp(tag, "Container") == 0) return std::make_unique<CVerticalLayoutUI>();
  if (strcasecmp(tag, "Control") == 0) return std::make_unique<CControlUI>();
  if (strcasecmp(tag, "Label") == 0) return std::make_unique<CLabelUI>();
  if (strcasecmp(tag, "Text") == 0) return std::make_unique<CTextUI>();
  if (callback != nullptr) return std::unique_ptr<CControlUI>(callback->CreateControl(Utf8ToUnicode(tag).c_str()));
  return nullptr;
}

std::unique_ptr<CControlUI> BuildNode(const pugi::xml_node& node, IDialogBuilderCallback* callback,
                                      CPaintManagerUI* manager) {
  std::unique_ptr<CControlUI> control = MakeControl(node.name(), callback);
  if (!control) {
    VLOGA(std::string("layout element skipped: ") + node.name());
    return nullptr;
  }
  control->SetManager(manager);
  for (pugi::xml_attribute attribute : node.attributes()) {
    std::string name = attribute.name();
    ToLowerString(name);
    control->SetAttribute(Utf8ToUnicode(name), Utf8ToUnicode(attribute.value()));
  }
  if (auto* container = dynamic_cast<CContainerUI*>(control.get())) {
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      if (auto built = BuildNode(child, callback, manager)) container->Add(std::move(built));
    }
  }
  return control;
}

// Real layouts nest a dozen levels; the builder and the layout pass recurse,
// so a hostile file is refused before either starts.
constexpr int kMaxLayoutDepth = 256;

class DepthProbe : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_element && depth() >= kMaxLayoutDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  }
  bool tooDeep = false;
};

}  // namespace

std::unique_ptr<CControlUI> CDialogBuilder::Create(const std::wstring& xml, const wchar_t* /*type*/,
                                                   IDialogBuilderCallback* callback, CPaintManagerUI* manager) {
  std::string bytes;
  if (!xml.empty() && xml[0] == L'<') {
    bytes = UnicodeToUtf8(xml);
  } else {
    const wchar_t* path = GetSkinResourceManager()->FindXmlPath(xml.c_str());
    if (!ReadSkinFile(UnicodeToUtf8(path ? path : xml), bytes)) {
      VLOG(L"layout not found: " + xml);
      return nullptr;
    }
  }
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size())) {
    VLOG(L"layout is not XML: " + xml);
    return nullptr;
  }
  DepthProbe probe;
  document.traverse(probe);
  if (probe.tooDeep) {
    VLOG(L"layout refused: elements nested deeper than " + std::to_wstring(kMaxLayoutDepth) + L": " + xml.substr(0, 64));
    return nullptr;
  }
  pugi::xml_node root = document.document_element();
  if (strcasecmp(root.name(), "Window") != 0) return BuildNode(root, callback, manager);
  for (pugi::xml_attribute attribute : root.attributes()) {
    if (strcasecmp(attribute.name(), "size") == 0 && manager != nullptr) {
      const RECT size = ParseRect(Utf8ToUnicode(attribute.value()));
      manager->SetInitSize(size.left, size.top);
    }
  }
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    if (auto built = BuildNode(child, callback, manager)) return built;
  }
  return nullptr;
}

}  // namespace DuiLib
