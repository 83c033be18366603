/*
 * Turns addresses, message heads, states and results into text for log lines, and prints the
 * shared-memory tables through the same texts. Address helpers meet in addrText and the
 * table-driven enumeration helpers in ipcUtilWord, which give a number when a value has no word.
 * Row printers assemble one line from those words, and the host and relay table printers walk the
 * ids and log one row text each, while the local block printer checks its hash chains instead.
 * Results live in static buffers without any locking, so a text has to be used or copied before
 * the same helper runs again.
 */
#include "platform/Ipc/IpcUtil.h"

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Ha/HaText.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcEntity.h"

namespace {

// The buffer the address and head helpers share.
char sAddrBuf[IPC_UTIL_ADDR_STR_LEN];

// A field's word or its number, into out.
const char *field(char *out, size_t len, uint32_t v, bool hasNotSpec, bool hasAll, bool hasLocal) {
  // Each flag says whether the reserved number has a meaning in this field. A block field is asked
  // without hasNotSpec, so 255 prints as "255" there but as "NotSpec" for an instance; 253 reads
  // "Local" only for a physical host.
  if (hasNotSpec && v == 255) return "NotSpec";
  if (hasAll && v == 254) return "All";
  if (hasLocal && v == 253) return "Local";
  snprintf(out, len, "%u", v);
  return out;
}

// Writes to out only when the choice has no word; otherwise the result is a constant string and
// out stays as it was. Callers must therefore use the returned pointer, not the buffer they
// passed.
const char *choiceText(char *out, size_t len, uint32_t choice) {
  static const char *const kWords[] = {"physical", "vir_server", "vir_clust_act", "vir_clust_sby",
                                       "vir_clust_all"};
  if (choice < IpcAddrChoice_LAST_VAL) return kWords[choice];
  snprintf(out, len, "Invalid addr_choice(%d)", static_cast<int>(choice));
  return out;
}

// "choice(%s) rdm(%s) <kind>(%s) blk(%s) inst(%s)" of a 32-bit address.
char *addrText(uint32_t v, const char *kind, bool physical, char *obuff) {
  // Without a caller's buffer the text goes to the shared one. A given buffer must hold
  // IPC_UTIL_ADDR_STR_LEN bytes, because that length is what snprintf is told below whatever the
  // real size is.
  char *out = obuff != nullptr ? obuff : sAddrBuf;
  char c[24], r[8], h[8], b[8], i[8];  // c: "Invalid addr_choice(15)" at most
  // Splits the word by shifts, so one function serves all three address forms. 0x0F010203 with
  // kind "host" gives choice 0, channel 15, host 1, block 2 and instance 3: "choice(physical)
  // rdm(NotSpec) host(1) blk(2) inst(3)".
  uint32_t choice = v >> 28, rdm = (v >> 24) & 0xF;
  // All the arguments are evaluated before snprintf formats anything, so every field needs a
  // scratch buffer of its own; a shared one would show the same number in several places.
  snprintf(out, IPC_UTIL_ADDR_STR_LEN, "choice(%s) rdm(%s) %s(%s) blk(%s) inst(%s)",
           choiceText(c, sizeof(c), choice),
           rdm == IPC_RDM_NOT_SPEC ? "NotSpec" : (snprintf(r, sizeof(r), "%u", rdm), r), kind,
           field(h, sizeof(h), (v >> 16) & 0xFF, true, true, physical),
           field(b, sizeof(b), (v >> 8) & 0xFF, false, true, false),
           field(i, sizeof(i), v & 0xFF, true, true, false));
  return out;
}

// The text of a value from a table of words, or "<invalid>(<number>)" (the bare number
// without a word).
template <size_t N>
const char *ipcUtilWord(const char *const (&words)[N], int32_t first, int32_t v, char *buf,
                        size_t len, const char *invalid) {
  // The lower bound is tested first, so the difference is never negative when it is compared with
  // the table size. For connection classes first is 1 and N is 3: value 3 picks words[2], "Cli",
  // while 4 falls through to "Invalid class(4)".
  if (v >= first && v - first < static_cast<int32_t>(N)) return words[v - first];
  if (invalid == nullptr)
    snprintf(buf, len, "%d", v);
  else
    snprintf(buf, len, "%s(%d)", invalid, v);
  return buf;
}

constexpr const char *kRule = "------------------------------------------------------";

}  // namespace

char *ipcUtilPhAddID2Str(IpcPhysicalID id, char *obuff) {
  return addrText(id.value, "host", true, obuff);
}

char *ipcUtilVirServerID2Str(IpcVirServerID id, char *obuff) {
  return addrText(id.value, "vserver", false, obuff);
}

