// Reading the environment topology (X_CLUST_L and the other lists, each naming entries whose
// values lie in prefixed variables), shared by every source built on it: the HA client's and
// the inter-block messaging's. The two read the same variables in the same form; each logs
// under its own module bit and names itself in its lines.
//
// The reading is bounded: tokens longer than their field, lists longer than their table and
// counts above their record's room are refused or clamped with a line, never written past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/Util/ULog.h"
#include "platform/Ha/HaConfig.h"

namespace haenv {

// Who reads: the module bit of its lines and its name in them.
struct Ctx {
  uint32_t mod;
  const char *who;
};

#define HAENV_LOG(ctx, lev, ...)                                \
  do {                                                          \
    if ((g_logLev & ulog::lev) && (g_procMask & (ctx).mod))     \
      uLogGen(ulog::lev, __FILE_NAME__, __LINE__, __VA_ARGS__); \
    else                                                        \
      uLogDropped();                                            \
  } while (0)

// Space-separated tokens of an environment value. Runs of blanks count as one separator.
class Tokens {
 public:
  explicit Tokens(const char *text) : mAt(text) {}

  // The next token into out (width bytes with the NUL). A token that does not fit is
  // refused: *tooLong is set and the token is passed over.
  bool next(char *out, size_t width, bool *tooLong);
  // The next token as a decimal number.
  bool number(long *value);
  bool text(char *out, size_t width) {
    bool tooLong;
    return next(out, width, &tooLong) && !tooLong;
  }

 private:
  const char *mAt;
};

const char *orNull(const char *s);
void malformed(const Ctx &c, const char *var, const char *value, const char *what);
// Copies an entry name (already bounded by the list walk) into a record's name field.
void copyName(char *dst, const char *name);

// One entry of each list into its record (zeroed and named by the caller); false, with a line,
// when the value cannot be read. The record's summary line is logged at MIN.
bool readClust(const Ctx &c, const char *var, const char *value, HaCfgVClust &r);
// The server's cluster is the first of clusts[0..nClust) that lists it (HA_VCLUST_NONE).
bool readServer(const Ctx &c, const char *var, const char *value, HaCfgVServer &r,
                const HaCfgVClust *clusts, uint32_t nClust);
bool readHost(const Ctx &c, const char *var, const char *value, HaCfgHost &r);
bool readVIP(const Ctx &c, const char *var, const char *value, HaCfgVIP &r);
// "id letters host address netmask n links...": 1 read, 0 skipped, -1 for a type letter other
// than G, M and I (logged as "<%s> : invalid linkset type[%s:%c]").
int readLinkSet(const Ctx &c, const char *var, const char *value, HaCfgLinkSet &r);

// The first host of hosts[0..n) named as this machine: its id, logged "MyHost[%s] HostID[%u]".
bool findMyHost(const Ctx &c, const HaCfgHost *hosts, uint32_t n, xHostID *hostID);

// One list variable and the table its entries go to.
struct List {
  const char *listVar;
  const char *logName;  // as the reading logs the list
  const char *prefix;   // of each entry's variable
  uint32_t *count;
  unsigned cap;
};

// Logs the list, then for each entry name reads its variable and hands (name, var, value) to
// fn, which returns 1 for a record taken (the count goes up), 0 for an entry skipped, -1 to
// end the whole reading. Names longer than a record's name, unset entry variables and entries
// beyond the table are skipped with a line. False when fn ended the reading.
template <class Fn>
bool walk(const Ctx &c, const List &l, Fn fn) {
  const char *names = getenv(l.listVar);
  HAENV_LOG(c, INFO, "%s = %s", l.logName, orNull(names));
  if (names == nullptr) return true;
  Tokens t(names);
  char name[HA_CFG_NAME_LEN];
  bool tooLong;
  while (t.next(name, sizeof(name), &tooLong)) {
    if (tooLong) {
      HAENV_LOG(c, MIN, "%s : %s names an entry longer than %u characters. skipped", c.who,
                l.listVar, HA_CFG_NAME_LEN - 1);
      continue;
    }
    if (*l.count >= l.cap) {
      HAENV_LOG(c, MIN, "%s : %s holds more than %u entries. [%s] and the rest ignored", c.who,
                l.listVar, l.cap, name);
      break;
    }
    char var[HA_CFG_NAME_LEN + 8];
    snprintf(var, sizeof(var), "%s%s", l.prefix, name);
    const char *value = getenv(var);
    HAENV_LOG(c, INFO, "%s = %s", var, orNull(value));
    if (value == nullptr) {
      HAENV_LOG(c, MIN, "%s : %s is not set. entry skipped", c.who, var);
      continue;
    }
    int r = fn(name, var, value);
    if (r < 0) return false;
    if (r > 0) (*l.count)++;
  }
  return true;
}

}  // namespace haenv
