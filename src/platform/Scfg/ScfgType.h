// Records of the configuration segment, the id lists and ids that travel with them, the
// enumerations of the configuration library and their texts. The loader writes these records
// and every block reads them with its own copy of this header: every offset, size and padding
// byte is a binary format (x86-64, little-endian, natural alignment).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Bk/BkType.h"
#include "base/Gen/GenUtil.h"

typedef uint8_t xui8;
typedef uint16_t xui16;
typedef uint32_t xui32;
typedef int32_t xi32;

// One-byte ids run from 0 to 255. A block id therefore fits any table of SCFG_MAX_BLOCK rows, but
// a host id can exceed SCFG_MAX_HOST and needs its own range check before it is used as an index.
typedef uint8_t xHostID;
typedef uint8_t xBlockID;
typedef uint8_t xInstID;
typedef uint8_t xSubID;
typedef uint8_t xVClustID;
typedef uint8_t xVServerID;
typedef uint16_t xLinkSetID;
typedef uint16_t xVClustIPID;
typedef uint32_t xIpcID;
typedef int64_t xTimeStamp;

// Capacities of the tables and lists.
constexpr uint32_t SCFG_MAX_HOST = 128;
constexpr uint32_t SCFG_MAX_BLOCK = 256;
constexpr uint32_t SCFG_MAX_SUBSYS = 256;
constexpr uint32_t SCFG_MAX_SUBSYS_LIST = 32;
constexpr uint32_t SCFG_MAX_BLK_INST = 4096;
constexpr uint32_t SCFG_MAX_LINKSET = 512;
constexpr uint32_t SCFG_MAX_VSERV_LIST = 2;
constexpr uint32_t SCFG_MAX_LINK_STR = 12;
constexpr uint32_t SCFG_MAX_SHMKEY = 64;
constexpr uint32_t SCFG_MAX_SEMKEY = 64;
constexpr uint32_t SCFG_MAX_BFP = 256;
constexpr uint32_t SCFG_MAX_BII = 256;
constexpr uint32_t SCFG_MAX_VCLUST = 512;
constexpr uint32_t SCFG_MAX_VCLUST_IP = 1024;
constexpr uint32_t SCFG_MAX_SYSPARAM = 512;
constexpr uint32_t SCFG_MAX_VSERV = 1024;
constexpr uint32_t SCFG_NAME_LEN = 64;  // every name and text field, NUL included
// Two fields of this odd length follow each other in LinkSet, which is why its link list starts at
// 80 + 47 + 47 = 174.
constexpr uint32_t SCFG_IP_LEN = 47;    // address texts of a link set
// A multiple of four, so in BlkSts the command's end at 92 + 1088 = 1180 is already aligned for
// mTmID.
constexpr uint32_t SCFG_EXEC_CMD_LEN = 1088;
constexpr uint32_t SCFG_ARG_LEN = 1024;

struct IpcIDStruct {
  xInstID mInstID;
  xBlockID mBlkID;
  xHostID mHostID;
  uint8_t mPadding;  // 0 in every id this library builds
};

// One block instance's address: instance in bits 0-7, block 8-15, host 16-23 of ipcid_i.
union IpcID {
  // Host 3, block 5, instance 2 reads as 0x00030502 through ipcid_i. Comparing ids as one integer
  // works only while mPadding is equal in both, hence the fixed 0.
  IpcIDStruct ipcid_s;
  xIpcID ipcid_i;
};

// {instance, block, host, 0}.
IpcID scfgMakeIpcID(xHostID hid, xBlockID bid, xInstID iid);

// "HostID[%u] BlockID[%u] InstID[%u]" in one process-wide static buffer.
char *ipcID2Str(const IpcID *id);

