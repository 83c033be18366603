// The IPC shared memory: one System V segment per host, kept by the IPC system manager, with
// the hosts of the system, this host's relay channels and their view of every peer host, and
// the block instances of this host and of the whole system with their states. Blocks attach it
// and read it before they send; only the IPC processes of the host write it.
//
// The segment is a binary format shared by every process of the host: four table regions one
// after the other, each region starting with its table head, every offset relative to its
// region. The manager's form of IpcShm creates and lays it out with the same code that every
// other process reads it with.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmArray.h"
#include "base/Gen/GenShmSrHash.h"
#include "platform/Ipc/IpcType.h"

class IpcEntity;

// Sixteen counters of one connection: the period's, then the running sums.
struct IpcConnStat {
  uint32_t mTxByte;
  uint32_t mTxPkt;
  uint32_t mTxQCurByte;
  uint32_t mTxQMaxByte;
  uint32_t mTxQCurPkt;
  uint32_t mTxQMaxPkt;
  uint32_t mRxByte;
  uint32_t mRxPkt;
  uint32_t mSendFailNum;
  uint32_t mSumTxByte;
  uint32_t mSumTxPkt;
  uint32_t mSumTxQMaxByte;
  uint32_t mSumTxQMaxPkt;
  uint32_t mSumRxByte;
  uint32_t mSumRxPkt;
  uint32_t mSumSendFailNum;
};

constexpr uint32_t IPC_SHM_HOST_NAME_LEN = 17;
constexpr uint32_t IPC_SHM_HOST_IP_LEN = 65;

// The row of host id i is element i of the host table.
struct IpcHostInfo {
  uint8_t mHostID;
  uint8_t mMaxRdmNum;  // relay channels of the host: entries of mRdmPort in use
  char mHostName[IPC_SHM_HOST_NAME_LEN];
  char mHostIPAddr[IPC_SHM_HOST_IP_LEN];
  EnumIpcHostState mState;
  uint16_t mSmPort;
  uint16_t mRdmPort[IPC_MAX_RDM_NUM];
  uint32_t mTxByte;
  uint32_t mTxPkt;
  uint32_t mRxByte;
  uint32_t mRxPkt;
  uint32_t mSumTxByte;
  uint32_t mSumTxPkt;
  uint32_t mSumRxByte;
  uint32_t mSumRxPkt;
};

// The row of relay channel c is element c of the relay-channel table; the arrays are indexed
// by peer host id.
struct IpcRdmInfo {
  uint8_t mHostID;
  uint8_t mChID;
  uint8_t mPad[2];
  EnumIpcBlkState mState;
  EnumIpcConnState mPeerHostRdmConnState[IPC_MAX_HOST_NUM];
  EnumIpcBlkState mPeerHostRdmBlkState[IPC_MAX_HOST_NUM];
  IpcConnStat mStat[IPC_MAX_HOST_NUM];
};

// A block instance of this host; mRdmChState is indexed by relay channel.
struct IpcLBlkInfo {
  IpcPhysicalID mPhID;
  uint16_t mPort;
  uint8_t mPad[2];
  EnumIpcBlkState mState;
  EnumIpcConnState mRdmChState[IPC_MAX_RDM_NUM];
  IpcConnStat mStat;
};

// A block instance of the system: the same without the counters.
struct IpcGBlkInfo {
  IpcPhysicalID mPhID;
  uint16_t mPort;
  uint8_t mPad[2];
  EnumIpcBlkState mState;
  EnumIpcConnState mRdmChState[IPC_MAX_RDM_NUM];
};

// Key of the local block table: block id, then instance id. The global table's key is the
// instance's physical address as stored (instance, block, host, 0x0F).
struct IpcLBlkInfoKey {
  uint8_t mBlkID;
  uint8_t mInstID;
};

static_assert(sizeof(IpcConnStat) == 64, "IpcConnStat is 64 bytes");
static_assert(sizeof(IpcHostInfo) == 152 && offsetof(IpcHostInfo, mHostName) == 2 &&
                  offsetof(IpcHostInfo, mHostIPAddr) == 19 && offsetof(IpcHostInfo, mState) == 84 &&
                  offsetof(IpcHostInfo, mSmPort) == 88 && offsetof(IpcHostInfo, mRdmPort) == 90 &&
                  offsetof(IpcHostInfo, mTxByte) == 120 && offsetof(IpcHostInfo, mSumRxPkt) == 148,
              "IpcHostInfo layout");
static_assert(sizeof(IpcRdmInfo) == 18224 && offsetof(IpcRdmInfo, mState) == 4 &&
                  offsetof(IpcRdmInfo, mPeerHostRdmConnState) == 8 &&
                  offsetof(IpcRdmInfo, mPeerHostRdmBlkState) == 1020 &&
                  offsetof(IpcRdmInfo, mStat) == 2032,
              "IpcRdmInfo layout");
static_assert(sizeof(IpcLBlkInfo) == 136 && offsetof(IpcLBlkInfo, mPort) == 4 &&
                  offsetof(IpcLBlkInfo, mState) == 8 && offsetof(IpcLBlkInfo, mRdmChState) == 12 &&
                  offsetof(IpcLBlkInfo, mStat) == 72,
              "IpcLBlkInfo layout");
static_assert(sizeof(IpcGBlkInfo) == 72 && offsetof(IpcGBlkInfo, mRdmChState) == 12,
              "IpcGBlkInfo layout");
static_assert(sizeof(IpcLBlkInfoKey) == 2, "local key is 2 bytes");

GEN_SHM_ARRAY_DECLARE(IpcHostInfoShmArray, IpcHostInfo);
GEN_SHM_ARRAY_DECLARE(IpcRdmInfoShmArray, IpcRdmInfo);
GEN_SHM_SR_HASH_DECLARE(IpcLBlkInfoShmHash, IpcLBlkInfo);
GEN_SHM_SR_HASH_DECLARE(IpcGBlkInfoShmHash, IpcGBlkInfo);

