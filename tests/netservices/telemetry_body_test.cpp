// Event bodies: exact bytes, escaping, signature, identifiers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "foundation/md5.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/common/countdata.h"
#include "tests/netservices/telemetry_fixture.h"
#include "tests/support/mock_collector.h"

namespace {

// The text of a string member "name":"..." (no escapes inside), "" when absent.
std::string Member(const std::string& body, const std::string& name) {
  // The quotes and colon belong to the search text, so "udid" cannot match "udid2". The value runs
  // from the end of this text to the next quote, which is why escaped quotes inside a value would
  // cut it short.
  const std::string start = "\"" + name + "\":\"";
  const size_t at = body.find(start);
  if (at == std::string::npos) return "";
  const size_t end = body.find('"', at + start.size());
  return body.substr(at + start.size(), end - at - start.size());
}

bool IsUpperHex32(const std::string& text) {
  // Lower-case digits fail here, as identifiers are expected in upper case.
  return text.size() == 32 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Adjacent raw literals join with nothing between them, so the line breaks in the source add no
// bytes. Members stand in byte order, for example udid, udid2, uid. The extensions value is JSON
// held inside a JSON string, hence its backslashes. Changing one byte here means updating the
// length and the signature in the tests below.
const char kGoldenBody[] =
    R"({"logs":[{"kvs":{"ad_info":"","base_board_serial":"B1","bd_id":"","cpu_serial":"C2",)"
    R"("event_id":"launcher_mainInterface.start_launcher.end","extensions":"{\"cost\":12}","game_id":"6828",)"
    R"("launcher_version":"1.6.0.0","log_time":"2024-01-02 12:03:04.  5","log_type":"PRODUCT","mac_id":"M3",)"
    R"("media_click_id":"","page_name":"launcher_mainInterface","pf_ver":"10.0.19041.1","project_name":"Tressik",)"
    R"("system_uuid":"U4","udid":"536099b1615c63b27f06be3d6da4aacf","udid2":"0123456789ABCDEF0123456789ABCDEF",)"
    R"("uid":""},"level":2,"log_id":"11111111111111111111111111111111",)"
    R"("trace_id":"22222222222222222222222222222222","ts":1704196984005}]})";

// Both arguments name the same instant in UTC: 1704196984 seconds is 2024-01-02 12:03:04, and the
// remaining 005 is the 5 ms that log_time shows as ".  5".
const platform::FixedClock kGoldenClock({2024, 1, 2, 12, 3, 4, 5}, 1704196984005);

TEST(CountLogBody, SignatureIsBase64Sha256OfTheExactBytes) {
  // Pins the length, so an accidental edit of the literal is told apart from a hashing error.
  EXPECT_EQ(std::strlen(kGoldenBody), 627u);
  EXPECT_EQ(Sha256Base64(kGoldenBody), "W/d25NYqhW7rkwvrDXngRPWEtRgkqhlQnAb4G/5DfhA=");
  EXPECT_EQ(Sha256Base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(Sha256Base64(R"({"logs":[]})"), "dundbe6ClfWV0k9BgB86gfHu3J+9qUpcIn6YU7oG2Zw=");
  // One byte more changes the signature.
  EXPECT_NE(Sha256Base64(std::string(kGoldenBody) + " "), Sha256Base64(kGoldenBody));
}

TEST(CountLogBody, EscapingOfTextsAndExtensions) {
  struct Case {
    const char* name;
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"object text", R"({"a":"x"})", R"("{\"a\":\"x\"}")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"unit separator",
       "a\x1f"
       "b",
       R"("a\u001Fb")"},
      {"other controls", std::string("\x01\b\f\n\r", 5), R"("\u0001\b\f\n\r")"},
      {"UTF-8 as it is", "\xC3\xA9", "\"\xC3\xA9\""},
      {"backslash", "a\\b", R"("a\\b")"},
      {"empty", "", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text goes through both writers, the map and the full event body, which must escape
    // alike.
    EXPECT_EQ(MapToJsonString({{"k", c.value}}), "{\"k\":" + c.written + "}");
    CountLogRecord record;
    record.extensions = c.value;
    const std::string body = BuildCountLogBody(record);
    // Including the start of the next member proves that the written text is the whole value, not
    // just its beginning.
    EXPECT_NE(body.find("\"extensions\":" + c.written + ",\"game_id\""), std::string::npos) << body;
  }
  // Members in byte order whatever the insertion order; no white space, no line end.
  EXPECT_EQ(MapToJsonString({{"udid2", "2"}, {"uid", "3"}, {"udid", "1"}, {"Z", "0"}}),
            R"({"Z":"0","udid":"1","udid2":"2","uid":"3"})");
  EXPECT_EQ(MapToJsonString({}), "{}");
}

TEST(CountLogBody, LogTimePadsMillisecondsWithBlanks) {
  // Milliseconds fill three places with blanks, not zeros: 5 gives "  5" and 40 gives " 40". The
  // other fields are padded with zeros.
  EXPECT_EQ(FormatLogTime({2024, 1, 2, 12, 3, 4, 5}), "2024-01-02 12:03:04.  5");
  EXPECT_EQ(FormatLogTime({2024, 12, 31, 23, 59, 59, 999}), "2024-12-31 23:59:59.999");
  EXPECT_EQ(FormatLogTime({2024, 1, 2, 0, 0, 0, 40}), "2024-01-02 00:00:00. 40");
}

class CountDataBodyTest : public TelemetryTest {};

// The collector receives exactly the golden bytes with their signature.
TEST_F(CountDataBodyTest, GoldenEventReachesTheCollectorByteForByte) {
  // Order matters: the trace id is drawn first, once for the run, and the log id when the event is
  // built. Swapping the two texts would swap them in the body as well.
  guids.Script({std::string(32, '2'), std::string(32, '1')});
  CountDataOptions options = Options();
  // Only a pointer is handed over, so the clock must outlive the instance; this one is a constant
  // of the whole file.
  options.clock = &kGoldenClock;
  CCountData data(options);
  data.Init();
  EXPECT_EQ(data.Udid(), "536099b1615c63b27f06be3d6da4aacf");
  // With false the request has been made by the time the call returns, so the collector can be
  // read without waiting.
  ASSERT_TRUE(data.PostLogData_New(false, L"launcher_mainInterface.start_launcher.end", L"launcher_mainInterface",
                                   R"({"cost":12})"));
  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, kGoldenBody);
  // The same signature that the hashing test expects for kGoldenBody, so the header was computed
  // over exactly the bytes sent.
  EXPECT_EQ(requests[0].headers.at("L-Sign"), "W/d25NYqhW7rkwvrDXngRPWEtRgkqhlQnAb4G/5DfhA=");
  EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("L-App-Id"), kAppId);
  EXPECT_EQ(requests[0].headers.at("L-Topic-Id"), kTopicId);
  data.Shutdown(true);
  // A delivered event must leave nothing behind for the resend thread.
  EXPECT_TRUE(StoredRows(storePath).empty());
}

TEST_F(CountDataBodyTest, OneTraceIdPerRunAndANewLogIdPerEventPublishedInSharedMemory) {
  // The process id keeps test processes running at the same time from sharing one mapping.
  const std::wstring mapping = L"VARNEL_TEST_TRACEID_" + std::to_wstring(getpid());
  CountDataOptions options = Options();
  // Without a generator the instance makes its own identifiers; the scripted ones would prove
  // nothing about uniqueness.
  options.guid = nullptr;  // real GUIDs
  options.traceIdMappingName = mapping;
  CCountData data(options);
  data.Init();
  ASSERT_TRUE(IsUpperHex32(data.TraceId()));
  ASSERT_TRUE(data.PostLogData_New(false, L"a.b.click", L"a", ""));
  ASSERT_TRUE(data.PostLogData_New(false, L"a.b.click", L"a", ""));
  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string firstLogId = Member(requests[0].body, "log_id");
  const std::string secondLogId = Member(requests[1].body, "log_id");
  EXPECT_TRUE(IsUpperHex32(firstLogId));
  EXPECT_TRUE(IsUpperHex32(secondLogId));
  EXPECT_EQ(Member(requests[0].body, "trace_id"), data.TraceId());
  EXPECT_EQ(Member(requests[1].body, "trace_id"), data.TraceId());
  EXPECT_NE(firstLogId, secondLogId);
  EXPECT_NE(firstLogId, data.TraceId());

  // Other processes read {int32 length, int32 length, text}.
  const std::string name = "/" + UnicodeToUtf8(mapping);
  // Opened by name and read-only, as a separate process would do it, while the publishing instance
  // is still alive.
  const int fd = shm_open(name.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  unsigned char block[256] = {};
  // A mapping smaller than 256 bytes would return a short count and fail here.
  ASSERT_EQ(pread(fd, block, sizeof block, 0), 256);
  close(fd);
  int32_t lengths[2];
  // Copied out because the byte array is not guaranteed to be aligned for int32_t.
  std::memcpy(lengths, block, sizeof lengths);
  EXPECT_EQ(lengths[0], 32);
  EXPECT_EQ(lengths[1], 32);
  // The text starts after the two 4-byte lengths, at offset 8, and uses one byte per character, so
  // it ends at byte 40.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 8), 32), data.TraceId());

  // Same options and same mapping name, yet a new instance must draw a trace id of its own.
  CCountData nextRun(options);
  nextRun.Init();
  EXPECT_NE(nextRun.TraceId(), data.TraceId());
}

TEST_F(CountDataBodyTest, SystemClockGivesUtcMillisecondsAndTheMatchingLocalTime) {
  // Makes local time equal UTC, so that log_time can be compared with a time computed from ts.
  // tzset applies the change, and it has to happen before the event is built. The zone stays set
  // for the rest of the process.
  setenv("TZ", "UTC0", 1);
  tzset();
  CountDataOptions options = Options();
  CCountData data(options);
  data.Init();
  ASSERT_TRUE(data.PostLogData_New(false, L"a.b.show", L"a", ""));
  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  // Searches from the back because ts is the last member of the event.
  const size_t ts = body.rfind(",\"ts\":");
  ASSERT_NE(ts, std::string::npos);
  ASSERT_EQ(body.substr(body.size() - 3), "}]}");
  // The prefix is 6 characters and the closing "}]}" is 3, so the length between them is just the
  // number; 1704196984005 would give 13 digits.
  const long long millis = std::stoll(body.substr(ts + 6, body.size() - 3 - ts - 6));
  const time_t seconds = static_cast<time_t>(millis / 1000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  // struct tm counts years from 1900 and months from 0. The milliseconds are what the division by
  // 1000 left over.
  const platform::LocalTime expected{utc.tm_year + 1900,
                                     utc.tm_mon + 1,
                                     utc.tm_mday,
                                     utc.tm_hour,
                                     utc.tm_min,
                                     utc.tm_sec,
                                     static_cast<int>(millis % 1000)};
  // Equality down to the millisecond requires that ts and log_time come from one reading of the
  // clock; two readings could fall on different milliseconds.
  EXPECT_EQ(Member(body, "log_time"), FormatLogTime(expected));
}

}  // namespace