char *ipcUtilVirClustID2Str(IpcVirClustID id, char *obuff) {
  return addrText(id.value, "vclust", false, obuff);
}

char *ipcUtilAddrID2Str(IpcAddrID id, char *obuff) {
  // The word is passed on unchanged; the choice only selects the label of byte 2 and whether 253
  // is shown as "Local". Choices 5 to 15 fit the four-bit field but name no form, so they get a
  // short text with the number.
  switch (id.u.mChoice) {
    case IpcAddrChoice_Physical:
      return ipcUtilPhAddID2Str(IpcPhysicalID(id.value), obuff);
    case IpcAddrChoice_VirServer:
      return ipcUtilVirServerID2Str(IpcVirServerID(id.value), obuff);
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll:
      return ipcUtilVirClustID2Str(IpcVirClustID(id.value), obuff);
    default: {
      char *out = obuff != nullptr ? obuff : sAddrBuf;
      snprintf(out, IPC_UTIL_ADDR_STR_LEN, "unknown addr type[%u]",
               static_cast<unsigned>(id.u.mChoice));
      return out;
    }
  }
}

char *ipcUtilMsgHead2Str(const IpcMsgHead *head) {
  static char sBuf[256];
  if (head == nullptr) {
    snprintf(sBuf, sizeof(sBuf), "NULL Head");
    return sBuf;
  }
  // Both addresses are formatted into local buffers. Left to the shared buffer, the second call
  // would overwrite the first and the line would show the destination twice.
  char src[IPC_UTIL_ADDR_STR_LEN], dest[IPC_UTIL_ADDR_STR_LEN];
  ipcUtilAddrID2Str(head->mSrcID, src);
  ipcUtilAddrID2Str(head->mDestID, dest);
  // The longest line is 249 characters, two addresses of 84 and 81 for the rest, so it fits the
  // 256 bytes. The last three words are printed signed: a sequence number of 0xFFFFFFFF appears as
  // -1.
  snprintf(sBuf, sizeof(sBuf), "msg(0x%08x) src[%s] dest[%s] seq(%d) uparm(%d) len(%d)",
           head->mMsgID, src, dest, static_cast<int32_t>(head->mSeqNum),
           static_cast<int32_t>(head->mUserParm), static_cast<int32_t>(head->mBodyLen));
  return sBuf;
}

const char *ipcUtilAddrChoice2Str(EnumIpcAddrChoice choice) {
  static char sBuf[32];
  return choiceText(sBuf, sizeof(sBuf), static_cast<uint32_t>(choice));
}

const char *ipcUtilEntityChoice2Str(EnumIpcEntityChoice choice) {
  static char sBuf[32];
  static const char *const kWords[] = {"IpcEntityChoice_IPCSM", "IpcEntityChoice_IPCRDM",
                                       "IpcEntityChoice_App"};
  return ipcUtilWord(kWords, 0, choice, sBuf, sizeof(sBuf), "Invalid choice");
}

const char *ipcUtilConnClass2Str(EnumIpcConnClass cls) {
  static char sBuf[32];
  static const char *const kWords[] = {"Srv", "GCl", "Cli"};
  return ipcUtilWord(kWords, 1, cls, sBuf, sizeof(sBuf), "Invalid class");
}

const char *ipcUtilConnState2Str(EnumIpcConnState state) {
  static char sBuf[32];
  static const char *const kWords[] = {"INIT", "CONN", "LSTN", "CLSE", "ABRT",
                                       "CNCL", "OVFL", "FDMX", "AUTH", "AUFL"};
  return ipcUtilWord(kWords, 0, state, sBuf, sizeof(sBuf), "Invalid state");
}

const char *ipcUtilConnWith2Str(EnumIpcConnWith with) {
  static char sBuf[16];
  static const char *const kWords[] = {"IPCSM", "IPCRDM", "App", "NotDetermined"};
  return ipcUtilWord(kWords, 0, with, sBuf, sizeof(sBuf), nullptr);
}

const char *ipcUtilHostState2Str(EnumIpcHostState state) {
  static char sBuf[32];
  static const char *const kWords[] = {"NULL", "INIT", "AVAL", "INCP", "DISC", "UNAV"};
  return ipcUtilWord(kWords, 0, state, sBuf, sizeof(sBuf), "Invalid state");
}

const char *ipcUtilBlkState2Str(EnumIpcBlkState state) {
  static char sBuf[32];
  static const char *const kWords[] = {"NULL", "INIT", "PART", "ACTV", "SUSP"};
  return ipcUtilWord(kWords, 0, state, sBuf, sizeof(sBuf), "Invalid state");
}