// In this and the following lists mCnt tells how many leading entries of mList are in use; the
// rest of the array is still part of the record and its size.
struct HostIDList {
  uint32_t mCnt;
  xHostID mList[SCFG_MAX_HOST];
};
struct BlkIDList {
  uint32_t mCnt;
  xBlockID mList[SCFG_MAX_BLOCK];
};
struct SubsysIDList {
  uint32_t mCnt;
  xSubID mList[SCFG_MAX_SUBSYS_LIST];
};
// By far the largest list: 4 + 4096 * 4 = 16388 bytes, nearly all of a HostInfo.
struct IpcIDList {
  uint32_t mCnt;
  IpcID mList[SCFG_MAX_BLK_INST];
};
struct LinkSetIDList {
  uint32_t mCnt;
  xLinkSetID mList[SCFG_MAX_LINKSET];
};
// The count and two one-byte ids take 6 bytes; alignment to the count rounds the list up to 8.
struct VServIDList {
  uint32_t mCnt;
  xVServerID mList[SCFG_MAX_VSERV_LIST];
};
// The count is one byte here, unlike in the id lists, so the struct has alignment 1 and its 1 + 12
// * 64 = 769 bytes can start at an offset such as 174 without a gap.
struct LinkStrList {
  uint8_t mCnt;
  char mList[SCFG_MAX_LINK_STR][SCFG_NAME_LEN];
};

// Each value is also a row number of SCFG_RTN_STR, so the order of the enumerators and of the
// texts has to stay the same.
enum ScfgRtn : int32_t {
  scfgRtnSucc = 0,
  scfgRtnFail = 1,
  scfgRtnNotOpen = 2,
  scfgRtnBadArg = 3,
  scfgRtnBadVal = 4,
  scfgRtnNotExist = 5,
  scfgRtnBadState = 6,
  scfgRtnEND = 7,
};

// The fixed int32_t type keeps a status field at four bytes and lets it hold a number outside the
// enumerators, as can be read from the segment. A new value needs a table row, a higher bound, and
// the new row count in scfgBlkSts2Text.
enum SCFG_BLK_STS : int32_t {
  BLK_NONE_STS = 0,
  BLK_FAIL_STS = 1,
  BLK_WAIT_STS = 2,
  BLK_ALVE_STS = 3,
  BLK_NORM_STS = 4,
  BLK_STS_END = 5,
};

enum SCFG_BLK_PRIO : int32_t {
  BLK_PRIO_ONES = 0,
  BLK_PRIO_NORM = 1,
  BLK_PRIO_MAJ = 2,
  BLK_PRIO_CRI = 3,
  BLK_PRIO_END = 4,
};

// Has no text table, so printing code has to handle this field as a number or supply its own
// texts.
enum SCFG_BLK_LOADED : int32_t {
  BLK_LOADED_BY_MANUAL = 0,
  BLK_LOADED_BY_PLSM = 1,
  BLK_LOADED_END = 2,
};

enum SCFG_BLK_RWHO : int32_t {
  BLK_RWHO_NONE = 0,
  BLK_RWHO_MMC = 1,
  BLK_RWHO_PLSM = 2,
  BLK_RWHO_MAX = 3,
};

// Table texts needn't repeat the enumerator's name: BLK_DRSN_FEXEC prints as "FAILEXEC".
enum SCFG_BLK_DRSN : int32_t {
  BLK_DRSN_NONE = 0,
  BLK_DRSN_MMC = 1,
  BLK_DRSN_FAULT = 2,
  BLK_DRSN_FEXEC = 3,
  BLK_DRSN_TOUT = 4,
  BLK_DRSN_NOCOMP = 5,
  BLK_DRSN_SYSDOWN = 6,
  BLK_DRSN_MAX = 7,
};

enum SCFG_BFP_TYPE : int32_t {
  BFP_DONT_CARE = 0,
  BFP_SWITCH_OVER = 1,
  BFP_SYSTEM_DOWN = 2,
  BFP_SYSTEM_RESTART = 3,
  BFP_HOST_RESTART = 4,
  BFP_SWITCH_RESTART = 5,
  BFP_TYPE_MAX = 6,
};

// Has neither a bound value nor a text table, so a range check must compare against HOST_STS_NORM.
enum SCFG_HOST_STS : int32_t {
  HOST_STS_UNKNOWN = 0,
  HOST_STS_DOWN = 1,
  HOST_STS_NORM = 2,
};

enum CFGDA_ACCESS_MODE : int32_t {
  CFGDA_UNKOWN_MODE = 0,
  CFGDA_PLSM_MODE = 1,
  CFGDA_APP_MODE = 2,
  CFGDA_TOOL_MODE = 3,
  CFGDA_MODE_MAX = 4,
};

