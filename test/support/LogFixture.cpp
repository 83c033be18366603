/*
 * Moves a test into a temporary directory and puts the old directory and environment back from
 * destructors. The environment guard records each earlier value before changing it. The file
 * helpers work on whole files as bytes, and the line reader is built on the file reader.
 */
#include "LogFixture.h"

#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qtest {

namespace {
int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}
}  // namespace

TempWorkDir::TempWorkDir() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd))) mOldCwd = cwd;
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qalm-log-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own
  // terminator.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    ADD_FAILURE() << "mkdtemp(" << tmpl << ") failed";
    return;
  }
  mPath = name.data();
  if (chdir(mPath.c_str()) != 0) ADD_FAILURE() << "chdir(" << mPath << ") failed";
}

TempWorkDir::~TempWorkDir() {
  if (!mOldCwd.empty() && chdir(mOldCwd.c_str()) != 0) {
    // nothing better to do: the directory is removed all the same
  }
  // FTW_DEPTH visits a directory after its contents, so remove() finds it empty; FTW_PHYS does not
  // follow links, so their targets stay.
  if (!mPath.empty()) nftw(mPath.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

EnvGuard::~EnvGuard() {
  // Newest first, so a name set twice ends at its first saved value: A changed to B, then C, goes
  // back to B, then A.
  for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
    if (it->wasSet) {
      setenv(it->name.c_str(), it->value.c_str(), 1);
    } else {
      unsetenv(it->name.c_str());
    }
  }
  tzset();
}

void EnvGuard::set(const char *name, const char *value) {
  const char *old = getenv(name);
  mSaved.push_back({name, old != nullptr, old ? old : ""});
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool fileExists(const std::string &path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void waitForNextSecond() {
  const time_t start = time(nullptr);
  while (time(nullptr) == start) usleep(10000);
}

// Blank lines are kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> readLines(const std::string &path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace qtest
