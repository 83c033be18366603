/*
 * Turns OAM_CFG.ini into tables of systems, components and blocks and answers lookups by name and
 * id. IN_GetSection reads one section at a time into an array that goes back through
 * IN_FreeSection. uSwcInit runs the loading in a fixed order: systems and components, then the
 * identity of the own host, then the blocks, whose entity ids are built from that identity. The
 * load plan functions need those tables and leave their result in the shared loadSection and
 * loadEntry, which the next plan overwrites. All tables are globals used without a lock.
 */
#include "base/Util/USwc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Util/UCfg.h"
#include "base/Util/ULog.h"

// Each count belongs to the table after it. The loaders set both only once the table is filled,
// and the lookups stop at the count, so 0 means that nothing is loaded.
int SWC_numSys = 0;
Swc_SysInfoType *SWC_sysInfo = nullptr;
int SWC_numComp = 0;
Swc_SysCompType *SWC_sysComp = nullptr;
int SWC_numBlk = 0;
Swc_BlkInfoType *SWC_blkInfo = nullptr;
FILE *fp_local = nullptr;
// loadEntry[s][e] is entry e of the section named in loadSection.section[s]; numloadEntry[s] tells
// how many of them count.
Load_Section loadSection;
Load_Entry loadEntry[SWC_MAX_LOAD_SECTION][SWC_MAX_LOAD_ENTRY];

char SWC_mySysName[32];
uint32_t SWC_mySysID = 0;
char SWC_myCompName[32];
int SWC_myCompID = 0;
char SWC_myBlkName[11];
int SWC_myBlkID = 0;
int SWC_myInstID = 0;
uint32_t SWC_myEntID = 0;
uint16_t SWC_myPortID = 0;

