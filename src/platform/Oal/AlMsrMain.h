// The measurement library: the measurement manager's requests and their answers, and the
// statistics segment of this block instance, in which the application publishes its tables
// for the agent process to read.
//
// The segment, in host byte order: a 36-byte head (version text, block count), then one block
// per table and virtual cluster of this process: a 64-byte table record, its column records
// (12 bytes each), and for a shared-memory table a 32-bit word and the rows. Nothing in it is
// aligned: it is read and written through copies. A segment of the same size and version is
// kept with its rows from one start to the next; any other is laid out anew, zeroed. The
// library lays the description out but never touches the rows and never takes the semaphore
// itself: the semaphore is offered to the application and the agent's services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Oal/AlSvcLib.h"
#include "platform/Oal/AlUtil.h"

// How a statistics table is collected; only shared-memory tables get rows in the segment.
enum STAT_PROC_TYPE : uint32_t {
  SPT_MSG = 0,
  SPT_SHM = 1,
  SPT_CLOG = 2,
  SPT_DB = 3,
  SPT_PROC_TYPE_MAX = 4,
};

// One column; an array column holds mArrayElementNum values. Copied into the segment as is.
struct StatField {
  STAT_DATA_TYPE mType;  // SDT_DATA_TYPE_NOUSE ends a column list
  Boolean mIsArray;
  int32_t mArrayElementNum;
};

// One table of the application's description; a list of them ends with an mItem of 0.
struct StatTable {
  int32_t mItem;
  const char *mTableName;  // at most 31 characters are kept
  STAT_PROC_TYPE mProcType;
  int32_t mMaxRowCount;
  Boolean mDelAfterResponse;  // recorded for the reader; the library does not act on it
  const StatField *mField;    // every table has a list, even one holding only its end
};

struct StatTableInfo {
  const char *mVersion;  // the layout's version text; at most 31 characters are kept
  const StatTable *mTable;
};

// The segment's head.
struct AlMsrShmInfo {
  char mVersion[32];
  int32_t mTableCount;  // blocks: tables times virtual clusters
};

// The record at the start of each block.
struct AlMsrTableInfo {
  int32_t mItem;
  char mTableName[32];
  uint8_t mVClustId;
  uint8_t mPad[3];
  uint32_t mProcType;
  int32_t mMaxRowCount;
  Boolean mDelAfterResponse;
  uint32_t mNextTableInfoOffset;  // from the segment start: where this block ends
  uint32_t mRowSize;              // 0 unless a shared-memory table
  uint32_t mFieldCount;
};

constexpr uint32_t AL_MSR_SHM_INFO_LEN = 36;
constexpr uint32_t AL_MSR_TABLE_INFO_LEN = 64;
constexpr uint32_t AL_MSR_FIELD_LEN = 12;
constexpr uint32_t AL_MSR_ROW_WORD_LEN = 4;  // the word ahead of a table's rows

static_assert(sizeof(AlMsrShmInfo) == AL_MSR_SHM_INFO_LEN &&
                  offsetof(AlMsrShmInfo, mTableCount) == 32,
              "statistics segment head");
static_assert(sizeof(AlMsrTableInfo) == AL_MSR_TABLE_INFO_LEN &&
                  offsetof(AlMsrTableInfo, mTableName) == 4 &&
                  offsetof(AlMsrTableInfo, mVClustId) == 36 &&
                  offsetof(AlMsrTableInfo, mProcType) == 40 &&
                  offsetof(AlMsrTableInfo, mMaxRowCount) == 44 &&
                  offsetof(AlMsrTableInfo, mDelAfterResponse) == 48 &&
                  offsetof(AlMsrTableInfo, mNextTableInfoOffset) == 52 &&
                  offsetof(AlMsrTableInfo, mRowSize) == 56 &&
                  offsetof(AlMsrTableInfo, mFieldCount) == 60,
              "statistics table record");
static_assert(sizeof(StatField) == AL_MSR_FIELD_LEN && offsetof(StatField, mIsArray) == 4 &&
                  offsetof(StatField, mArrayElementNum) == 8,
              "statistics column record");

struct AlMsrIdInfo {
  uint32_t mReqId;  // the agent process's id of the request
};
GEN_ARRAY_DECLARE(AlMsrIdList, AlMsrIdInfo);

struct AlMsrSpec {
  using IdInfo = AlMsrIdInfo;
  static constexpr OalLib kLib = oalLib_Msrmt;
  static constexpr OaModId kOwnMod = oaModIdAlMsrmt;
  static constexpr OaModId kPeerMod = oaModIdAmMsrmt;
  static constexpr const char *kName = "AlMsr";
  static constexpr bool kDebugLines = false;
  static OalMsrmtReqInfo &req(OalReq &r) { return r.u.mMsrmtReqInfo; }
  static OalMsrmtResInfo &res(OalRes &r) { return r.u.mMsrmtResInfo; }
  static bool isUnasked(const OalRes &r) {
    (void)r;
    return false;
  }
};

class AlMsr : public AlSvcLib<AlMsrSpec> {
 public:
  AlMsr(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pComMsg, OaRtn *pRetCode)
      : AlSvcLib(pBk, ntfyCb, userPtr, pComMsg, pRetCode) {}

  // Sizes the segment, then creates, re-creates or keeps it: oaRtnSuccess for a new zeroed
  // segment, oaRtnAlreadyExist for a kept one.
  OaRtn mShmOpen(int shmKey, StatTableInfo *pTableInfo);
  OaRtn mGetStatTableSize(StatTableInfo *pTableInfo, int *pTableSize);
  OaRtn mSetTable(StatTableInfo *pTableInfo);
  OaRtn mGetShmStatTable(unsigned item, const char *pTableName, unsigned char vClust, char **pptr);
  OaRtn mPrintShmTable();

  char *mShmPtr = nullptr;  // the attached segment
  int mSemId = -1;
  uint32_t mShmSize = 0;  // bytes of the attached segment
};

OaRtn alMsrInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg, int shmKey,
                int semKey, StatTableInfo *pTableInfo, AlMsr **ppNewEntity);
OaRtn alMsrTerm(AlMsr *pEntity);
OaRtn alMsrRecvMsg(AlMsr *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg);
OaRtn alMsrReport(AlMsr *pEntity, OalRes *pResInfo, OalPriLvl priLvl);
OaRtn alMsrPrintShmTable(AlMsr *pEntity);
OaRtn alMsrSemLock(AlMsr *pEntity);
OaRtn alMsrSemUnlock(AlMsr *pEntity);
// The address of the row-area word of a shared-memory table's block for one cluster.
OaRtn alMsrGetShmStatTable(AlMsr *pEntity, unsigned item, const char *pTableName,
                           unsigned char vClust, char **pptr);
