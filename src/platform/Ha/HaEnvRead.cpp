/*
 * Turns environment values that describe an HA topology into fixed-size records. Each reader sets
 * a Tokens cursor on one value, takes the fixed fields in order, then a count clamped to the
 * record's array, then up to that many elements, and ends with a summary log line. The record must
 * arrive zeroed and named, since the readers do not set the name and the link set's type letters
 * are ORed into the field as it stands. Clusters have to be read before servers, because a
 * server's cluster is searched for among the clusters passed in.
 */
#include "platform/Ha/HaEnvRead.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Ha/HaText.h"

namespace haenv {

// The cursor is left on the blank or NUL that ended the token, so the next call resumes there.
// False means that only blanks were left; an oversized token still returns true, so callers must
// look at tooLong as well.
bool Tokens::next(char *out, size_t width, bool *tooLong) {
  *tooLong = false;
  while (*mAt == ' ' || *mAt == '\t') mAt++;
  if (*mAt == '\0') return false;
  const char *start = mAt;
  while (*mAt != '\0' && *mAt != ' ' && *mAt != '\t') mAt++;
  size_t len = static_cast<size_t>(mAt - start);
  // The NUL needs a byte too, so a width of 32 takes at most 31 characters. The cursor has already
  // moved past the token, which lets a caller go on with the one after it.
  if (len >= width) {
    *tooLong = true;
    out[0] = '\0';
    return true;
  }
  memcpy(out, start, len);
  out[len] = '\0';
  return true;
}

// The whole token has to be a number within the range of long: "12x" stops strtol at the x and is
// refused. A refused token has been consumed all the same.
bool Tokens::number(long *value) {
  char tok[32];
  bool tooLong;
  if (!next(tok, sizeof(tok), &tooLong) || tooLong) return false;
  char *end = nullptr;
  // strtol reports overflow through errno but does not clear it on success, so a stale value would
  // fail a good number.
  errno = 0;
  long v = strtol(tok, &end, 10);
  if (errno != 0 || end == tok || *end != '\0') return false;
  *value = v;
  return true;
}

const char *orNull(const char *s) { return s != nullptr ? s : "(null)"; }

void malformed(const Ctx &c, const char *var, const char *value, const char *what) {
  HAENV_LOG(c, MIN, "%s : %s = [%s] %s. entry skipped", c.who, var, value, what);
}

void copyName(char *dst, const char *name) {
  strncpy(dst, name, HA_CFG_NAME_LEN - 1);
  dst[HA_CFG_NAME_LEN - 1] = '\0';
}

namespace {

// Reads the element count (the last fixed field) and clamps it to the record's room.
bool readCount(const Ctx &c, Tokens &t, const char *var, const char *value, unsigned room,
               uint32_t *count) {
  long n;
  // The sign is tested before the cast below: as an unsigned long, -1 would be a huge count,
  // clamped to the room instead of refused.
  if (!t.number(&n) || n < 0) {
    malformed(c, var, value, "has no valid count");
    return false;
  }
  if (static_cast<unsigned long>(n) > room) {
    HAENV_LOG(c, MIN, "%s : %s count(%ld) above %u. only %u read", c.who, var, n, room, room);
    n = room;
  }
  *count = static_cast<uint32_t>(n);
  return true;
}

// After the elements: a short list keeps the elements read.
void shortList(const Ctx &c, const char *var, uint32_t *count, uint32_t got) {
  // The count is lowered to what was read, so it does not cover unfilled elements: a count of 4
  // followed by "1 2 x 3" leaves 2.
  if (got < *count) {
    HAENV_LOG(c, MIN, "%s : %s has %u of %u elements", c.who, var, got, *count);
    *count = got;
  }
}

template <class Id>
uint32_t readIds(Tokens &t, Id *ids, uint32_t count) {
  uint32_t k = 0;
  // The bound is tested before a token is taken, so nothing past the count is consumed. The first
  // token that is not a number ends the list.
  for (long v; k < count && t.number(&v); k++) ids[k] = static_cast<Id>(v);
  return k;
}

template <class Id>
void joinIds(char *buff, size_t size, const Id *ids, uint32_t count) {
  hatext::Buf b(buff, size);
  for (uint32_t k = 0; k < count; k++) b.add(k == 0 ? "%u" : ":%u", static_cast<unsigned>(ids[k]));
}

}  // namespace

// The value holds id, type, count and server ids: "3 DB 2 1 2" is cluster 3 of type DB with
// servers 1 and 2.
bool readClust(const Ctx &c, const char *var, const char *value, HaCfgVClust &r) {
  Tokens t(value);
  long id;
  if (!t.number(&id) || !t.text(r.mType, sizeof(r.mType))) {
    malformed(c, var, value, "is malformed");
    return false;
  }
  r.mVCID = static_cast<xVClustID>(id);
  if (!readCount(c, t, var, value, HA_CFG_VCLUST_VSERVER_MAX, &r.mVServerNum)) return false;
  shortList(c, var, &r.mVServerNum, readIds(t, r.mVServer, r.mVServerNum));
  char ids[128];
  joinIds(ids, sizeof(ids), r.mVServer, r.mVServerNum);
  HAENV_LOG(c, MIN, "VCLUST : ID[%u] Name[%s] Type[%s] VSNum[%u][%s]", r.mVCID, r.mName, r.mType,
            r.mVServerNum, ids);
  return true;
}

// The value holds id, host id, count and block ids: "7 1 2 10 11" is server 7 on host 1 with
// blocks 10 and 11.
bool readServer(const Ctx &c, const char *var, const char *value, HaCfgVServer &r,
                const HaCfgVClust *clusts, uint32_t nClust) {
  Tokens t(value);
  long id, host;
  if (!t.number(&id) || !t.number(&host)) {
    malformed(c, var, value, "is malformed");
    return false;
  }
  r.mVSID = static_cast<xVServerID>(id);
  r.mHostID = static_cast<xHostID>(host);
  if (!readCount(c, t, var, value, HA_CFG_BLOCK_MAX, &r.mBlockNum)) return false;
  shortList(c, var, &r.mBlockNum, readIds(t, r.mBlockID, r.mBlockNum));
  // The server's cluster: the first cluster that lists it.
  r.mVCID = HA_VCLUST_NONE;
  // The break leaves only the inner loop; the test of mVCID in this condition is what ends the
  // search at the first match.
  for (uint32_t k = 0; k < nClust && r.mVCID == HA_VCLUST_NONE; k++) {
    for (uint32_t s = 0; s < clusts[k].mVServerNum; s++) {
      if (clusts[k].mVServer[s] == r.mVSID) {
        r.mVCID = clusts[k].mVCID;
        break;
      }
    }
  }
  char ids[128];
  joinIds(ids, sizeof(ids), r.mBlockID, r.mBlockNum);
  HAENV_LOG(c, MIN, "VSERVER : ID[%u] Name[%s] HostID[%u] VCID[%u] BlockNum[%u][%s]", r.mVSID,
            r.mName, r.mHostID, r.mVCID, r.mBlockNum, ids);
  return true;
}

bool readHost(const Ctx &c, const char *var, const char *value, HaCfgHost &r) {
  Tokens t(value);
  long id;
  if (!t.number(&id)) {
    malformed(c, var, value, "is malformed");
    return false;
  }
  r.mHostID = static_cast<xHostID>(id);
  if (!readCount(c, t, var, value, HA_CFG_BLOCK_MAX, &r.mBlockNum)) return false;
  shortList(c, var, &r.mBlockNum, readIds(t, r.mBlockID, r.mBlockNum));
  char ids[128];
  joinIds(ids, sizeof(ids), r.mBlockID, r.mBlockNum);
  HAENV_LOG(c, MIN, "Host : ID[%u] Name[%s] BlockNum[%u][%s]", r.mHostID, r.mName, r.mBlockNum,
            ids);
  return true;
}

bool readVIP(const Ctx &c, const char *var, const char *value, HaCfgVIP &r) {
  Tokens t(value);
  long id, vc;
  // The && chain consumes the fields from left to right and stops at the first bad one, so the
  // order of these calls is the order of the fields in the value.
  if (!t.number(&id) || !t.text(r.mIP, sizeof(r.mIP)) || !t.text(r.mNetmask, sizeof(r.mNetmask)) ||
      !t.number(&vc)) {
    malformed(c, var, value, "is malformed");
    return false;
  }
  r.mVIPID = static_cast<uint32_t>(id);
  r.mVCID = static_cast<xVClustID>(vc);
  if (!readCount(c, t, var, value, HA_CFG_VIP_LINKSET_MAX, &r.mLinkSetNum)) return false;
  shortList(c, var, &r.mLinkSetNum, readIds(t, r.mLinkSetID, r.mLinkSetNum));
  char ids[128];
  joinIds(ids, sizeof(ids), r.mLinkSetID, r.mLinkSetNum);
  HAENV_LOG(c, MIN, "VIP : ID[%u] Name[%s] IP[%s] Netmask[%s] VCID[%u] LinkSetNum[%u][%s]",
            r.mVIPID, r.mName, r.mIP, r.mNetmask, r.mVCID, r.mLinkSetNum, ids);
  return true;
}

int readLinkSet(const Ctx &c, const char *var, const char *value, HaCfgLinkSet &r) {
  Tokens t(value);
  long id, host;
  char letters[128];
  if (!t.number(&id) || !t.text(letters, sizeof(letters)) || !t.number(&host) ||
      !t.text(r.mHostIP, sizeof(r.mHostIP)) || !t.text(r.mNetmask, sizeof(r.mNetmask))) {
    malformed(c, var, value, "is malformed");
    return 0;
  }
  r.mLinkSetID = static_cast<uint32_t>(id);
  r.mHostID = static_cast<xHostID>(host);
  // Letters combine: "GM" sets both the G and the MCAST bits. An unknown letter gives -1, where
  // the other failures here give 0, so the caller can tell a reason to stop from an entry to skip.
  for (const char *ch = letters; *ch != '\0'; ch++) {
    if (*ch == 'G') {
      r.mType |= HA_LINKSET_TYPE_G;
    } else if (*ch == 'M') {
      r.mType |= HA_LINKSET_TYPE_MCAST;
    } else if (*ch == 'I') {
      r.mType |= HA_LINKSET_TYPE_IPC;
    } else {
      HAENV_LOG(c, MIN, "<%s> : invalid linkset type[%s:%c]", c.who, letters, *ch);
      return -1;
    }
  }
  if (!readCount(c, t, var, value, HA_CFG_LINK_MAX, &r.mLinkNum)) return 0;
  // A link too long for its slot fails text() and ends the list just as running out of tokens
  // does; the links before it are kept.
  uint32_t got = 0;
  while (got < r.mLinkNum && t.text(r.mLinkList[got], HA_CFG_IP_LEN)) got++;
  shortList(c, var, &r.mLinkNum, got);
  char links[128];
  hatext::Buf b(links, sizeof(links));
  for (uint32_t k = 0; k < r.mLinkNum; k++) b.add(k == 0 ? "%s" : ":%s", r.mLinkList[k]);
  HAENV_LOG(c, MIN, "LinkSet : ID[%u] Name[%s] IP[%s] Netmask[%s] HostID[%u] LinkNum[%u][%s]",
            r.mLinkSetID, r.mName, r.mHostIP, r.mNetmask, r.mHostID, r.mLinkNum, links);
  return 1;
}

bool findMyHost(const Ctx &c, const HaCfgHost *hosts, uint32_t n, xHostID *hostID) {
  char host[HA_CFG_NAME_LEN + 1] = {};
  // gethostname may leave a truncated name without a NUL, so the buffer is one byte longer than
  // the size passed and that byte is set afterwards.
  if (gethostname(host, HA_CFG_NAME_LEN) != 0) return false;
  host[HA_CFG_NAME_LEN] = '\0';
  // The comparison is exact, including case and any domain part, and hostID stays untouched when
  // no host matches.
  for (uint32_t h = 0; h < n; h++) {
    if (strcmp(hosts[h].mName, host) == 0) {
      *hostID = hosts[h].mHostID;
      HAENV_LOG(c, MIN, "MyHost[%s] HostID[%u]", host, *hostID);
      return true;
    }
  }
  return false;
}

}  // namespace haenv
