// The server side's check of signed SDK form requests (see sign_check.h).
#include "tools/publisher/sign_check.h"

#include <openssl/evp.h>

namespace publisher {

// Decides whether a request is exactly the signed form expected, and gives a reason when it is
// not. CheckSignedForm compares the headers first, then walks the body once against the field
// names in their order, and last recomputes the signature from the values it collected.
// ExpectedSign does that by joining the values, escaping them with PercentEncode and hashing the
// result with Md5Hex. No state is kept between calls.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string PercentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that c >> 4 stays within 0..15 for bytes above 127; byte 0xE9
  // becomes "%E9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string ExpectedSign(const std::vector<std::string>& values, const std::string& signingValue) {
  std::string joined;
  for (const std::string& v : values) joined += v;
  // Only the joined values are escaped; the signing value is appended raw. Values "6828" and "a b"
  // hash as "6828a%20b" plus the signing value.
  return Md5Hex(PercentEncode(joined) + signingValue);
}

SignedForm CheckSignedForm(const httplib::Request& request, const std::vector<std::string>& fieldNames,
                           const std::string& signingValue) {
  SignedForm form;
  // The first failed check ends the work: ok stays false, and fields holds whatever was parsed up
  // to then.
  auto refuse = [&](const std::string& why) {
    form.reason = why;
    return form;
  };
  if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded") {
    return refuse("Content-Type is not application/x-www-form-urlencoded");
  }
  if (request.get_header_value("User-Agent") != "Mozilla/5.0 Pelloran") return refuse("wrong User-Agent");
  if (request.get_header_value("X-Requested-With") != "keep-alive") return refuse("wrong X-Requested-With");
  if (!request.has_header("Content-Length") ||
      request.get_header_value("Content-Length") != std::to_string(request.body.size())) {
    return refuse("Content-Length missing or not the body's length");
  }
  std::vector<std::string> names = fieldNames;
  names.push_back("sign");
  size_t start = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    size_t end = request.body.find('&', start);
    if (end == std::string::npos) end = request.body.size();
    const std::string pair = request.body.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || pair.substr(0, eq) != names[i]) {
      return refuse("field " + std::to_string(i + 1) + " is not \"" + names[i] + "\"");
    }
    form.fields.emplace_back(names[i], pair.substr(eq + 1));
    // The body ended at this field although more names are due; without this the next find would
    // start past the end.
    if (end == request.body.size() && i + 1 < names.size()) return refuse("fields missing");
    start = end + 1;
  }
  // After a last field that reaches the end, start is size + 1. A smaller start means another '&'
  // followed, so even a bare trailing '&' is refused.
  if (start <= request.body.size()) return refuse("fields after \"sign\"");
  std::vector<std::string> values;
  // Stops one short because "sign" does not sign itself.
  for (size_t i = 0; i + 1 < form.fields.size(); ++i) {
    if (form.fields[i].first == "game_id" && form.fields[i].second != "6828") return refuse("game_id is not 6828");
    values.push_back(form.fields[i].second);
  }
  if (form.fields.back().second != ExpectedSign(values, signingValue)) return refuse("sign does not match");
  form.ok = true;
  return form;
}

}  // namespace publisher
