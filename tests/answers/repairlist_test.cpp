// The repair list read as a stream: the same entries and refusals as the
// whole-text read it replaced, for the cases where a streaming reader could
// differ, for lists cut or changed anywhere, and for lists larger than one
// piece of the stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/utils.h"
#include "gamelauncher/answers/gameveroperator.h"
#include "tests/support/repairlist_reference.h"
#include "tests/support/temp_home.h"

namespace {

// Feeds each text to the streaming ReadVersionFiles and to a reference reader that takes it whole,
// turns both results into comparable values and demands that they match. Both readers get the same
// game folder, URLs and pre-filled outputs, so a value one of them leaves untouched shows up. A
// table also states expected results outright, which catches an error the two readers share. Cut,
// randomly changed, very long and symlinked inputs follow.
struct Outcome {
  bool ok = false;
  std::vector<std::string> files;  // file | md5 | size | timestamp | local path | URL | backup URL
  int64_t total = 0;
  std::string version;
  bool operator==(const Outcome& o) const {
    return ok == o.ok && files == o.files && total == o.total && version == o.version;
  }
};

// gtest picks this operator up to print both outcomes when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << (o.ok ? "read" : "refused") << " version '" << o.version << "' total " << o.total;
  for (const std::string& f : o.files) out << "\n  " << f;
  return out;
}

// Joins the seven fields of an entry into one string, so a difference in one of them fails the
// comparison. Files() relies on the file name coming first.
Outcome Describe(bool ok, const std::vector<VersionFileInfo>& list, int64_t total, const std::string& version) {
  Outcome o;
  o.ok = ok;
  o.total = total;
  o.version = version;
  for (const VersionFileInfo& f : list) {
    o.files.push_back(f.file + " | " + f.md5 + " | " + std::to_string(f.size) + " | " + std::to_string(f.timestamp) +
                      " | " + f.localPath + " | " + f.url + " | " + f.backupUrl);
  }
  return o;
}

class RepairListRead : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = testsupport::MakeTempDir("list");
    // The slash at the end is needed: tests append relative names straight to m_game.
    m_game = testsupport::MakeTempDir("game") + "/";
    m_reader.SetConfig({m_game, "https://cdn.test/files", "https://mirror.test/files"});
  }
  Outcome Streamed(const std::string& text) {
    EXPECT_TRUE(testsupport::WriteFile(m_dir + "/version_files.json", text));
    // The outputs start as two empty entries, 99 and "before", so a reader that forgets to reset
    // one is noticed. Whole() must start from the same values, or texts that leave an output
    // untouched would compare unequal.
    std::vector<VersionFileInfo> list(2);
    int64_t total = 99;
    std::string version = "before";
    const bool ok = m_reader.ReadVersionFiles(Utf8ToUnicode(m_dir + "/version_files.json"), list, total, version);
    return Describe(ok, list, total, version);
  }
  Outcome Whole(const std::string& text) {
    std::vector<VersionFileInfo> list(2);
    int64_t total = 99;
    std::string version = "before";
    const bool ok = testsupport::ReferenceReadVersionFiles(text, m_game, "https://cdn.test/files",
                                                           "https://mirror.test/files", list, total, version);
    return Describe(ok, list, total, version);
  }
  std::vector<std::string> Files(const Outcome& o) {
    std::vector<std::string> names;
    for (const std::string& f : o.files) names.push_back(f.substr(0, f.find(" | ")));
    return names;
  }

  std::string m_dir, m_game;
  CGameVerOperator m_reader;
};

// Nest(2, "1") is [[1]]; with an empty inner text the innermost array is empty.
std::string Nest(int levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Holds a full entry, a backslash path, a parent path and a negative timestamp. The first test
// expects three of the four to be kept, and the random changes start from this text too.
const std::string kList =
    R"({"game_version":"3.1","version_files":[)"
    R"({"file":"Data/a.pak","md5":"0123456789ABCDEF0123456789ABCDEF","size":1048576,"timestamp":17},)"
    R"({"file":"Data\\b.txt","md5":"FEDCBA9876543210FEDCBA9876543210","size":14},)"
    R"({"file":"../x","md5":"00","size":1},)"
    R"({"file":"Sablethorn","md5":"AA","size":7,"timestamp":-1}]})";

}  // namespace

