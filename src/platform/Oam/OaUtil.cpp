// Common OAM helpers: texts, block addresses, ids, keys and time stamps.
#include "platform/Oam/OaUtil.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Oam/OaUtilInt.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"

namespace {

// Turns codes, block addresses and time stamps into text and back, and resolves names into block
// ids, addresses and shared-memory or semaphore keys through the system configuration. Address
// building runs through three steps: blkIdOf finds the block, myHostId supplies a default host and
// sysByte the system. The system and host ids are cached in file-level variables on first use, and
// the text helpers share the buffers declared here. Results go through caller pointers, written
// only once the whole value is known.
char gShortBuf[OA_UTIL_SHORT_BUF_LEN];
// The buffers are shared by all callers, so a text lasts only until the next one is formatted into
// the same buffer; two such texts in one log call would both show the later one.
char gLongBuf[OA_UTIL_LONG_BUF_LEN];

// Kept for the life of the process once known; 0 is "not yet known".
unsigned int gSysId = 0;
unsigned char gHostId = 0;

// The tables are indexed by enumerator value, so their order must follow the enum. A value past
// the end takes the unknown text; a negative code becomes a large unsigned index and lands there
// too, printing as, say, "Unknown(-1)".
template <size_t N>
const char *oaUtilTextOf(const char *const (&table)[N], uint32_t value) {
  if (value < N) return table[value];
  return oaUtilUnknown(static_cast<int>(value));
}

const char *const kBkRtn[] = {"bkRtn_SUCCESS",  "bkRtn_BADARG",  "bkRtn_BADVAL", "bkRtn_RLIMIT",
                              "bkRtn_BADSTATE", "bkRtn_ESYSTEM", "bkRtn_NOAPP",  "bkRtn_NOTALLOC"};
const char *const kShmRtn[] = {"shmRtn_Success", "shmRtn_Fail"};
const char *const kIfEvent[] = {"oaIfEventInit", "oaIfEventDisconnected", "oaIfEventConnected"};
const char *const kIfType[] = {"oaIfTypeIpc", "oaIfTypeTcp", "oaIfTypeIpc_Tcp", "oaIfTypeTcp_Ipc"};
const char *const kIfStatus[] = {"oaIfStatusDisconnected", "oaIfStatusInit", "oaIfStatusConnected"};
const char *const kTcpState[] = {
    "bkCTCPStateINIT",  "bkCTCPStateCONNECTED", "bkCTCPStateLISTEN",   "bkCTCPStateCLOSE",
    "bkCTCPStateABORT", "bkCTCPStateCANCEL",    "bkCTCPStateOVERFLOW", "bkCTCPStateFDMAX",
    "bkCTCPStateRSVD",  "bkCTCPStateBADDATA",
};

// OAM blocks the configuration may not know, with the private ids they go by then.
struct OaIfBlkNameAndId {
  const char *mName;
  unsigned char mId;
};
// The row with the null name ends the scans in blkIdOf and oaUtilGetBlkIdByPrivateId; keep it
// last.
const OaIfBlkNameAndId kPrivateBlk[] = {
    {"CMIF", 224}, {"FMIF", 225}, {"PMIF", 226}, {"AFSM", 227}, {"CPHM", 228},
    {"NCSM", 229}, {"STSM", 230}, {"TRCM", 231}, {"TSTM", 232}, {nullptr, 0},
};

// The configuration is asked first, so a configured id wins over the private one: "CMIF" yields
// 224 only when the configuration has no id for it. The output stays unwritten when neither source
// knows the name.
OaRtn blkIdOf(const char *name, unsigned char *pBlkId) {
  xBlockID id = 0;
  if (scfgGetBlkID(name, &id) == scfgRtnSucc) {
    *pBlkId = id;
    return oaRtnSuccess;
  }
  for (const OaIfBlkNameAndId *row = kPrivateBlk; row->mName != nullptr; row++) {
    if (strcmp(row->mName, name) == 0) {
      *pBlkId = row->mId;
      return oaRtnSuccess;
    }
  }
  return oaRtnFail;
}

// A failed lookup returns 0 and is not remembered, so the next call asks the configuration again.
unsigned char myHostId() {
  if (gHostId == 0) {
    xHostID id = 0;
    if (scfgGetMyHostID(&id) == scfgRtnSucc) gHostId = id;
  }
  return gHostId;
}

// The system byte of an address: this system's for 255, else the low byte of sysId.
OaRtn sysByte(unsigned int sysId, unsigned char *out) {
  // 255 is a marker for "this system" and never taken as a literal id. Other values are cut to a
  // byte: 300 becomes 44.
  if (sysId != 255) {
    *out = static_cast<unsigned char>(sysId & 0xFF);
    return oaRtnSuccess;
  }
  unsigned int mine = 0;
  if (oaUtilGetSystemId(&mine) != oaRtnSuccess) {
    OALOG(DEB2, "oaUtilGetSystemId() fail");
    return oaRtnFail;
  }
  *out = static_cast<unsigned char>(mine & 0xFF);
  return oaRtnSuccess;
}

// Builds a key from a configured prefix, the block and the instance; shm selects which of the two
// configuration lookups supplies the prefix, and fn only names the caller in the log.
OaRtn keyOf(const char *fn, const char *prefixName, bool shm, unsigned char blkId,
            unsigned char instId, int *pKey) {
  if (pKey == nullptr) {
    OALOG(MIN, "invalid NULL input");
    return oaRtnFail;
  }
  if (instId >= 100) {
    OALOG(MIN, "%s> invalid instId(%d)", fn, instId);
    return oaRtnFail;
  }
  xui32 prefix = 0;
  ScfgRtn r = shm ? scfgGetShmKey(prefixName, &prefix) : scfgGetSemKey(prefixName, &prefix);
  if (r != scfgRtnSucc) {
    OALOG(MIN, shm ? "scfgGetShmKey() is fail(%d)" : "scfgGetSemKey() is fail(%d)",
          static_cast<int>(r));
    return oaRtnFail;
  }
  // Prefix 0x1234, block 224 and instance 5 give 0x1234E005. Only the low 16 bits of the prefix
  // survive, and one of 0x8000 or more makes the key negative as an int.
  uint32_t key = (prefix & 0xFFFFu) << 16 | static_cast<uint32_t>(blkId) << 8 | instId;
  *pKey = static_cast<int>(key);
  return oaRtnSuccess;
}

}  // namespace