static_assert(sizeof(IpcHostInfoShmArrayEle) == 160 && sizeof(IpcRdmInfoShmArrayEle) == 18232,
              "array elements");
static_assert(sizeof(IpcLBlkInfoShmHashEntry) == 168 && sizeof(IpcGBlkInfoShmHashEntry) == 104 &&
                  offsetof(IpcLBlkInfoShmHashEntry, mKeySize) == 16 &&
                  offsetof(IpcLBlkInfoShmHashEntry, mObj) == 20 &&
                  offsetof(IpcLBlkInfoShmHashEntry, mCdr) == 156 &&
                  offsetof(IpcGBlkInfoShmHashEntry, mCdr) == 92,
              "hash entries");

// Capacities and the segment map.
constexpr uint32_t IPC_SHM_HOST_INFO_NUM = 253;
constexpr uint32_t IPC_SHM_RDM_INFO_NUM = 15;
constexpr uint32_t IPC_SHM_LBLK_INFO_NUM = 256;
constexpr uint32_t IPC_SHM_GBLK_INFO_NUM = 64768;
constexpr uint32_t IPC_SHM_ENT_PER_BUCKET = 4;
constexpr uint32_t IPC_SHM_LBLK_KEY_LEN = 2;
constexpr uint32_t IPC_SHM_GBLK_KEY_LEN = 4;
constexpr uint64_t IPC_SHM_HOST_INFO_OFF = 0;
constexpr uint64_t IPC_SHM_RDM_INFO_OFF = 42672;
constexpr uint64_t IPC_SHM_LBLK_INFO_OFF = 316440;
constexpr uint64_t IPC_SHM_GBLK_INFO_OFF = 366240;
constexpr uint64_t IPC_SHM_TOTAL_SIZE = 8203872;
constexpr key_t IPC_SHM_DEFAULT_KEY = 0xF001;

// The process's view of the segment.
class IpcShm {
 public:
  // Attaches the segment (creating it zero-filled when nobody has yet); never lays it out.
  IpcShm();
  // The form of an entity of kind choice on host myHostID: the manager (IpcEntityChoice_IPCSM)
  // creates the segment and lays the four tables out, its own host marked INIT in the host
  // table; any other kind only attaches. The caller tests mIsValid.
  IpcShm(IpcEntityChoice choice, xHostID myHostID, IpcEntity *entity = nullptr);
  // The form of an entity: its kind and the host of its own address.
  explicit IpcShm(IpcEntity *entity);
  // Detaches; never removes the segment.
  ~IpcShm();
  IpcShm(const IpcShm &) = delete;
  IpcShm &operator=(const IpcShm &) = delete;

  // The construction steps; 1 on success, 0 on failure.
  Boolean mReadShmKeys();
  Boolean mGetShmMaxENums();
  Boolean mGetShmSizes();
  Boolean mCreateShms();
  Boolean mOpenShms();
  Boolean mInitShms();
  Boolean mInitHostInfoArray();
  Boolean mInitRdmInfoArray();
  Boolean mInitLBlkInfoHash();
  Boolean mInitGBlkInfoHash();
  // Removes the segment (its creator's business).
  Boolean mDeleteShms();

  // Reads by this process, without a lock; each refuses a region whose head is not this
  // build's layout (not laid out yet, or written by something else), with the reason in
  // errorData. The rows lie in the segment.
  Boolean mFindHostInfo(uint32_t hostID, IpcHostInfo **row);
  Boolean mFindRdmInfo(uint32_t channel, IpcRdmInfo **row);
  Boolean mLookupLBlkInfo(xBlockID blkID, xInstID instID, IpcLBlkInfo **row, Boolean errNotify);
  Boolean mLookupGBlkInfo(IpcPhysicalID phID, IpcGBlkInfo **row, Boolean errNotify);
  // Whether the local block table is laid out as this build does, so its chains may be walked.
  Boolean mLBlkInfoHashLaidOut();
  // The kind of entity this view was made for.
  IpcEntityChoice mGetChoice() const { return mChoice; }

  IpcEntity *mEntity;
  char *mShm;
  IpcHostInfoShmArray *mShmHostInfoArray;
  IpcRdmInfoShmArray *mShmRdmInfoArray;
  IpcLBlkInfoShmHash *mShmLBlkInfoHash;
  IpcGBlkInfoShmHash *mShmGBlkInfoHash;
  uint32_t mKey;
  int32_t mShmID;
  uint32_t mMaxENumOfHostInfoArray;
  uint32_t mMaxENumOfRdmInfoArray;
  uint32_t mMaxENumOfLBlkInfoHash;
  uint32_t mMaxENumOfGBlkInfoHash;
  uint64_t mTotalShmSize;
  uint64_t mSizeShmHostInfo;
  uint64_t mSizeShmRdmInfo;
  uint64_t mSizeShmLBlkInfo;
  uint64_t mSizeShmGBlkInfo;
  Boolean mAllOpenOK;
  uint32_t mRetryTimerID;
  Boolean mIsValid;

 private:
  void construct(IpcEntityChoice choice, xHostID myHostID, IpcEntity *entity);
  IpcEntityChoice mChoice;
  xHostID mMyHostID;
};

// The shared-memory key registered under keyName in the configuration segment, or 0.
uint32_t ipcUtilReadShmKey(const char *keyName);
// Zeroes the traffic counters of the host, relay-channel and local block rows, without a lock.
void ipcUtilResetShmStatistics(IpcShm *shm);
void ipcUtilResetShmStatistics(IpcEntity *entity);
