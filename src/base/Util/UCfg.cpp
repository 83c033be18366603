/*
 * Reads and rewrites text files made of "[section]" headers and key lines, opening the file anew
 * on each call and caching nothing. uCfgGetStrs finds the first line with a given key, and the
 * getters for one string, one integer or several integers convert what it returns. uCfgGetSection
 * instead turns the key lines of a section, or of the whole file, into entries. uCfgSetStr moves
 * the file to a backup name, copies it back with one line changed, and restores the backup when
 * that does not work out. These functions return 1 for success and 0 for failure.
 */
#include "base/Util/UCfg.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/Util/ULog.h"

namespace {

// Lines are read in pieces of at most this many bytes; a longer line counts as several lines.
constexpr size_t kPieceMax = 2047;
constexpr size_t kSectionMax = 1023;
constexpr int kIntBufSize = 1024;

// Section reader's fixed sets: the key ends at '=' too, the values do not.
const char kSectionKeyDelim[] = " ,=\t";
// For "k=a=b" the key is k and its value is a=b.
const char kSectionValDelim[] = " ,\t";

// Passing a null pointer to %s is undefined, so the log calls put optional names through here.
const char *nz(const char *s) { return s ? s : "(null)"; }

// A null or empty section name means that the whole file is searched, whatever its headers say.
bool noSection(const char *section) { return section == nullptr || section[0] == '\0'; }

// One piece of a line into buf (kPieceMax + 1 bytes), its line feed kept, byte for byte.
// Returns the number of bytes read, 0 at the end of the file.
size_t readPiece(FILE *fp, char *buf) {
  size_t n = 0;
  int c;
  // The size is tested before getc, so a full piece does not swallow a character that belongs to
  // the next one.
  while (n < kPieceMax && (c = getc(fp)) != EOF) {
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n;
}

// The piece as a line: without its line feed.
void cutLineFeed(char *buf, size_t n) {
  if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
}

// name points into the parsed line and has no terminating zero of its own, so use it together with
// len and while the line buffer is unchanged.
struct Header {
  const char *name;
  size_t len;
  bool valid;  // false for a name longer than a section name may be
};

// Name of a header line: the first run after '[' holding neither '[' nor ']'.
Header parseHeader(const char *line) {
  // "[[net] x" gives net with length 3, and "[]" gives an empty name, which counts as valid.
  const char *p = line + 1;
  while (*p == '[' || *p == ']') ++p;
  size_t len = strcspn(p, "[]");
  return Header{p, len, len <= kSectionMax};
}

bool headerIs(const Header &h, const char *section) {
  // The lengths must agree first, as the comparison covers h.len characters and "net" would
  // otherwise match the beginning of "network". Case is ignored.
  return h.valid && strlen(section) == h.len && strncasecmp(h.name, section, h.len) == 0;
}

void logLongHeader(const char *fname, const Header &h) {
  ULOG(LIBCFG, MIN, "section name too long: file(%s) length(%d)", fname, static_cast<int>(h.len));
}

// Appends the values of a key line (the tokens after the key up to a "#" token) to vlist.
// False when an element could not be allocated.
bool appendValues(char **save, const char *delim, UCfgStrList *vlist) {
  // Just the first character of a token is tested: with a blank as delimiter, "1 2 #x 3" yields 1
  // and 2, while "a#b" is an ordinary value.
  for (char *t = strtok_r(nullptr, delim, save); t != nullptr && t[0] != '#';
       t = strtok_r(nullptr, delim, save)) {
    if (vlist == nullptr) continue;
    UCfgStr *s = new (std::nothrow) UCfgStr(t);
    // The constructor cannot report a failed malloc, so value is tested here. An element the list
    // did not take still belongs to this function and is deleted.
    if (s == nullptr || s->value == nullptr || !vlist->endPush(&s)) {
      delete s;
      return false;
    }
  }
  return true;
}

// fopen for reading that refuses a directory, which would otherwise read as an empty file.
FILE *openForRead(const char *fname) {
  if (fname == nullptr) {
    // The callers print strerror(errno), so a refusal made here has to set a reason itself.
    errno = EINVAL;
    return nullptr;
  }
  FILE *fp = fopen(fname, "r");
  struct stat st;
  if (fp != nullptr && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(fp);
    // Set after fclose, which may change errno.
    errno = EISDIR;
    return nullptr;
  }
  return fp;
}

FILE *openForLookup(const char *fname) {
  FILE *fp = openForRead(fname);
  if (fp == nullptr)
    ULOG(LIBCFG, MIN, "file open error: name(%s) e(%s)", nz(fname), strerror(errno));
  return fp;
}

}  // namespace

// Null text becomes an empty string. After a failed malloc value stays null, and whoever creates
// the object has to check that.
UCfgStr::UCfgStr(const char *text) : value(nullptr) {
  if (text == nullptr) text = "";
  size_t n = strlen(text) + 1;
  value = static_cast<char *>(malloc(n));
  if (value) memcpy(value, text, n);
}

UCfgStr::~UCfgStr() { free(value); }

UCfgEntry::UCfgEntry(const char *sectionName) : argc(0), argv(nullptr), vlist(nullptr) {
  section[0] = '\0';
  // A name that does not fit leaves section empty; it is not cut to a different name.
  if (sectionName != nullptr && strlen(sectionName) < sizeof(section))
    snprintf(section, sizeof(section), "%s", sectionName);
  vlist = new (std::nothrow) UCfgStrList();
}

UCfgEntry::~UCfgEntry() {
  delete vlist;
  // This frees the pointer array alone; makeEntry points its elements at strings held by the
  // UCfgStr objects of vlist.
  delete[] argv;
}

// The first matching key line decides and later ones are not looked at. A key without values also
// returns 1, with nothing added. vlist may be null when the caller just wants to know whether the
// key exists.
int uCfgGetStrs(const char *fname, const char *section, const char *field, UCfgStrList *vlist,
                const char *deliminator) {
  FILE *fp = openForLookup(fname);
  if (fp == nullptr) return 0;
  const bool anySection = noSection(section);
  // With an empty delimiter set strtok_r returns the whole line as one token, so the line itself
  // must equal field.
  const char *delim = deliminator ? deliminator : "";
  bool inside = false;
  char buf[kPieceMax + 1];
  size_t n;
  while ((n = readPiece(fp, buf)) > 0) {
    cutLineFeed(buf, n);
    if (buf[0] == '\0' || buf[0] == '#') continue;
    if (buf[0] == '[') {
      if (anySection) continue;
      Header h = parseHeader(buf);
      if (!h.valid) logLongHeader(fname, h);
      if (headerIs(h, section)) {
        // The next header with another name ends the search, so a second block of the same section
        // further down is not read.
        inside = true;
      } else if (inside) {
        ULOG(LIBCFG, MIN, "field find fail: file(%s) field(%s)", fname, nz(field));
        fclose(fp);
        return 0;
      }
      continue;
    }
    if (!anySection && !inside) continue;
    char *save = nullptr;
    // strtok_r cuts buf in place and leaves its position in save, from which appendValues goes on
    // with the values.
    char *key = strtok_r(buf, delim, &save);
    if (key == nullptr || field == nullptr || strcasecmp(key, field) != 0) continue;
    // The line is already in buf, so the file can be closed here, before the exits below.
    fclose(fp);
    // Values reach the caller's list only when all of them could be kept: no half-filled list.
    UCfgStrList *found = new (std::nothrow) UCfgStrList();
    if (found == nullptr || !appendValues(&save, delim, found)) {
      delete found;
      ULOG(LIBCFG, MIN, "<%s> : new UCfgStr(%s) fail. err(%u:%s)", __func__, field,
           static_cast<unsigned>(ENOMEM), strerror(ENOMEM));
      return 0;
    }
    if (vlist == nullptr)
      delete found;
    else
      vlist->append(found);  // takes the cells and deletes the found list object
    return 1;
  }
  // This line has never named the key; tools that read the log match it as it is.
  if (anySection)
    ULOG(LIBCFG, MIN, "field find fail: file(%s) field", fname);
  else
    ULOG(LIBCFG, MIN, "section find fail: file(%s) section(%s)", fname, section);
  fclose(fp);
  return 0;
}

// Copies the first value out, because the list that holds it ends with this call. A key without
// values is a failure here, unlike in uCfgGetStrs, and value is left untouched on failure.
int uCfgGetStr(const char *fname, const char *section, const char *field, char *value, int size,
               const char *deliminator) {
  UCfgStrList list;
  if (!uCfgGetStrs(fname, section, field, &list, deliminator)) return 0;
  if (list.length <= 0 || list.head == nullptr) {
    char count[16];
    snprintf(count, sizeof(count), "%d", list.length);
    ULOG(LIBCFG, MIN, "length too short: file(%s) field(%s) length(%s)", fname, nz(field), count);
    return 0;
  }
  const char *first = list.head->car->value;
  const size_t need = strlen(first) + 1;
  // need counts the terminating zero. A negative size is refused before the cast, which would turn
  // it into a huge one.
  if (value == nullptr || size < 0 || need > static_cast<size_t>(size)) {
    ULOG(LIBCFG, MIN, "buf size too short: bufSize(%d) strSize(%d)", size, static_cast<int>(need));
    return 0;
  }
  memcpy(value, first, need);
  return 1;
}

int uCfgGetInt(const char *fname, const char *section, const char *field, int *value,
               const char *deliminator) {
  char buf[kIntBufSize];
  if (!uCfgGetStr(fname, section, field, buf, sizeof(buf), deliminator)) return 0;
  // Decimal with leading blanks and one sign; cut to 32 bits like the C conversion.
  long long v = strtoll(buf, nullptr, 10);
  // 4294967295 becomes -1, as its low 32 bits are all set. "12abc" gives 12, and text without
  // leading digits gives 0 and still counts as success.
  if (value) *value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return 1;
}

int uCfgGetInts(const char *fname, const char *section, const char *field, UCfgIntList *vlist,
                const char *deliminator) {
  UCfgStrList list;
  if (!uCfgGetStrs(fname, section, field, &list, deliminator)) return 0;
  if (vlist == nullptr) return 1;
  // The numbers gather in a list of their own, so a failure halfway leaves the caller's list as it
  // was.
  UCfgIntList *ints = new (std::nothrow) UCfgIntList();
  for (UCfgStrCons *c = list.head; ints != nullptr && c != nullptr; c = c->cdr) {
    long long v = strtoll(c->car->value, nullptr, 10);
    UCfgInt *iv = new (std::nothrow) UCfgInt(static_cast<int32_t>(static_cast<uint32_t>(v)));
    if (iv == nullptr || !ints->endPush(&iv)) {
      delete iv;
      delete ints;
      // The null pointer ends the loop and also tells the code below that memory ran out.
      ints = nullptr;
    }
  }
  if (ints == nullptr) {
    ULOG(LIBCFG, MIN, "<%s> : new UCfgInt(%s) fail. err(%u:%s)", __func__, nz(field),
         static_cast<unsigned>(ENOMEM), strerror(ENOMEM));
    return 0;
  }
  vlist->append(ints);
  return 1;
}

namespace {

// Builds the entry of one key line of the section reader. Null when the line has no key or
// the key is a comment; *failed is set when memory ran out.
UCfgEntry *makeEntry(char *line, const char *section, bool *failed) {
  *failed = false;
  char *save = nullptr;
  // Cuts the caller's line in place, so the line cannot be parsed a second time.
  char *key = strtok_r(line, kSectionKeyDelim, &save);
  if (key == nullptr || key[0] == '#') return nullptr;
  UCfgEntry *e = new (std::nothrow) UCfgEntry(section);
  if (e == nullptr || e->vlist == nullptr) {
    delete e;
    *failed = true;
    return nullptr;
  }
  // The key goes into vlist first, which makes it argv[0] and counts it in argc.
  UCfgStr *k = new (std::nothrow) UCfgStr(key);
  if (k == nullptr || k->value == nullptr || !e->vlist->endPush(&k)) {
    delete k;
    delete e;
    *failed = true;
    return nullptr;
  }
  if (!appendValues(&save, kSectionValDelim, e->vlist)) {
    delete e;
    *failed = true;
    return nullptr;
  }
  e->argc = e->vlist->length;
  // One slot more than argc for the closing null, as in main: "port 80 81" gives argc 3 and argv
  // port, 80, 81, null.
  e->argv = new (std::nothrow) char *[e->argc + 1];
  if (e->argv == nullptr) {
    delete e;
    *failed = true;
    return nullptr;
  }
  int i = 0;
  // These pointers borrow the strings of vlist, so they hold only as long as its elements do.
  for (UCfgStrCons *c = e->vlist->head; c != nullptr; c = c->cdr) e->argv[i++] = c->car->value;
  e->argv[i] = nullptr;
  return e;
}

}  // namespace

// Adds to elist as it reads, so entries made before a failure stay there for the caller to deal
// with. With a null elist it tells whether the section is there.
int uCfgGetSection(const char *fname, const char *section, UCfgEntryList *elist) {
  FILE *fp = openForRead(fname);
  if (fp == nullptr) {
    // Not to the log: the log reads its own settings through here while it opens.
    printf("file open error: name(%s) e(%s)\n", nz(fname), strerror(errno));
    return 0;
  }
  const bool anySection = noSection(section);
  // The section name given to new entries; empty for key lines that come before the first header.
  char current[kSectionMax + 1] = "";
  bool inside = false;
  char buf[kPieceMax + 1];
  size_t n;
  while ((n = readPiece(fp, buf)) > 0) {
    cutLineFeed(buf, n);
    if (buf[0] == '\0' || buf[0] == '#') continue;
    if (buf[0] == '[') {
      Header h = parseHeader(buf);
      if (!h.valid) logLongHeader(fname, h);
      if (anySection) {
        inside = true;
        // A name that is too long clears the current one, so its lines are not credited to the
        // section before it. An empty "[]" keeps the previous name.
        if (!h.valid)
          current[0] = '\0';
        else if (h.len > 0)
          snprintf(current, sizeof(current), "%.*s", static_cast<int>(h.len), h.name);
      } else if (headerIs(h, section)) {
        inside = true;
        snprintf(current, sizeof(current), "%.*s", static_cast<int>(h.len), h.name);
      } else if (inside) {
        // Another section begins, so the wanted one is complete and the rest of the file need not
        // be read.
        fclose(fp);
        return 1;
      }
      continue;
    }
    if (!anySection && !inside) continue;
    if (elist == nullptr) {
      fclose(fp);
      return 1;
    }
    bool failed = false;
    UCfgEntry *e = makeEntry(buf, current, &failed);
    // A null entry without failed is a line with nothing to keep, such as a comment with blanks
    // before its "#", which the test on buf[0] lets through.
    if (e != nullptr && !elist->endPush(&e)) {
      delete e;
      failed = true;
    }
    if (failed) {
      ULOG(LIBCFG, MIN, "<%s> : new UCfgEntry(%s) fail. err(%u:%s)", __func__, fname,
           static_cast<unsigned>(ENOMEM), strerror(ENOMEM));
      fclose(fp);
      return 0;
    }
  }
  fclose(fp);
  if (inside) return 1;
  ULOG(LIBCFG, MIN, "section find fail: file(%s) section(%s)", fname, nz(section));
  return 0;
}

// An unset variable gives ".", the current directory when used as a path; one set to an empty
// string is returned empty. The result may point into the environment, so it must not be freed or
// changed.
const char *uCfgGetEnv(const char *pVarName) {
  const char *v = pVarName ? getenv(pVarName) : nullptr;
  return v ? v : ".";
}

namespace {

void restoreBackup(const std::string &fname, const std::string &bak) {
  // rename replaces an existing target, so a partly written new file disappears in the same step.
  if (rename(bak.c_str(), fname.c_str()) != 0)
    ULOG(LIBCFG, MIN, "rename() error: fname(%s->%s) e(%s)", fname.c_str(), bak.c_str(),
         strerror(errno));
}

bool writeAll(FILE *fp, const char *p, size_t n) { return fwrite(p, 1, n, fp) == n; }

}  // namespace

int uCfgSetStr(const char *fname, const char *section, const char *field, const char *value,
               const char *deliminator) {
  if (fname == nullptr) {
    ULOG(LIBCFG, MIN, "file open error: name(%s) e(%s)", nz(fname), strerror(EINVAL));
    return 0;
  }
  if (field == nullptr) {
    ULOG(LIBCFG, MIN, "field find fail: file(%s) field(%s)", fname, nz(field));
    return 0;
  }
  const std::string name = fname;
  const std::string bak = name + ".bak";
  if (value == nullptr) value = "";
  const bool anySection = noSection(section);
  const char *delim = deliminator ? deliminator : "";

  // An older .bak is replaced here. From this point the file is missing under its own name, so
  // each failing exit has to call restoreBackup.
  if (rename(name.c_str(), bak.c_str()) != 0) {
    ULOG(LIBCFG, MIN, "rename() error: fname(%s->%s) e(%s)", name.c_str(), bak.c_str(),
         strerror(errno));
    return 0;
  }
  FILE *in = openForRead(bak.c_str());
  if (in == nullptr) {
    ULOG(LIBCFG, MIN, "file open error: name(%s) e(%s)", bak.c_str(), strerror(errno));
    restoreBackup(name, bak);
    return 0;
  }
  FILE *out = fopen(name.c_str(), "w");
  if (out == nullptr) {
    ULOG(LIBCFG, MIN, "file open error: name(%s) e(%s)", name.c_str(), strerror(errno));
    fclose(in);
    restoreBackup(name, bak);
    return 0;
  }

  bool replaced = false;
  bool inside = false;
  bool ioFailed = false;
  int ioErr = 0;
  char piece[kPieceMax + 1];
  char line[kPieceMax + 1];
  size_t n;
  while (!ioFailed && (n = readPiece(in, piece)) > 0) {
    // Once the line is replaced the rest is copied unparsed, so later lines with the same key keep
    // their values.
    if (!replaced) {
      // Parsing works on a copy, since cutLineFeed alters the text and piece must go out byte for
      // byte. n + 1 takes the terminating zero along.
      memcpy(line, piece, n + 1);
      cutLineFeed(line, n);
      if (line[0] == '[' && anySection) {
        // every header is copied when the whole file is searched
      } else if (line[0] == '[') {
        Header h = parseHeader(line);
        if (!h.valid) logLongHeader(fname, h);
        if (headerIs(h, section)) {
          inside = true;
        } else if (inside) {
          // The section ended without the key, so the copy made so far is dropped in favour of the
          // backup.
          ULOG(LIBCFG, MIN, "field find fail: file(%s) field(%s)", fname, field);
          fclose(in);
          fclose(out);
          restoreBackup(name, bak);
          return 0;
        }
      } else if (line[0] != '\0' && line[0] != '#' && (anySection || inside)) {
        // Finds the key strtok_r would find, but without writing zeros into line. With a blank as
        // delimiter, "  port 80" gives keyStart 2 and keyLen 4.
        const size_t keyStart = strspn(line, delim);
        const size_t keyLen = strcspn(line + keyStart, delim);
        if (keyLen > 0 && keyLen == strlen(field) &&
            strncasecmp(line + keyStart, field, keyLen) == 0) {
          // All old values go, but the text from "#" on is kept: setting port to 81 in "port 80
          // #web" writes port, 81 and #web, parted by a blank and a tab. The key takes the
          // caller's spelling.
          const char *comment = strchr(line + keyStart + keyLen, '#');
          int w = comment ? fprintf(out, "%s \t%s \t%s\n", field, value, comment)
                          : fprintf(out, "%s \t%s\n", field, value);
          if (w < 0) {
            ioFailed = true;
            // Saved at once, because the fclose calls before the log line may change errno.
            ioErr = errno;
          }
          replaced = true;
          // Skips the copy below, which would write the old line after the new one.
          continue;
        }
      }
    }
    if (!writeAll(out, piece, n)) {
      ioFailed = true;
      ioErr = errno;
    }
  }
  // readPiece returns 0 for a read error as well as for the end of the file; without this test a
  // cut copy would pass as complete.
  if (!ioFailed && ferror(in)) {
    ioFailed = true;
    ioErr = errno;
  }
  fclose(in);
  // Buffered output may reach the disk only in fclose, so a full disk can show up here for the
  // first time.
  if (fclose(out) != 0 && !ioFailed) {
    ioFailed = true;
    ioErr = errno;
  }

  if (ioFailed) {
    // A short copy must not stand in for the file: the old one goes back.
    ULOG(LIBCFG, MIN, "file write error: name(%s) e(%s)", name.c_str(), strerror(ioErr));
    restoreBackup(name, bak);
    return 0;
  }
  if (replaced) return 1;
  if (anySection)
    ULOG(LIBCFG, MIN, "field find fail: file(%s) field(%s)", fname, field);
  else
    ULOG(LIBCFG, MIN, "section find fail: file(%s) section(%s)", fname, section);
  // Nothing was replaced, so the original goes back under its name and no .bak remains.
  restoreBackup(name, bak);
  return 0;
}

int uCfgSetInt(const char *fname, const char *section, const char *field, int value,
               const char *deliminator) {
  // The longest int, -2147483648, needs 11 characters and the zero.
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  return uCfgSetStr(fname, section, field, text, deliminator);
}

// Swaps the bytes on a little-endian host: 1.0f has the bits 0x3f800000 and comes back as
// 0x0000803f. The result is a float in type alone; store or send it, but do not calculate with it.
// memcpy gets at the bits without breaking the aliasing rules.
float uHTONF(float ff) {
  uint32_t bits;
  memcpy(&bits, &ff, sizeof(bits));
  bits = htonl(bits);
  float out;
  memcpy(&out, &bits, sizeof(out));
  return out;
}

// Undoes uHTONF: ff carries bytes in network order, and the result is a number to calculate with.
float uNTOHF(float ff) {
  uint32_t bits;
  memcpy(&bits, &ff, sizeof(bits));
  bits = ntohl(bits);
  float out;
  memcpy(&out, &bits, sizeof(out));
  return out;
}
