// Crash hand-off: on a fatal signal the launcher writes a minidump into
// <exe dir>LauncherLog/dump, starts the crash uploader PcGameNimbrel32 beside
// it with the enciphered dump path, object key and storage type, has the crash
// event sent last by a fresh process (the program itself started in its
// crash-report mode), waits for it under a watchdog and lets the process die
// by the signal.
//
// Everything the handler needs is prepared before a crash; the handler itself
// makes only async-signal-safe calls: the crashing thread may hold the
// logger's or the heap's lock, so nothing in it may log or allocate.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Start-up step 1: folders, uploader path, version, UTC offset, buffers, and
// the signal handlers. Nothing runs before it.
void InstallCrashExceptionFilter();
// Right after the first log line: the cipher's key schedule from deploy.conf
// and the MAC. Without a key the uploader is never started (logged here).
void PrepareCrashHandlerAfterLog();

// The crash-report mode's first argument. The handler starts
//   <program> --crash-report <dump path> <crash time ms> <trace id>
// and waits for it; the program sends the event and exits.
extern const char kCrashReportOption[];
// The program that sends the crash event ("" or never set: no event).
void SetCrashReportProgram(const std::string& path);
// The run's telemetry trace id, handed to the crash-report process.
void SetCrashReportTraceId(const std::string& traceId);
// Seconds the crash-report process may take before it is killed (10).
void SetCrashWatchdogSeconds(unsigned seconds);

// 0 when a debugger is attached (nothing written); else records the crash
// time, runs WriteCrashDumpAndReport and returns 1.
int CrashExceptionFilter(int signalNumber, siginfo_t* info, void* context);
int WriteCrashDumpAndReport(int signalNumber, siginfo_t* info, void* context);

// Enciphers with the configured key (upper-case hex); "" without a key.
std::string EncipherArgument(const std::string& plain);

// Name parts of one crash, as the handler fills them.
struct CrashNameParts {
  const char* folder;   // dump folder, no trailing "/"
  const char* appId;    // "varnelmtolvane"
  const char* version;  // "1.6.0.0"
  const char* mac;      // 12 upper-case hex digits
  const char* guid;     // 32 upper-case hex digits
  int year, month, day, hour, minute, second;
  long pid;
  long tid;
};
// Fixed-buffer composers (async-signal-safe). False when the text does not
// fit: never truncated.
// "<folder>/<app>-v<version>-<mac>-<guid>-YYYYMMDD-HHMMSS-<pid>-<tid>.dmp"
bool ComposeDumpPath(const CrashNameParts& parts, char* out, size_t outSize);
// "tool/pcgame/pclauncher_dmp/Quillmarch/32/YYYYMMDD/<version>/<file name>"
bool ComposeObjectKey(const CrashNameParts& parts, const char* fileName, char* out, size_t outSize);
// "--dump_path %s  --oss_key %s --oss_type %s" (two blanks before --oss_key).
bool ComposeUploaderParameters(const char* dumpPath, const char* objectKey, const char* storageType, char* out,
                               size_t outSize);
// Splits on blanks (runs of blanks give no empty argument) into argv after
// argv[0]; returns the argument count or -1 when maxArgs is too small.
int SplitParameters(char* text, char** argv, int maxArgs);
// UTC offsets of the local zone from fromSeconds on (about a year and a half,
// daylight-saving changes included), read with localtime_r for the handler,
// which cannot call it.
void PrepareLocalOffsets(int64_t fromSeconds);
// The prepared offset in force at a UTC instant (async-signal-safe).
int64_t LocalOffsetAt(int64_t seconds);
// Local civil time of a UTC instant shifted by offsetSeconds.
void CivilFromUnix(int64_t seconds, int64_t offsetSeconds, int& year, int& month, int& day, int& hour, int& minute,
                   int& second);