const char *ipcRtn2Str(IpcRtn rtn) {
  static char sBuf[32];
  static const char *const kWords[] = {"SUCCESS", "BADVAL", "ALREADY"};
  // The enumeration is unsigned, so this single comparison covers the whole table; a result of 7
  // comes out as "unknown[7]".
  if (rtn < 3) return kWords[rtn];
  snprintf(sBuf, sizeof(sBuf), "unknown[%u]", static_cast<unsigned>(rtn));
  return sBuf;
}

EnumIpcConnState ipcUtilBkCTCPSt2IpcSt(BkCTCPState state) {
  int v = static_cast<int>(state);
  // The state is carried over by its number, so the two enumerations must stay numbered alike from
  // INIT to FDMAX. A value outside that range is logged and becomes INIT, which the caller cannot
  // tell from a real INIT.
  if (v >= static_cast<int>(bkCTCPStateINIT) && v <= static_cast<int>(bkCTCPStateFDMAX))
    return static_cast<EnumIpcConnState>(v);
  ULOG(LIBIPCA, MIN, "<ipcUtilSkTCPSt2IpcSt> Invalid SkTCPState(%d)", v);
  return IpcConnState_INIT;
}

// ---- shared-memory printers

char *ipcUtilPrintShmHostInfo(const IpcHostInfo *row) {
  static char sBuf[256];
  hatext::Buf b(sBuf, sizeof(sBuf));
  if (row == nullptr) return b.text();
  b.add("host_id(%d) host_name(%.*s) state(%s) maxRdmNum(%d) rdm_port[", row->mHostID,
        hatext::fieldLen(row->mHostName, sizeof(row->mHostName)), row->mHostName,
        ipcUtilHostState2Str(row->mState), row->mMaxRdmNum);
  // The count is read from shared memory, so it is capped before it drives the index: a row
  // claiming 20 channels prints 15 ports, indexes 0 to 14.
  unsigned n = row->mMaxRdmNum < IPC_MAX_RDM_NUM ? row->mMaxRdmNum : IPC_MAX_RDM_NUM;
  for (unsigned k = 0; k < n; k++) b.add("%d,", row->mRdmPort[k]);
  b.add("]");
  return b.text();
}

char *ipcUtilPrintShmRdmInfo(const IpcRdmInfo *row) {
  // Room for every peer host with two of the longest state texts.
  static char sBuf[64 + IPC_MAX_HOST_NUM * 72];
  hatext::Buf b(sBuf, sizeof(sBuf));
  if (row == nullptr) return b.text();
  b.add("rdm[%d,%d] mb(%s) rem(c,b) ", row->mHostID, row->mChID, ipcUtilBlkState2Str(row->mState));
  for (unsigned h = 0; h < IPC_MAX_HOST_NUM; h++) {
    // Peers with both states zero are left out to keep the line short. Host 7 with a connected
    // channel and an active relay block adds "[7](CONN,ACTV) ".
    if (row->mPeerHostRdmConnState[h] == 0 && row->mPeerHostRdmBlkState[h] == 0) continue;
    char conn[32];
    snprintf(conn, sizeof(conn), "%s", ipcUtilConnState2Str(row->mPeerHostRdmConnState[h]));
    b.add("[%d](%s,%s) ", h, conn, ipcUtilBlkState2Str(row->mPeerHostRdmBlkState[h]));
  }
  return b.text();
}

namespace {

char *blkText(const char *who, const IpcPhysicalID &ph, uint16_t port, EnumIpcBlkState st,
              const EnumIpcConnState *rc, bool close, char *buf, size_t len) {
  char name[64] = {};
  // The name is only decoration: when the topology has none for the block, the failure is logged
  // and the row is still printed with a blank name. Resetting the first byte drops whatever the
  // failed lookup may have written.
  if (ipcUtilConfig()->BlkID2Name(static_cast<xBlockID>(ph.u.mBlkID), name) != uTrue) {
    ULOG(LIBIPCA, MIN, "<%s> xCO_BlkID2Name(%d) Fail", who, static_cast<int>(ph.u.mBlkID));
    name[0] = '\0';
  }
  hatext::Buf b(buf, len);
  b.add("[%d,%d,%d,%-5s] port(%d) st(%s) rc: ", ph.u.mHostID, ph.u.mBlkID, ph.u.mInstID, name, port,
        ipcUtilBlkState2Str(st));
  // rc must have an entry for each of the 15 relay channels. Channels in state 0 are skipped, so a
  // block connected on channels 0 and 2 alone shows "(0,CONN) (2,CONN) ".
  for (unsigned c = 0; c < IPC_MAX_RDM_NUM; c++)
    if (rc[c] != 0) b.add("(%d,%s) ", c, ipcUtilConnState2Str(rc[c]));
  if (close) b.add("]");
  return b.text();
}

}  // namespace

