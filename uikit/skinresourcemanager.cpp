// Resource index from res.xml (pugixml, names compared ignoring ASCII case),
// language table from JSON (jsoncpp).
#include "uikit/skinresourcemanager.h"

#include <json/json.h>
#include <pugixml.hpp>

#include <strings.h>
#include <cstring>
#include <string>

#include "platform/jsonread.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "uikit/kitlog.h"
#include "uikit/skinarchive.h"

namespace {

// Maps skin ids to file paths and text ids to shown words. LoadResourceIndex parses an XML index,
// WalkIndex gathers its Image and Xml entries, and the Find methods look them up. Language text
// takes a separate path: LoadLanguageFile only returns the bytes, and the two JSON loaders share
// LoadTable, each filling its own table. LookupText tries the language table, then the fallback
// table, and ends with the id itself.
bool NameIs(const pugi::xml_node& node, const char* name) { return strcasecmp(node.name(), name) == 0; }

// Null means the attribute is absent, "" that it is present but empty. The pointer belongs to the
// XML document and lasts no longer than it.
const char* AttributeIgnoringCase(const pugi::xml_node& node, const char* name) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    if (strcasecmp(attribute.name(), name) == 0) return attribute.value();
  }
  return nullptr;
}

// Deeper than any real index; bounds the recursion on a hostile file.
constexpr int kMaxIndexDepth = 256;

bool HasElementChild(const pugi::xml_node& node) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element) return true;
  }
  return false;
}

// False when the document nests deeper than kMaxIndexDepth.
bool WalkIndex(const pugi::xml_node& parent, int depth, std::unordered_map<std::wstring, std::wstring>& images,
               std::unordered_map<std::wstring, std::wstring>& layouts) {
  // The root is walked at depth 1, so parents nested 256 deep pass and a 257th refuses the whole
  // index.
  if (depth > kMaxIndexDepth) return false;
  for (pugi::xml_node node : parent.children()) {
    if (node.type() != pugi::node_element) continue;
    // Comments and text between the children do not hide them.
    if (HasElementChild(node)) {
      // An element with element children is only a group: it is walked, and its own name, id and
      // path are not read.
      if (!WalkIndex(node, depth + 1, images, layouts)) return false;
      continue;
    }
    const bool isImage = NameIs(node, "Image");
    if (!isImage && !NameIs(node, "Xml")) continue;
    // Only tag and attribute names ignore case; the id's value is stored as written and must be
    // asked for in the same case.
    const char* id = AttributeIgnoringCase(node, "id");
    const char* path = AttributeIgnoringCase(node, "path");
    // An entry without both attributes names nothing.
    if (id == nullptr || path == nullptr || *id == '\0') continue;
    (isImage ? images : layouts).emplace(platform::Utf8ToWide(id), platform::Utf8ToWide(path));
  }
  return true;
}

}  // namespace

CSkinResourceManager::~CSkinResourceManager() { ResetMaps(); }

bool CSkinResourceManager::LoadResourceIndex(const wchar_t* name, const wchar_t* type) {
  std::string bytes;
  if (name == nullptr) return false;
  // Must come before name[0] is read: a resource id is a small number in a pointer's place, and
  // following it would crash.
  if (IsIntResource(name)) {
    platform::ResourceBytes resource;
    // A null type, or one that is itself a number, is passed on as an empty type name.
    const std::string typeName = (type != nullptr && !IsIntResource(type)) ? platform::WideToUtf8(type) : std::string();
    if (!platform::FindResource(typeName, static_cast<int>(reinterpret_cast<uintptr_t>(name)), resource)) return false;
    bytes.assign(static_cast<const char*>(resource.data), resource.size);
  } else if (name[0] == L'<') {
    bytes = platform::WideToUtf8(name);
  } else if (!ReadSkinFile(platform::WideToUtf8(name), bytes)) {
    return false;
  }
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size())) return false;
  pugi::xml_node root = document.document_element();
  if (!root) return false;
  // Gathered aside first, so an index refused halfway adds nothing to the manager.
  std::unordered_map<std::wstring, std::wstring> images, layouts;
  if (!WalkIndex(root, 1, images, layouts)) {
    KITLOG("[skin] resource index refused: elements nested deeper than " + std::to_string(kMaxIndexDepth));
    return false;
  }
  // Entries already known keep their path: the first entry of an id wins.
  m_imageIndex.insert(images.begin(), images.end());
  m_xmlIndex.insert(layouts.begin(), layouts.end());
  m_indexDocument.swap(bytes);
  return true;
}