namespace {

constexpr int kLinePiece = 4096;    // lines are read in pieces of at most 4,095 bytes
constexpr int kMaxTokens = 254;     // tokens after the key on one key line
constexpr int kMaxNameLen = 63;     // section names and keys
constexpr int kMaxServiceLen = 29;  // service names of ports

// Copies at most size - 1 characters and always ends the text.
void copyText(char *dst, size_t size, const char *src) {
  snprintf(dst, size, "%s", src != nullptr ? src : "");
}

// Lets a null name pass through %s and the name comparisons as an ordinary text.
const char *uSwcNz(const char *s) { return s != nullptr ? s : "(null)"; }

bool uSwcIsSep(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Splits a line at runs of blanks, tabs and line feeds; tokens point into the line.
int splitLine(char *line, char **tokens, int maxTokens) {
  int n = 0;
  char *p = line;
  while (*p != '\0') {
    while (*p != '\0' && uSwcIsSep(*p)) *p++ = '\0';
    if (*p == '\0') break;
    // Tokens past maxTokens are counted but not stored, so the caller can notice a line with too
    // many.
    if (n < maxTokens) tokens[n] = p;
    n++;
    while (*p != '\0' && !uSwcIsSep(*p)) p++;
  }
  return n;
}

void freeList(Swc_CfgInfoListType *head) {
  while (head != nullptr) {
    Swc_CfgInfoListType *next = head->next;
    // numValue must equal the number of strings the node really owns; IN_GetSection keeps it exact
    // while it fills a node and sets it to 0 once the strings are handed on.
    for (int i = 0; i < head->cfgInfo.numValue; i++) free(head->cfgInfo.value[i]);
    free(head->cfgInfo.value);
    free(head);
    head = next;
  }
}

// The system a name stands for: a component name is its first member system.
const char *resolveComponent(const char *name, bool logIt) {
  for (int i = 0; i < SWC_numComp; i++) {
    if (strcasecmp(SWC_sysComp[i].compName, name) == 0) {
      if (logIt) ULOG(APP, DEB3, "[uSwcSysName2ID] SysNamePara %s is COMPONENT", name);
      // Member ids are kept in char. Where char is signed, id 200 is stored as -56, and the cast
      // brings back 200.
      return uSwcSysID2Name(static_cast<unsigned char>(SWC_sysComp[i].sysID[0]));
    }
  }
  return name;
}

// The result points into the table itself, so it is good only until the table is freed or
// replaced. Upper and lower case are treated alike.
Swc_SysInfoType *findSys(const char *name) {
  for (int i = 0; i < SWC_numSys; i++)
    if (strcasecmp(SWC_sysInfo[i].sysName, name) == 0) return &SWC_sysInfo[i];
  return nullptr;
}

Swc_BlkInfoType *findBlk(const char *name) {
  for (int i = 0; i < SWC_numBlk; i++)
    if (strcasecmp(SWC_blkInfo[i].blkName, name) == 0) return &SWC_blkInfo[i];
  return nullptr;
}

// The position of the first component listing the id, or -1.
int compOfId(uint32_t id) {
  if (id == 0) return -1;  // unknown members are stored as 0; no system has it
  for (int i = 0; i < SWC_numComp; i++) {
    int n =
        SWC_sysComp[i].numSys < SWC_MAX_COMP_MEMBER ? SWC_sysComp[i].numSys : SWC_MAX_COMP_MEMBER;
    for (int j = 0; j < n; j++)
      if (static_cast<unsigned char>(SWC_sysComp[i].sysID[j]) == id) return i;
  }
  return -1;
}

// Any unknown word counts as DU_ALONE. Case is ignored here, while priorityOf wants the exact
// upper-case word and otherwise gives AC_NORM.
T_redundancy redundancyOf(const char *mode) {
  if (strcasecmp(mode, "ACTSBY") == 0) return DU_ACTSBY;
  if (strcasecmp(mode, "LOADSHARE") == 0) return DU_LOADSHARE;
  return DU_ALONE;
}

T_Priority priorityOf(const char *word) {
  if (strcmp(word, "MAJ") == 0) return AC_MAJ;
  if (strcmp(word, "CRI") == 0) return AC_CRI;
  if (strcmp(word, "ONES") == 0) return AC_ONES;
  return AC_NORM;
}

// A service port: a decimal number, or a service name looked up for tcp, then udp. A number
// that no port can hold is refused: wrapped, it would name another block's port.
bool portOf(const char *blkName, const char *text, uint16_t *port) {
  // The first character alone decides: a text that begins with a digit is read as a number and is
  // not looked up as a service name.
  if (isdigit(static_cast<unsigned char>(text[0]))) {
    errno = 0;
    unsigned long n = strtoul(text, nullptr, 10);
    if (errno == ERANGE || n > 65535) {
      ULOG(APP, CRIT, "BLK %s: port %s is out of range (0..65535)", blkName, text);
      return false;
    }
    *port = static_cast<uint16_t>(n);
    return true;
  }
  if (strlen(text) <= static_cast<size_t>(kMaxServiceLen)) {
    struct servent *se = getservbyname(text, "tcp");
    if (se == nullptr) se = getservbyname(text, "udp");
    // s_port is in network byte order, so it has to be converted: without that, port 5060 would
    // read as 50195 on a little-endian machine.
    if (se != nullptr) {
      *port = ntohs(static_cast<uint16_t>(se->s_port));
      return true;
    }
  }
  ULOG(APP, CRIT, "%s is not defined in /etc/service", text);
  return false;
}

// The load plan of one system (a component name stands for its first member).
Boolean loadPlan(const char *SysNamePara) {
  const char *name = resolveComponent(uSwcNz(SysNamePara), false);
  char sysName[64];
  copyText(sysName, sizeof(sysName), name);
  // Cleared before anything can fail, so no section or entry of an earlier plan survives into this
  // one.
  memset(&loadSection, 0, sizeof(loadSection));
  memset(loadEntry, 0, sizeof(loadEntry));

  int nHost = 0;
  Swc_CfgInfoType *host = IN_GetSection("HOST", &nHost);
  if (host == nullptr || nHost == 0) {
    ULOG(APP, CRIT, "HOST read err  (%s)(%d)", "HOST", nHost);
    return uFalse;
  }
  for (int i = 0; i < nHost; i++) {
    ULOG(APP, CRIT, "i=%d, %s, %s", i, sysName, host[i].field);
    // Case matters here, unlike in the table lookups. If no HOST line has the name, the plan stays
    // empty with zero sections and the result is still uTrue.
    if (strcmp(host[i].field, sysName) != 0) continue;
    copyText(loadSection.sysName, sizeof(loadSection.sysName), host[i].field);
    int n = host[i].numValue;
    if (n > SWC_MAX_LOAD_SECTION) {
      ULOG(APP, CRIT, "HOST %s: %d load sections, only the first %d are used", host[i].field, n,
           SWC_MAX_LOAD_SECTION);
      n = SWC_MAX_LOAD_SECTION;
    }
    for (int s = 0; s < n; s++)
      copyText(loadSection.section[s], sizeof(loadSection.section[s]), host[i].value[s]);
    loadSection.numSection = n;
    loadSection.sysID = static_cast<uint32_t>(uSwcSysName2ID(sysName));
    break;
  }
  IN_FreeSection(host, nHost);

  // A missing or empty section only counts as zero entries, but an unknown block or a line that is
  // too short ends the whole plan with uFalse.
  for (int s = 0; s < loadSection.numSection; s++) {
    int nEnt = 0;
    Swc_CfgInfoType *ent = IN_GetSection(loadSection.section[s], &nEnt);
    if (ent == nullptr || nEnt == 0) {
      ULOG(APP, CRIT, "WARNING! Not Exist: (%s) Section", loadSection.section[s]);
      loadSection.numloadEntry[s] = 0;
      continue;
    }
    if (nEnt > SWC_MAX_LOAD_ENTRY) {
      ULOG(APP, CRIT, "Section %s: %d entries, only the first %d are used", loadSection.section[s],
           nEnt, SWC_MAX_LOAD_ENTRY);
    }
    int used = nEnt < SWC_MAX_LOAD_ENTRY ? nEnt : SWC_MAX_LOAD_ENTRY;
    for (int e = 0; e < used; e++) {
      Swc_CfgInfoType &line = ent[e];
      Load_Entry &le = loadEntry[s][e];
      if (!uSwcGetBlkInfo(line.field, &le.blkINFO)) {
        if (SWC_numBlk > 0) ULOG(APP, CRIT, "BLK %s NO EXIST", line.field);
        IN_FreeSection(ent, nEnt);
        return uFalse;
      }
      // After the block name come the priority word, the number for wtime and at least one
      // argument. Everything from the third value on is joined into argINFO, each value followed
      // by a blank.
      if (line.numValue < 3) {
        ULOG(APP, CRIT, "BLK %s Err", line.field);
        IN_FreeSection(ent, nEnt);
        return uFalse;
      }
      le.priority = priorityOf(line.value[0]);
      le.wtime = atoi(line.value[1]);
      size_t pos = 0;
      for (int v = 2; v < line.numValue; v++) {
        int n = snprintf(reinterpret_cast<char *>(le.argINFO) + pos, sizeof(le.argINFO) - pos,
                         "%s ", line.value[v]);
        // snprintf returns the length it wanted to write, so this detects an argument that did not
        // fit. pos still marks the end of the last whole one, where the text is then ended.
        if (n < 0 || pos + static_cast<size_t>(n) >= sizeof(le.argINFO)) {
          le.argINFO[pos] = '\0';  // whole arguments only
          ULOG(APP, CRIT, "BLK %s: argument text cut at %d bytes", line.field,
               static_cast<int>(sizeof(le.argINFO) - 1));
          break;
        }
        pos += static_cast<size_t>(n);
      }
      // The fourth value is both an argument and the instance. The values "NORM 5 blk 2" give the
      // argument text "blk 2 " and put 2 into the low byte of entID; a number outside 0 to 255
      // becomes 0.
      if (line.numValue > 3) {
        int inst = atoi(line.value[3]);
        if (inst < 0 || inst >= 256) inst = 0;
        le.blkINFO.entID = (le.blkINFO.entID & 0xFFFFFF00u) | static_cast<uint32_t>(inst);
      }
    }
    // The plan records the capped number, but IN_FreeSection needs the full nEnt, or the records
    // past the cap would never be freed.
    loadSection.numloadEntry[s] = used;
    IN_FreeSection(ent, nEnt);
  }
  return uTrue;
}

}  // namespace

// ---- section reader ----

Boolean IN_Open() {
  // Closes a handle left open by an earlier call, which would otherwise be lost when fp_local is
  // set again.
  IN_Close();
  const char *path = "./OAM_CFG.ini";
  // A file in the working directory wins over the one below QEL_HOME. The second path is opened
  // only if it fitted into its buffer whole.
  fp_local = fopen(path, "r");
  if (fp_local != nullptr) return uTrue;
  char home[1024];
  int n = snprintf(home, sizeof(home), "%s/COMMON/config/OAM_CFG.ini", uCfgGetEnv("QEL_HOME"));
  if (n > 0 && n < static_cast<int>(sizeof(home))) fp_local = fopen(home, "r");
  if (fp_local != nullptr) return uTrue;
  ULOG(APP, CRIT, "%s Not Found or Read Err", home);
  return uFalse;
}

Boolean IN_Close() {
  if (fp_local != nullptr) fclose(fp_local);
  fp_local = nullptr;
  return uTrue;
}

// Returns an array of *nSuccess records that the caller owns, or null with a count of 0 when the
// section is missing, has no values or could not be read in full; a partly read section is never
// returned. Records are gathered in a list first because their number is known only at the end,
// then copied into one array.
Swc_CfgInfoType *IN_GetSection(const char *section, int *nSuccess) {
  if (nSuccess != nullptr) *nSuccess = 0;
  if (section == nullptr || nSuccess == nullptr) return nullptr;
  if (!IN_Open()) return nullptr;

  // tail always points at the link to be filled next, so records keep the order of the file and
  // the first one needs no special case.
  Swc_CfgInfoListType *head = nullptr, **tail = &head;
  int count = 0;
  bool inSection = false, failed = false;
  char line[kLinePiece];
  char *tokens[kMaxTokens + 2];
  while (!failed && fgets(line, sizeof(line), fp_local) != nullptr) {
    int nTok = splitLine(line, tokens, kMaxTokens + 2);
    if (nTok == 0 || tokens[0][0] == '#') continue;
    size_t len0 = strlen(tokens[0]);
    // The brackets must belong to the first token: "[HOST]" is a header, while "[ HOST ]" splits
    // into three tokens and is taken as a key line.
    if (tokens[0][0] == '[' && len0 >= 2 && tokens[0][len0 - 1] == ']') {
      tokens[0][len0 - 1] = '\0';
      inSection = strcasecmp(tokens[0] + 1, section) == 0;
      continue;
    }
    if (!inSection) {
      // Once records are collected, the first key line of another section ends the reading.
      if (count > 0) break;
      continue;
    }
    // Words of a trailing comment count towards this limit too, because the comment is cut off
    // only further down.
    if (nTok - 1 > kMaxTokens) {
      ULOG(APP, CRIT, "IN_GetSection %s: key %s has more than %d values", section, tokens[0],
           kMaxTokens);
      failed = true;
      break;
    }
    if (len0 > static_cast<size_t>(kMaxNameLen)) {
      ULOG(APP, CRIT, "IN_GetSection %s: key %s longer than %d", section, tokens[0], kMaxNameLen);
      failed = true;
      break;
    }
    int nVal = 0;
    while (1 + nVal < nTok && tokens[1 + nVal][0] != '#') nVal++;
    // Values stop at the first token that begins with '#', so "KEY 5 # note" has one value. Keys
    // without a value are dropped, which is why the loaders may read value[0] without checking
    // numValue.
    if (nVal == 0) continue;
    Swc_CfgInfoListType *node =
        static_cast<Swc_CfgInfoListType *>(calloc(1, sizeof(Swc_CfgInfoListType)));
    char **values = static_cast<char **>(calloc(static_cast<size_t>(nVal), sizeof(char *)));
    if (node == nullptr || values == nullptr) {
      free(node);
      free(values);
      ULOG(APP, MIN, "calloc err");
      failed = true;
      break;
    }
    node->cfgInfo.value = values;
    *tail = node;
    // The node is linked before its strings are copied, so freeList also reaches it when a strdup
    // fails halfway.
    tail = &node->next;
    copyText(node->cfgInfo.section, sizeof(node->cfgInfo.section), section);
    copyText(node->cfgInfo.field, sizeof(node->cfgInfo.field), tokens[0]);
    for (int i = 0; i < nVal; i++) {
      values[i] = strdup(tokens[1 + i]);
      if (values[i] == nullptr) {
        ULOG(APP, MIN, "calloc err");
        failed = true;
        break;
      }
      // Raised after each successful copy, so after a failure it covers exactly the strings that
      // exist.
      node->cfgInfo.numValue = i + 1;
    }
    count++;
  }
  IN_Close();

  Swc_CfgInfoType *out = nullptr;
  if (!failed && count > 0) {
    out =
        static_cast<Swc_CfgInfoType *>(calloc(static_cast<size_t>(count), sizeof(Swc_CfgInfoType)));
    if (out == nullptr) {
      ULOG(APP, MIN, "calloc err");
    } else {
      // The records take over the value arrays; only the list nodes go.
      int i = 0;
      for (Swc_CfgInfoListType *n = head; n != nullptr; n = n->next) {
        out[i++] = n->cfgInfo;
        // Without clearing the pointer and the count, freeList would free the strings that the
        // returned records now own.
        n->cfgInfo.value = nullptr;
        n->cfgInfo.numValue = 0;
      }
      *nSuccess = count;
    }
  }
  freeList(head);
  return out;
}

// nItem must be the count that IN_GetSection gave, not a smaller number the caller chose to use.
// Null is accepted.
Boolean IN_FreeSection(Swc_CfgInfoType *cfgInfo, int nItem) {
  if (cfgInfo == nullptr) return uTrue;
  for (int i = 0; i < nItem; i++) {
    for (int v = 0; v < cfgInfo[i].numValue; v++) free(cfgInfo[i].value[v]);
    free(cfgInfo[i].value);
  }
  free(cfgInfo);
  return uTrue;
}

// ---- lookups ----

int atox(const char *text) {
  // Reads hexadecimal with or without a prefix, since an 'x' drops what came before it. "0x1F"
  // goes 0, reset, 1 shifted to 16, plus 15, which makes 31. Blanks are skipped and any other
  // character counts as the digit 0.
  unsigned value = 0;
  if (text == nullptr) return 0;
  for (const char *p = text; *p != '\0'; p++) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n') continue;
    if (c == 'x') {
      value = 0;
      continue;
    }
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    value += digit;
    // Shifts only if another character follows, so the last digit stays in the lowest four bits.
    if (p[1] != '\0') value <<= 4;
  }
  return static_cast<int>(value);
}

