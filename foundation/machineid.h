// Identifiers of the machine and the installation, read for telemetry, crash
// reports and server requests. Every function answers a text and never fails
// loudly: what cannot be read is "".
#pragma once

#include <string>

// 12 upper-case hex digits of the first Ethernet adapter with a non-zero
// address (its zeros when all are zero); the previous answer when there is no
// Ethernet adapter (empty before the first success).
std::wstring GetMacAddress();
// The main board's serial number and the product UUID (upper case); "" when
// the system does not let the user read them.
std::wstring GetBaseBoardSerial();
std::wstring GetSystemProductUuid();
// "%08X%08X" of EDX and EAX of CPUID leaf 1.
std::wstring GetCpuIdString();
// "%d.%d.%d.%d" of the kernel release; "" when it cannot be read.
std::wstring GetSystemVersion();
// A new random GUID as 32 upper-case hex digits, no braces or dashes.
std::string CreateGuidString();
// The value "UDID2" of the key under HKEY_CURRENT_USER, created when missing.
// A value of another type gives "" and is left alone.
std::wstring GetDeviceId(const std::wstring& key);

// The first four digit runs of a kernel release, missing ones 0
// ("6.1.0-18-amd64" gives "6.1.0.18"); "" when it holds no digit.
std::wstring SystemVersionFromRelease(const std::string& release);
// Forgets the kept adapter text and the ids kept for this process (tests).
void ResetMachineIdCaches();
