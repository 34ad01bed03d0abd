// The stand-in publisher's admin routes (see admin.h).
#include "tools/publisher/admin.h"

#include <json/json.h>

#include "tools/publisher/publisher.h"

namespace publisher {

namespace {

// Connects admin paths to one shared Publisher: the GET handlers report its state and the POST
// handlers change it, with SendJson writing the body of each answer.
void SendJson(httplib::Response& response, const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = " ";
  response.set_content(Json::writeString(writer, value) + "\n", "application/json");
}

}  // namespace

// The handlers keep a reference to the publisher, so it must outlive the server.
void MountAdmin(httplib::Server& server, Publisher& p) {
  server.Get("/_admin/log", [&p](const httplib::Request&, httplib::Response& r) { SendJson(r, p.LogJson()); });
  server.Get("/_admin/events", [&p](const httplib::Request&, httplib::Response& r) { SendJson(r, p.EventsJson()); });
  server.Get("/_admin/counters",
             [&p](const httplib::Request&, httplib::Response& r) { SendJson(r, p.CountersJson()); });
  server.Get("/_admin/scenario", [&p](const httplib::Request&, httplib::Response& r) {
    SendJson(r, ScenarioToJson(p.state().scenario()));
  });
  server.Post("/_admin/scenario", [&p](const httplib::Request& request, httplib::Response& r) {
    std::string reason;
    // A refused body adds to the malformed count and gets status 400 with the reason as "error";
    // the return keeps the scenario from being sent over it.
    if (!p.ApplyScenario(request.body, reason)) {
      ++p.state().counters().malformed;
      LogLine("admin scenario refused: " + reason);
      r.status = 400;
      Json::Value error(Json::objectValue);
      error["error"] = reason;
      SendJson(r, error);
      return;
    }
    // Read back from the state, not echoed from the request, so the caller sees the scenario as it
    // now stands.
    SendJson(r, ScenarioToJson(p.state().scenario()));
  });
  server.Post("/_admin/reset", [&p](const httplib::Request&, httplib::Response& r) {
    p.Reset();
    SendJson(r, Json::Value(Json::objectValue));
  });
  // Successful requests are not logged. A refused scenario leaves two lines, its reason above and
  // its status here.
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    if (response.status >= 400) {
      LogLine("admin " + request.method + " " + request.path + " answered " + std::to_string(response.status));
    }
  });
}

}  // namespace publisher