// Record types run from 1 to 14; 0 and CFGSHM_TYPE_MAX lie outside them.
enum CFGSHM_DATA_TYPE : int32_t {
  CFGSHM_UNKOWN_TYPE = 0,
  CFGSHM_BLK_INFO = 1,
  CFGSHM_BII = 2,
  CFGSHM_BFP = 3,
  CFGSHM_SUB_INFO = 4,
  CFGSHM_HOST_INFO = 5,
  CFGSHM_SHMKEY_INFO = 6,
  CFGSHM_SEMKEY_INFO = 7,
  CFGSHM_VCLUST_INFO = 8,
  CFGSHM_VSERV_INFO = 9,
  CFGSHM_VCLUTIP = 10,
  CFGSHM_LINKSET = 11,
  CFGSHM_BLKARG = 12,
  CFGSHM_SYSPARAM = 13,
  CFGSHM_BLK_STS = 14,
  CFGSHM_TYPE_MAX = 15,
};

// Which build of the library laid the segment out (offset 0).
struct LibInfo {
  uint32_t mVersion;
  char mVersionStr[SCFG_NAME_LEN];
  uint32_t mRSize;  // data size of the layout
  char mCrtTimeStr[SCFG_NAME_LEN];
};

// The loader's own state (offset 1024).
struct PlsmInfo {
  Boolean mLoadingComplete;
  // Names the four bytes after the four-byte Boolean, so that mSignature's 8-byte alignment leaves
  // no hidden gap.
  uint32_t mPad;
  uint64_t mSignature;
};

struct HostInfo {
  xHostID mID;
  char mName[SCFG_NAME_LEN];
  // 1 + 64 + 3 = 68, the next multiple of four. The compiler would insert these bytes anyway;
  // naming them makes them visible and lets them be set like other members.
  uint8_t mPad[3];
  SubsysIDList mSubsysIDList;
  BlkIDList mBlkIDList;
  IpcIDList mIpcIDList;
  SCFG_HOST_STS mSts;
};

struct SubsysInfo {
  xSubID mID;
  char mName[SCFG_NAME_LEN];
  uint8_t mPad[3];
  BlkIDList mBlkIDList;
};

// Describes a block as a whole, with its limit on instances, whereas BlkSts has one record for
// each running address.
struct BlkInfo {
  xBlockID mID;
  char mName[SCFG_NAME_LEN];
  uint8_t mPad[3];
  Boolean mIsVelmo;
  uint32_t mMaxInst;
  uint32_t mMaxStamp;
  uint8_t mOrder;
  uint8_t mPad2[3];
  SCFG_BLK_PRIO mPrio;
  SCFG_BLK_LOADED mLoading;
  char mFileName[SCFG_NAME_LEN];
  // Dimensioned with the block capacity: 256 two-byte entries take 512 bytes and end the record at
  // 156 + 512 = 668.
  uint16_t mPort[SCFG_MAX_BLOCK];
};

// Live status of one block instance, found by mIpcID; a block writes only its own row.
struct BlkSts {
  // Key of the row. Compare the whole id, since the name or block number alone doesn't tell two
  // instances of a block apart.
  IpcID mIpcID;
  char mName[SCFG_NAME_LEN];
  Boolean mIsVelmo;
  uint32_t mMaxStamp;
  uint8_t mOrder;
  uint8_t mPad[3];
  SCFG_BLK_PRIO mPrio;
  uint16_t mPort;
  // Fills offsets 86 and 87, which brings mLoading to a four-byte boundary at 88.
  uint8_t mPad2[2];
  SCFG_BLK_LOADED mLoading;
  char mExecCmd[SCFG_EXEC_CMD_LEN];
  uint32_t mTmID;
  // The only 8-byte member: it gives the record alignment 8. It lands on 1184 without padding
  // because mTmID ends there, so inserting a four-byte field before it would also create a gap.
  xTimeStamp mLoadTime;
  uint32_t mStamp;
  Boolean mComp;
  int32_t mPid;
  uint8_t mActCnt;
  uint8_t mPad3[3];
  SCFG_BLK_STS mBlkSts;
  SCFG_BLK_RWHO mRWho;
  SCFG_BLK_DRSN mDRsn;
  uint16_t mDownCnt;
  uint8_t mPad4[2];
  uint32_t mLogLevel;
  uint32_t mLogMask;
  char mVersion[SCFG_NAME_LEN];
  // Ends at 1296 + 64 = 1360, a multiple of 8, so consecutive rows of an array keep mLoadTime
  // aligned with no tail padding.
  char mCompileTime[SCFG_NAME_LEN];
};

