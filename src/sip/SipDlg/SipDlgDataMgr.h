// The one owner of the dialog layer's data: the dialog segment (records and key index) and the
// two process-local tables of transaction contexts and transaction records. Every creation,
// copy, lookup and deletion of a dialog goes through it, and so does the dialog layer's part
// of a cluster's switch-over.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipDlg/SipDlgShm.h"
#include "sip/SipDlg/SipDlgTCtx.h"

class SipDlgDataMgr {
 public:
  Boolean mIsValid;
  SipCapaInfo mCapa;
  uint32_t mMaxDialog;  // dialogs per virtual cluster
  SipDlgTrsUId *mTrsUId;
  SipDlgTCtxUId *mTCtxUId;
  SipDlgShm *mShm;  // never released

  static SipDlgDataMgr *sGetInstance();

  SipDlgDataMgr();
  ~SipDlgDataMgr();
  SipDlgDataMgr(const SipDlgDataMgr &) = delete;
  SipDlgDataMgr &operator=(const SipDlgDataMgr &) = delete;

  // Makes what is missing of the three stores; a second call re-makes only what failed.
  SipRtn mInit(SipCapaInfo *capaInfo);

  // An originating dialog bound to a usage.
  SipRtn mCreateDlg(SipDlgUsage usage, void *usageInfo, SipTpInfo *tpInfo, SipDlgCreateInfo *info,
                    SipDlgCTX **ppCtx);
  // A terminating dialog from a received request; no usage bound.
  SipRtn mCreateDlg(SipMsgId msgId, SipTpInfo *tpInfo, SipDlgCTX **ppCTX);
  // A sibling with another tag: the remote tag of an originating dialog, the local tag of a
  // terminating one. keepBind uFalse clears the bindings.
  SipRtn mCopyDlg(SipDlgCTX *ctx, SipDlgCTX **ppCTX, char *toTag, Boolean keepBind);
  // By key in one cluster: the full key, then without routes (the caller's key keeps the
  // route part cleared). isForced logs a miss at MIN.
  SipRtn mFindDlg(SipDlgKey *key, SipDlgCTX **ppCTX, unsigned char clustId, Boolean isForced);
  // By id; ppCTX may be null to test existence.
  SipRtn mFindDlg(SipDlgId id, SipDlgCTX **ppCTX);
  // Whether the cluster's key index names a dialog of this very key, routes included; no log.
  bool mHasDlg(const SipDlgKey *key, unsigned char clustId);
  SipRtn mFindTCTX(unsigned id, SipDlgTCtx **ppTCTX);
  SipRtn mDeleteDlg(SipDlgId dlgId);
  SipRtn mDeleteDlg(SipDlgCTX *pCTX);
  // This instance's dialogs of a cluster.
  SipRtn mGetDlgNum(unsigned char clustID, unsigned *pNum);

  // Switch-over of one cluster: to active mRebuild, mProcData, mSyncData; to standby
  // mClearData.
  SipRtn mRebuild(unsigned char clustID);
  SipRtn mProcData(unsigned char clustID);
  SipRtn mSyncData(unsigned char clustID);
  SipRtn mClearData(unsigned char clustID);

 private:
  static SipDlgDataMgr *sInstance;

  SipDlgTCtx *ownTCtx(SipDlgCTX *pCTX);
  SipRtn takeSlot(const char *fn, unsigned char clustId, SipDlgCTX **ppCTX, int32_t *uid);
  SipRtn takeTCtx(const char *fn, SipDlgCTX *pCTX, const SipTpInfo *tpInfo, SipDlgTCtx **ppTCTX);
  void freeSlot(unsigned char clustId, int32_t uid, SipDlgCTX *pCTX);
  bool ownRecord(const SipDlgCTX *pCTX) const;
};

// Record helpers; mCreateDlg runs the same steps.
void sipDlgSetCreateInfo(SipDlgCTX *pCTX, SipDlgCreateInfo *info);
void sipDlgSetTpInfo(SipDlgCTX *pCTX, SipTpInfo *tpInfo);
void sipDlgSetUsage(SipDlgCTX *pCTX, SipDlgUsage usage, void *usageInfo);
