// Layout reader: Window, VerticalLayout, HorizontalLayout, Container, Control,
// Label, Text; other tags through the callback, else skipped.
#include "uikit/dialogbuilder.h"

#include <strings.h>
#include <pugixml.hpp>

#include <map>

#include "platform/ascii.h"
#include "platform/lifetime.h"
#include "uikit/button.h"
#include "uikit/combo.h"
#include "uikit/edit.h"
#include "uikit/htmltext.h"
#include "uikit/kitlog.h"
#include "uikit/kittext.h"
#include "uikit/list.h"
#include "uikit/paintmanager.h"
#include "uikit/progress.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/tablayout.h"

namespace DuiLib {
namespace {

using FactoryMap = std::map<std::wstring, CDialogBuilder::ControlFactory>;

// Turns layout XML into a tree of owned controls. Create loads and parses the text, measures its
// nesting with DepthProbe, and only then lets BuildNode recurse. For a Window root, ReadHead
// registers fonts, styles and defaults with the manager first, because ApplyAttributes looks
// styles and defaults up while each control is being built. MakeControl picks the class for a tag,
// falling back on the factory map, which RegisterControl fills and all builders share.
FactoryMap& Factories() {
  static auto& factories = platform::KeepUntilExit(std::make_unique<FactoryMap>());
  return factories;
}

// Lower-casing lets attribute names be compared with plain literals: "Size" in a layout matches
// L"size".
std::wstring Lowered(const char* text) { return KitFromUtf8(platform::AsciiLower(text)); }

// Built-in tags are tested first, so neither the callback nor a registered factory can replace
// them: a factory registered as "button" is never reached. Null means nobody makes the tag.
std::unique_ptr<CControlUI> MakeControl(const char* tag, IDialogBuilderCallback* callback) {
  if (strcasecmp(tag, "VerticalLayout") == 0) return std::make_unique<CVerticalLayoutUI>();
  if (strcasecmp(tag, "HorizontalLayout") == 0) return std::make_unique<CHorizontalLayoutUI>();
  // A vertical layout stands in here because CContainerUI declares no SetPos of its own to place
  // children.
  if (strcasecmp(tag, "Container") == 0) return std::make_unique<CVerticalLayoutUI>();
  if (strcasecmp(tag, "TabLayout") == 0) return std::make_unique<CTabLayoutUI>();
  if (strcasecmp(tag, "Control") == 0) return std::make_unique<CControlUI>();
  if (strcasecmp(tag, "Label") == 0) return std::make_unique<CLabelUI>();
  if (strcasecmp(tag, "Text") == 0) return std::make_unique<CTextUI>();
  if (strcasecmp(tag, "HtmlText") == 0) return std::make_unique<CHtmlTextUI>();
  if (strcasecmp(tag, "Button") == 0) return std::make_unique<CButtonUI>();
  if (strcasecmp(tag, "Option") == 0) return std::make_unique<COptionUI>();
  if (strcasecmp(tag, "CheckBox") == 0) return std::make_unique<CCheckBoxUI>();
  if (strcasecmp(tag, "Progress") == 0) return std::make_unique<CProgressUI>();
  if (strcasecmp(tag, "Edit") == 0) return std::make_unique<CEditUI>();
  if (strcasecmp(tag, "RichEdit") == 0) return std::make_unique<CRichEditUI>();
  if (strcasecmp(tag, "List") == 0) return std::make_unique<CListUI>();
  if (strcasecmp(tag, "ListLabelElement") == 0) return std::make_unique<CListLabelElementUI>();
  if (strcasecmp(tag, "ListContainerElement") == 0) return std::make_unique<CListContainerElementUI>();
  if (strcasecmp(tag, "Combo") == 0) return std::make_unique<CComboUI>();
  const std::wstring wide = KitFromUtf8(tag);
  // The program's callback first, then registered factories.
  if (callback != nullptr) {
    // The raw pointer is adopted, so the callback must hand over a heap object that nothing else
    // owns. Null passes the tag on to the factories.
    if (CControlUI* made = callback->CreateControl(wide.c_str())) return std::unique_ptr<CControlUI>(made);
  }
  // Keys keep the case they were registered with, so a map lookup would miss "MyList" for
  // "mylist"; the scan compares without case. The first match ends the search, even if its factory
  // returns null.
  for (const auto& entry : Factories()) {
    if (strcasecmp(KitToUtf8(entry.first).c_str(), tag) == 0) return std::unique_ptr<CControlUI>(entry.second());
  }
  return nullptr;
}

// Defaults for the tag go in first and the element's own attributes follow in document order, so
// the later value wins: a default maxchar of 20 and maxchar="5" on an Edit give 5.
void ApplyAttributes(CControlUI& control, const pugi::xml_node& node, CPaintManagerUI* manager) {
  if (manager != nullptr) {
    const std::wstring defaults = manager->GetDefaultAttributeList(Lowered(node.name()));
    if (!defaults.empty()) control.ApplyAttributeList(defaults);
  }
  for (pugi::xml_attribute attribute : node.attributes()) {
    const std::wstring name = Lowered(attribute.name());
    const std::wstring value = KitFromUtf8(attribute.value());
    // A style is expanded where it stands: it overrides attributes written before it and is
    // overridden by those after it. Without a manager, "style" reaches SetAttribute like any other
    // name.
    if (name == L"style" && manager != nullptr) {
      control.ApplyAttributeList(manager->GetStyle(value));
      continue;
    }
    control.SetAttribute(name, value);
  }
}

std::unique_ptr<CControlUI> BuildNode(const pugi::xml_node& node, IDialogBuilderCallback* callback,
                                      CPaintManagerUI* manager) {
  // An unknown tag drops its whole subtree, but the caller carries on with the siblings.
  std::unique_ptr<CControlUI> control = MakeControl(node.name(), callback);
  if (!control) {
    KITLOG(std::string("layout element skipped: ") + node.name());
    return nullptr;
  }
  // Set before the attributes, so that SetAttribute code can already use the manager.
  control->SetManager(manager);
  ApplyAttributes(*control, node, manager);
  // Child elements of a control that is not a container are ignored without a log entry. Each
  // child is complete with its own subtree before Add takes ownership.
  if (auto* container = dynamic_cast<CContainerUI*>(control.get())) {
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      if (auto built = BuildNode(child, callback, manager)) container->Add(std::move(built));
    }
  }
  return control;
}

bool ReadLayout(const std::wstring& xml, std::string& bytes) {
  // Only the very first character decides: "<Window/>" is parsed as text, while the same text
  // after a space is looked up as a layout id.
  if (!xml.empty() && xml[0] == L'<') {
    bytes = KitToUtf8(xml);
    return true;
  }
  // A name that is no known id is tried as a skin path.
  const wchar_t* path = GetSkinResourceManager()->FindXmlPath(xml.c_str());
  return ReadSkinFile(KitToUtf8(path ? path : xml), bytes);
}

// The head elements of a <Window> (or of an included file's root).
void ReadHead(const pugi::xml_node& parent, CPaintManagerUI* manager, int depth) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() != pugi::node_element) continue;
    const char* tag = child.name();
    if (strcasecmp(tag, "Include") == 0) {
      std::string bytes;
      const std::wstring source = KitFromUtf8(child.attribute("source").value());
      pugi::xml_document included;
      // The window starts at depth 0, so includes nest at most four deep and a file that includes
      // itself stops there. The depth is tested first, so nothing is read past the limit. A
      // failure is logged and the remaining head elements are still read.
      if (depth < 4 && ReadLayout(source, bytes) && included.load_buffer(bytes.data(), bytes.size())) {
        ReadHead(included.document_element(), manager, depth + 1);
      } else {
        KITLOG(L"layout include not read: " + source);
      }
    } else if (strcasecmp(tag, "Font") == 0) {
      manager->AddFont(child.attribute("id").as_int(-1), child.attribute("size").as_int(14),
                       child.attribute("bold").as_bool(false), child.attribute("default").as_bool(false));
    } else if (strcasecmp(tag, "Style") == 0) {
      const std::wstring name = KitFromUtf8(child.attribute("name").value());
      const std::wstring value = KitFromUtf8(child.attribute("value").value());
      if (child.attribute("shared").as_bool(false))
        CPaintManagerUI::AddSharedStyle(name, value);
      else
        manager->AddStyle(name, value);
    } else if (strcasecmp(tag, "Default") == 0) {
      // The tag name is lower-cased because ApplyAttributes asks for it that way.
      manager->AddDefaultAttributeList(Lowered(child.attribute("name").value()),
                                       KitFromUtf8(child.attribute("value").value()));
    }
  }
}

