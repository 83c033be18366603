// The send path of the dialog layer, the transaction events of its transactions and the error
// response of its refusals.
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgTCtx.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

unsigned long sipDlgSendUl(uint64_t v) { return static_cast<unsigned long>(v); }
unsigned sipDlgSendU32(uint64_t v) { return static_cast<unsigned>(v); }

}  // namespace

// Goes from the dialog id to its context and from there to its transaction context, turns the
// message into an event, brings the dialog up to date with it and then lets mHandleForSend choose
// the transaction. The first step that fails ends the send with its code, and none of these
// returns deletes msgId here.
SipRtn SipDlgEntity::mProcSendMsg(SipDlgId dlgId, SipMsgId msgId) {
  static const char *fn = "SipDlgEntity::mProcSendMsg";
  if (mIsValid != uTrue) {
    ULOG(LIBPS, MIN, "<%s> SipDlgEntity is not allocated", fn);
    return sipRtn_NotAlloc;
  }
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = mgr->mFindDlg(dlgId, &ctx);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : find dialog(%lu) context fail. err(%u:%s)", fn, sipDlgSendUl(dlgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  SipDlgTCtx *tctx = nullptr;
  // The null test has to stand first, as the lookup beside it reads ctx->mTDlgId.
  if (ctx == nullptr || mgr->mFindTCTX(ctx->mTDlgId, &tctx) != sipRtn_OK || tctx == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : invalid dialog context", fn);
    return sipRtn_InternalErr;
  }
  SipDlgEvt evt;
  rc = sipDlgMakeEvent(&evt, msgId, uTrue, 0, &tctx->mTpInfo, nullptr, 0);
  if (rc != sipRtn_OK) return rc;
  // The usage is dealt with before the later steps because mHandleForSend copies it into the
  // transaction record, where mProcTrsEvent uses it to choose the callback.
  if (evt.mUsage == sipDlgUsage_None) mUpdateForREFER(&evt, ctx);
  mUpdateForCall(&evt, ctx, uTrue);
  rc = ctx->mUpdateDlgCtx(&evt, uTrue);
  if (rc != sipRtn_OK) return rc;
  rc = tctx->mHandleForSend(&evt);
  if (rc != sipRtn_OK) return rc;
  return sipRtn_OK;
}

// Bridges the stack's plain function callback to the entity object: the user pointer is taken as
// the entity, and a null one falls back to the single instance.
void sipTrsEventFn(SipEntity *pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent,
                   SipTrsState trsState, void *pUserPtr) {
  (void)pEntity;
  ULOG(LIBPS, DEB0, "[EVENT] : trsID(%u) event(%s) state(%s) tp(%s)", sipDlgSendU32(trsId),
       STR_SipTrsEvent(trsEvent), STR_SipTrsState(trsState), STR_SipTpInfo(&tpInfo));
  auto *entity = static_cast<SipDlgEntity *>(pUserPtr);
  if (entity == nullptr) entity = SipDlgEntity::sGetInstance();
  entity->mProcTrsEvent(trsId, trsEvent, trsState, tpInfo);
}