char *ipcUtilPrintShmLBlkInfo(const IpcLBlkInfo *row) {
  static char sBuf[512];
  // The assignment yields sBuf[0] itself, so its address is the start of the buffer, now an empty
  // text. A null row thus gives a printable result and no leftover of an earlier call.
  if (row == nullptr) return &(sBuf[0] = '\0');
  return blkText("ipcUtilPrintShmLBlkInfo", row->mPhID, row->mPort, row->mState, row->mRdmChState,
                 true, sBuf, sizeof(sBuf));
}

char *ipcUtilPrintShmGBlkInfo(const IpcGBlkInfo *row) {
  static char sBuf[512];
  if (row == nullptr) return &(sBuf[0] = '\0');
  return blkText("ipcUtilPrintShmGBlkInfo", row->mPhID, row->mPort, row->mState, row->mRdmChState,
                 false, sBuf, sizeof(sBuf));
}

void ipcUtilPrintShmHostInfoArray(IpcShm *shm) {
  if (shm == nullptr || shm->mShmHostInfoArray == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilPrintShmHostInfoArray> Invalid NULL Input");
    return;
  }
  IpcHostInfoShmArray *a = shm->mShmHostInfoArray;
  ULOG(APP, CRIT, "%s", kRule);
  ULOG(APP, CRIT, "\t\tIPC Hosttem Information");
  ULOG(APP, CRIT, "%s", kRule);
  ULOG(APP, CRIT, "size(%d) max(%d) hold(%d)", static_cast<int>(shm->mSizeShmHostInfo),
       static_cast<int>(a->mMaxEleNum), static_cast<int>(a->mHoldNum));
  ULOG(APP, CRIT, "%s", kRule);
  // mMaxEleId is an exclusive upper bound on the ids to try, capped at the table's constant since
  // it comes from the segment. Ids in use need not be contiguous: the find call decides for each
  // id whether there is a row to print.
  uint32_t top = a->mMaxEleId < IPC_SHM_HOST_INFO_NUM ? a->mMaxEleId : IPC_SHM_HOST_INFO_NUM;
  for (uint32_t k = 0; k < top; k++) {
    IpcHostInfo *row;
    if (shm->mFindHostInfo(k, &row) == uTrue) ULOG(APP, CRIT, "%s", ipcUtilPrintShmHostInfo(row));
  }
  ULOG(APP, CRIT, "%s", kRule);
}

void ipcUtilPrintShmRdmInfoArray(IpcShm *shm) {
  if (shm == nullptr || shm->mShmRdmInfoArray == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilPrintShmRDM2Idx> Invalid NULL Input");
    return;
  }
  IpcRdmInfoShmArray *a = shm->mShmRdmInfoArray;
  ULOG(APP, CRIT, "%s", kRule);
  ULOG(APP, CRIT, "\t\tIPC RDM Information");
  ULOG(APP, CRIT, "%s", kRule);
  ULOG(APP, CRIT, "size(%d) max(%d) hold(%d)", static_cast<int>(shm->mSizeShmRdmInfo),
       static_cast<int>(a->mMaxEleNum), static_cast<int>(a->mHoldNum));
  ULOG(APP, CRIT, "%s", kRule);
  // Same walk as for the hosts: the id bound from the segment is capped, and ids without a row are
  // passed over silently.
  uint32_t top = a->mMaxEleId < IPC_SHM_RDM_INFO_NUM ? a->mMaxEleId : IPC_SHM_RDM_INFO_NUM;
  for (uint32_t k = 0; k < top; k++) {
    IpcRdmInfo *row;
    if (shm->mFindRdmInfo(k, &row) == uTrue) ULOG(APP, CRIT, "%s", ipcUtilPrintShmRdmInfo(row));
  }
  ULOG(APP, CRIT, "%s", kRule);
}

