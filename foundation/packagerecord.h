// One extracted game package and its JSON text, as the extraction record file
// stores it (one enciphered line per record).
#pragma once

#include <string>

struct PackageRecord {
  std::string strurl;  // the package's download URL
  std::string name;    // full local path of the downloaded archive
  std::string md5;     // the package's expected MD5, as the version service sent it
};

// Styled JSON object {"md5", "name", "strurl"} (keys in that order, three-blank
// indent, final line feed). UTF-8 text; non-ASCII is written as \uXXXX.
std::string PackageRecordToJson(PackageRecord record);

// Parses text (comments allowed). True when it is a JSON object: the three
// members are taken, a missing or non-string member giving "". Otherwise false
// and the record is left unchanged. Never throws.
bool PackageRecordFromJson(const std::string& text, PackageRecord& record);

// <Documents>/varnelmtolvane/DATA/data<version> (the DATA folder is created).
// The server's version must match [0-9A-Za-z._-]+ and not be "." or ".."; any
// other version gives "" (logged), which callers treat as "no records".
std::wstring PackageRecordFilePath(const std::wstring& gameVersion);