const char *uSwcSysID2Name(int sysID) {
  for (int i = 0; i < SWC_numSys; i++)
    if (SWC_sysInfo[i].sysID == static_cast<uint32_t>(sysID)) return SWC_sysInfo[i].sysName;
  return "";
}

// Also takes a component name, which gives the id of its first member. The result 0 means unknown;
// the loader refuses 0 as a system id, so the two cannot be confused.
int uSwcSysName2ID(const char *SysNamePara) {
  if (SWC_numSys == 0) {
    ULOG(APP, CRIT, "<SWC> Library is not initialized");
    return 0;
  }
  if (SysNamePara == nullptr) return 0;
  const char *name = resolveComponent(SysNamePara, true);
  Swc_SysInfoType *sys = findSys(name);
  if (sys == nullptr) return 0;
  ULOG(APP, DEB1, "[uSwcSysName2ID] SysNamePara %s SysName %s %d", SysNamePara, sys->sysName,
       static_cast<int>(sys->sysID));
  return static_cast<int>(sys->sysID);
}

// Index 0 stands for the first system and also for an unknown or null name. Use uSwcGetSysInfo
// where the difference matters.
int uSwcSysName2Index(const char *sysName) {
  for (int i = 0; sysName != nullptr && i < SWC_numSys; i++)
    if (strcasecmp(SWC_sysInfo[i].sysName, sysName) == 0) return i;
  return 0;
}