// Four actions from one enumeration follow the padded id: 4 + 4 * 4 = 20 bytes.
struct BFProc {
  xBlockID mID;
  uint8_t mPad[3];
  SCFG_BFP_TYPE mAct;
  SCFG_BFP_TYPE mStby;
  SCFG_BFP_TYPE mActAlone;
  SCFG_BFP_TYPE mStbyAlone;
};

// The 2 + 1 + 1 bytes of ids fill one word, so the text starts at 4 with no padding member.
struct BIInfo {
  uint16_t mID;
  xBlockID mBlkID;
  xInstID mInstID;
  char mArg[SCFG_ARG_LEN];
};

struct ShmKeyInfo {
  uint32_t mKey;
  char mName[SCFG_NAME_LEN];
};

struct SemKeyInfo {
  uint32_t mKey;
  char mName[SCFG_NAME_LEN];
};

// Made of characters only, so it has alignment 1 and the value follows the name directly at 64.
struct SysParam {
  char mName[SCFG_NAME_LEN];
  char mValue[SCFG_NAME_LEN];
};

// 1 + 64 + 64 + 3 = 132 puts the list's count on a four-byte boundary; the 8-byte list then ends
// the record at 140.
struct VClusInfo {
  xVClustID mID;
  char mName[SCFG_NAME_LEN];
  char mType[SCFG_NAME_LEN];
  uint8_t mPad[3];
  VServIDList mVServIDList;
};

// mHostID takes the byte after the name, so two padding bytes are enough here: 1 + 64 + 1 + 2 =
// 68.
struct VServInfo {
  xVServerID mID;
  char mName[SCFG_NAME_LEN];
  xHostID mHostID;
  uint8_t mPad[2];
  SubsysIDList mSubsysIDList;
};

// The address text starts at the odd offset 67, which character arrays allow. One padding byte
// after the mask, at 195, realigns the record for mIPvMode at 196.
struct VClusIP {
  xVClustIPID mID;
  char mName[SCFG_NAME_LEN];
  xVClustID mVClusID;
  char mVCIPAddr[SCFG_NAME_LEN];
  char mVCIPMask[SCFG_NAME_LEN];
  uint8_t mPad;
  BkIPvMode mIPvMode;
  LinkSetIDList mLinkSetIDList;
};

// Link-set uses, bits of LinkSet::mType.
constexpr uint32_t SCFG_LINK_TYPE_G = 0x1;
// Being separate bits, the uses can be combined: 0x6 marks a link set for both multicast and
// messaging. Test with &, not with ==.
constexpr uint32_t SCFG_LINK_TYPE_MC = 0x2;   // local multicast address
constexpr uint32_t SCFG_LINK_TYPE_IPC = 0x4;  // inter-block messaging address

// mHostIP and mHostIPMask hold SCFG_IP_LEN bytes, not SCFG_NAME_LEN like the other texts, so a
// copy into them must use their own size.
struct LinkSet {
  xLinkSetID mID;
  char mName[SCFG_NAME_LEN];
  uint8_t mPad[2];
  uint32_t mType;
  xHostID mHostID;
  uint8_t mPad2[3];
  BkIPvMode mIPvMode;
  char mHostIP[SCFG_IP_LEN];
  char mHostIPMask[SCFG_IP_LEN];
  LinkStrList mLinkList;
  // The list ends at 174 + 769 = 943; this byte completes the record to 944, a multiple of four.
  uint8_t mPad3;
};

// Text tables indexed by the enumeration value; the bound values have no row.
extern const char SCFG_RTN_STR[7][64];
// The row counts stand here, in the definitions and in the calls of tableText, and all three have
// to change together.
extern const char SCFG_BLK_STS_STR[5][64];
extern const char SCFG_BLK_PRIO_STR[4][64];
extern const char SCFG_BLK_RWHO_STR[3][64];
extern const char SCFG_BLK_DRSN_STR[7][64];