char *oaUtilShortBuf() { return gShortBuf; }
char *oaUtilLongBuf() { return gLongBuf; }

// Overwrites the short buffer, unlike the table texts, which are constants and stay valid.
const char *oaUtilUnknown(int value) {
  snprintf(gShortBuf, sizeof(gShortBuf), "Unknown(%d)", value);
  return gShortBuf;
}

const char *oaUtilBkRtn2Str(BkRtn rtn) { return oaUtilTextOf(kBkRtn, static_cast<uint32_t>(rtn)); }
const char *oaUtilShmRtn2Str(ShmRtn rtn) { return oaUtilTextOf(kShmRtn, rtn); }
const char *oaUtilOaIfEvent2Str(OaIfEvent event) { return oaUtilTextOf(kIfEvent, event); }
const char *oaUtilOaIfType2Str(OaIfType type) { return oaUtilTextOf(kIfType, type); }
const char *oaUtilOaIfStatus2Str(OaIfStatus status) { return oaUtilTextOf(kIfStatus, status); }
const char *oaUtilTCPState2Str(BkCTCPState state) { return oaUtilTextOf(kTcpState, state); }

// Returns null for a null address, so the result needs a check before it goes to a %s.
char *oaUtilBlkPhy2Str(const OaBlkPhy *pBlkPhy) {
  if (pBlkPhy == nullptr) {
    OALOG(MIN, "invalid parameter(pBlkPhy=null)");
    return nullptr;
  }
  // Copied out bytewise because the address may sit unaligned inside a message pack.
  OaBlkPhy v;
  memcpy(&v, pBlkPhy, sizeof(v));
  snprintf(gShortBuf, sizeof(gShortBuf), "ptr(%p) sys(%d) host(%d), blk(%d), inst(%d)",
           static_cast<const void *>(pBlkPhy), v.mSysId, v.mHostId, v.mBlkId, v.mInstId);
  return gShortBuf;
}

char *oaUtilConnId2Str(const OaBlkPhy *pConnId) { return oaUtilBlkPhy2Str(pConnId); }

OaRtn oaUtilGetBlkIdByBlkName(const char *blkName, unsigned char *pBlkId) {
  if (blkName == nullptr) {
    OALOG(MIN, "invalid parameter(blkName=null)");
    return oaRtnInvalidParm;
  }
  if (pBlkId == nullptr) {
    OALOG(MIN, "invalid parameter(pBlkId=null)");
    return oaRtnInvalidParm;
  }
  return blkIdOf(blkName, pBlkId);
}

