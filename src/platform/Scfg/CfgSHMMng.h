// The configuration segment: one System V segment of 16 MiB under key 0x5001 that the loader
// creates and fills and every block reads. CfgSHMMng creates (loader, tool) or attaches
// (reader) it, lays out its fifteen regions at fixed offsets, initialises or binds the
// thirteen tables in it, and copies rows between the tables and the caller's memory.
//
// Layout, from the segment base: LibInfo at 0, PlsmInfo at 0x400, then one region per table in
// the order of the layout (hosts at 0x800 ... block status at 0x48AC00); a region of U bytes
// starting at S is followed by the next at (S + U + 1024) rounded down to 1 KiB. The data ends
// at 0x9F3000, the data size that creator and reader compare.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmArray.h"
#include "platform/Scfg/ScfgType.h"

GEN_SHM_ARRAY_DECLARE(BlkInfoList, BlkInfo);
GEN_SHM_ARRAY_DECLARE(BIIList, BIInfo);
GEN_SHM_ARRAY_DECLARE(BFPList, BFProc);
GEN_SHM_ARRAY_DECLARE(SubsysInfoList, SubsysInfo);
GEN_SHM_ARRAY_DECLARE(HostInfoList, HostInfo);
GEN_SHM_ARRAY_DECLARE(ShmKeyList, ShmKeyInfo);
GEN_SHM_ARRAY_DECLARE(SemKeyList, SemKeyInfo);
GEN_SHM_ARRAY_DECLARE(VClusInfoList, VClusInfo);
GEN_SHM_ARRAY_DECLARE(VServInfoList, VServInfo);
GEN_SHM_ARRAY_DECLARE(VClusIPList, VClusIP);
GEN_SHM_ARRAY_DECLARE(LinkSetList, LinkSet);
GEN_SHM_ARRAY_DECLARE(SysParamShmHash, SysParam);
GEN_SHM_ARRAY_DECLARE(BlkStsList, BlkSts);

static_assert(offsetof(BlkStsListEle, mObj) == 8 && offsetof(BlkStsListEle, mUserIdx) == 1368 &&
                  sizeof(BlkStsListEle) == 1376,
              "block-status element");
static_assert(offsetof(BFPListEle, mObj) == 4 && offsetof(BFPListEle, mUserIdx) == 24,
              "fault-procedure element");
static_assert(offsetof(HostInfoListEle, mObj) == 4 && sizeof(HostInfoListEle) == 16764,
              "host element");

constexpr key_t CFG_SHM_KEY = 0x5001;
constexpr key_t CFG_SHM_TOOL_KEY = 0x5002;
constexpr size_t CFG_SHM_SIZE = 0x1000000;
constexpr uint32_t CFG_LIB_VERSION = 3;
constexpr const char *CFG_LIB_VERSION_STR = "0.0.3";
constexpr uint32_t CFG_REGION_ALIGN = 1024;

// Where the region after one of `used` bytes at base starts; null for a null base.
char *plsmGetNextShmPage(char *base, size_t used);

// Changes the fields of one block-status row in place while the table lock is held.
typedef void (*CfgBlkStsChgFn)(BlkSts *row, void *arg);

class CfgSHMMng {
 public:
  CfgSHMMng();
  ~CfgSHMMng();
  CfgSHMMng(const CfgSHMMng &) = delete;
  CfgSHMMng &operator=(const CfgSHMMng &) = delete;

  Boolean mOpenSHM(CFGDA_ACCESS_MODE mode);
  Boolean mCloseSHM();
  Boolean mIsOpen() const { return sIsShmOpen; }
  CFGDA_ACCESS_MODE mGetMode() const { return sShmMode; }
  Boolean mGetLibInfo(LibInfo *info);
  Boolean mGetMaxEleID(CFGSHM_DATA_TYPE type, uint32_t *out);
  Boolean mGetMaxHoldNum(CFGSHM_DATA_TYPE type, uint32_t *out);

  Boolean mBuildCfgShm(char *base);
  Boolean mCalcCfgSize(size_t *size);
  Boolean mSetLibInfo();
  Boolean mIsRightScfgLib();

  // Rows. Getters copy the whole record into the caller's storage, bounded (texts ended inside
  // their field, list counts within their list); the output is untouched on failure.
  Boolean mGetVClusInfo(xVClustID id, VClusInfo *vClusInfo);
  Boolean mGetVClusInfo(const char *name, VClusInfo *vClusInfo);
  Boolean mSetVClusInfo(VClusInfo vClusInfo, Boolean isForced);

  Boolean mGetVServInfo(xVServerID id, VServInfo *vsInfo);
  Boolean mGetVServInfo(const char *name, VServInfo *vsInfo);
  Boolean mGetHostVservIDList(xHostID id, VServIDList *idList);
  Boolean mSetVServInfo(VServInfo vsInfo, Boolean isForced);

  Boolean mGetHostInfo(xHostID id, HostInfo *hostInfo);
  Boolean mGetHostInfo(const char *name, HostInfo *hostInfo);
  Boolean mGetMyHostID(xHostID *hostID);
  Boolean mSetHostInfo(HostInfo hostInfo, Boolean isForced);