// A system that belongs to no component gets its own name back, so its compName equals its sysName
// after loading.
const char *uSwcGetCompbySysName(const char *sysName) {
  Swc_SysInfoType *sys = sysName != nullptr ? findSys(sysName) : nullptr;
  int c = sys != nullptr ? compOfId(sys->sysID) : -1;
  return c >= 0 ? SWC_sysComp[c].compName : uSwcNz(sysName);
}

int uSwcGetCompIDbySysName(const char *sysName) {
  Swc_SysInfoType *sys = sysName != nullptr ? findSys(sysName) : nullptr;
  int c = sys != nullptr ? compOfId(sys->sysID) : -1;
  return c >= 0 ? c : 0;
}

// Gives the first member of the same component that is not sysid: with members 1 and 2, 1 gives 2
// and 2 gives 1. The result is 0 when the id is in no component or has no partner.
int uSwcGetPairSysID(int sysid) {
  int c = compOfId(static_cast<uint32_t>(sysid));
  if (c < 0) return 0;
  int n = SWC_sysComp[c].numSys < SWC_MAX_COMP_MEMBER ? SWC_sysComp[c].numSys : SWC_MAX_COMP_MEMBER;
  for (int j = 0; j < n; j++) {
    int id = static_cast<unsigned char>(SWC_sysComp[c].sysID[j]);
    if (id != sysid) return id;
  }
  return 0;
}

