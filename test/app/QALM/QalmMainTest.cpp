// The program's command line, one table: the version asked for anywhere, the detailed version,
// the help asked for, the usage text for what is not an option of ours (a wrong instance named
// first, with what is wrong with it), and the start-up reached with the instance given, which without a configuration
// segment ends with one line naming it. Each case runs the program entry in a child whose
// standard output is joined to its error stream, so the text can be matched.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/QALM/QalmMain.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"

namespace qalmmaintest {

int qalmMainTestNoLock(int) { return 0; }

struct CmdCase {
  std::vector<std::string> args;
  int code;
  std::string pattern;
  bool versionOnly;  // ends before the log is opened
};

std::string versionText() { return std::string("^") + version_release + "\n"; }

int countLogFiles(const std::string &dir) {
  int n = 0;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent *e = readdir(d)) {
    if (std::string(e->d_name).rfind("QALM_", 0) == 0) n++;
  }
  closedir(d);
  return n;
}

class QalmMainCmd : public qtest::LogFixture {};

TEST_F(QalmMainCmd, CommandLineTable) {
  // No configuration segment of anybody else is found: the start-up ends at its first step.
  QTEST_OWN_NAMESPACES(CLONE_NEWIPC);
  GTEST_FLAG_SET(death_test_style, "fast");
  setEnv("QEL_HOME", dir().c_str());
  const std::string usage = "Usage : [^\n]* \\[-i instID\\]\n           \\[-v\\]\n";
  const std::string help = "^" + usage + "  -i instID .*-ver, --version.*  -vv .*  -h, --help .*SIGTERM";
  // The one line on standard error: the segment's key, the error text, who writes it and the
  // log of the instance asked for.
  auto noConfig = [](int inst) {
    return "\nQALM: start-up failed: configuration segment \\(System V key 0x5001\\) cannot be "
           "opened: No such file or directory; the configuration loader \\(PLSM[^)]*\\) writes "
           "it \\(log: [^)]*/QALM_" +
           std::to_string(inst) + "\\.log\\)\n";
  };
  const std::vector<CmdCase> cases = {
      {{"-v"}, 0, versionText(), true},
      {{"-ver"}, 0, versionText(), true},
      {{"-i", "3", "-V"}, 0, versionText(), true},
      {{"-VeR", "-i", "2"}, 0, versionText(), true},
      // Caught even where -i expects its value.
      {{"-i", "-v"}, 0, versionText(), true},
      {{"--version"}, 0, versionText(), true},
      {{"-i", "--version"}, 0, versionText(), true},
      {{"-vv"},
       0,
       "^QEL_REL \\(0x[0-9a-f]+\\)\nQEL_REL \\([^)]*\\)\nQEL_TIME\\([^)]*\\)\nQEL_DIR \\([^)]*\\)\n"
       "QEL_FILE\\(\\)\nQEL_VER \\(this version is for testing\\)\nQEL_VIEW\\(\\)\n$",
       true},
      {{"-h"}, 0, help, true},
      {{"--help"}, 0, help, true},
      {{"-i", "3", "--help"}, 0, help, true},
      {{"-x"}, 1, usage, true},
      {{"-i"}, 1, usage, true},
      {{"--versions"}, 1, usage, true},
      {{"-i", "8"}, 1, "^QALM: -i 8: out of range \\(the instance, 0 to 7\\)\n" + usage, true},
      {{"-i", "-1"}, 1, "^QALM: -i -1: out of range", true},
      {{"-i", "99999999999999999999"}, 1, "^QALM: -i 9+: out of range", true},
      {{"-i", "2x"}, 1, "^QALM: -i '2x': not a number \\(the instance, 0 to 7\\)\n" + usage, true},
      {{"-i", ""}, 1, "^QALM: -i '': not a number", true},
      {{}, 255, noConfig(0), false},
      {{"-i", "7"}, 255, noConfig(7), false},
      {{"-i", "1", "-i", "5"}, 255, noConfig(5), false},
  };
  for (const CmdCase &c : cases) {
    std::string shown = "QALM";
    for (const auto &a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(shown);
    int before = countLogFiles(dir());
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          bcmSetMlockallFn(qalmMainTestNoLock);
          std::vector<std::string> words = c.args;
          std::vector<char *> argv;
          static char prog[] = "QALM";
          argv.push_back(prog);
          for (auto &w : words) argv.push_back(w.data());
          argv.push_back(nullptr);
          qalmMain(static_cast<int>(argv.size()) - 1, argv.data());
          _exit(3);
        },
        ::testing::ExitedWithCode(c.code), c.pattern);
    if (c.versionOnly) {
      EXPECT_EQ(countLogFiles(dir()), before) << "the log was opened";
    } else {
      EXPECT_GT(countLogFiles(dir()), before) << "the log was not opened";
    }
  }
}

}  // namespace qalmmaintest