  Boolean mGetSubsysInfo(xSubID id, SubsysInfo *subInfo);
  Boolean mGetSubsysInfo(const char *name, SubsysInfo *subInfo);
  Boolean mGetSubsysInfoByBlock(xBlockID blkID, SubsysInfo *subInfo);
  Boolean mSetSubsysInfo(SubsysInfo subInfo, Boolean isForced);

  Boolean mGetBlkInfo(xBlockID id, BlkInfo *blkInfo);
  Boolean mGetBlkInfo(const char *name, BlkInfo *blkInfo);
  Boolean mSetBlkInfo(BlkInfo blkInfo, Boolean isForced);

  Boolean mGetShmKeyInfo(const char *name, ShmKeyInfo *pShmKeyInfo);
  Boolean mGetShmKeyInfo(uint32_t id, ShmKeyInfo *pShmKeyInfo);
  Boolean mSetShmKeyInfo(ShmKeyInfo keyInfo, Boolean isForced);

  Boolean mGetSemKeyInfo(const char *name, SemKeyInfo *pSemKeyInfo);
  Boolean mGetSemKeyInfo(uint32_t id, SemKeyInfo *pSemKeyInfo);
  Boolean mSetSemKeyInfo(SemKeyInfo keyInfo, Boolean isForced);

  Boolean mGetBII(uint16_t blkInstID, BIInfo *bii);
  Boolean mGetBIIIDX(uint32_t idx, BIInfo *bii);
  Boolean mSetBII(BIInfo bii, Boolean isForced);

  Boolean mGetBFP(xBlockID id, BFProc *bfp);
  Boolean mGetBFPIDX(uint32_t idx, BFProc *bfp);
  Boolean mGetDefBFP(BFProc *bfp);
  Boolean mSetBFP(BFProc bfp, Boolean isForced);

  Boolean mGetSysParam(const char *name, SysParam *oparam);
  Boolean mGetSysParam(uint32_t idx, SysParam *oparam);
  // value: at least 64 bytes.
  Boolean mGetSysParam(const char *name, char *value);
  Boolean mSetSysParam(SysParam param, Boolean isForced);

  Boolean mGetLinkSet(xLinkSetID id, LinkSet *linkSet);
  Boolean mGetLinkSet(const char *name, LinkSet *linkSet);
  Boolean mGetHostLinkSetIDList(xHostID id, LinkSetIDList *idList);
  Boolean mSetLinkSet(LinkSet linkSet, Boolean isForced);

  Boolean mGetVClusIP(xVClustIPID id, VClusIP *vClusIP);
  Boolean mGetVClusIP(const char *name, VClusIP *vClusIP);
  Boolean mSetVClusIP(VClusIP vcip, Boolean isForced);

  Boolean mGetBlkSts(IpcID ipcID, BlkSts *blkSts);
  Boolean mGetBlkSts(pid_t pid, BlkSts *blkSts);
  Boolean mGetBlkSts(uint32_t idx, BlkSts *blkSts);
  Boolean mSetBlkSts(BlkSts blkSts, Boolean isForced);
  // Changes fields of the existing row of ipcID under the table lock, so that a concurrent
  // change of the loader to the other fields is kept; the row after the change goes to *after
  // when given. A missing row is not made.
  Boolean mUpdBlkSts(IpcID ipcID, CfgBlkStsChgFn change, void *arg, BlkSts *after);

  Boolean mGetSignature(uint64_t *pSignature);
  Boolean mGetLoadingStatus(Boolean *isComplete);
  Boolean mSetSignature(uint64_t signature);
  Boolean mSetLoadingStatus(Boolean isComplete);

  // Where the segment is attached in this process (null when closed).
  char *mGetBase() const { return sBSPtr; }

 private:
  Boolean mCheckHeads();
  void mClearBinding();
  GenShmArrayHead *mHead(CFGSHM_DATA_TYPE type);
  // The head of a table whose bound fn reads into out; null, with the line, when the segment is
  // not open, out is null or the type unknown.
  GenShmArrayHead *mBoundHead(CFGSHM_DATA_TYPE type, const uint32_t *out, const char *fn);

  int32_t sShmID;
  Boolean sIsShmOpen;
  CFGDA_ACCESS_MODE sShmMode;
  char *sBSPtr;
  LibInfo *sLibInfo;
  PlsmInfo *mPlsmInfo;
  BFProc sDefBFP;
  BlkInfoList *mBIList;
  BIIList *mBIIList;
  BFPList *mBFPList;
  SubsysInfoList *mSIList;
  HostInfoList *mHIList;
  VClusInfoList *mVCList;
  VServInfoList *mVSList;
  ShmKeyList *mShmKeyList;
  SemKeyList *mSemKeyList;
  BlkStsList *mBSList;
  VClusIPList *mVCIPList;
  LinkSetList *mLSList;
  SysParamShmHash *mSPList;
  key_t mShmKey;  // key of the current opening
};

// The process-wide manager.
extern CfgSHMMng gShmMng;

// The value text of a system parameter as the log may show it: "****" for passwords.
const char *scfgParamLogValue(const char *name, const char *value);
