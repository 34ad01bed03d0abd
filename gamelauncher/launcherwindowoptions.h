// What the main window is made with: where its telemetry goes, whether it
// starts its background services and pipeline threads, the periods the
// pipeline uses and the news request's clock. The launcher uses the
// defaults; tests give their own (as NetTryOptions does for the diagnosis).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct LauncherWindowOptions {
  // Telemetry: (event id, page, extensions).
  using EventSink = std::function<void(const std::wstring&, const std::wstring&, const std::string&)>;

  // Periods the pipeline uses.
  struct Timings {
    int checkingDotsMs = 300;     // the checking and MD5 dots
    int downloadDetailMs = 5000;  // the download-detail telemetry
    int retryWaitMs = 3000;       // between two attempts of a queued URL
  };

  // Null: the telemetry reporter. Called from any thread.
  EventSink eventSink;
  // The cloud configuration thread, the network diagnosis and the news fetch.
  bool backgroundServices = true;
  // False: no pipeline worker thread starts (the window alone).
  bool pipelineThreads = true;
  Timings timings;
  // Seconds sent as the launcher-information request's timestamp; 0: the clock.
  int64_t newsTimestamp = 0;
};