Boolean uSwcGetSysInfo(const char *sysName, Swc_SysInfoType *sysInfo) {
  if (SWC_numSys == 0) {
    ULOG(APP, CRIT, "<SWC> Library is not initialized");
    return uFalse;
  }
  Swc_SysInfoType *sys = sysName != nullptr ? findSys(sysName) : nullptr;
  if (sys == nullptr) {
    ULOG(APP, CRIT, "<SWC CFG> No such sysInfo: sysName(%s)", uSwcNz(sysName));
    return uFalse;
  }
  if (sysInfo != nullptr) *sysInfo = *sys;
  return uTrue;
}

Boolean uSwcGetCurSysInfo(Swc_SysInfoType *sysInfo) {
  char host[256];
  if (gethostname(host, sizeof(host)) != 0) {
    ULOG(APP, CRIT, "gethostname() fail");
    return uFalse;
  }
  // gethostname need not end a name that it had to cut.
  host[sizeof(host) - 1] = '\0';
  host[31] = '\0';  // system names hold at most 31 characters
  return uSwcGetSysInfo(host, sysInfo);
}

// Hands out the table itself, SWC_numSys entries long. The caller must not free it, and it is no
// longer valid after FreeSysInfo.
Boolean uSwcGetCurSysInfoAll(Swc_SysInfoType **sysInfo) {
  if (SWC_numSys == 0 || sysInfo == nullptr) return uFalse;
  *sysInfo = SWC_sysInfo;
  return uTrue;
}

Boolean FreeSysInfo() {
  free(SWC_sysInfo);
  SWC_sysInfo = nullptr;
  SWC_numSys = 0;
  return uFalse;
}

Boolean FreeBlkInfo() {
  free(SWC_blkInfo);
  SWC_blkInfo = nullptr;
  SWC_numBlk = 0;
  return uFalse;
}

Boolean uSwcFree() { return uFalse; }

// Gives the caller a copy, so changes to it do not reach the table. With a null blkInfo the call
// only tests whether the block exists.
Boolean uSwcGetBlkInfo(const char *blkName, Swc_BlkInfoType *blkInfo) {
  if (SWC_numBlk <= 0) {
    ULOG(APP, CRIT, "SWC_numBlk[%d] is Invalid", SWC_numBlk);
    return uFalse;
  }
  Swc_BlkInfoType *blk = blkName != nullptr ? findBlk(blkName) : nullptr;
  if (blk == nullptr) {
    ULOG(APP, CRIT, "<SWC CFG> No such blkInfo: blkName(%s)", uSwcNz(blkName));
    return uFalse;
  }
  if (blkInfo != nullptr) *blkInfo = *blk;
  return uTrue;
}

Boolean uSwcGetBlkInstInfo(const char *blkName, Swc_BlkInfoType *blkInfo, int instID) {
  Swc_BlkInfoType blk;
  if (!uSwcGetBlkInfo(blkName, &blk)) return uFalse;
  // The loader leaves the low byte of entID at 0, so the instance can simply be added: 0x03001200
  // with instance 2 becomes 0x03001202.
  blk.entID |= static_cast<uint32_t>(instID) & 0xFFu;
  if (blkInfo != nullptr) *blkInfo = blk;
  return uTrue;
}

Boolean uSwcGetCurBlkInfoAll(Swc_BlkInfoType **blkInfo) {
  if (SWC_numBlk == 0 || blkInfo == nullptr) return uFalse;
  *blkInfo = SWC_blkInfo;
  return uTrue;
}

uint16_t uSwcBlkName2ID(const char *blkName) {
  Swc_BlkInfoType *blk = blkName != nullptr ? findBlk(blkName) : nullptr;
  return blk != nullptr ? static_cast<uint16_t>(blk->blkID) : 0;
}

const char *uSwcBlkID2Name(int blkID) {
  for (int i = 0; i < SWC_numBlk; i++)
    if (SWC_blkInfo[i].blkID == blkID) return SWC_blkInfo[i].blkName;
  return "";
}