TEST_F(RepairListRead, EdgeCasesReadAsTheWholeTextReadDid) {
  struct Case {
    const char* what;
    // For the depth cases, the root object, the list and the entry are levels 1 to 3, so 61 nested
    // arrays reach level 64 and pass while 62 are refused. A value counts as a level of its own,
    // so 61 arrays around a 1 are refused as well.
    std::string json;
    // True does not mean that files were kept: a list given as text reads as true with none.
    bool ok;
    // Names in list order, in the form the reader gives them: c\d comes back as c/d. An entry with
    // an empty name or a NUL in it is dropped without refusing the list, while a name that is an
    // array refuses it.
    std::vector<std::string> files;
    // Sizes true, null, 1.9, -1.5 and 1e3 count as 1, 0, 1, -1 and 1000, so that case totals 1001.
    // Sums stop at INT64_MAX instead of wrapping. As a real, 9223372036854775807.0 rounds up to
    // 2^63 and is refused, while -9223372036854775809 rounds to -2^63, which still fits.
    int64_t total;
  };
  // Entries hold "file" unless said otherwise; the third value of a case is
  // what the read returns, then the files kept and their total size.
  const std::vector<Case> cases = {
      {"duplicate list: the last one counts",
       R"({"version_files":[{"file":"a","size":1}],"version_files":[{"file":"b","size":2}]})",
       true,
       {"b"},
       2},
      {"duplicate list: an unreadable first one is replaced",
       R"({"version_files":[1],"version_files":[{"file":"b"}]})",
       true,
       {"b"},
       0},
      {"duplicate list: an empty last one refuses",
       R"({"version_files":[{"file":"a"}],"version_files":{}})",
       false,
       {},
       0},
      {"duplicate fields in an entry",
       R"({"version_files":[{"file":"a","size":"x","size":3,"file":"c"}]})",
       true,
       {"c"},
       3},
      {"duplicate version", R"({"game_version":[],"game_version":"7","version_files":[{"file":"a"}]})", true, {"a"}, 0},
      {"a list below the root is not the list",
       R"({"x":{"version_files":[{"file":"z"}]},"version_files":[{"file":"a","x":{"file":"y","size":"q"}}]})",
       true,
       {"a"},
       0},
      {"64 levels", R"({"version_files":[{"file":"a","x":)" + Nest(61, "") + "}]}", true, {"a"}, 0},
      {"65 levels", R"({"version_files":[{"file":"a","x":)" + Nest(62, "") + "}]}", false, {}, 0},
      {"a value on the 65th level", R"({"version_files":[{"file":"a","x":)" + Nest(61, "1") + "}]}", false, {}, 0},
      {"very deep arrays", R"({"version_files":[{"file":"a","x":)" + std::string(1000000, '['), false, {}, 0},
      {"very deep objects",
       R"({"version_files":)" +
           [] {
             // Opens 200000 objects and closes none; a reader that recursed without a depth limit
             // could run out of stack here.
             std::string s;
             for (int i = 0; i < 200000; ++i) s += R"({"a":)";
             return s;
           }(),
       false,
       {},
       0},
      {"null entry is an empty file name, refused", R"({"version_files":[null,{"file":"a"}]})", true, {"a"}, 0},
      {"element of another kind", R"({"version_files":[{"file":"a"},"b"]})", false, {}, 0},
      {"element an array", R"({"version_files":[{"file":"a"},[]]})", false, {}, 0},
      {"names of other kinds read as text",
       R"({"version_files":[{"file":12},{"file":true},{"file":1.5},{"file":18446744073709551615}]})",
       true,
       {"12", "true", "1.5", "18446744073709551615"},
       0},
      {"file an array", R"({"version_files":[{"file":["a"]}]})", false, {}, 0},
      {"md5 an object", R"({"version_files":[{"file":"a","md5":{}}]})", false, {}, 0},
      {"size true, null, real",
       R"({"version_files":[{"file":"a","size":true},{"file":"b","size":null},)"
       R"({"file":"c","size":1.9},{"file":"d","size":-1.5},{"file":"e","size":1e3}]})",
       true,
       {"a", "b", "c", "d", "e"},
       1001},
      {"version of another kind", R"({"game_version":2,"version_files":[{"file":"a"}]})", true, {"a"}, 0},
      {"version an object", R"({"game_version":{},"version_files":[{"file":"a"}]})", false, {}, 0},
      {"root an array", R"([{"version_files":[{"file":"a"}]}])", false, {}, 0},
      {"root null", "null", false, {}, 0},
      {"root a number", "5", false, {}, 0},
      {"list of entries as an object", R"({"version_files":{"a":{"file":"a"}}})", false, {}, 0},
      {"list as text", R"({"version_files":"x"})", true, {}, 0},
      {"largest size", R"({"version_files":[{"file":"a","size":9223372036854775807}]})", true, {"a"}, INT64_MAX},
      {"size 2^63", R"({"version_files":[{"file":"a","size":9223372036854775808}]})", false, {}, 0},
      {"size 2^63 as a real", R"({"version_files":[{"file":"a","size":9223372036854775807.0}]})", false, {}, 0},
      {"timestamp 2^63 as a real",
       R"({"version_files":[{"file":"a","timestamp":9.2233720368547758e18}]})",
       false,
       {},
       0},
      {"smallest size", R"({"version_files":[{"file":"a","size":-9223372036854775808}]})", true, {"a"}, INT64_MIN},
      {"below the smallest: a real, which rounds to it",
       R"({"version_files":[{"file":"a","size":-9223372036854775809}]})",
       true,
       {"a"},
       INT64_MIN},
      {"well below the smallest", R"({"version_files":[{"file":"a","size":-1e19}]})", false, {}, 0},
      {"size beyond the reals", R"({"version_files":[{"file":"a","size":1e999}]})", false, {}, 0},
      {"numbers jsoncpp takes",
       R"({"version_files":[{"file":"a","size":+5},{"file":"b","size":-},{"file":"c","size":01}]})",
       true,
       {"a", "b", "c"},
       6},
      {"totals held at the largest",
       R"({"version_files":[{"file":"a","size":9223372036854775807},{"file":"b","size":1}]})",
       true,
       {"a", "b"},
       INT64_MAX},
      {"escaped names",
       R"({"version_files":[{"fil\u0065":"a\/b\u00e9","md5":"\"q\""},{"file\u0000":"x","file":"c\\d"}]})",
       true,
       {"a/b\xc3\xa9", "c/d"},
       0},
      {"a lone high surrogate", R"({"version_files":[{"file":"\ud800"}]})", false, {}, 0},
      {"a bad escape in a value nobody uses", R"({"version_files":[{"file":"a","x":"\q"}]})", false, {}, 0},
      {"NUL in a name", R"({"version_files":[{"file":"a\u0000b"},{"file":"c"}]})", true, {"c"}, 0},
      {"cut short", R"({"version_files":[{"file":"a"}])", false, {}, 0},
      {"cut in a string", R"({"version_files":[{"file":"a)", false, {}, 0},
      {"cut in an escape", R"({"version_files":[{"file":"a\)", false, {}, 0},
      {"cut in a comment", R"({"version_files":[{"file":"a"}]} /* x)", true, {"a"}, 0},
      {"cut in a comment inside", R"({"version_files":[{"file":"a"} /* x)", false, {}, 0},
      {"text after the list ignored", R"({"version_files":[{"file":"a"}]} ]]] "x)", true, {"a"}, 0},
      {"comments and a last comma", "\xEF\xBB\xBF/*c*/{\"version_files\":[{\"file\":\"a\"} /*c*/,],}", true, {"a"}, 0},
      {"a line comment runs to the end once lines are joined",
       "{// c\n\"version_files\":[{\"file\":\"a\"}]}",
       false,
       {},
       0},
      {"a line comment ends at a carriage return", "{// c\r\n\"version_files\":[{\"file\":\"a\"}]}", true, {"a"}, 0},
      {"line breaks inside a name are dropped", "{\"version_files\":[{\"file\":\"Da\nta/a\"}]}", true, {"Data/a"}, 0},
      {"any token after a comment stands for the comma",
       R"({"version_files":[{"file":"a"}] /*c*/ 5 "game_version":"9"})",
       true,
       {"a"},
       0},
      {"a string after a comment is that token",
       R"({"version_files":[{"file":"a"}] /*c*/ "game_version":"9"})",
       false,
       {},
       0},
      {"a comment closed by a last slash", R"({"version_files":[{"file":"a"}] /*x/)", false, {}, 0},
      {"a comment between name and colon", R"({"version_files" /*c*/ :[{"file":"a"}]})", false, {}, 0},
      {"an empty text", "", false, {}, 0},
      {"control characters in a name", "{\"version_files\":[{\"file\":\"a\tb\x01\"}]}", true, {"a\tb\x01"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome streamed = Streamed(c.json);
    EXPECT_EQ(streamed.ok, c.ok);
    EXPECT_EQ(Files(streamed), c.files);
    EXPECT_EQ(streamed.total, c.total);
    // Covers what the table leaves out: md5, timestamp, version, paths and URLs, also for refused
    // lists.
    EXPECT_EQ(streamed, Whole(c.json));
  }
  // Every field of one entry, and the version of a refused list that got so far.
  const Outcome read = Streamed(kList);
  ASSERT_TRUE(read.ok);
  // ASSERT rather than EXPECT, since indexing a shorter list below would read past its end.
  ASSERT_EQ(read.files.size(), 3u);
  EXPECT_EQ(read.files[0], "Data/a.pak | 0123456789ABCDEF0123456789ABCDEF | 1048576 | 17 | " + m_game +
                               "Data/a.pak | https://cdn.test/files/Data/a.pak | https://mirror.test/files/Data/a.pak");
  EXPECT_EQ(read.version, "3.1");
  // A refusal over the list's content still reports the version, but a text that ends before the
  // root object closes leaves "before" in place.
  EXPECT_EQ(Streamed(R"({"game_version":"4","version_files":[]})").version, "4");
  EXPECT_EQ(Streamed(R"({"game_version":"4","version_files":[{"file":"a","size":"1"}]})").version, "4");
  EXPECT_EQ(Streamed(R"({"game_version":"4",)").version, "before");
}