// pBlkId is both input and output: a private id goes in and the block's configured id replaces it.
// There is no fallback here, so a block the configuration doesn't know fails and the private id
// stays in place.
OaRtn oaUtilGetBlkIdByPrivateId(unsigned char *pBlkId) {
  if (pBlkId == nullptr) {
    OALOG(MIN, "invalid parameter(pBlkId=null)");
    return oaRtnInvalidParm;
  }
  for (const OaIfBlkNameAndId *row = kPrivateBlk; row->mName != nullptr; row++) {
    if (row->mId != *pBlkId) continue;
    xBlockID id = 0;
    if (scfgGetBlkID(row->mName, &id) != scfgRtnSucc) return oaRtnFail;
    *pBlkId = id;
    return oaRtnSuccess;
  }
  return oaRtnFail;
}

// Builds the address in a local and copies it out at the end, so pRet is untouched on failure and
// may be unaligned. A sysId of 255 means this system, a hostId of 0 this host.
OaRtn oaUtilBlkInfo2BlkPhy(const OaIfBlkInfo *pBlkInfo, OaBlkPhy *pRet, unsigned int sysId,
                           unsigned char hostId) {
  if (pBlkInfo == nullptr) {
    OALOG(MIN, "invalid parameter(pBlkInfo=null)");
    return oaRtnInvalidParm;
  }
  if (pRet == nullptr) {
    OALOG(MIN, "invalid parameter(pRet=null)");
    return oaRtnInvalidParm;
  }
  // The name field may come from a file or a peer: never read past it.
  char name[OA_IF_NAME_LEN + 1];
  memcpy(name, pBlkInfo->mName, OA_IF_NAME_LEN);
  name[OA_IF_NAME_LEN] = '\0';
  OaBlkPhy v;
  if (blkIdOf(name, &v.mBlkId) != oaRtnSuccess) return oaRtnFail;
  v.mHostId = hostId != 0 ? hostId : myHostId();
  if (sysByte(sysId, &v.mSysId) != oaRtnSuccess) return oaRtnFail;
  // An address has one byte for the instance, so only the low byte of mInstId is carried.
  v.mInstId = static_cast<uint8_t>(pBlkInfo->mInstId & 0xFF);
  memcpy(pRet, &v, sizeof(v));
  return oaRtnSuccess;
}

// OMIF has no row in kPrivateBlk, so this succeeds only when the configuration knows the block.
OaRtn oaUtilGetOmifConnId(OaBlkPhy *pConnId) {
  if (pConnId == nullptr) {
    OALOG(MIN, "invalid parameter(pRet=null)");
    return oaRtnInvalidParm;
  }
  OaIfBlkInfo omif;
  memset(&omif, 0, sizeof(omif));
  snprintf(omif.mName, sizeof(omif.mName), "OMIF");
  // The zeroed record gives instance 0; 255 and 0 select this system and this host.
  return oaUtilBlkInfo2BlkPhy(&omif, pConnId, 255, 0);
}

// The IPC id is made from host, block and instance alone. The system byte is lost, which is why
// oaUtilIpcId2ConnId has to be given a system id.
OaRtn oaUtilConnId2IpcId(const OaBlkPhy *pConnId, IpcPhysicalID *pIpcId) {
  if (pConnId == nullptr || pIpcId == nullptr) {
    OALOG(MIN, pConnId == nullptr ? "invalid parameter(pConnId=null)"
                                  : "invalid parameter(pIpcId=null)");
    return oaRtnInvalidParm;
  }
  OaBlkPhy v;
  memcpy(&v, pConnId, sizeof(v));
  IpcPhysicalID id = ipcMakePhID(v.mHostId, v.mBlkId, v.mInstId);
  memcpy(pIpcId, &id, sizeof(id));
  return oaRtnSuccess;
}

OaRtn oaUtilIpcId2ConnId(const IpcPhysicalID *pIpcId, OaBlkPhy *pConnId, unsigned int sysId) {
  if (pIpcId == nullptr || pConnId == nullptr) {
    OALOG(MIN,
          pIpcId == nullptr ? "invalid parameter(pIpcId=null)" : "invalid parameter(pConnId=null)");
    return oaRtnInvalidParm;
  }
  uint32_t w;
  memcpy(&w, pIpcId, sizeof(w));
  OaBlkPhy v;
  // The word holds host, block and instance from bit 16 down: 0x0001E005 is host 1, block 224,
  // instance 5. Bits 24 and up are ignored.
  v.mHostId = static_cast<uint8_t>(w >> 16 & 0xFF);
  v.mBlkId = static_cast<uint8_t>(w >> 8 & 0xFF);
  v.mInstId = static_cast<uint8_t>(w & 0xFF);
  if (sysByte(sysId, &v.mSysId) != oaRtnSuccess) return oaRtnFail;
  memcpy(pConnId, &v, sizeof(v));
  return oaRtnSuccess;
}

