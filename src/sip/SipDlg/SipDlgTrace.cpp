// Traces of the dialog layer: sent and retransmitted messages reach the trace callback of
// their dialog's usage; what cannot be placed goes to the stack's unusual-message trace.
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgTCtx.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

// These casts make 64-bit values match the %lu and %u formats; the second keeps the low 32 bits on
// common platforms.
unsigned long sipDlgTraceUl(uint64_t v) { return static_cast<unsigned long>(v); }
unsigned sipDlgTraceU32(uint64_t v) { return static_cast<unsigned>(v); }

}  // namespace

// A plain function with the stack's trace signature; it forwards to the singleton, which works
// with its own mSipEntity.
void sipDlgTraceFn(SipEntity *pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId) {
  (void)pEntity;
  ULOG(LIBPS, DEB0, "[TRACE] : trsID(%u)", sipDlgTraceU32(trsId));
  SipDlgEntity::sGetInstance()->mProcTrcMsg(trsId, trcInfo, msgId);
}

void SipDlgEntity::mProcTrcMsg(SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId) {
  static const char *fn = "SipDlgEntity::mProcTrcMsg";
  if (trcInfo.mEncMsg == nullptr || trcInfo.mEncMsgLen == 0) {
    ULOG(LIBPS, MIN, "<%s> : invalid trace info.", fn);
    return;
  }
  // Passes what was sent and retransmissions in either direction; a message received for the first
  // time stops here.
  if (trcInfo.mIsSend != uTrue && trcInfo.mIsRetrans != uTrue) return;
  auto unusual = [&]() { sipDlgUnusualTrace(mSipEntity, trcInfo, nullptr); };

  void *userPtr = nullptr;
  if (trsId == 0 || sipTrsGetTrUserPtr(mSipEntity, trsId, &userPtr) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s>: get trans user pointer fail. trsId(%u)", fn, sipDlgTraceU32(trsId));
    return unusual();
  }
  // While the layer holds the transaction both pointers name its record; once it let go, the
  // trace pointer names the dialog's transaction context, which kept the record's usage.
  SipDlgId dlgId = 0;
  SipDlgUsage usage = sipDlgUsage_None;
  // Order matters: equal pointers include the case of both being null, so null is tested inside,
  // and the last branch is left with a non-null context pointer.
  if (userPtr == trcInfo.mUserPtr) {
    if (userPtr == nullptr) {
      ULOG(LIBPS, INFO, "<%s> : no user information. trsID(%lu)", fn, sipDlgTraceUl(trsId));
      return unusual();
    }
    auto *trs = static_cast<SipDlgTrs *>(userPtr);
    // For a shared INVITE, index 0 is the creator or the oldest sharer left, so the trace goes to
    // one dialog and not to each fork.
    dlgId = trs->mGetDlgId(0);
    usage = trs->mUsage;
  } else if (trcInfo.mUserPtr == nullptr) {
    ULOG(LIBPS, INFO, "<%s> : no user information. trsID(%lu)", fn, sipDlgTraceUl(trsId));
    return unusual();
  } else {
    auto *tctx = static_cast<SipDlgTCtx *>(trcInfo.mUserPtr);
    dlgId = tctx->mDlgId;
    // Gives sipDlgUsage_None when newer releases have pushed the transaction out of the context's
    // ring.
    usage = tctx->mUsageOfTrs(trsId);
  }
  if (dlgId == 0) {
    ULOG(LIBPS, DEB0, "<%s> : invalid dlgId", fn);
    return unusual();
  }
  SipDlgCTX *ctx = nullptr;
  // A non-zero id is no proof that the dialog still exists, so both the result and the pointer are
  // checked.
  SipRtn rc = SipDlgDataMgr::sGetInstance()->mFindDlg(dlgId, &ctx);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : find dialog(%lu) context fail. err(%u:%s)", fn, sipDlgTraceUl(dlgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return unusual();
  }
  if (ctx == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : invalid dialog context.", fn);
    return unusual();
  }
  SipDlgUsageInfo *u = mUsageOf(usage);
  if (u == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : usage is '%s'  but no callback", fn, STR_SipDlgUsage(usage));
    return unusual();
  }
  // A registered usage without a trace callback drops the message quietly, whereas an unknown
  // usage sends it to the unusual trace.
  if (u->mTraceFn == nullptr) return;
  void *info = nullptr;
  sipDlgGetUsageInfo(ctx, usage, nullptr, &info);
  ULOG(LIBPS, INFO, "<%s> : Callback to %s Dialog(%lu) usageInfo(%p)", fn, STR_SipDlgUsage(usage),
       sipDlgTraceUl(dlgId), info);
  u->mTraceFn(mSipEntity, dlgId, trcInfo, info, msgId);
}

void sipDlgUnusualTrace(SipEntity *pEntity, SipTraceInfo trcInfo, SipDlgEvt *pEVT) {
  static const char *fn = "sipDlgUnusualTrace";
  SipUnusualTraceFn traceFn = nullptr;
  SipRtn rc = sipGetUnusualTraceFn(pEntity, &traceFn);
  // sipRtn_NotExist is treated as no callback being set and ends quietly below; other errors are
  // logged.
  if (rc != sipRtn_OK && rc != sipRtn_NotExist) {
    ULOG(LIBPS, MIN, "<%s> : get unusal trace fn fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return;
  }
  if (rc != sipRtn_OK || traceFn == nullptr) return;
  // An event replaces the message, its length and the address, and is marked as received for the
  // first time. trcInfo is a copy, so the caller's is unchanged.
  if (pEVT != nullptr) {
    trcInfo.mEncMsg = pEVT->mEncMsg;
    trcInfo.mEncMsgLen = pEVT->mEncMsgLen;
    trcInfo.mTpInfo = pEVT->mTpInfo;
    trcInfo.mIsSend = uFalse;
    trcInfo.mIsRetrans = uFalse;
  }
  // Keeps the layer's internal record or context pointer from reaching the callback.
  trcInfo.mUserPtr = nullptr;
  // The message is printed by its length, so it needs no terminating NUL.
  ULOG(LIBPS, INFO, "<%s> : %s %s length(%u)\n%.*s", fn,
       trcInfo.mIsSend == uTrue ? "Send" : "Receive",
       trcInfo.mIsRetrans == uTrue ? "retransmit" : "", trcInfo.mEncMsgLen,
       static_cast<int>(trcInfo.mEncMsgLen), trcInfo.mEncMsg != nullptr ? trcInfo.mEncMsg : "");
  traceFn(pEntity, trcInfo);
}