// The pointer survives later LoadResourceIndex calls: growing an unordered_map does not move its
// elements, and insert leaves known ids alone.
const wchar_t* CSkinResourceManager::FindXmlPath(const wchar_t* id) const {
  if (id == nullptr) return nullptr;
  auto it = m_xmlIndex.find(id);
  return it == m_xmlIndex.end() ? nullptr : it->second.c_str();
}

const wchar_t* CSkinResourceManager::FindImagePath(const wchar_t* id) const {
  if (id == nullptr) return nullptr;
  auto it = m_imageIndex.find(id);
  return it == m_imageIndex.end() ? nullptr : it->second.c_str();
}

bool CSkinResourceManager::LoadLanguageFile(const wchar_t* path, const wchar_t* /*type*/, size_t& size,
                                            std::unique_ptr<char[]>& bytes) {
  size = 0;
  bytes.reset();
  // Success without a file: the caller gets true with null `bytes` and size 0, so it must check
  // before reading them.
  if (path == nullptr || IsIntResource(path)) return true;
  std::string data;
  if (!ReadSkinFile(platform::WideToUtf8(path), data)) return false;
  // The closing zero is not counted in `size`: a 10-byte file gives 11 bytes and size 10.
  bytes = std::make_unique<char[]>(data.size() + 1);
  memcpy(bytes.get(), data.data(), data.size());
  bytes[data.size()] = '\0';
  size = data.size();
  return true;
}

bool CSkinResourceManager::LoadTextTableJson(const std::string& text) { return LoadTable(text, m_textTable); }

bool CSkinResourceManager::LoadFallbackTextTableJson(const std::string& text) {
  return LoadTable(text, m_fallbackTable);
}

// Merges into the table: an id in the new text replaces its old entry, and ids it does not mention
// stay. Parsing is done before the lock is taken, so lookups do not wait for it.
bool CSkinResourceManager::LoadTable(const std::string& text, std::unordered_map<std::wstring, std::wstring>& table) {
  Json::Value root;
  std::string error;
  if (!ReadJsonText(text, root, &error)) {
    KITLOG("[skin] language text refused: " + error);
    return false;
  }
  if (!root.isObject()) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const std::string& name : root.getMemberNames()) {
    if (name.empty()) continue;
    const Json::Value& value = root[name];
    const std::wstring id = platform::Utf8ToWide(name.c_str());
    const std::wstring shown = value.isString() ? platform::Utf8ToWide(value.asString().c_str()) : std::wstring();
    // An empty or non-string value is stored as the id itself. {"ok": ""} makes "ok" show as "ok",
    // and because the id is now found, the fallback table is not asked.
    table[id] = shown.empty() ? id : shown;
  }
  return true;
}

// Returns a copy made under the lock, so a later reload or ResetMaps cannot pull the text from
// under the caller.
std::wstring CSkinResourceManager::LookupText(const wchar_t* id, const wchar_t* /*type*/) {
  if (id == nullptr) return std::wstring();
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_textTable.find(id);
  if (it == m_textTable.end()) {
    it = m_fallbackTable.find(id);
    if (it == m_fallbackTable.end()) return id;
  }
  if (it->second.empty()) return id;
  return it->second;
}

// Ends the life of every pointer FindXmlPath and FindImagePath have returned.
void CSkinResourceManager::ResetMaps() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_imageIndex.clear();
  m_xmlIndex.clear();
  m_textTable.clear();
  m_fallbackTable.clear();
}

CSkinResourceManager* GetSkinResourceManager() {
  static CSkinResourceManager manager;
  return &manager;
}