// Every prefix of a list, and random changes to it, read as the whole-text
// read reads them.
TEST_F(RepairListRead, CutAndChangedListsReadAsTheWholeTextReadDid) {
  const std::string pretty =
      "{\n \"game_version\": \"1\", // x\r\n \"version_files\": [\n  {\"file\": \"a\\/b\", "
      "\"md5\": \"\\u0041B\", \"size\": 12, \"timestamp\": 1.5e3},\n  null,\n"
      "  {\"file\": \"c\", \"size\": -0, \"x\": [true, false, {}]} /* end */\n ]\n}\n";
  for (const std::string& seed : {kList, pretty}) {
    // The bound is inclusive, so the empty text, every prefix and the full list are tried.
    for (size_t cut = 0; cut <= seed.size(); ++cut) {
      const std::string text = seed.substr(0, cut);
      ASSERT_EQ(Streamed(text), Whole(text)) << "cut at " << cut << ": " << text;
    }
  }
  // The fixed seed replays the same changes on each run of one build, so a failing round can be
  // repeated.
  std::mt19937 random(20261218);
  // Characters with a meaning in JSON, the letters of its literals, a control byte, and 0xEF,
  // which starts a UTF-8 byte order mark and is ill-formed alone.
  const std::string alphabet = "{}[]\",:/*\\\n\r \t0123456789.eE+-tfnrulasx'\x01\xef";
  for (int round = 0; round < 1500; ++round) {
    std::string text = round % 2 ? kList : pretty;
    const int changes = 1 + static_cast<int>(random() % 4);
    // Erasing can leave the text empty between changes, and a remainder by its size would then
    // divide by zero.
    for (int i = 0; i < changes && !text.empty(); ++i) {
      const size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text.erase(at, 1 + random() % 3);
          break;
        case 1:
          text.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        case 2:
          text[at] = alphabet[random() % alphabet.size()];
          break;
        default:
          // Repeats up to 39 characters from elsewhere in the text, which can double fields or
          // brackets. substr makes its copy before insert alters the text.
          text.insert(at, text.substr(random() % text.size(), random() % 40));
          break;
      }
    }
    ASSERT_EQ(Streamed(text), Whole(text)) << "round " << round << ": " << text;
  }
}

