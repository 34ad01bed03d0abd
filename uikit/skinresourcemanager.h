// The kit's resource manager: the skin index (layouts and pictures by id), the
// language text table and the text lookup every window uses. Which language
// to show is the program's choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace DuiLib {
// Asked for ids missing from the table; the launcher registers none.
class IQueryControlText {
 public:
  virtual ~IQueryControlText() = default;
  virtual const wchar_t* QueryControlText(const wchar_t* id, const wchar_t* type) = 0;
};
}  // namespace DuiLib

// True for a "name" that is really a resource id (a value not above 0xFFFF).
inline bool IsIntResource(const wchar_t* name) { return reinterpret_cast<uintptr_t>(name) <= 0xFFFF; }
inline const wchar_t* MakeIntResource(int id) { return reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(id)); }

class CSkinResourceManager {
 public:
  CSkinResourceManager() = default;
  ~CSkinResourceManager();
  CSkinResourceManager(const CSkinResourceManager&) = delete;
  CSkinResourceManager& operator=(const CSkinResourceManager&) = delete;

  // Reads "res.xml" (a skin file name, XML text starting with "<", or a
  // resource id with its type) and adds its Image and Xml entries; the first
  // entry of an id wins. False when the document cannot be loaded.
  bool LoadResourceIndex(const wchar_t* name, const wchar_t* type);
  // Skin path of a layout or picture id; null when unknown. The pointer stays
  // valid until ResetMaps.
  const wchar_t* FindXmlPath(const wchar_t* id) const;
  const wchar_t* FindImagePath(const wchar_t* id) const;
  // Null path or resource id: true and no bytes. Otherwise the file through
  // the skin reader (empty and > 4 MiB refused) as size + 1 bytes ending in 0.
  bool LoadLanguageFile(const wchar_t* path, const wchar_t* type, size_t& size, std::unique_ptr<char[]>& bytes);
  // Fills the text table from a language file's UTF-8 JSON object; false (table
  // unchanged) when the text is not a JSON object.
  bool LoadTextTableJson(const std::string& text);
  // Fills the table of texts for ids the language's table lacks (the program
  // gives the English file), the same way.
  bool LoadFallbackTextTableJson(const std::string& text);
  // Any thread: the text for an id; for an id the table lacks, the fallback
  // table's text; the id itself when neither has it or the table's text is
  // empty; "" for a null id. Returned as a copy.
  std::wstring LookupText(const wchar_t* id, const wchar_t* type = nullptr);
  // Empties both indexes and both text tables.
  void ResetMaps();

 private:
  bool LoadTable(const std::string& text, std::unordered_map<std::wstring, std::wstring>& table);

  std::unordered_map<std::wstring, std::wstring> m_textTable;
  std::unordered_map<std::wstring, std::wstring> m_fallbackTable;
  DuiLib::IQueryControlText* m_textProvider = nullptr;
  std::unordered_map<std::wstring, std::wstring> m_imageIndex;
  std::unordered_map<std::wstring, std::wstring> m_xmlIndex;
  std::string m_indexDocument;
  std::mutex m_lock;
};

// The process's resource manager (created on first use, thread-safe).
CSkinResourceManager* GetSkinResourceManager();
