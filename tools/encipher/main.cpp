// encipher: each line of standard input -> one line of AesCipher hex under the
// cipher key of deploy.conf ($VARNEL_DEPLOY_CONF, else beside this program).
// Deployers fill the uploader's STORAGE_1 / STORAGE_2 values with it.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/aescipher.h"
#include "foundation/deployconfig.h"

int main() {
  // Lines the loader logs about deploy.conf go to standard error, so standard
  // output holds nothing but the enciphered values.
  const int savedStdout = dup(STDOUT_FILENO);
  fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  const bool haveKey = !DeployConfig::Instance().Get("SECRETS", "cipher_key").empty();
  fflush(stdout);
  if (savedStdout >= 0) {
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
  }
  if (!haveKey || !AesCipher::HasConfiguredKey()) {
    std::cerr << "encipher: no SECRETS cipher_key in " << DeployConfig::DefaultPath() << std::endl;
    return 1;
  }
  AesCipher cipher;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string hex;
    if (!cipher.EncryptString(line, hex)) {
      std::cerr << "encipher: cannot encipher a line" << std::endl;
      return 1;
    }
    std::cout << hex << '\n';
  }
  return std::cout.flush() ? 0 : 1;
}
