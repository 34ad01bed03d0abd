// PcGameNimbrel: uploads the launcher's crash dump, queues it when the upload
// fails, and after a successful upload sends the queued ones, newest first.
// Exit code 1 for a successful run, 0 otherwise.
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <iostream>
#include <string>

#include "Nimbrel/commandlineparser.h"
#include "Nimbrel/osstool.h"
#include "Nimbrel/singleinstanceguard.h"
#include "Nimbrel/sqlitemanager.h"
#include "Nimbrel/uploadersettings.h"

namespace {

const char kQueueDatabase[] = "PcNimbrel.db";

// Regular files only: a folder, FIFO or device is never read or waited on.
bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool HasDumpExtension(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".dmp") == 0;
}

// True for a short decimal integer, stored in `type`.
bool ParseStorageType(const std::string& text, int& type) {
  if (text.empty() || text.size() > 9) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  type = std::stoi(text);
  return true;
}

void SayRefused(const std::string& path) {
  std::cerr << "拒绝上传: " << path << " 是链接或不是本用户的普通文件" << std::endl;
}

// Sends every queued dump with this run's tool. A row whose file no longer
// passes the dump checks is dropped without a request: the queue file lies in
// a shared folder and must not make the uploader send other files.
void RetryQueue(SqliteManager& queue, OssTool& tool) {
  for (const NimbrelRecord& record : queue.getAll()) {
    if (!FileExists(record.dumpPath) || !HasDumpExtension(record.dumpPath) ||
        !s3request::IsValidObjectKey(record.ossPath)) {
      queue.deleteById(record.id);
      continue;
    }
    const DumpFile file = OpenDumpFile(record.dumpPath);
    if (file.refused) {
      SayRefused(record.dumpPath);
      queue.deleteById(record.id);
      continue;
    }
    if (tool.putObject(file, record.dumpPath, record.ossPath) || !FileExists(record.dumpPath)) {
      queue.deleteById(record.id);
    }
  }
}

int Run(int argc, char** argv) {
  // The launcher is the parent; read it before it can go away.
  const pid_t parent = getppid();
  SingleInstanceGuard guard("PcGameNimbrel" + std::to_string(parent));
  if (!guard.acquire()) {
    std::cout << "程序已在运行，退出..." << std::endl;
    return 0;
  }

  CommandLineParser parser;
  parser.defineOptions();
  if (!parser.parse(argc, argv)) {
    std::cerr << "参数解析失败";
    return 0;
  }
  const std::string dumpPathText = parser.get("dump_path", "");
  const std::string ossTypeText = parser.get("oss_type", "");
  const std::string ossKeyText = parser.get("oss_key", "");

  if (!LoadUploaderSettings()) {
    std::cerr << "deploy.conf没有cipher_key，无法解密参数" << std::endl;
    return 0;
  }
  const std::string dumpPath = DecipherText(dumpPathText);
  const std::string ossKey = DecipherText(ossKeyText);

  // Absent: type 2. Given empty ("--oss_type="): type 1. Given: deciphered.
  int storageType = 2;
  if (parser.isGiven("oss_type")) {
    if (ossTypeText.empty()) {
      storageType = 1;
    } else if (!ParseStorageType(DecipherText(ossTypeText), storageType)) {
      std::cerr << "oss_type无效" << std::endl;
      return 0;
    }
  }

  if (!FileExists(dumpPath)) {
    std::cout << "当前Dump文件不存在";
    return 0;
  }
  if (!HasDumpExtension(dumpPath)) {
    std::cout << "非dmp文件不上传";
    return 0;
  }
  if (!s3request::IsValidObjectKey(ossKey)) {
    std::cerr << "oss_key无效" << std::endl;
    return 0;
  }

  // Opened once, without following a link, and sent from that descriptor.
  const DumpFile dump = OpenDumpFile(dumpPath);
  if (dump.refused) {
    SayRefused(dumpPath);
    return 0;
  }

  int exitCode = 0;
  {
    OssTool tool(storageType);
    SqliteManager queue;
    if (tool.putObject(dump, dumpPath, ossKey)) {
      if (!queue.init(kQueueDatabase)) {
        std::cerr << "SqliteManager初始化失败";
      } else {
        RetryQueue(queue, tool);
        exitCode = 1;
      }
    } else {
      if (!queue.init(kQueueDatabase)) {
        std::cerr << "SqliteManager初始化失败";
      } else {
        queue.insert(dumpPath, ossKey);
        std::cerr << "dump文件发送失败";
      }
    }
    queue.close();
  }
  curl_global_cleanup();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_CTYPE, "C.UTF-8");
  signal(SIGPIPE, SIG_IGN);
  const int code = Run(argc, argv);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