// Real layouts nest a dozen levels; the builder and the layout pass recurse,
// so a hostile file is refused before either starts.
constexpr int kMaxLayoutDepth = 256;

// The root element has depth 0, so 256 nested elements pass and a 257th sets tooDeep. Returning
// false ends the walk.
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

// ReadHead does nothing with Image; listing it here keeps Create from trying to build it as a
// control.
bool IsHeadTag(const char* tag) {
  return strcasecmp(tag, "Include") == 0 || strcasecmp(tag, "Font") == 0 || strcasecmp(tag, "Style") == 0 ||
         strcasecmp(tag, "Default") == 0 || strcasecmp(tag, "Image") == 0;
}

}  // namespace

// The same spelling replaces the earlier factory; a spelling that differs in case adds a second
// entry.
void CDialogBuilder::RegisterControl(const std::wstring& tag, ControlFactory factory) {
  Factories()[tag] = std::move(factory);
}

std::unique_ptr<CControlUI> CDialogBuilder::Create(const std::wstring& xml, const wchar_t* /*type*/,
                                                   IDialogBuilderCallback* callback, CPaintManagerUI* manager) {
  std::string bytes;
  if (!ReadLayout(xml, bytes)) {
    KITLOG(L"layout not found: " + xml);
    return nullptr;
  }
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size())) {
    KITLOG(L"layout is not XML: " + xml);
    return nullptr;
  }
  DepthProbe probe;
  document.traverse(probe);
  if (probe.tooDeep) {
    KITLOG(L"layout refused: elements nested deeper than " + std::to_wstring(kMaxLayoutDepth) + L": " +
           xml.substr(0, 64));
    return nullptr;
  }
  pugi::xml_node root = document.document_element();
  // A root other than Window is itself the control, so no head is read, though styles and defaults
  // the manager already holds still apply.
  if (strcasecmp(root.name(), "Window") != 0) return BuildNode(root, callback, manager);
  if (manager != nullptr) {
    for (pugi::xml_attribute attribute : root.attributes()) {
      const std::wstring name = Lowered(attribute.name());
      const std::wstring value = KitFromUtf8(attribute.value());
      if (name == L"size") {
        // The size is read as the first two parts of a rectangle: "800,600" gives left 800 and top
        // 600. The attribute is also passed on below.
        const RECT size = ParseRect(value);
        manager->SetInitSize(size.left, size.top);
      }
      manager->SetWindowAttribute(name, value);
    }
    ReadHead(root, manager, 0);
  }
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element || IsHeadTag(child.name())) continue;
    // The first child that can be built becomes the result and later ones are not looked at; a
    // skipped element moves on to the next.
    if (auto built = BuildNode(child, callback, manager)) return built;
  }
  return nullptr;
}

}  // namespace DuiLib
