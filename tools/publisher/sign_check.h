// Checks of the launcher's signed SDK form requests, from the server's side:
// the headers, the fields in their order and nothing else, the game number and
// "sign". Our own percent-encoder and OpenSSL EVP MD5; nothing of the launcher.
#pragma once

#include <httplib.h>

#include <string>
#include <utility>
#include <vector>

namespace publisher {

// Lower-case hexadecimal MD5 of bytes (EVP).
std::string Md5Hex(const std::string& bytes);

// Every byte but ASCII letters, digits and "-._~" as "%" and two upper-case digits.
std::string PercentEncode(const std::string& text);

// MD5 of PercentEncode(values joined) followed by the signing value.
std::string ExpectedSign(const std::vector<std::string>& values, const std::string& signingValue);

struct SignedForm {
  bool ok = false;
  std::string reason;                                       // why not, for the log (never holds the signing value)
  std::vector<std::pair<std::string, std::string>> fields;  // as sent, "sign" last
};

// fieldNames: the fields before "sign", in their order. Values are taken as
// sent (the launcher does not encode them); "game_id" must be "6828".
SignedForm CheckSignedForm(const httplib::Request& request, const std::vector<std::string>& fieldNames,
                           const std::string& signingValue);

}  // namespace publisher