// A list several pieces of the stream long, every token possibly split
// between two pieces, read entry for entry as the whole-text read reads it;
// and the text limit, which counts the joined text and not the line breaks.
TEST_F(RepairListRead, ListsLongerThanOnePieceAndTheTextLimit) {
  std::string text = "{\"game_version\":\"big\",\"version_files\":[";
  std::mt19937 random(7);
  for (int i = 0; i < 30000; ++i) {
    // Mixes line breaks, which the reader drops, with plain spaces, which it keeps.
    if (i) text += i % 7 ? ",\n" : " , ";
    text += "{\"file\":\"Content\\/Paks\\/Chunk" + std::to_string(i % 97) + "\\/Maps\\/Level_" + std::to_string(i) +
            (i % 11 ? "" : "\\u00e9") + "\\/T_" + std::to_string(random()) + ".uasset\",\"md5\":\"" +
            std::string(32, static_cast<char>('A' + i % 6)) + "\",\"size\":" + std::to_string(random()) +
            (i % 5 ? "" : ",\"timestamp\":1.7e9") + "}";
  }
  text += "]}";
  // Guards the premise of the test: with shorter entries the text could fit in fewer pieces and
  // prove less.
  ASSERT_GT(text.size(), size_t(3) << 20);
  const Outcome streamed = Streamed(text);
  ASSERT_TRUE(streamed.ok);
  EXPECT_EQ(streamed.files.size(), 30000u);
  EXPECT_EQ(streamed, Whole(text));

  // Line breaks are no part of the text the limit counts.
  const std::string small = R"({"version_files":[{"file":"a"}]})";
  // Padding to the limit plus one space makes a text one byte over kMaxJsonTextBytes, and it is
  // still read because the breaks do not count. Spaces do count: below, a text of exactly the
  // limit passes and one more byte is refused.
  EXPECT_TRUE(Streamed(small + std::string(kMaxJsonTextBytes - small.size(), '\n') + " ").ok);
  EXPECT_TRUE(Streamed(small + std::string(kMaxJsonTextBytes - small.size(), ' ')).ok);
  EXPECT_FALSE(Streamed(small + std::string(kMaxJsonTextBytes - small.size() + 1, ' ')).ok);
}