// The row of a text table for value, or "unknown(%d)" in buf (64 bytes) for a value outside it:
// values come from a segment another process writes.
const char *scfgBlkSts2Text(int32_t v, char *buf);
// The result points either to a constant row or to buf, so buf must live as long as the text is in
// use, and two values printed together need two buffers.
const char *scfgBlkPrio2Text(int32_t v, char *buf);
const char *scfgBlkRWho2Text(int32_t v, char *buf);
const char *scfgBlkDRsn2Text(int32_t v, char *buf);

// Bounds a record copied out of the segment: every text field ends inside its field and every
// list count is at most its list's capacity. The segment itself is left as it is.
void scfgBound(HostInfo *r);
// Only texts and counts are changed. Ids, enumeration values and numbers stay as read, so a value
// used as an index still needs its own check. A block count of 300 becomes 256, for example, and
// the entries are not looked at.
void scfgBound(SubsysInfo *r);
void scfgBound(BlkInfo *r);
void scfgBound(BlkSts *r);
void scfgBound(BFProc *r);
void scfgBound(BIInfo *r);
void scfgBound(ShmKeyInfo *r);
void scfgBound(SemKeyInfo *r);
void scfgBound(SysParam *r);
void scfgBound(VClusInfo *r);
void scfgBound(VServInfo *r);
void scfgBound(VClusIP *r);
void scfgBound(LinkSet *r);
void scfgBound(LibInfo *r);

// A text field equals name: the field's text ends inside the field and matches name whole.
bool scfgFieldEq(const char *field, size_t fieldLen, const char *name);