// Finds the dialog behind a stack transaction through the record stored as its user pointer, ends
// that record and tells the usage. A server timeout differs in order: the usage is told first and
// the record ended afterwards. A transaction that leads to no dialog is terminated in the stack.
void SipDlgEntity::mProcTrsEvent(SipTrsId trsId, SipTrsEvent event, SipTrsState state,
                                 SipTpInfo tpInfo) {
  static const char *fn = "SipDlgEntity::mProcTrsEvent";
  (void)tpInfo;
  ULOG(LIBPS, INFO, "<%s> : trsID(%lu) event(%s) state(%s) ", fn, sipDlgSendUl(trsId),
       STR_SipTrsEvent(event), STR_SipTrsState(state));
  if (mIsValid != uTrue) {
    ULOG(LIBPS, MIN, "<%s> SipDlgEntity is not allocated", fn);
    return;
  }
  void *ptr = nullptr;
  // A failed lookup is treated like a transaction without a record, so it ends in the branch for
  // dialog id 0 below.
  if (sipTrsGetTrUserPtr(mSipEntity, trsId, &ptr) != sipRtn_OK) ptr = nullptr;
  auto *trs = static_cast<SipDlgTrs *>(ptr);
  const SipDlgId dlgId = trs != nullptr ? trs->mGetDlgId(0) : 0;
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "<%s> : sipTermTrs(%u)", fn, sipDlgSendU32(trsId));
    sipTermTrs(mSipEntity, trsId, uTrue);
    return;
  }
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  SipDlgCTX *ctx = nullptr;
  SipDlgTCtx *tctx = nullptr;
  // The dialog and its context; quiet logs a miss at DEB0 (after the usage's callback).
  auto find = [&](bool quiet) {
    SipRtn rc = mgr->mFindDlg(dlgId, &ctx);
    if (rc != sipRtn_OK) {
      if (quiet) {
        ULOG(LIBPS, DEB0, "<%s> : find dialog(%lu) context fail. err(%u:%s)", fn,
             sipDlgSendUl(dlgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
      } else {
        ULOG(LIBPS, MIN, "<%s> : find dialog(%lu) context fail. err(%u:%s)", fn,
             sipDlgSendUl(dlgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
      }
      return false;
    }
    if (ctx == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : invalid dialog context.", fn);
      return false;
    }
    rc = mgr->mFindTCTX(ctx->mTDlgId, &tctx);
    if (rc != sipRtn_OK) {
      if (quiet) {
        ULOG(LIBPS, DEB0, "<%s> : find transaction context(%u) fail. err(%u:%s)", fn, ctx->mTDlgId,
             static_cast<unsigned>(rc), STR_SipRtn(rc));
      } else {
        ULOG(LIBPS, MIN, "<%s> : find transaction context(%u) fail. err(%u:%s)", fn, ctx->mTDlgId,
             static_cast<unsigned>(rc), STR_SipRtn(rc));
      }
      return false;
    }
    if (tctx == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : invalid dialog context.", fn);
      return false;
    }
    return true;
  };
  if (!find(false)) return;

  // These are copied before mTermTrs can release the record; the callback and the second lookup
  // work from the copies.
  const SipDlgUsage usage = trs->mUsage;
  const SipMethod method = trs->mMethod;
  const uint32_t cseq = trs->mCSeq;
  // On a server timeout the record stays for now, so a response sent from within the callback can
  // still be matched by method and CSeq in mHandleForSend.
  if (event != sipTrsEventServerTimeOut) tctx->mTermTrs(trs, uTrue);

  SipDlgUsageInfo *u = mUsageOf(usage);
  if (u == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : %s event(%s). but no callback", fn, STR_SipDlgUsage(usage),
         STR_SipTrsEvent(event));
    ULOG(LIBPS, MIN, "<%s> : sipTermTrs(%u)", fn, sipDlgSendU32(trsId));
    // The record goes with the stack transaction, so that it names no stale transaction.
    if (event == sipTrsEventServerTimeOut) tctx->mTermTrs(trs, uTrue);
    sipTermTrs(mSipEntity, trsId, uTrue);
    // Forks still sharing the record must not name the ended transaction.
    if (trs->mTrsId == trsId) trs->mTrsId = 0;
    return;
  }
  void *info = nullptr;
  sipDlgGetUsageInfo(ctx, usage, nullptr, &info);
  ULOG(LIBPS, INFO, "<%s> : Callback to %s Dialog(%lu) event(%s) %s usageInfo(%p)", fn,
       STR_SipDlgUsage(usage), sipDlgSendUl(dlgId), STR_SipTrsEvent(event),
       STR_SipMethod(method, uTrue), info);
  // A usage may be registered without an event function; the cleanup after a server timeout still
  // has to run then.
  if (u->mTrsEventFn != nullptr) {
    SipDlgTrsEvent te = {event, method, cseq};
    u->mTrsEventFn(mSipEntity, dlgId, te, info);
  }
  if (event != sipTrsEventServerTimeOut) return;
  // The callback may have ended the dialog, so the earlier pointers are dropped and both contexts
  // looked up again. A miss is a normal outcome here, hence the quiet logging.
  ctx = nullptr;
  tctx = nullptr;
  if (!find(true)) return;
  // The record is searched again rather than reused. If the callback sent a final response to a
  // non-INVITE request, mHandleForSend has already ended it and nothing is found. uFalse selects
  // received requests, the side on which a server timeout occurs.
  SipDlgTrs *left = tctx->mFindTrs(method, cseq, uFalse);
  if (left != nullptr) tctx->mTermTrs(left, uTrue);
}

// Answers a request straight on its transaction, with no dialog event and no record update.
// Failures are logged and not reported to the caller. The const_cast is there because the stack
// call takes a non-const reason.
void SipDlgEntity::mSendResp(unsigned short respCode, SipTrsId trsId, const char *reason,
                             uint32_t retryAfter) {
  static const char *fn = "SipDlgEntity::mSendResp";
  SipMsgId rsp = 0;
  SipRtn rc = sipTrsMakeResponse(mSipEntity, respCode, trsId, &rsp, const_cast<char *>(reason));
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : make response(%u) by trsId(%u) fail. err(%u:%s)", fn,
         static_cast<unsigned>(respCode), sipDlgSendU32(trsId), static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return;
  }
  sipDlgUtilAddRetryAfter(rsp, retryAfter, fn);
  rc = sipTrsSend(mSipEntity, trsId, rsp, nullptr, nullptr, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : send msg(%u) fail. err(%u:%s)", fn, sipDlgSendU32(rsp),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    // After a failed send the response still belongs to this method and is deleted; after a
    // successful one it is not touched again.
    sipMsgDelete(rsp);
  }
}