// Reads the configuration until a nonzero id is found, then answers from gSysId. A null pRetSysId
// is allowed and just fills the cache.
OaRtn oaUtilGetSystemId(unsigned int *pRetSysId) {
  if (gSysId == 0) {
    char value[128] = {0};
    if (scfgGetSysParamValue(SCFG_PARAM("SYSTEMID").mName, value, sizeof(value)) != scfgRtnSucc) {
      OALOG(MIN, "oaUtilGetSystemId> scfgGetSysParamValue(SYSTEMID) Fail");
      return oaRtnFail;
    }
    // Text without a leading number converts to 0, which counts as not yet known: the call
    // succeeds with 0 and the next one reads the parameter again.
    gSysId = static_cast<unsigned int>(atol(value));
  }
  if (pRetSysId != nullptr) *pRetSysId = gSysId;
  return oaRtnSuccess;
}

OaRtn oaUtilGetShmKey(unsigned char blkId, unsigned char instId, int *pShmKey) {
  return keyOf("oaUtilGetShmKey", SCFG_SHMKEY("OAMA_SHMKEY_PREFIX").mName, true, blkId, instId,
               pShmKey);
}

OaRtn oaUtilGetSemKey(unsigned char blkId, unsigned char instId, int *pSemKey) {
  return keyOf("oaUtilGetSemKey", SCFG_SEMKEY("OAMA_SEMKEY_PREFIX").mName, false, blkId, instId,
               pSemKey);
}

// Writes local time as year to second without separators. With a four-digit year that is 14
// characters, so buffLen must be at least 15.
OaRtn oaUtilTime2Str(unsigned long long timeVal, char *pBuff, unsigned int buffLen) {
  if (pBuff == nullptr) {
    OALOG(MIN, "invalid parameter(pBuff=null)");
    return oaRtnInvalidParm;
  }
  time_t t = static_cast<time_t>(timeVal);
  struct tm tmv;
  // Casting back catches a value that time_t can't hold; such a value would otherwise be formatted
  // as a different moment.
  if (static_cast<unsigned long long>(t) != timeVal || t < 0 || localtime_r(&t, &tmv) == nullptr) {
    OALOG(DEB2, "get localtime() fail");
    return oaRtnFail;
  }
  // Formatted aside first: the caller's buffer is written only with the whole text.
  char text[64];
  size_t n = strftime(text, sizeof(text), "%Y%m%d%H%M%S", &tmv);
  // strftime returns 0 when the text doesn't fit and leaves the NUL out of its count, hence n + 1
  // here and in the copy.
  if (n == 0 || n + 1 > buffLen) {
    OALOG(DEB2, "get strftime() fail");
    return oaRtnFail;
  }
  memcpy(pBuff, text, n + 1);
  return oaRtnSuccess;
}

// Parses the layout oaUtilTime2Str writes, as local time. occurTime is set only on success.
OaRtn oaUtilStr2Time(const char *pBuff, unsigned long long &occurTime) {
  if (pBuff == nullptr) {
    OALOG(MIN, "invalid parameter(pBuff=null)");
    return oaRtnInvalidParm;
  }
  struct tm tmv;
  // strptime fills in just the fields its format names, and mktime reads others as well, so they
  // must start from known values.
  memset(&tmv, 0, sizeof(tmv));
  if (strptime(pBuff, "%Y%m%d%H%M%S", &tmv) == nullptr) {
    OALOG(DEB2, "strptime() fail : time=%s", pBuff);
    return oaRtnFail;
  }
  tmv.tm_isdst = 0;
  time_t t = mktime(&tmv);
  // mktime reports failure as -1; the test also turns down times before 1970, which the unsigned
  // result couldn't hold.
  if (t < 0) {
    OALOG(DEB2, "strptime() fail : time=%s", pBuff);
    return oaRtnFail;
  }
  occurTime = static_cast<unsigned long long>(t);
  return oaRtnSuccess;
}

// With both caches back at "not yet known", the next use reads the configuration afresh.
void oaUtilResetIdsForTest() {
  gSysId = 0;
  gHostId = 0;
}
