// The skin-file reader the UI kit and the resource manager share: files come
// from the skin ZIP held in the program's resources when one was handed over,
// else from the skin folder on disk.
#pragma once

#include <cstddef>
#include <string>

// Largest skin file read (4 MiB).
constexpr size_t kMaxSkinFileBytes = 4u * 1024u * 1024u;

// The ZIP bytes are not copied: they must stay valid until ClearSkinZip. Null
// or size 0 clears. False when the bytes are not a readable ZIP (then cleared).
bool SetSkinZip(const void* bytes, size_t size);
void ClearSkinZip();
bool HasSkinZip();

// Folder (ending with "/") for files when no ZIP was handed over.
void SetSkinFolder(const std::string& folder);
std::string GetSkinFolder();

// Reads one skin file ("\" in the name read as "/"). False, bytes empty, when
// it is missing, unreadable, empty or above kMaxSkinFileBytes.
bool ReadSkinFile(const std::string& name, std::string& bytes);