void ipcUtilPrintShmLBlkInfoHash(IpcShm *shm) {
  if (shm == nullptr || shm->mShmLBlkInfoHash == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilPrintShmLBlkInfoHash> Invalid NULL Input");
    return;
  }
  IpcLBlkInfoShmHash *h = shm->mShmLBlkInfoHash;
  ULOG(APP, CRIT, "%s", kRule);
  ULOG(APP, CRIT, "\t\tIPC Local Block Information");
  ULOG(APP, CRIT, "%s", kRule);
  ULOG(APP, CRIT, "size(%d) (b,e)/(%d,%d) hold(%d)", static_cast<int>(shm->mSizeShmLBlkInfo),
       static_cast<int>(h->mNumBuckets), static_cast<int>(h->mMaxEntPerBucket),
       static_cast<int>(h->mHoldNum));
  ULOG(APP, CRIT, "%s", kRule);
  // Consistency of every chain: each entry's key slot must name its own row. A table that is
  // not this build's layout is not walked.
  if (shm->mLBlkInfoHashLaidOut() == uTrue) {
    // The header stores offsets from the table's own start rather than pointers, so each process
    // can resolve them against the address where it has the segment mapped.
    char *base = reinterpret_cast<char *>(h);
    const int32_t *heads = reinterpret_cast<const int32_t *>(base + h->mKeyBEntry);
    IpcLBlkInfoShmHashEntry *ents =
        reinterpret_cast<IpcLBlkInfoShmHashEntry *>(base + h->mKeyEntry);
    for (uint32_t b = 0; b < h->mNumBuckets; b++) {
      int32_t e = heads[b];
      // Three things end a chain: a negative index, an index beyond the table, and more steps than
      // there are elements. The step limit keeps a chain that links back to itself from looping
      // forever.
      for (uint32_t steps = 0;
           e >= 0 && static_cast<uint32_t>(e) < h->mMaxEleNum && steps < h->mMaxEleNum; steps++) {
        const uint8_t *key = reinterpret_cast<const uint8_t *>(
            base + h->mKeyStr + h->mKeyAllignLen * static_cast<int64_t>(e));
        const IpcLBlkInfo &row = ents[e].mObj;
        // Byte 0 of a key slot is the block and byte 1 the instance, and both must agree with the
        // row at the same index. The first mismatch is logged and ends the whole check, not just
        // this chain.
        if (key[0] != row.mPhID.u.mBlkID || key[1] != row.mPhID.u.mInstID) {
          ULOG(LIBIPCA, MIN, "Not equal key(0x%x,%d) and my(0x%x,%d)", key[0], key[1],
               static_cast<unsigned>(row.mPhID.u.mBlkID), static_cast<int>(row.mPhID.u.mInstID));
          ULOG(APP, CRIT, "%s", kRule);
          return;
        }
        e = ents[e].mCdr;
      }
    }
  }
  ULOG(APP, CRIT, "%s", kRule);
}

void ipcUtilPrintShmHostInfoArray(IpcEntity *entity) {
  // Both branches have type IpcShm *, which selects the segment overload instead of calling this
  // one again. A null entity becomes a null segment, which that overload logs and rejects.
  ipcUtilPrintShmHostInfoArray(entity != nullptr ? entity->mShm : static_cast<IpcShm *>(nullptr));
}
void ipcUtilPrintShmRdmInfoArray(IpcEntity *entity) {
  ipcUtilPrintShmRdmInfoArray(entity != nullptr ? entity->mShm : static_cast<IpcShm *>(nullptr));
}
void ipcUtilPrintShmLBlkInfoHash(IpcEntity *entity) {
  ipcUtilPrintShmLBlkInfoHash(entity != nullptr ? entity->mShm : static_cast<IpcShm *>(nullptr));
}
void ipcUtilResetShmStatistics(IpcEntity *entity) {
  ipcUtilResetShmStatistics(entity != nullptr ? entity->mShm : static_cast<IpcShm *>(nullptr));
}

int ipcUtilGetConnFd(IpcConn *conn) {
  BkCTCPConnInfo info;
  // The order matters: the connection kind is confirmed as TCP before uc.mTCP is read, and info is
  // used only after the query has succeeded and filled it.
  if (conn == nullptr || conn->mChoice() != IpcConnChoice_TCP || conn->uc.mTCP == nullptr ||
      bkCTCPConnGetInfo(conn->uc.mTCP, &info) != bkRtn_SUCCESS)
    return -1;
  return info.mFd;
}

extern "C" void libIpcVer(char *rel, char *ver, char *tim) {
  // Each pointer may be null to skip that text. The others must have room for 28, 28 and 20 bytes,
  // which the three texts fill exactly with their terminating NUL.
  if (rel != nullptr) snprintf(rel, 28, "%s", "this release is for testing");
  if (ver != nullptr) snprintf(ver, 28, "%s", "this version is for testing");
  if (tim != nullptr) snprintf(tim, 20, "%s", "Jul 16 202413:16:48");
}
