// INI-style configuration files: section headers in brackets and key lines with values. Every
// call opens the file, scans it from the top and closes it; nothing is cached.
#pragma once

#include <cstdint>

#include "base/Gen/GenList.h"
#include "base/Gen/GenUtil.h"

// One value text; owns its heap copy.
struct UCfgStr {
  char *value;  // null only when the copy could not be allocated
  explicit UCfgStr(const char *text);
  ~UCfgStr();
  UCfgStr(const UCfgStr &) = delete;
  UCfgStr &operator=(const UCfgStr &) = delete;
};

// One integer value.
struct UCfgInt {
  int32_t value;
  explicit UCfgInt(int v) : value(v) {}
};

GEN_PLIST_DECLARE(UCfgStr, UCfgStr);
GEN_PLIST_DECLARE(UCfgInt, UCfgInt);

// One key line of a section: the key and its values, as copies in vlist and as argv pointers
// into those copies (argv has argc + 1 slots, the last one null).
struct UCfgEntry {
  char section[1024];  // empty for a line above the first header
  int argc;
  char **argv;
  UCfgStrList *vlist;

  explicit UCfgEntry(const char *sectionName);
  ~UCfgEntry();
  UCfgEntry(const UCfgEntry &) = delete;
  UCfgEntry &operator=(const UCfgEntry &) = delete;
};

GEN_PLIST_DECLARE(UCfgEntry, UCfgEntry);

// Key readers: look up key `field` in `section` (null or empty: every key line of the file),
// splitting key lines at runs of the characters of `deliminator`. 1 found, 0 not (logged).
int uCfgGetStrs(const char *fname, const char *section, const char *field, UCfgStrList *vlist,
                const char *deliminator);
int uCfgGetStr(const char *fname, const char *section, const char *field, char *value, int size,
               const char *deliminator);
int uCfgGetInt(const char *fname, const char *section, const char *field, int *value,
               const char *deliminator);
int uCfgGetInts(const char *fname, const char *section, const char *field, UCfgIntList *vlist,
                const char *deliminator);

// Appends one entry per key line of `section` (null: of the whole file) to elist; with elist
// null only tells whether the section exists. A file that cannot be opened is reported on
// standard output, since the log reads its own settings through here.
int uCfgGetSection(const char *fname, const char *section, UCfgEntryList *elist);

// Value of the environment variable, or "." when it is not set.
const char *uCfgGetEnv(const char *pVarName);

// Replaces the first key line `field` of `section` (null: of the whole file) by
// "field \tvalue\n", keeping a trailing comment; the previous file is kept as "<fname>.bak".
// 1 replaced; 0 otherwise, the file then being as it was.
int uCfgSetStr(const char *fname, const char *section, const char *field, const char *value,
               const char *deliminator);
int uCfgSetInt(const char *fname, const char *section, const char *field, int value,
               const char *deliminator);

// Float between host and network byte order (its 32-bit pattern, no arithmetic).
float uHTONF(float ff);
float uNTOHF(float ff);