Boolean uSwcSetSysID_for_VRAD(Swc_BlkInfoType *blk1, Swc_BlkInfoType *blk2, Swc_BlkInfoType *blk3) {
  if (SWC_numSys == 0) {
    ULOG(APP, CRIT, "<SWC> Library is not initialized");
    return uFalse;
  }
  // The whole entID is rebuilt from the block id, so the system part and the instance become 0:
  // block 0x12 gives 0x00001200. Null pointers are skipped.
  for (Swc_BlkInfoType *b : {blk1, blk2, blk3})
    if (b != nullptr) b->entID = static_cast<uint32_t>(b->blkID) << 8;
  return uTrue;
}

Swc_BlkInfoType *SearchEntry(Swc_BlkInfoType *list, int num, int blkID) {
  if (list == nullptr || blkID == 0) return nullptr;
  for (int i = 0; i < num; i++)
    if (list[i].blkID == blkID) return &list[i];
  return nullptr;
}

Boolean isExistBlkFromSystem(const char *sysName, const char *blkName) {
  if (SWC_numSys == 0) {
    ULOG(APP, CRIT, "<SWC> Library is not initialized");
    return uFalse;
  }
  const char *name = resolveComponent(uSwcNz(sysName), false);
  Swc_SysInfoType &sys = SWC_sysInfo[uSwcSysName2Index(name)];
  Swc_BlkInfoType *blk = blkName != nullptr ? findBlk(blkName) : nullptr;
  if (blk == nullptr || (blk->blkID & 0xFFFF) == 0) {
    ULOG(APP, MIN, "unknown blkname(%s)", uSwcNz(blkName));
    return uFalse;
  }
  // The block list of a system is filled by MMS_InitLoadInfo; before that it is null and the
  // answer is uFalse for each block.
  for (int i = 0; sys.blkInfo != nullptr && i < sys.numBlk; i++) {
    if (sys.blkInfo[i].blkID == blk->blkID) {
      ULOG(APP, DEB1, "OSys %s sysID(%d), sysName(%s), blkName(%s)", uSwcNz(sysName),
           static_cast<int>(sys.sysID), sys.sysName, blkName);
      return uTrue;
    }
  }
  ULOG(APP, MIN, "unknown blkname(%s)", blkName);
  return uFalse;
}

// ---- loaders ----

Boolean GetSysInfo_from_INI() {
  // The three sections are read in order of need: components look up their members among the
  // systems, and each system then gets the name of its component. If a later section fails, the
  // tables already set stay in place.
  int n = 0;
  Swc_CfgInfoType *sec = IN_GetSection("SYSTEM", &n);
  if (sec == nullptr || n == 0) {
    ULOG(APP, CRIT, "IN_GetSection SYSTEM err");
    return uFalse;
  }
  Swc_SysInfoType *sys =
      static_cast<Swc_SysInfoType *>(calloc(static_cast<size_t>(n), sizeof(*sys)));
  if (sys == nullptr) {
    ULOG(APP, CRIT, "calloc() err");
    IN_FreeSection(sec, n);
    return uFalse;
  }
  for (int i = 0; i < n; i++) {
    int id = atoi(sec[i].value[0]);
    // 0 is the answer of the lookups for "unknown", so no system may carry it. atoi also gives 0
    // for a text that is not a number, which is refused in the same way.
    if (id == 0 || strlen(sec[i].field) >= sizeof(sys[i].sysName)) {
      if (id == 0)
        ULOG(APP, CRIT, "SYSTEM %s Cannot Use ID %d", sec[i].field, id);
      else
        ULOG(APP, CRIT, "SYSTEM %s name longer than %d", sec[i].field,
             static_cast<int>(sizeof(sys[i].sysName) - 1));
      free(sys);
      IN_FreeSection(sec, n);
      return uFalse;
    }
    copyText(sys[i].sysName, sizeof(sys[i].sysName), sec[i].field);
    sys[i].sysID = static_cast<uint32_t>(id);
    sys[i].bMru = uFalse;
  }
  IN_FreeSection(sec, n);
  // Must be set before the components are read, because uSwcSysName2ID searches these globals.
  SWC_numSys = n;
  SWC_sysInfo = sys;

  sec = IN_GetSection("COMPONENT", &n);
  if (sec == nullptr || n == 0) {
    ULOG(APP, CRIT, "IN_GetSection COMPONENT err");
    return uFalse;
  }
  Swc_SysCompType *comp =
      static_cast<Swc_SysCompType *>(calloc(static_cast<size_t>(n), sizeof(*comp)));
  if (comp == nullptr) {
    ULOG(APP, CRIT, "calloc() err");
    IN_FreeSection(sec, n);
    return uFalse;
  }
  for (int i = 0; i < n; i++) {
    copyText(comp[i].compName, sizeof(comp[i].compName), sec[i].field);
    comp[i].redundancy = redundancyOf(sec[i].value[0]);
    // value[0] is the redundancy word and the members follow it, hence one less than numValue.
    int members = sec[i].numValue - 1;
    if (members > SWC_MAX_COMP_MEMBER) {
      ULOG(APP, CRIT, "COMPONENT %s: %d members, only the first %d are used", sec[i].field, members,
           SWC_MAX_COMP_MEMBER);
      members = SWC_MAX_COMP_MEMBER;
    }
    // An unknown member is stored as 0 and keeps its place in the list. SWC_numComp is set only
    // after this loop, so on a first load the members are looked up as plain system names.
    for (int j = 0; j < members; j++)
      comp[i].sysID[j] = static_cast<char>(uSwcSysName2ID(sec[i].value[1 + j]));
    comp[i].numSys = members;
  }
  IN_FreeSection(sec, n);
  SWC_numComp = n;
  SWC_sysComp = comp;

  for (int i = 0; i < SWC_numSys; i++) {
    copyText(SWC_sysInfo[i].compName, sizeof(SWC_sysInfo[i].compName),
             uSwcGetCompbySysName(SWC_sysInfo[i].sysName));
    ULOG(APP, DEB1, "[SWC] Sys(%s) Comp(%s)", SWC_sysInfo[i].sysName, SWC_sysInfo[i].compName);
  }

  sec = IN_GetSection("VRAD_LOCATION", &n);
  if (sec == nullptr || n == 0) {
    ULOG(APP, CRIT, "SWC Init read error: sec(%s)", "VRAD_LOCATION");
    return uFalse;
  }
  // Only the first value of the first key in the section is used, and it is the same for all
  // systems.
  for (int i = 0; i < SWC_numSys; i++)
    copyText(SWC_sysInfo[i].VRAD_loc, sizeof(SWC_sysInfo[i].VRAD_loc), sec[0].value[0]);
  IN_FreeSection(sec, n);
  return uTrue;
}