// Links below the game folder refuse the entries through them, found from
// each folder's listing as the one-by-one look did.
TEST_F(RepairListRead, LinksBelowTheGameFolderRefuseTheEntriesThroughThem) {
  const std::string victim = testsupport::MakeTempDir("victim");
  // WriteFile has to create the missing parent folders, as nothing else makes "real" or "deeper".
  ASSERT_TRUE(testsupport::WriteFile(m_game + "real/file", "x"));
  ASSERT_TRUE(testsupport::WriteFile(m_game + "real/deeper/file", "x"));
  ASSERT_TRUE(testsupport::WriteFile(victim + "/file", "x"));
  ASSERT_EQ(symlink(victim.c_str(), (m_game + "dirlink").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (m_game + "real/deeper/dirlink").c_str()), 0);
  // This link stays inside the game folder and is refused all the same: being a link counts, not
  // where it leads.
  ASSERT_EQ(symlink((m_game + "real/file").c_str(), (m_game + "real/link").c_str()), 0);
  // With no target, a check that followed links would take this for a file not yet there and keep
  // the entry.
  ASSERT_EQ(symlink("missing", (m_game + "real/dangling").c_str()), 0);
  // The first seven entries reach a link directly, through a folder, or behind doubled slashes,
  // backslashes or a closing slash, and are refused. The other seven are kept, among them
  // real/file/below, whose parent is a plain file, and new/x, whose folder does not exist.
  const std::string json =
      R"({"version_files":[{"file":"dirlink/file"},{"file":"dirlink"},{"file":"real/link"},{"file":"real//link"},)"
      R"({"file":"real/dangling"},{"file":"real\\deeper\\dirlink\\file"},{"file":"real/deeper//dirlink/"},)"
      R"({"file":"real/file"},{"file":"real/file/below"},{"file":"real/deeper/file"},{"file":"real/"},)"
      R"({"file":"new/x"},{"file":"real/new/x"},{"file":"real/deeper/"}]})";
  const Outcome streamed = Streamed(json);
  // Kept names come back in list order with their closing slash intact.
  EXPECT_EQ(Files(streamed), (std::vector<std::string>{"real/file", "real/file/below", "real/deeper/file", "real/",
                                                       "new/x", "real/new/x", "real/deeper/"}));
  EXPECT_EQ(streamed, Whole(json));
}
