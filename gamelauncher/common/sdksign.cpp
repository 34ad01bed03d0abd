// The signature of the publisher's SDK form requests (see sdksign.h).
#include "gamelauncher/common/sdksign.h"

#include <algorithm>

#include "foundation/deployconfig.h"
#include "foundation/md5.h"
#include "foundation/registry.h"

// Sorts the fields by key and hashes only their values, so b=2, a=1 signs "12" plus the signing
// value. The sort is stable: fields with equal keys keep the caller's order, which affects the
// digest.
std::string SdkSign(SdkFields fields, const std::string& signingValue, bool encode) {
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string joined;
  for (const auto& field : fields) joined += field.second;
  if (encode) joined = CURLEncode().Encode(joined);
  std::string sign;
  Md5Hex(joined + signingValue, sign);
  return sign;
}

std::string GetSdkSigningValue() { return GetDeployValue("SECRETS", "signing_value"); }
