// The registration data manager: keeps the binding table of every virtual cluster in step
// with the registrar core, writing rows as shadow rows to DBRM or with SQL, and reloads a
// cluster's bindings at a switch-over.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

#include "app/QALM/TBL_REG_BINDING.h"
#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipRegCore/SipRegBkp.h"

constexpr uint32_t QALM_REG_DATA_MAX_CLUST = 512;

class QalmRegDataMgr {
 public:
  QalmRegDataMgr();
  ~QalmRegDataMgr();
  QalmRegDataMgr(const QalmRegDataMgr &) = delete;
  QalmRegDataMgr &operator=(const QalmRegDataMgr &) = delete;

  static QalmRegDataMgr *sInstance;  // set by a successful mInitialize

  // Makes sure each capacity cluster's table exists and records the block's clusters.
  Boolean mInitialize(SipCapaInfo *pCapaInfo);
  void mTerminate();
  // Pushes the rows of one cluster written by one instance into the registrar core.
  Boolean mLoadBindCtx(uint8_t clustId, uint8_t instId);
  // After a take-over from shared memory: pushes the rows of the cluster and instance whose
  // binding the registrar core does not hold (a change the mate never received), so that no
  // binding the database has is lost: a row in a slot the core holds with another binding
  // replaces it. The number pushed in *pushed. With held (the registered
  // bindings the segments gave), each of them the database has no row of gets its row again
  // (the mate went before its row request was applied), listed in *written.
  Boolean mCompleteBindCtx(uint8_t clustId, uint8_t instId, int *pushed,
                           const std::vector<SipRegBindId> *held = nullptr,
                           std::vector<SipRegBindId> *written = nullptr);
  // A reading of the take-over's window (or its late load), once the cluster serves: the rows of
  // the cluster and instance whose binding the registrar core does not hold put into service,
  // each with its context; a row in a slot held with another binding replaces it; a row of a
  // held binding changed since the reading before (a refresh) replaces it unless it changed here
  // too; a held binding whose row an earlier reading found and this one does not is ended.
  // *restored: the bindings put into service or ended. One page of the reading at a time: the
  // rows past row id afterRowId (-1: the reading's first page), at most rows of them; *lastRowId
  // the last row id read, *end true when the page ended the reading (the rows gone are told
  // then). uFalse when the selection fails; what was done before stays.
  Boolean mRestoreBindCtx(uint8_t clustId, uint8_t instId, int32_t afterRowId, uint32_t rows,
                          int *restored, int32_t *lastRowId, bool *end);

  TBL_REG_BINDING *mBindTbl;

 private:
  // How selected rows reach the registrar core: every row; into free slots only (before the
  // cluster serves); into free slots and into service (after).
  enum class Push { kAll, kMissing, kLate };
  // One page of a reading: in, the row id it starts past (-1: the first page) and its size;
  // out, the rows read and the last row id.
  struct Page {
    int32_t mAfter;
    uint32_t mRows;
    uint32_t mRead;
    int32_t mLast;
  };
  // Pushes the selected rows (one page of them when page is given); uFalse when the selection
  // fails.
  Boolean mPushRows(const char *fn, uint8_t clustId, uint8_t instId, Push how, int *pushed,
                    std::vector<SipRegBindId> *rows = nullptr, Page *page = nullptr);

 public:
  uint32_t mClustNum;
  uint32_t mClustIDs[QALM_REG_DATA_MAX_CLUST];
};


Boolean qalmRegDataInsertBindTbl(SipRegBindId bindId);
Boolean qalmRegDataDeleteBindTbl(SipRegBindId bindId);
Boolean qalmRegDataDeletePUID(const char *pPUID);
Boolean qalmRegDataFetchBindTbl(SipRegBindId bindId, TBL_REG_BINDING **ppRegBinding);
Boolean qalmRegDataUpdateBindTbl(TBL_REG_BINDING *pRegBinding);
// The call model's shadow-init callback: the DBRM shadow of every cluster's table.
void qalmInitShadowFn();
// Writes the binding row of cluster vcId's slot rowId again from the binding the registrar holds
// there (a row DBRM never confirmed); false when it holds none.
bool qalmRegDataRewriteRow(uint8_t vcId, uint32_t rowId, uint64_t tag);

// A row made from a registrar backup and back; a backup from a row is refused (uFalse, with a
// line) when its counts pass their arrays or its state is unknown.
void qalmRegDataBkp2Row(const SipRegBkpBinding *pBkp, uint8_t instId, TBL_REG_BINDING *pRow);
Boolean qalmRegDataRow2Bkp(const TBL_REG_BINDING *pRow, SipRegBkpBinding *pBkp);
