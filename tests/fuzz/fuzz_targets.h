// One entry per reader of outside data. Each takes any bytes and must return
// without crashing, hanging or tripping a sanitizer. The libFuzzer builds call
// them from LLVMFuzzerTestOneInput; the gtest builds replay the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

int RegistryFile(const uint8_t* data, size_t size);   // a registry root file
int FirewallStore(const uint8_t* data, size_t size);  // the firewall rule store
int LanguageTable(const uint8_t* data, size_t size);  // a language file
int SkinIndex(const uint8_t* data, size_t size);      // res.xml
int Layout(const uint8_t* data, size_t size);         // a window layout, laid out and painted ("pic.png" beside it)
int CloudReply(const uint8_t* data, size_t size);     // a feature-flag reply
int AdExtParams(const uint8_t* data, size_t size);    // the ad extension parameters
int PackageRecord(const uint8_t* data, size_t size);  // an extraction record file
int VersionAnswer(const uint8_t* data, size_t size);  // the version service's answer
int RepairList(const uint8_t* data, size_t size);     // version_files.json
int LauncherInfo(const uint8_t* data, size_t size);   // the launcher-information answer
int NetTryConfig(const uint8_t* data, size_t size);   // the network-check configuration, deciphered

int DownloadedPicture(const uint8_t* data, size_t size);  // a picture the home page names

// A private home (HOME, XDG_*) for the process, made once; tests have their own.
void UsePrivateHome();

}  // namespace fuzz

#ifdef VARNEL_LIBFUZZER
#define VARNEL_FUZZ_ENTRY(function)                                         \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    fuzz::UsePrivateHome();                                                 \
    return fuzz::function(data, size);                                      \
  }
#else
#define VARNEL_FUZZ_ENTRY(function)
#endif