Boolean GetBlkInfo_from_INI() {
  int n = 0;
  Swc_CfgInfoType *sec = IN_GetSection("BLOCK_INFO", &n);
  if (sec == nullptr || n == 0) {
    ULOG(APP, CRIT, "Init read error: sec(%s)", "BLOCK_INFO");
    return uFalse;
  }
  Swc_BlkInfoType *blk =
      static_cast<Swc_BlkInfoType *>(calloc(static_cast<size_t>(n), sizeof(*blk)));
  if (blk == nullptr) {
    ULOG(APP, CRIT, "mem alloc() fail");
    IN_FreeSection(sec, n);
    return uFalse;
  }
  // The location system of the "EMS" blocks is that of the own system.
  uint32_t vradSysId = 0;
  // Needs SWC_mySysName, which uSwcInit sets before it calls this function. Without any system
  // loaded the location id stays 0.
  if (SWC_numSys > 0) {
    const Swc_SysInfoType &own = SWC_sysInfo[uSwcSysName2Index(SWC_mySysName)];
    vradSysId = static_cast<uint32_t>(uSwcSysName2ID(own.VRAD_loc));
  }
  for (int i = 0; i < n; i++) {
    Swc_CfgInfoType &line = sec[i];
    if (line.numValue < 2) {
      ULOG(APP, CRIT, "Service/Port is not Defined");
      free(blk);
      IN_FreeSection(sec, n);
      return uFalse;
    }
    copyText(blk[i].blkName, sizeof(blk[i].blkName), line.field);
    // Block ids are written in hexadecimal, so "10" in the file is block 16.
    blk[i].blkID = atox(line.value[0]);
    if (strlen(line.value[1]) >= sizeof(blk[i].blkPath)) {
      ULOG(APP, CRIT, "BLK %s path longer than %d", line.field,
           static_cast<int>(sizeof(blk[i].blkPath) - 1));
      free(blk);
      IN_FreeSection(sec, n);
      return uFalse;
    }
    copyText(blk[i].blkPath, sizeof(blk[i].blkPath), line.value[1]);
    uint32_t sysPart = strcasecmp(blk[i].blkPath, "EMS") == 0 ? vradSysId : SWC_mySysID;
    // The system id goes into the top byte, the block id above the low byte, and the instance byte
    // stays 0: system 3 and block 0x12 give 0x03001200. The parts stay apart only while system ids
    // are at most 255 and block ids at most 0xFFFF.
    blk[i].entID = sysPart << 24 | static_cast<uint32_t>(blk[i].blkID) << 8;
    int ports = line.numValue - 2;
    if (ports > SWC_MAX_INST) {
      ULOG(APP, CRIT, "BLK %s: %d ports, only the first %d are used", line.field, ports,
           SWC_MAX_INST);
      ports = SWC_MAX_INST;
    }
    for (int p = 0; p < ports; p++) {
      if (!portOf(line.field, line.value[2 + p], &blk[i].portID[p])) {
        free(blk);
        IN_FreeSection(sec, n);
        return uFalse;
      }
    }
    // Here numInst is the number of ports given, and a block without a port is accepted with 0.
    blk[i].numInst = ports;
  }
  IN_FreeSection(sec, n);
  SWC_numBlk = n;
  SWC_blkInfo = blk;
  return uTrue;
}

