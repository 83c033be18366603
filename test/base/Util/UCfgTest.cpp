/*
 * Tests the reading and rewriting of text configuration files made of sections, keys and values,
 * mostly on files that the tests write themselves. UCfgFiles hands out paths in a temporary
 * directory; a test fills a file, calls a uCfg function and compares the return value with the
 * list, buffer or file it left behind. Two kinds of reader are covered: one looks up a key with
 * delimiters chosen by the caller, the other collects the lines of a section with fixed splitting
 * rules. UCfgLog adds log settings of its own so that the failure texts can be seen on standard
 * output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/Util/UCfg.h"
#include "base/Util/ULog.h"

using namespace std::string_literals;

namespace {

using Strings = std::vector<std::string>;

// Each case works in a fresh temporary directory, removed with everything in it afterwards.
class UCfgFiles : public ::testing::Test {
 protected:
  // mkdtemp writes the final name into its argument, so the template has to be a writable array.
  // If it fails, the assertion ends SetUp and the test body is not run.
  void SetUp() override {
    char tmpl[] = "/tmp/ucfg-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
  }
  // A recorded name may be a file, a directory or nothing, so both kinds of removal are tried and
  // the one that does not apply simply fails. The .bak names are what uCfgSetStr leaves. The
  // directory itself goes last, since rmdir needs it empty.
  void TearDown() override {
    for (const std::string &f : mMade) {
      unlink(f.c_str());
      unlink((f + ".bak").c_str());
      rmdir(f.c_str());
      rmdir((f + ".bak").c_str());
    }
    rmdir(mDir.c_str());
  }
  // Records the name for TearDown but creates nothing. A file made without going through here
  // would keep the directory from being removed.
  std::string path(const std::string &name) {
    std::string p = mDir + "/" + name;
    mMade.push_back(p);
    return p;
  }
  // The stream is a temporary that closes at the end of its statement, so the content is on file
  // before the path is returned.
  std::string write(const std::string &name, const std::string &content) {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // A file that cannot be opened reads as an empty string; exists tells the two apart.
  static std::string read(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // True for a directory as well as for a file.
  static bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }

  std::string mDir;
  Strings mMade;
};

// Flattens the linked list from head along cdr, so that order and content can be compared in one
// step.
Strings values(const UCfgStrList &l) {
  Strings out;
  for (UCfgStrCons *c = l.head; c != nullptr; c = c->cdr) out.push_back(c->car->value);
  return out;
}

// The key itself is argv[0], so it is the first word of the result.
Strings words(const UCfgEntry &e) {
  Strings out;
  for (int i = 0; i < e.argc; ++i) out.push_back(e.argv[i]);
  return out;
}

// Collects the awkward forms the lookup must handle: a key above the first header, repeated keys,
// an indented header, a header with inner blanks, one without its closing bracket, doubled
// brackets, and section A twice.
const char kMain[] =
    "# comment line\n"
    "top 1 2\n"
    "\n"
    "[general]\n"
    "Name  alice\tbob # note c\n"
    "empty\n"
    "hash a#b\n"
    "#name commented\n"
    "dup first\n"
    "dup second\n"
    "key=val\n"
    "  [S]\n"
    "[ S ]\n"
    "spaced yes\n"
    "[A] trailing text\n"
    "onlyA1 x\n"
    "[B\n"
    "b1 y\n"
    "[A]\n"
    "onlyA2 z\n"
    "[[Last]]\n"
    "last1 v\n"
    "final value";  // no line feed

}  // namespace

// Section and key names match without regard to case. The search enters the first section of that
// name and ends at the next header with a different name. A key that stands alone on its line is
// found, with result 1 and an empty list.
TEST_F(UCfgFiles, KeyLookupTable) {
  std::string f = write("main.ini", kMain);
  struct Case {
    const char *section;
    const char *field;
    const char *delim;
    int result;
    Strings want;
  } cases[] = {
      {"GENERAL", "name", " \t", 1, {"alice", "bob"}},
      {"general", "empty", " \t", 1, {}},
      {"general", "hash", " \t", 1, {"a#b"}},
      {"general", "dup", " \t", 1, {"first"}},
      {"general", "key", " \t=", 1, {"val"}},
      {"general", "key", " \t", 0, {}},      // "key=val" is one token; ends at "[ S ]"
      {"general", "[S]", " \t", 1, {}},      // an indented header is a key line
      {"S", "spaced", " \t", 0, {}},         // "[ S ]" names " S "
      {" s ", "spaced", " \t", 1, {"yes"}},  //
      {"A", "onlyA1", " \t", 1, {"x"}},      // text after "]" is ignored
      {"A", "onlyA2", " \t", 0, {}},         // the first A ends at B
      {"B", "b1", " \t", 1, {"y"}},          // no closing bracket needed
      {"Last", "last1", " \t", 1, {"v"}},    // extra brackets skipped
      {"Last", "final", " \t", 1, {"value"}},
      {"Last", "missing", " \t", 0, {}},
      {"general", "top", " \t", 0, {}},  // above the first header: only without a section
      {nullptr, "top", " \t", 1, {"1", "2"}},
      {"", "top", " \t", 1, {"1", "2"}},
      {nullptr, "b1", " \t", 1, {"y"}},
      {nullptr, "nowhere", " \t", 0, {}},
      {"Nope", "name", " \t", 0, {}},
  };
  for (const Case &c : cases) {
    UCfgStrList list;
    EXPECT_EQ(uCfgGetStrs(f.c_str(), c.section, c.field, &list, c.delim), c.result)
        << (c.section ? c.section : "(null)") << "/" << c.field;
    EXPECT_EQ(values(list), c.want) << (c.section ? c.section : "(null)") << "/" << c.field;
    EXPECT_EQ(list.length, static_cast<int>(c.want.size()));
  }
}

// A lookup adds to the list and does not clear it, so a caller who reuses a list gets the old
// values first. A failed lookup leaves it as it was.
TEST_F(UCfgFiles, KeyLookupAppendsBehindWhatTheListHolds) {
  std::string f = write("a.ini", "[s]\nk 1 2\nm 3\n");
  UCfgStrList list;
  ASSERT_EQ(uCfgGetStrs(f.c_str(), "s", "k", &list, " "), 1);
  ASSERT_EQ(uCfgGetStrs(f.c_str(), "s", "m", &list, " "), 1);
  EXPECT_EQ(values(list), (Strings{"1", "2", "3"}));
  EXPECT_EQ(uCfgGetStrs(f.c_str(), "s", "none", &list, " "), 0);
  EXPECT_EQ(list.length, 3);
}

TEST_F(UCfgFiles, MalformedAndAwkwardFiles) {
  struct Case {
    const char *content;
    const char *section;
    const char *field;
    const char *delim;
    int result;
    Strings want;
  } cases[] = {
      {"", "s", "k", " ", 0, {}},
      {"\n\n\n", nullptr, "k", " ", 0, {}},
      {"[s]\r\nk v\r\n", "s", "k", " \t", 1, {"v\r"}},  // the CR stays in the last token
      {"[s]\nk v\r\n", "s", "k", " \t", 1, {"v\r"}},
      {"[s]\nk v\r\n", "s", "k", " \t\r", 1, {"v"}},
      {"[]\nk v\n", nullptr, "k", " ", 1, {"v"}},
      {"[s]\n \t \nk v\n", "s", "k", " \t", 1, {"v"}},  // a line of delimiters only
      {"[s]\n#k v\nk w\n", "s", "k", " ", 1, {"w"}},
      {"[s]\nk # all comment\n", "s", "k", " ", 1, {}},
      {"[s]\nk v#w #x y\n", "s", "k", " ", 1, {"v#w"}},
      {"[s]\n[s]\nk v\n", "s", "k", " ", 1, {"v"}},  // a repeated header keeps us inside
  };
  int i = 0;
  for (const Case &c : cases) {
    // The index moves on here, so the failure messages below count the cases from 1.
    std::string f = write("m" + std::to_string(i++) + ".ini", c.content);
    UCfgStrList list;
    EXPECT_EQ(uCfgGetStrs(f.c_str(), c.section, c.field, &list, c.delim), c.result) << i;
    EXPECT_EQ(values(list), c.want) << i;
  }
}

TEST_F(UCfgFiles, LongLinesAreReadInPiecesOf2047Bytes) {
  // 3000 bytes: the first 2047 are one line, the other 953 another.
  std::string first = "k1 " + std::string(2044, 'a');
  // "k1 " plus 2044 letters is exactly 2047 bytes, so "k2 " opens the next piece and is found as a
  // key although no line feed stands before it.
  std::string second = "k2 " + std::string(950, 'b');
  std::string f = write("long.ini", first + second + "\n");
  UCfgStrList l1, l2;
  EXPECT_EQ(uCfgGetStrs(f.c_str(), nullptr, "k1", &l1, " "), 1);
  EXPECT_EQ(values(l1), Strings{std::string(2044, 'a')});
  EXPECT_EQ(uCfgGetStrs(f.c_str(), nullptr, "k2", &l2, " "), 1);
  EXPECT_EQ(values(l2), Strings{std::string(950, 'b')});
}

// Failing to open, opening something that is no regular file and a null name all end the same way:
// result 0 and an untouched list.
TEST_F(UCfgFiles, MissingFileOrDirectoryFails) {
  UCfgStrList list;
  EXPECT_EQ(uCfgGetStrs(path("absent.ini").c_str(), nullptr, "k", &list, " "), 0);
  std::string d = path("dir.ini");
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  EXPECT_EQ(uCfgGetStrs(d.c_str(), nullptr, "k", &list, " "), 0);
  EXPECT_EQ(uCfgGetStrs(nullptr, nullptr, "k", &list, " "), 0);
  EXPECT_EQ(list.length, 0);
}

TEST_F(UCfgFiles, SingleValueReaders) {
  std::string f =
      write("v.ini",
            "[s]\n"
            "name abcd more\n"
            "novalue\n"
            "n1 42\n n2 -7\nn3 +5\nn4 12abc\nn5 abc\nn6 4294967297\nn7 2147483648\n"
            "ns 1 -2 x3\n"
            "big " +
                std::string(1023, '9') + "\n" + "huge " + std::string(1024, '9') + "\n");
  // Size 5 just holds "abcd" and its NUL, while size 4 is refused and the buffer keeps its old
  // content instead of a cut value. The second word of the line is ignored.
  char buf[8];
  EXPECT_EQ(uCfgGetStr(f.c_str(), "s", "name", buf, 5, " "), 1);
  EXPECT_STREQ(buf, "abcd");
  strcpy(buf, "keep");
  EXPECT_EQ(uCfgGetStr(f.c_str(), "s", "name", buf, 4, " "), 0);  // no room for the NUL
  EXPECT_STREQ(buf, "keep");
  // Unlike uCfgGetStrs, which returns 1 with an empty list, the single-value readers fail on a key
  // without a value.
  EXPECT_EQ(uCfgGetStr(f.c_str(), "s", "novalue", buf, sizeof(buf), " "), 0);
  EXPECT_EQ(uCfgGetStr(f.c_str(), "s", "absent", buf, sizeof(buf), " "), 0);
  EXPECT_STREQ(buf, "keep");

  // Digits are read up to the first other character, so "12abc" is 12 and "abc" is 0, both with
  // result 1. Only the low 32 bits survive: 4294967297 is 2^32 + 1 and gives 1, and 2147483648
  // gives INT32_MIN.
  struct Case {
    const char *field;
    int result;
    int value;
  } cases[] = {
      {"n1", 1, 42},      {"n2", 1, -7},    {"n3", 1, 5},         {"n4", 1, 12},
      {"n5", 1, 0},       {"n6", 1, 1},     {"n7", 1, INT32_MIN}, {"novalue", 0, -99},
      {"absent", 0, -99}, {"huge", 0, -99},  // longer than the 1023 characters an integer may have
  };
  for (const Case &c : cases) {
    // A marker that must still be there after a failed read.
    int v = -99;
    EXPECT_EQ(uCfgGetInt(f.c_str(), "s", c.field, &v, " "), c.result) << c.field;
    EXPECT_EQ(v, c.value) << c.field;
  }
  int v = 0;
  // 1023 digits is the longest text accepted. Just the result is checked here, not the number it
  // produces.
  EXPECT_EQ(uCfgGetInt(f.c_str(), "s", "big", &v, " "), 1);

  // The calls share one list. "1 -2 x3" gives 1, -2 and 0, the key without values succeeds and
  // adds nothing, and 42 is appended last.
  UCfgIntList ints;
  ASSERT_EQ(uCfgGetInts(f.c_str(), "s", "ns", &ints, " "), 1);
  ASSERT_EQ(uCfgGetInts(f.c_str(), "s", "novalue", &ints, " "), 1);
  ASSERT_EQ(uCfgGetInts(f.c_str(), "s", "n1", &ints, " "), 1);
  EXPECT_EQ(uCfgGetInts(f.c_str(), "s", "absent", &ints, " "), 0);
  std::vector<int> got;
  for (UCfgIntCons *c = ints.head; c != nullptr; c = c->cdr) got.push_back(c->car->value);
  EXPECT_EQ(got, (std::vector<int>{1, -2, 0, 42}));
}

// Blanks, tabs and commas separate words, and an equals sign directly after the key ends it:
// "key=a,b" gives key, a, b. After a blank the sign is a word of its own, and in "key==a" the
// second one stays with the value. A colon is ordinary text, hence "loglevel:".
TEST_F(UCfgFiles, SectionReaderSplitsLikeTheLogExpects) {
  std::string f = write("lv.ini",
                        "top x\n"
                        "[QALM_1]\n"
                        "loglevel: MIN, MAJ\tCRI\n"
                        "key = a,b\n"
                        "key=a,b\n"
                        "key==a\n"
                        "alone\n"
                        " #ignored too\n"
                        "c d # rest, ignored\n"
                        "  [S]\n"
                        "[QALM_1]\n"
                        "again 1\n"
                        "[QALM_0]\n"
                        "other 2\n");
  UCfgEntryList list;
  ASSERT_EQ(uCfgGetSection(f.c_str(), "qalm_1", &list), 1);
  std::vector<Strings> got;
  for (UCfgEntryCons *c = list.head; c != nullptr; c = c->cdr) {
    // The entry carries the name as the file spells it, not as the caller typed it.
    EXPECT_STREQ(c->car->section, "QALM_1");
    EXPECT_EQ(c->car->argc, c->car->vlist->length);
    // The argv array ends with a null pointer behind its argc words, like that of main.
    EXPECT_EQ(c->car->argv[c->car->argc], nullptr);
    got.push_back(words(*c->car));
  }
  // The indented "[S]" is an entry and does not end the section, and the repeated QALM_1 header
  // carries on with it, so "again" belongs to the same result.
  EXPECT_EQ(got, (std::vector<Strings>{{"loglevel:", "MIN", "MAJ", "CRI"},
                                       {"key", "=", "a", "b"},
                                       {"key", "a", "b"},
                                       {"key", "=a"},
                                       {"alone"},
                                       {"c", "d"},
                                       {"[S]"},
                                       {"again", "1"}}));

  UCfgEntryList more;
  ASSERT_EQ(uCfgGetSection(f.c_str(), "QALM_0", &more), 1);
  ASSERT_EQ(uCfgGetSection(f.c_str(), "QALM_0", &more), 1);  // appends, never empties
  EXPECT_EQ(more.length, 2);

  UCfgEntryList none;
  EXPECT_EQ(uCfgGetSection(f.c_str(), "QALM_9", &none), 0);
  EXPECT_EQ(none.length, 0);
}

// With no section given, lines from the whole file are collected, each marked with the header
// above it. Lines before the first header get an empty name, and "[]" leaves the previous name in
// force, so c still belongs to X.
TEST_F(UCfgFiles, SectionReaderWithoutASection) {
  std::string f = write("all.ini", "a 1\n[X]\nb 2\n[]\nc 3\n[Y]\nd 4\n");
  UCfgEntryList list;
  ASSERT_EQ(uCfgGetSection(f.c_str(), nullptr, &list), 1);
  Strings sections;
  for (UCfgEntryCons *c = list.head; c != nullptr; c = c->cdr)
    sections.push_back(std::string(c->car->argv[0]) + "@" + c->car->section);
  EXPECT_EQ(sections, (Strings{"a@", "b@X", "c@X", "d@Y"}));  // "[]" names nothing

  // The result says whether a header was met, not whether lines were stored, so a caller reading a
  // flat file has to look at the list's length.
  std::string g = write("flat.ini", "a 1\nb 2\n");
  UCfgEntryList flat;
  EXPECT_EQ(uCfgGetSection(g.c_str(), nullptr, &flat), 0);  // no header: found nothing...
  EXPECT_EQ(flat.length, 2);                                // ...but the lines are there
}

// A null list asks just whether the section is there. An empty section counts, even when its
// header is the last line of the file.
TEST_F(UCfgFiles, SectionReaderExistenceCheck) {
  std::string f = write("e.ini", "[A]\n[B]\nk v\n[C]\n");
  EXPECT_EQ(uCfgGetSection(f.c_str(), "A", nullptr), 1);
  EXPECT_EQ(uCfgGetSection(f.c_str(), "B", nullptr), 1);
  EXPECT_EQ(uCfgGetSection(f.c_str(), "C", nullptr), 1);
  EXPECT_EQ(uCfgGetSection(f.c_str(), "D", nullptr), 0);
}

// This test sets up no log levels: the message has to appear without them. The whole output is
// compared, so nothing else may be printed.
TEST_F(UCfgFiles, SectionReaderReportsAnUnreadableFileOnStandardOutput) {
  std::string p = path("absent.ini");
  UCfgEntryList list;
  testing::internal::CaptureStdout();
  EXPECT_EQ(uCfgGetSection(p.c_str(), "S", &list), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "file open error: name(" + p + ") e(No such file or directory)\n");
}

// Neither reader finds such a section, even when asked for by its exact name. A read of the whole
// file still returns its line, but with an empty section name, while the next header works as
// usual.
TEST_F(UCfgFiles, SectionNamesOf1024CharactersAreRefused) {
  std::string longName(1024, 'n');
  std::string f = write("ln.ini", "[" + longName + "]\nk 1\n[ok]\nk 2\n");
  UCfgStrList vals;
  EXPECT_EQ(uCfgGetStrs(f.c_str(), longName.c_str(), "k", &vals, " "), 0);
  UCfgEntryList list;
  EXPECT_EQ(uCfgGetSection(f.c_str(), longName.c_str(), &list), 0);
  UCfgEntryList all;
  ASSERT_EQ(uCfgGetSection(f.c_str(), nullptr, &all), 1);
  ASSERT_EQ(all.length, 2);
  EXPECT_STREQ(all.head->car->section, "");
  EXPECT_STREQ(all.tail->car->section, "ok");
}

// A name that does not fit is left out altogether and not cut short; a null name is accepted and
// reads as empty. The value list exists from the start, while argv stays null until there are
// words.
TEST(UCfg, EntryCopiesOnlyAFittingSectionName) {
  UCfgEntry a("abc");
  EXPECT_STREQ(a.section, "abc");
  EXPECT_EQ(a.argc, 0);
  EXPECT_EQ(a.argv, nullptr);
  ASSERT_NE(a.vlist, nullptr);
  std::string tooLong(1024, 'x');
  UCfgEntry b(tooLong.c_str());
  EXPECT_STREQ(b.section, "");
  UCfgEntry c(nullptr);
  EXPECT_STREQ(c.section, "");
}

// The second variable is removed first so that a value inherited from the environment cannot hide
// the fallback, the current directory ".".
TEST(UCfg, GetEnv) {
  setenv("QALM_T_CFG", "/opt/q", 1);
  unsetenv("QALM_T_CFG_UNSET");
  EXPECT_STREQ(uCfgGetEnv("QALM_T_CFG"), "/opt/q");
  EXPECT_STREQ(uCfgGetEnv("QALM_T_CFG_UNSET"), ".");
}

namespace {

// The starting content for the replacement table. It has a trailing comment, an indented key and a
// key that occurs twice, so that each replacement shows what is kept.
const char kSet[] =
    "# settings\n"
    "\n"
    "[LOG]\n"
    "LogSize=100 # bytes\n"
    "  level\ta b\n"
    "[NET]\n"
    "port 80\n"
    "port 81\n"
    "tail line\n";

}  // namespace

// The new line is built from the caller's spelling of the key, a blank, a tab and the value.
// Indentation and the old values go, but a trailing comment stays: "LogSize=100 # bytes" becomes
// "logsize \t200 \t# bytes". Of two equal keys only the first is changed.
TEST_F(UCfgFiles, ReplaceTable) {
  struct Case {
    const char *section;
    const char *field;
    const char *value;
    const char *delim;
    int result;
    const char *from;  // replaced line (null: the file stays as it was)
    const char *to;
  } cases[] = {
      {"LOG", "logsize", "200", " \t=", 1, "LogSize=100 # bytes\n", "logsize \t200 \t# bytes\n"},
      {"log", "LEVEL", "x", " \t", 1, "  level\ta b\n", "LEVEL \tx\n"},
      {"NET", "port", "90", " \t", 1, "port 80\n", "port \t90\n"},
      {nullptr, "tail", "t", " \t", 1, "tail line\n", "tail \tt\n"},
      {nullptr, "port", "1", " \t", 1, "port 80\n", "port \t1\n"},
      {"LOG", "port", "1", " \t", 0, nullptr, nullptr},     // field find fail at [NET]
      {"NET", "missing", "1", " \t", 0, nullptr, nullptr},  // section find fail at the end
      {"NONE", "port", "1", " \t", 0, nullptr, nullptr},
      {nullptr, "missing", "1", " \t", 0, nullptr, nullptr},
      {nullptr, "settings", "1", " \t#", 0, nullptr, nullptr},  // comment lines never change
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string f = write("set" + std::to_string(i++) + ".ini", kSet);
    EXPECT_EQ(uCfgSetStr(f.c_str(), c.section, c.field, c.value, c.delim), c.result) << i;
    // The expected text is the original with that one line exchanged, so a change anywhere else in
    // the file shows up as well.
    std::string want = kSet;
    if (c.from != nullptr) want.replace(want.find(c.from), strlen(c.from), c.to);
    EXPECT_EQ(read(f), want) << i;
    // A successful replacement leaves the old content under .bak; a failed one must restore the
    // file and leave no backup.
    if (c.result == 1)
      EXPECT_EQ(read(f + ".bak"), kSet) << i;
    else
      EXPECT_FALSE(exists(f + ".bak")) << i;
  }
}

// The backup holds the content from just before the latest replacement: after the second call it
// has -5, and the original 1 is in neither file.
TEST_F(UCfgFiles, ReplaceTwiceKeepsTheFirstVersionAsBackup) {
  std::string f = write("twice.ini", "[A]\nk 1\n");
  ASSERT_EQ(uCfgSetInt(f.c_str(), "A", "k", -5, " "), 1);
  ASSERT_EQ(uCfgSetInt(f.c_str(), "A", "k", 7, " "), 1);
  EXPECT_EQ(read(f), "[A]\nk \t7\n");
  EXPECT_EQ(read(f + ".bak"), "[A]\nk \t-5\n");
  UCfgStrList l;
  // The tab is needed among the delimiters because a rewritten line has a blank and a tab between
  // key and value.
  ASSERT_EQ(uCfgGetStrs(f.c_str(), "A", "k", &l, " \t"), 1);
  EXPECT_EQ(values(l), Strings{"7"});
}

TEST_F(UCfgFiles, ReplaceKeepsBytesAndLongLines) {
  std::string longLine = std::string(3000, 'z') + "\n";
  // The s suffix makes this literal a std::string of known length; as a plain C string it would
  // end at the NUL and lose the rest of the line.
  std::string content = "[A]\r\n" + longLine + "k v\0w\n"s + "last no-lf";
  std::string f = write("bytes.ini", content);
  ASSERT_EQ(uCfgSetStr(f.c_str(), nullptr, "last", "1", " "), 1);
  std::string want = content;
  // The replaced last line gains a line feed it did not have. The CR, the NUL and the 3000-letter
  // line must come through byte for byte.
  want.replace(want.find("last no-lf"), std::string::npos, "last \t1\n");
  EXPECT_EQ(read(f), want);
}

// Replacement works on an existing regular file only: it must not create a missing one, and a
// directory must keep its name instead of being moved to .bak.
TEST_F(UCfgFiles, ReplaceRefusesWhatIsNoFile) {
  std::string absent = path("absent.ini");
  EXPECT_EQ(uCfgSetStr(absent.c_str(), nullptr, "k", "v", " "), 0);
  EXPECT_FALSE(exists(absent));
  EXPECT_FALSE(exists(absent + ".bak"));

  std::string d = path("dir.ini");
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  EXPECT_EQ(uCfgSetStr(d.c_str(), nullptr, "k", "v", " "), 0);
  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(exists(d + ".bak"));
}

// 1.0f is 0x3F800000 in IEEE 754 single precision, so in network order its bytes are 3F 80 00 00
// on any host. They are copied out with memcpy because the swapped value is not meant to be read
// as a number.
TEST(UCfg, FloatByteOrder) {
  float one = uHTONF(1.0f);
  unsigned char b[4];
  memcpy(b, &one, 4);
  EXPECT_EQ(b[0], 0x3F);
  EXPECT_EQ(b[1], 0x80);
  EXPECT_EQ(b[2], 0x00);
  EXPECT_EQ(b[3], 0x00);
  EXPECT_EQ(uNTOHF(one), 1.0f);
  // The value has an exact binary form, so the round trip can be compared with plain equality.
  EXPECT_EQ(uNTOHF(uHTONF(-123.625f)), -123.625f);
}

namespace {

// Failures go to the log at MIN under LIBCFG; the terminal destination makes them visible.
class UCfgLog : public UCfgFiles {
 protected:
  // The level and the mask are global to the process, so both are saved before they are changed.
  void SetUp() override {
    UCfgFiles::SetUp();
    mLev = g_logLev;
    mMask = g_procMask;
    g_logLev = ulog::MIN | ulog::TTY;
    g_procMask = ulog::LIBCFG;
  }
  // Restores the globals before the directory is removed, so that later tests in the same run do
  // not inherit this setting.
  void TearDown() override {
    g_logLev = mLev;
    g_procMask = mMask;
    UCfgFiles::TearDown();
  }
  uint32_t mLev = 0;
  uint32_t mMask = 0;
};

}  // namespace

// Which text appears depends on where the search ended. For "onlyA2" it stops at the header after
// the first A and reports the field; for "missing" it reaches the end of the file inside Last and
// reports the section.
TEST_F(UCfgLog, FailuresAreLoggedWithTheirTexts) {
  std::string f = write("main.ini", kMain);
  std::string absent = path("absent.ini");
  // Four bytes are too few for "alice", which needs 6 with its NUL, as the expected message says.
  char buf[4];
  UCfgStrList l;
  UCfgEntryList e;
  // The calls are stored as functions so that they run inside the capture below and not while the
  // table is being built.
  struct Case {
    std::function<int()> call;
    std::string line;
  } cases[] = {
      {[&] { return uCfgGetStrs(absent.c_str(), "A", "k", &l, " "); },
       "file open error: name(" + absent + ") e(No such file or directory)"},
      {[&] { return uCfgGetStrs(f.c_str(), "A", "onlyA2", &l, " "); },
       "field find fail: file(" + f + ") field(onlyA2)"},
      {[&] { return uCfgGetStrs(f.c_str(), "Last", "missing", &l, " "); },
       "section find fail: file(" + f + ") section(Last)"},
      {[&] { return uCfgGetStrs(f.c_str(), nullptr, "nowhere", &l, " "); },
       "field find fail: file(" + f + ") field\n"},
      {[&] { return uCfgGetStr(f.c_str(), "general", "empty", buf, 4, " "); },
       "length too short: file(" + f + ") field(empty) length(0)"},
      {[&] { return uCfgGetStr(f.c_str(), "general", "name", buf, 4, " \t"); },
       "buf size too short: bufSize(4) strSize(6)"},
      {[&] { return uCfgGetSection(f.c_str(), "Nope", &e); },
       "section find fail: file(" + f + ") section(Nope)"},
      {[&] { return uCfgSetStr(absent.c_str(), nullptr, "k", "v", " "); },
       "rename() error: fname(" + absent + "->" + absent + ".bak) e(No such file or directory)"},
      {[&] { return uCfgSetStr(f.c_str(), "A", "onlyA2", "v", " "); },
       "field find fail: file(" + f + ") field(onlyA2)"},
      {[&] { return uCfgSetStr(f.c_str(), "Last", "missing", "v", " "); },
       "section find fail: file(" + f + ") section(Last)"},
      {[&] { return uCfgSetStr(f.c_str(), nullptr, "nowhere", "v", " "); },
       "field find fail: file(" + f + ") field(nowhere)\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    int r = c.call();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0) << c.line;
    // Searches for the text instead of comparing the whole output, because the log puts its own
    // head in front of the message.
    EXPECT_NE(out.find(c.line), std::string::npos) << "want: " << c.line << "\ngot: " << out;
  }
}
