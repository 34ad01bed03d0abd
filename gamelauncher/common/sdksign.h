// Signature of the publisher's SDK form requests (version check, home-page
// information, launcher action report): field values ordered by key, joined,
// optionally percent-encoded, followed by the signing value, MD5 in lower-case hex.
// The signing value comes from deploy.conf and is never logged or sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

using SdkFields = std::vector<std::pair<std::string, std::string>>;  // key, UTF-8 value (never "sign")

// encode: percent-encode the joined values (CURLEncode) before appending the signing value;
// the launcher action report signs the raw joined values (encode = false).
std::string SdkSign(SdkFields fields, const std::string& signingValue, bool encode);

// deploy.conf [SECRETS] signing_value ("" when not configured).
std::string GetSdkSigningValue();