Boolean uSwcInit(const char *blkName, int instID) {
  ULOG(APP, MIN, "<SWC> GetSysConfigInit");
  // Block names hold at most 10 characters and instances lie in 0 to 254: the identity of a
  // name or instance past them would not be the block's own.
  if (blkName == nullptr || strlen(blkName) >= sizeof(SWC_myBlkName) || instID < 0 ||
      instID >= SWC_MAX_INST) {
    ULOG(APP, CRIT, "<SWC> invalid block(%s) or instance(%d)", uSwcNz(blkName), instID);
    return uFalse;
  }
  // Each step uses the results of the one before: the host is looked up among the systems, its
  // component needs both tables, and the block loader needs the own system. A failure returns at
  // once and leaves what was already set.
  if (!GetSysInfo_from_INI()) {
    ULOG(APP, CRIT, "<SWC> uSwcCurSysInfo() fail: Ret(%d)", 0);
    return uFalse;
  }
  Swc_SysInfoType sys;
  if (!uSwcGetCurSysInfo(&sys)) {
    ULOG(APP, CRIT, "<SWC> uSwcGetCurSysInfo() fail");
    return uFalse;
  }
  copyText(SWC_mySysName, sizeof(SWC_mySysName), sys.sysName);
  SWC_mySysID = sys.sysID;
  copyText(SWC_myCompName, sizeof(SWC_myCompName), uSwcGetCompbySysName(SWC_mySysName));
  SWC_myCompID = uSwcGetCompIDbySysName(SWC_mySysName);
  copyText(SWC_myBlkName, sizeof(SWC_myBlkName), blkName);
  SWC_myInstID = instID;
  if (!GetBlkInfo_from_INI()) {
    ULOG(APP, CRIT, "<SWC> GetBlkInfo_from_INI() fail");
    return uFalse;
  }
  Swc_BlkInfoType blk;
  if (!uSwcGetBlkInfo(blkName, &blk)) {
    ULOG(APP, CRIT, "No BlockInfo: blk(%s)", blkName);
    return uFalse;
  }
  SWC_myBlkID = blk.blkID;
  SWC_myEntID =
      SWC_mySysID << 24 | static_cast<uint32_t>(blk.blkID) << 8 | static_cast<uint32_t>(instID);
  // An instance beyond the configured ports gets port 0 and the start continues: instance 2 of a
  // block with two ports is such a case.
  SWC_myPortID = instID < blk.numInst ? blk.portID[instID] : 0;
  return uTrue;
}

Boolean uSwcGetLoadInfo(const char *SysNamePara) { return loadPlan(SysNamePara); }

Boolean MMS_InitLoadInfo(const char *SysNamePara) {
  // A null or unknown name gives target 0, and then the block lists of all systems are built
  // instead of one.
  int target = SysNamePara != nullptr ? uSwcSysName2ID(SysNamePara) : 0;
  Swc_BlkInfoType *work =
      static_cast<Swc_BlkInfoType *>(calloc(SWC_MAX_LOAD_BLK, sizeof(Swc_BlkInfoType)));
  if (work == nullptr) {
    ULOG(APP, CRIT, "calloc err");
    return uFalse;
  }
  ULOG(APP, DEB1, "calloc sysID(%d)", target);
  for (int i = 0; i < SWC_numSys; i++) {
    Swc_SysInfoType &sys = SWC_sysInfo[i];
    if (target != 0 && sys.sysID != static_cast<uint32_t>(target)) continue;
    char name[sizeof(sys.sysName)];
    copyText(name, sizeof(name), sys.sysName);
    // Overwrites loadSection and loadEntry for each system, so after the call they hold the plan
    // of the last one handled. If a plan fails, the systems done before keep their new lists.
    if (!loadPlan(name)) {
      free(work);
      return uFalse;
    }
    int n = 0;
    for (int s = 0; s < loadSection.numSection; s++) {
      for (int e = 0; e < loadSection.numloadEntry[s]; e++) {
        const Swc_BlkInfoType &blk = loadEntry[s][e].blkINFO;
        int inst = static_cast<int>(blk.entID & 0xFFu);
        Swc_BlkInfoType *seen = SearchEntry(work, n, blk.blkID);
        if (seen != nullptr) {
          // numInst becomes the highest instance plus one, not the number of entries: instances 0
          // and 3 give 4. This replaces the port count that came with the copied block.
          if (inst + 1 > seen->numInst) seen->numInst = inst + 1;
          continue;
        }
        if (n >= SWC_MAX_LOAD_BLK) {
          ULOG(APP, CRIT, "Sys %s: more than %d blocks, %s left out", sys.sysName, SWC_MAX_LOAD_BLK,
               blk.blkName);
          // Goes on instead of stopping, because later entries can still raise numInst of blocks
          // already in the list.
          continue;
        }
        work[n] = blk;
        work[n].numInst = inst + 1;
        n++;
      }
    }
    Swc_BlkInfoType *list = nullptr;
    if (n > 0) {
      list = static_cast<Swc_BlkInfoType *>(calloc(static_cast<size_t>(n), sizeof(*list)));
      if (list == nullptr) {
        ULOG(APP, CRIT, "calloc err");
        free(work);
        return uFalse;
      }
      memcpy(list, work, static_cast<size_t>(n) * sizeof(*list));
    }
    // The old list goes only after the new one is complete, so a failed calloc leaves the system
    // with its earlier list. Without any block the list is null and the count 0.
    free(sys.blkInfo);
    sys.blkInfo = list;
    sys.numBlk = n;
  }
  free(work);
  ULOG(APP, DEB1, "End sysID(%d)", target);
  return uTrue;
}
