// Admin routes of the stand-in publisher (plain HTTP on 127.0.0.1):
//   GET  /_admin/log        requests of every listener (listener, method, decoded
//                           path, Range, User-Agent, status, bytes, start/end ms)
//                           and the CDN's concurrency high-water per path
//   GET  /_admin/events     telemetry events received, decoded, in order
//   GET  /_admin/counters   sign, L-Sign and query-order failures, malformed requests
//   GET  /_admin/scenario   the scenario in force
//   POST /_admin/scenario   a JSON object: "preset" and/or single switches
//   POST /_admin/reset      logs, events and counters from zero, the start preset again
// Nothing here shows a template secret.
#pragma once

#include <httplib.h>

namespace publisher {

class Publisher;

void MountAdmin(httplib::Server& server, Publisher& publisher);

}  // namespace publisher
