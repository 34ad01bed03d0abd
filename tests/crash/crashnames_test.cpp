// Dump name, object key and uploader parameters from fixed crash values.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/crashhandler.h"

namespace {

// Checks the text and time functions of the crash handler against values worked out beforehand.
// FixedParts supplies one unchanging set of name parts, from which the first test builds the dump
// path, cuts the file name out of it for the object key, and then composes and splits the
// uploader's command line. The second test gives the same functions too little room and expects a
// refusal. The last two turn Unix seconds into calendar fields, first with a given offset, then
// with the offset LocalOffsetAt picks from those PrepareLocalOffsets made ready.
CrashNameParts FixedParts(const char* folder) {
  CrashNameParts parts{};
  parts.folder = folder;
  parts.appId = "varnelmtolvane";
  parts.version = "1.6.0.0";
  parts.mac = "0A1B2C3D4E5F";
  parts.guid = "00112233445566778899AABBCCDDEEFF";
  parts.year = 2024;
  parts.month = 1;
  parts.day = 5;
  parts.hour = 9;
  parts.minute = 30;
  parts.second = 12;
  parts.pid = 1234;
  parts.tid = 5678;
  return parts;
}

}  // namespace

TEST(CrashNames, FixedValuesGiveTheExactNameKeyAndParameters) {
  const CrashNameParts parts = FixedParts("/opt/launcher/LauncherLog/dump");
  char path[PATH_MAX];
  ASSERT_TRUE(ComposeDumpPath(parts, path, sizeof(path)));
  EXPECT_STREQ(path,
               "/opt/launcher/LauncherLog/dump/varnelmtolvane-v1.6.0.0-0A1B2C3D4E5F-00112233445566778899AABBCCDDEEFF-"
               "20240105-093012-1234-5678.dmp");
  char key[PATH_MAX];
  // The temporary string lends only the index of the last slash; the result points into path
  // itself, so it stays valid after the temporary is gone.
  const char* fileName = std::string(path).rfind('/') + path + 1;
  ASSERT_TRUE(ComposeObjectKey(parts, fileName, key, sizeof(key)));
  EXPECT_EQ(std::string(key), std::string("tool/pcgame/pclauncher_dmp/Quillmarch/32/20240105/1.6.0.0/") + fileName);

  char parameters[256];
  ASSERT_TRUE(ComposeUploaderParameters("AA", "BB", "CC", parameters, sizeof(parameters)));
  EXPECT_STREQ(parameters, "--dump_path AA  --oss_key BB --oss_type CC");
  char* argv[8] = {};
  // The composed text has two blanks before --oss_key, yet the count must be 6: a run of blanks
  // yields no empty argument.
  ASSERT_EQ(SplitParameters(parameters, argv, 7), 6);
  const char* expected[] = {"--dump_path", "AA", "--oss_key", "BB", "--oss_type", "CC"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(argv[i], expected[i]);
}

TEST(CrashNames, TextsThatDoNotFitAreRefusedNotTruncated) {
  // The folder leaves 40 bytes of the buffer, fewer than the MAC and GUID need together (12 + 32),
  // so the file name cannot fit.
  const std::string longFolder(PATH_MAX - 40, 'f');
  const CrashNameParts parts = FixedParts(longFolder.c_str());
  char path[PATH_MAX];
  EXPECT_FALSE(ComposeDumpPath(parts, path, sizeof(path)));
  char small[8];
  // The full text would take 39 characters and a terminator, against 8 bytes here.
  EXPECT_FALSE(ComposeUploaderParameters("A", "B", "C", small, sizeof(small)));
  char text[] = "a b c";
  char* argv[2] = {};
  // Three words for two slots: the answer is -1, not the first two words.
  EXPECT_EQ(SplitParameters(text, argv, 2), -1);
}

TEST(CrashNames, CivilTimeFromUnixSeconds) {
  struct Row {
    const char* name;
    int64_t seconds, offset;
    int year, month, day, hour, minute, second;
  };
  // Second row: 1704418212 is 01:30:12 UTC on 5 January, and 28800 seconds more give 09:30:12. The
  // last row steps back over midnight, so day, month and year must all borrow.
  const Row rows[] = {
      {"epoch", 0, 0, 1970, 1, 1, 0, 0, 0},
      {"example crash, UTC+8", 1704418212, 8 * 3600, 2024, 1, 5, 9, 30, 12},
      {"leap day", 951782400, 0, 2000, 2, 29, 0, 0, 0},
      {"negative offset across midnight", 1704067200, -3600, 2023, 12, 31, 23, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int y, mo, d, h, mi, s;
    CivilFromUnix(row.seconds, row.offset, y, mo, d, h, mi, s);
    EXPECT_EQ(y, row.year);
    EXPECT_EQ(mo, row.month);
    EXPECT_EQ(d, row.day);
    EXPECT_EQ(h, row.hour);
    EXPECT_EQ(mi, row.minute);
    EXPECT_EQ(s, row.second);
  }
}

// The handler cannot call localtime_r; the offsets prepared at start-up must
// still give the crash moment's own local time after a daylight-saving change.
TEST(CrashNames, LocalTimeOfTheCrashMomentAcrossDaylightSavingChanges) {
  const char* saved = getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string savedTz = saved != nullptr ? saved : "";
  // POSIX zone texts count west of Greenwich as positive, so CET-1 means UTC+1. The zone must be
  // set before the offsets are prepared.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  struct Row {
    const char* name;
    int64_t crash;
    int hour, minute;
  };
  // Started 2024-03-31 00:30 UTC (01:30 CET); summer time from 01:00 UTC.
  PrepareLocalOffsets(1711845000);
  const Row spring[] = {{"before the change", 1711846799, 1, 59},
                        {"at the change", 1711846800, 3, 0},
                        {"hours later", 1711852200, 4, 30}};
  // The offsets were prepared once, before the change; 01:00 UTC becomes 03:00 because the offset
  // jumps from 3600 to 7200 at that very second.
  for (const Row& row : spring) {
    SCOPED_TRACE(row.name);
    int y, mo, d, h, mi, s;
    CivilFromUnix(row.crash, LocalOffsetAt(row.crash), y, mo, d, h, mi, s);
    EXPECT_EQ(h, row.hour);
    EXPECT_EQ(mi, row.minute);
  }
  // Started in summer; the crash months later, after the autumn change
  // (2024-10-27 01:00 UTC): 2024-11-05 09:30 UTC is 10:30 CET.
  PrepareLocalOffsets(1719792000);
  EXPECT_EQ(LocalOffsetAt(1719792000), 7200);
  EXPECT_EQ(LocalOffsetAt(1729990799), 7200);
  // The second of the change already has the winter offset; the one before it still has summer's.
  EXPECT_EQ(LocalOffsetAt(1729990800), 3600);
  int y, mo, d, h, mi, s;
  CivilFromUnix(1730799000, LocalOffsetAt(1730799000), y, mo, d, h, mi, s);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(mi, 30);

  // An unset TZ and an empty one mean different things, so each is restored as it was. The checks
  // above are EXPECTs, so a failure still reaches this point.
  if (saved != nullptr)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