// Pinned layout: other processes read these records byte for byte.
#define SCFG_PLAIN(T)                                                                      \
  static_assert(std::is_standard_layout<T>::value && std::is_trivially_copyable<T>::value, \
                #T " lies in shared memory")
// Standard layout is what makes offsetof well defined for these records, and trivial copyability
// is what permits copying them as raw bytes.
SCFG_PLAIN(IpcID);
SCFG_PLAIN(HostInfo);
SCFG_PLAIN(BlkSts);
SCFG_PLAIN(LinkSet);
SCFG_PLAIN(VClusIP);
#undef SCFG_PLAIN

// An assertion that fails from here on means the binary format has moved. Changing the expected
// number only silences it: processes built with the former layout would then read the wrong bytes.
static_assert(sizeof(IpcID) == 4 && offsetof(IpcIDStruct, mBlkID) == 1 &&
                  offsetof(IpcIDStruct, mHostID) == 2 && offsetof(IpcIDStruct, mPadding) == 3,
              "IpcID layout");
// The sizes follow from count plus capacity times entry, such as 4 + 512 * 2 = 1028 for link sets,
// so raising a capacity shifts every record that embeds the list.
static_assert(sizeof(HostIDList) == 132 && sizeof(BlkIDList) == 260 && sizeof(SubsysIDList) == 36 &&
                  sizeof(IpcIDList) == 16388 && sizeof(LinkSetIDList) == 1028 &&
                  sizeof(VServIDList) == 8 && sizeof(LinkStrList) == 769,
              "id list sizes");
static_assert(sizeof(LibInfo) == 136 && offsetof(LibInfo, mVersionStr) == 4 &&
                  offsetof(LibInfo, mRSize) == 68 && offsetof(LibInfo, mCrtTimeStr) == 72,
              "LibInfo layout");
static_assert(sizeof(PlsmInfo) == 16 && offsetof(PlsmInfo, mSignature) == 8, "PlsmInfo layout");
// The lists follow each other without gaps: 68 + 36 = 104, 104 + 260 = 364, and 364 + 16388 =
// 16752 for the status.
static_assert(sizeof(HostInfo) == 16756 && offsetof(HostInfo, mName) == 1 &&
                  offsetof(HostInfo, mSubsysIDList) == 68 &&
                  offsetof(HostInfo, mBlkIDList) == 104 && offsetof(HostInfo, mIpcIDList) == 364 &&
                  offsetof(HostInfo, mSts) == 16752,
              "HostInfo layout");
static_assert(sizeof(SubsysInfo) == 328 && offsetof(SubsysInfo, mBlkIDList) == 68,
              "SubsysInfo layout");
static_assert(sizeof(BlkInfo) == 668 && offsetof(BlkInfo, mIsVelmo) == 68 &&
                  offsetof(BlkInfo, mMaxInst) == 72 && offsetof(BlkInfo, mMaxStamp) == 76 &&
                  offsetof(BlkInfo, mOrder) == 80 && offsetof(BlkInfo, mPrio) == 84 &&
                  offsetof(BlkInfo, mLoading) == 88 && offsetof(BlkInfo, mFileName) == 92 &&
                  offsetof(BlkInfo, mPort) == 156,
              "BlkInfo layout");
static_assert(sizeof(BlkSts) == 1360 && alignof(BlkSts) == 8 && offsetof(BlkSts, mName) == 4 &&
                  offsetof(BlkSts, mIsVelmo) == 68 && offsetof(BlkSts, mMaxStamp) == 72 &&
                  offsetof(BlkSts, mOrder) == 76 && offsetof(BlkSts, mPrio) == 80 &&
                  offsetof(BlkSts, mPort) == 84 && offsetof(BlkSts, mLoading) == 88 &&
                  offsetof(BlkSts, mExecCmd) == 92 && offsetof(BlkSts, mTmID) == 1180 &&
                  offsetof(BlkSts, mLoadTime) == 1184 && offsetof(BlkSts, mStamp) == 1192 &&
                  offsetof(BlkSts, mComp) == 1196 && offsetof(BlkSts, mPid) == 1200 &&
                  offsetof(BlkSts, mActCnt) == 1204 && offsetof(BlkSts, mBlkSts) == 1208 &&
                  offsetof(BlkSts, mRWho) == 1212 && offsetof(BlkSts, mDRsn) == 1216 &&
                  offsetof(BlkSts, mDownCnt) == 1220 && offsetof(BlkSts, mLogLevel) == 1224 &&
                  offsetof(BlkSts, mLogMask) == 1228 && offsetof(BlkSts, mVersion) == 1232 &&
                  offsetof(BlkSts, mCompileTime) == 1296,
              "BlkSts layout");
static_assert(sizeof(BFProc) == 20 && offsetof(BFProc, mAct) == 4 &&
                  offsetof(BFProc, mStbyAlone) == 16,
              "BFProc layout");
static_assert(sizeof(BIInfo) == 1028 && offsetof(BIInfo, mBlkID) == 2 &&
                  offsetof(BIInfo, mInstID) == 3 && offsetof(BIInfo, mArg) == 4,
              "BIInfo layout");
static_assert(sizeof(ShmKeyInfo) == 68 && sizeof(SemKeyInfo) == 68 &&
                  offsetof(ShmKeyInfo, mName) == 4 && offsetof(SemKeyInfo, mName) == 4,
              "key record layout");
static_assert(sizeof(SysParam) == 128 && offsetof(SysParam, mValue) == 64, "SysParam layout");
static_assert(sizeof(VClusInfo) == 140 && offsetof(VClusInfo, mType) == 65 &&
                  offsetof(VClusInfo, mVServIDList) == 132,
              "VClusInfo layout");
static_assert(sizeof(VServInfo) == 104 && offsetof(VServInfo, mHostID) == 65 &&
                  offsetof(VServInfo, mSubsysIDList) == 68,
              "VServInfo layout");
static_assert(sizeof(VClusIP) == 1228 && offsetof(VClusIP, mName) == 2 &&
                  offsetof(VClusIP, mVClusID) == 66 && offsetof(VClusIP, mVCIPAddr) == 67 &&
                  offsetof(VClusIP, mVCIPMask) == 131 && offsetof(VClusIP, mIPvMode) == 196 &&
                  offsetof(VClusIP, mLinkSetIDList) == 200,
              "VClusIP layout");
static_assert(sizeof(LinkSet) == 944 && offsetof(LinkSet, mName) == 2 &&
                  offsetof(LinkSet, mType) == 68 && offsetof(LinkSet, mHostID) == 72 &&
                  offsetof(LinkSet, mIPvMode) == 76 && offsetof(LinkSet, mHostIP) == 80 &&
                  offsetof(LinkSet, mHostIPMask) == 127 && offsetof(LinkSet, mLinkList) == 174,
              "LinkSet layout");
