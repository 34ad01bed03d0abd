/*
 * Answers DNS queries that arrive as HTTPS POST bodies. The server core hands each connection to
 * Handle, which parses the question, logs it and looks the name up under m_mutex, then builds the
 * reply from the query's own bytes. SetNames and the log readers take the same mutex, so tests may
 * call them while the server runs.
 */
#include "tests/support/doh_stub.h"

#include <atomic>

#include "tests/support/test_pki.h"

namespace testsupport {
namespace {

// Shared by all stubs in the process, which makes seq comparable between them.
std::atomic<long> g_querySeq{0};

// Reads the question of a DNS message: name (dotted) and type; false when malformed.
bool ParseQuestion(const std::string& msg, std::string* name, int* type, size_t* questionEnd) {
  if (msg.size() < 12) return false;
  size_t pos = 12;
  std::string out;
  while (pos < msg.size()) {
    unsigned len = static_cast<unsigned char>(msg[pos++]);
    if (len == 0) break;
    // Labels hold at most 63 bytes. The limit also refuses compression pointers, whose first byte
    // is 192 or more.
    if (len > 63 || pos + len > msg.size()) return false;
    if (!out.empty()) out += '.';
    out += msg.substr(pos, len);
    pos += len;
  }
  // Type and class take two bytes each. For "a.b" the name fills bytes 12 to 16, so questionEnd is
  // 21.
  if (pos + 4 > msg.size()) return false;
  *type = (static_cast<unsigned char>(msg[pos]) << 8) | static_cast<unsigned char>(msg[pos + 1]);
  *name = out;
  *questionEnd = pos + 4;
  return true;
}

}  // namespace

DohStub::DohStub() : m_server([this](RawConnection& c) { Handle(c); }) {}

void DohStub::SetNames(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_names = std::set<std::string>(names.begin(), names.end());
}

bool DohStub::Start() {
  const TestPki& pki = GetTestPki();
  return m_server.UseTls(pki.serverCert, pki.serverKey) && m_server.Start();
}

std::vector<DohStub::Query> DohStub::Queries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queries;
}

int DohStub::CountA() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (const Query& q : m_queries) n += q.type == 1 ? 1 : 0;
  return n;
}

void DohStub::Handle(RawConnection& conn) {
  RawRequest req;
  while (conn.ReadRequest(req, std::chrono::seconds(5))) {
    std::string name;
    int type = 0;
    size_t questionEnd = 0;
    if (req.method != "POST" || !ParseQuestion(req.body, &name, &type, &questionEnd)) {
      conn.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    bool known;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queries.push_back({name, type, ++g_querySeq});
      known = m_names.count(name) > 0;
    }
    // Copying the header keeps the query's ID, and cutting at questionEnd drops any records after
    // the question, which is why the counts are rewritten below.
    std::string reply = req.body.substr(0, questionEnd);
    reply[2] = static_cast<char>(0x81);                 // QR, RD
    // A known name asked for another type gets success with no answer, not NXDOMAIN.
    reply[3] = static_cast<char>(known ? 0x80 : 0x83);  // RA; NXDOMAIN for unknown names
    reply[4] = 0;
    reply[5] = 1;  // one question
    const bool answer = known && type == 1;
    reply[6] = 0;
    reply[7] = answer ? 1 : 0;
    for (int i = 8; i < 12; ++i) reply[i] = 0;
    if (answer) {
      // The name is a compression pointer to offset 12, where the question's name starts.
      const char rr[] = {'\xc0', '\x0c', 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
      reply.append(rr, sizeof(rr));
    }
    conn.Send("HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\nContent-Length: " +
              std::to_string(reply.size()) + "\r\n\r\n" + reply);
    req = RawRequest();
  }
}

}  // namespace testsupport
