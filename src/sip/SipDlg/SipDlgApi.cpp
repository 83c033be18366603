/*
 * Carries out the calls of the usages on dialogs: it checks the arguments, turns a dialog id into
 * its record through the data store and passes the work to the record, its transaction context or
 * the entity. The helpers at the top do the checks, the lookups and the failure lines, so most
 * functions are a lookup followed by one call. Nothing is kept here between calls except the
 * static buffers of the text functions; dialogs, registrations and the usage-full mark live in the
 * two singletons. A usage has to register through sipDlgMgrInit first, since that call gives the
 * entity its stack. The switch-over functions work on a whole cluster and ask the stack for its HA
 * status before they touch the data.
 */
#include "sip/SipDlg/SipDlgApi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/ULogScope.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgTCtx.h"
#include "sip/SipDlg/SipDlgText.h"
#include "sip/SipDlg/SipDlgUtil.h"

// The dialog record's keys are rows of the table of peers' values.
static_assert(kSipDlgCallIdLen == sippeer::kDlgCallId && kSipDlgTagLen == sippeer::kDlgTag &&
                  maxRouteNum == sippeer::kDlgRoutes && kSipDlgUriLen == sippeer::kDlgUri,
              "SipDlgCTX keys against the table of peers' values");

namespace {

unsigned long sipDlgApiUl(uint64_t v) { return static_cast<unsigned long>(v); }

// A function pointer does not convert to const void * by itself. The cast lets the handlers go
// through isNull and be printed with %p.
template <typename F>
const void *fnPtr(F *f) {
  return reinterpret_cast<const void *>(f);
}

// "<fn> begin " and "<fn> end " around every interface call.
#define SIPDLG_API_TRACE(fn) ULOG_SCOPE(LIBPS, DEB1, "<%s> begin ", "<%s> end ", fn)

// Only these two usages can register or be bound. Any other value is logged here, and the callers
// answer it with sipRtn_BadArg.
bool usageOk(const char *fn, SipDlgUsage usage) {
  if (usage == sipDlgUsage_Call || usage == sipDlgUsage_Subscription) return true;
  ULOG(LIBPS, MIN, "<%s> check usage %s", fn, STR_SipDlgUsage(usage));
  return false;
}

// True means null, so checks can be chained with ||: the first null argument is logged and the
// rest are not looked at.
bool isNull(const char *fn, const void *p, const char *name) {
  if (p != nullptr) return false;
  ULOG(LIBPS, MIN, "<%s> %s is null", fn, name);
  return true;
}

SipDlgDataMgr *store() { return SipDlgDataMgr::sGetInstance(); }

// The dialog of an id, the failure logged under the caller's name.
SipRtn findDlg(const char *fn, SipDlgId dlgId, SipDlgCTX **ppCTX) {
  // A store that does not exist gives sipRtn_NotAlloc. A lookup that succeeds without a record is
  // turned into sipRtn_NotExist, so after sipRtn_OK a caller may use *ppCTX without a null test of
  // its own.
  SipDlgDataMgr *mgr = store();
  SipRtn rc = mgr == nullptr ? sipRtn_NotAlloc : mgr->mFindDlg(dlgId, ppCTX);
  if (rc == sipRtn_OK && *ppCTX == nullptr) rc = sipRtn_NotExist;
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : found dialog(%lu) fail. err(%u,%s)", fn, sipDlgApiUl(dlgId), rc,
         STR_SipRtn(rc));
  }
  return rc;
}

// The stack and the HA status of a cluster, as every switch-over step reads them first.
SipRtn clusterStatus(const char *fn, uint8_t clustId, SipHaStatus *status) {
  // Without a stack there is nothing to ask, and status keeps the value the caller gave it.
  // Callers may read it only after sipRtn_OK.
  SipEntity *entity = SipDlgEntity::sGetInstance()->mSipEntity;
  if (entity == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : Not initialized.", fn);
    return sipRtn_NotInit;
  }
  SipRtn rc = sipGetHaStatus(entity, clustId, status);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : getClustStatus(%u) fail. err(%u:%s)", fn, clustId, rc, STR_SipRtn(rc));
  }
  return rc;
}

// Declared apart from its definition because GCC does not take the attribute there. With it the
// compiler checks each caller's arguments against the format.
SipRtn failed(const char *fn, SipRtn rc, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Logs the failure and hands rc back, so a caller can log and return in one statement. "err("
// follows the text directly, so a format brings its own closing blank: "delete dialog(%lu) fail. "
// with 7 gives "delete dialog(7) fail. err(...)". vsnprintf cuts the text at 1023 characters.
SipRtn failed(const char *fn, SipRtn rc, const char *fmt, ...) {
  char what[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(what, sizeof(what), fmt, ap);
  va_end(ap);
  ULOG(LIBPS, MIN, "<%s> %serr(%u:%s)", fn, what, rc, STR_SipRtn(rc));
  return rc;
}

// The transaction context of a dialog, the requests pending on it.
SipRtn findDlgTCtx(const char *fn, SipDlgId dlgId, SipDlgTCtx **ppT) {
  // Two lookups: the dialog id leads to the record, and the record's mTDlgId to the transaction
  // context.
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  *ppT = nullptr;
  // store() needs no null test here, since findDlg succeeds only with a store. Whatever code
  // mFindTCTX gives, the caller gets sipRtn_NotExist, and after sipRtn_OK *ppT is not null.
  if (store()->mFindTCTX(ctx->mTDlgId, ppT) != sipRtn_OK || *ppT == nullptr)
    return failed(fn, sipRtn_NotExist, "dialog(%lu) has no transaction context. ",
                  sipDlgApiUl(dlgId));
  return sipRtn_OK;
}

}  // namespace

// ---- registration ----

SipRtn sipDlgMgrInit(SipEntity *entity, SipDlgUsage usage, SipDlgMsgRecvFn msgRecvHandler,
                     SipDlgEventFn dlgEventHandler, SipDlgTrsEventFn trsEventHandler,
                     SipDlgTraceFn trcHandler) {
  static const char *fn = "sipDlgMgrInit";
  SIPDLG_API_TRACE(fn);
  // trcHandler is left out of the checks because a usage may register without one.
  if (isNull(fn, entity, "entity") || isNull(fn, fnPtr(msgRecvHandler), "msgRecvHandler") ||
      isNull(fn, fnPtr(dlgEventHandler), "dlgEventHandler") ||
      isNull(fn, fnPtr(trsEventHandler), "trsEventHandler")) {
    return sipRtn_BadArg;
  }
  if (!usageOk(fn, usage)) return sipRtn_BadArg;
  SipDlgUsageInfo info;
  // Cleared as a whole first, so that a field not set below reaches mInit as zero.
  memset(&info, 0, sizeof(info));
  info.mUsage = usage;
  info.mMsgRecvFn = msgRecvHandler;
  info.mTrsEventFn = trsEventHandler;
  info.mEventFn = dlgEventHandler;
  info.mTraceFn = trcHandler;
  info.mIsUsed = uTrue;
  // The usage is registered before the receive limits are set, so a refused registration leaves
  // the stack's limits as they were.
  SipRtn rc = SipDlgEntity::sGetInstance()->mInit(entity, info);
  if (rc != sipRtn_OK) return rc;
  // What a dialog record cannot hold is refused as the request arrives, naming the header. A
  // dialog-creating request leaves with this node's own Record-Route entry added, so one that
  // arrives holds one fewer than the route set.
  const SipTrsRecvLimits limits = {sipPeerLimit(SipPeerField::dlgCallId).mMax,
                                   sipPeerLimit(SipPeerField::dlgFromTag).mMax,
                                   sipPeerLimit(SipPeerField::dlgRouteCount).mMax,
                                   sipPeerLimit(SipPeerField::dlgRouteEntry).mMax};
  if ((rc = sipSetRecvLimits(entity, limits)) != sipRtn_OK) return rc;
  ULOG(LIBPS, MIN, "<%s> : %s OK. sip(%p) fn(%p,%p,%p) csm(%p)", fn, STR_SipDlgUsage(usage),
       static_cast<void *>(entity), fnPtr(msgRecvHandler), fnPtr(dlgEventHandler),
       fnPtr(trsEventHandler), fnPtr(trcHandler));
  return sipRtn_OK;
}

SipRtn sipDlgMgrTerm(SipDlgUsage usage) {
  static const char *fn = "sipDlgMgrTerm";
  SIPDLG_API_TRACE(fn);
  if (!usageOk(fn, usage)) return sipRtn_BadArg;
  // The outcome of mTerm is not passed on: for a valid usage the answer is sipRtn_OK.
  SipDlgEntity::sGetInstance()->mTerm(usage);
  ULOG(LIBPS, MIN, "<%s> : %s OK", fn, STR_SipDlgUsage(usage));
  return sipRtn_OK;
}

// ---- dialogs ----

SipRtn sipDlgCreate(SipDlgId *dlgId, SipDlgUsage usage, void *usageInfo, SipTpInfo tpInfo,
                    SipDlgCreateInfo *info) {
  // *dlgId is written only on success; after an error the caller's variable still holds its old
  // value. tpInfo came by value, so the store is given the address of this call's own copy and
  // must not keep that pointer.
  static const char *fn = "sipDlgCreate";
  SIPDLG_API_TRACE(fn);
  if (isNull(fn, dlgId, "dlgId")) return sipRtn_BadArg;
  if (!usageOk(fn, usage)) return sipRtn_BadArg;
  SipDlgDataMgr *mgr = store();
  SipDlgCTX *ctx = nullptr;
  SipRtn rc =
      mgr == nullptr ? sipRtn_NotAlloc : mgr->mCreateDlg(usage, usageInfo, &tpInfo, info, &ctx);
  // Success without a record would leave no id to hand out, so it is reported as an internal
  // error.
  if (rc == sipRtn_OK && ctx == nullptr) rc = sipRtn_InternalErr;
  if (rc != sipRtn_OK) {
    char text[1024];
    ULOG(LIBPS, MIN, "<%s> create dialog %s (%p) %s %s fail. err(%u:%s)", fn,
         STR_SipDlgUsage(usage), usageInfo, STR_SipTpInfo(&tpInfo),
         STR_SipDlgCreateInfo(info, text, sizeof(text)), rc, STR_SipRtn(rc));
    return rc;
  }
  *dlgId = ctx->mDlgId;
  ULOG(LIBPS, DEB0, "<%s> create dialog(%lu) OK", fn, sipDlgApiUl(ctx->mDlgId));
  // The level is tested first so that the text of the whole record is built only when DEB3 is
  // switched on.
  if (g_logLev & ulog::DEB3) ULOG(LIBPS, DEB3, "%s", STR_SipDlgCTX(ctx, nullptr, 0));
  return sipRtn_OK;
}

SipRtn sipDlgCopy(SipDlgId dlgId, SipDlgId *copyId, char *localTag) {
  // The lookup is done here and not through findDlg, so a missing dialog gives a single failure
  // line. *copyId is set only once the copy exists.
  static const char *fn = "sipDlgCopy";
  SIPDLG_API_TRACE(fn);
  if (isNull(fn, copyId, "copyId")) return sipRtn_BadArg;
  SipDlgDataMgr *mgr = store();
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = mgr == nullptr ? sipRtn_NotAlloc : mgr->mFindDlg(dlgId, &ctx);
  if (rc == sipRtn_OK && ctx == nullptr) rc = sipRtn_NotExist;
  if (rc != sipRtn_OK) return failed(fn, rc, "find dialog(%lu) fail. ", sipDlgApiUl(dlgId));
  SipDlgCTX *copy = nullptr;
  // mgr cannot be null at this point: a missing store has already returned as sipRtn_NotAlloc.
  rc = mgr->mCopyDlg(ctx, &copy, localTag, uTrue);
  if (rc == sipRtn_OK && copy == nullptr) rc = sipRtn_InternalErr;
  if (rc != sipRtn_OK) return failed(fn, rc, "copy dialog with (%lu). ", sipDlgApiUl(dlgId));
  *copyId = copy->mDlgId;
  ULOG(LIBPS, DEB0, "<%s> copy dialog(%lu) OK", fn, sipDlgApiUl(dlgId));
  return sipRtn_OK;
}

SipRtn sipDlgTerm(SipDlgId dlgId) {
  static const char *fn = "sipDlgTerm";
  SIPDLG_API_TRACE(fn);
  SipDlgDataMgr *mgr = store();
  // The id goes straight to the store. No usage is named, unlike sipDlgUnbindUsage, which gives up
  // one usage's hold on the dialog.
  SipRtn rc = mgr == nullptr ? sipRtn_NotAlloc : mgr->mDeleteDlg(dlgId);
  if (rc != sipRtn_OK) return failed(fn, rc, "delete dialog(%lu) fail. ", sipDlgApiUl(dlgId));
  return sipRtn_OK;
}

SipRtn sipDlgAnswerPending(SipDlgId dlgId) {
  static const char *fn = "sipDlgAnswerPending";
  SIPDLG_API_TRACE(fn);
  SipDlgTCtx *t = nullptr;
  const SipRtn rc = findDlgTCtx(fn, dlgId, &t);
  if (rc != sipRtn_OK) return rc;
  // sipRtn_OK tells only that the transaction context was found. How the single answers went is
  // not reported to the caller.
  t->mAnswerPending();
  return sipRtn_OK;
}

namespace {

// *pCount: what count says of the dialog's transaction context.
template <class Count>
SipRtn countTrs(const char *fn, SipDlgId dlgId, uint32_t *pCount, Count count) {
  // The body shared by the two counting calls, which differ only in the function they pass as
  // count. fn is the public function's name, so trace and failure lines show what the usage
  // called.
  SIPDLG_API_TRACE(fn);
  // The null test has to come first, because the count is set to 0 before the lookup. A caller
  // that gets an error therefore reads 0 and not an old number.
  if (isNull(fn, pCount, "pCount")) return sipRtn_BadArg;
  *pCount = 0;
  SipDlgTCtx *t = nullptr;
  const SipRtn rc = findDlgTCtx(fn, dlgId, &t);
  if (rc != sipRtn_OK) return rc;
  *pCount = count(t);
  return sipRtn_OK;
}

}  // namespace

SipRtn sipDlgCountPending(SipDlgId dlgId, SipMethod method, uint32_t *pCount) {
  return countTrs("sipDlgCountPending", dlgId, pCount,
                  [method](const SipDlgTCtx *t) { return t->mCountPending(method); });
}

SipRtn sipDlgCountAwaiting(SipDlgId dlgId, uint32_t *pCount) {
  return countTrs("sipDlgCountAwaiting", dlgId, pCount,
                  [](const SipDlgTCtx *t) { return t->mCountAwaiting(); });
}

// Only leaves the id in mUsageFull, a single field for the whole layer, so a second call replaces
// the first. The dialog is not looked up: an id other than 0 is accepted even if no dialog has it.
SipRtn sipDlgUsageFull(SipDlgId dlgId) {
  if (dlgId == 0) return sipRtn_BadArg;
  SipDlgEntity::sGetInstance()->mUsageFull = dlgId;
  return sipRtn_OK;
}

SipRtn sipDlgBindUsage(SipDlgId dlgId, SipDlgUsage usage, void *usageInfo) {
  static const char *fn = "sipDlgBindUsage";
  SIPDLG_API_TRACE(fn);
  if (!usageOk(fn, usage)) return sipRtn_BadArg;
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  // The uTrue is the only difference from sipDlgRebindUsage, which passes uFalse. A change to one
  // of the two functions usually belongs in both.
  rc = ctx->mBindUsage(usage, usageInfo, uTrue);
  if (rc != sipRtn_OK) {
    return failed(fn, rc, "dialog(%lu) bind usage(%s) fail. ", sipDlgApiUl(dlgId),
                  STR_SipDlgUsage(usage));
  }
  return sipRtn_OK;
}

SipRtn sipDlgRebindUsage(SipDlgId dlgId, SipDlgUsage usage, void *usageInfo) {
  static const char *fn = "sipDlgRebindUsage";
  SIPDLG_API_TRACE(fn);
  if (!usageOk(fn, usage)) return sipRtn_BadArg;
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  rc = ctx->mBindUsage(usage, usageInfo, uFalse);
  if (rc != sipRtn_OK) {
    return failed(fn, rc, "dialog(%lu) rebind usage(%s) fail. ", sipDlgApiUl(dlgId),
                  STR_SipDlgUsage(usage));
  }
  return sipRtn_OK;
}

SipRtn sipDlgUnbindUsage(SipDlgId dlgId, SipDlgUsage usage) {
  static const char *fn = "sipDlgUnbindUsage";
  SIPDLG_API_TRACE(fn);
  if (!usageOk(fn, usage)) return sipRtn_BadArg;
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  // Unbinding the last usage removes the dialog, so ctx must not be used after this call. The
  // failure line below takes the id from the argument for that reason.
  rc = ctx->mUnbindUsage(usage);
  if (rc != sipRtn_OK) {
    return failed(fn, rc, "dialog(%lu) unbind usage(%s) fail. ", sipDlgApiUl(dlgId),
                  STR_SipDlgUsage(usage));
  }
  return sipRtn_OK;
}

// ---- messages ----

SipRtn sipDlgSend(SipDlgId dlgId, SipMsgId msgId) {
  static const char *fn = "sipDlgSend";
  SIPDLG_API_TRACE(fn);
  // The entity gets the id and finds the dialog itself. After an error the message has not been
  // taken over: the caller still has to delete it, as sipDlgRefuse does.
  SipRtn rc = SipDlgEntity::sGetInstance()->mProcSendMsg(dlgId, msgId);
  if (rc != sipRtn_OK) {
    return failed(fn, rc, ": dialog(%lu) send msgId(%lu) fail. ", sipDlgApiUl(dlgId),
                  sipDlgApiUl(msgId));
  }
  return sipRtn_OK;
}

SipRtn sipDlgMakeReq(SipDlgId dlgId, SipMethod method, SipMsgId *pMsgId) {
  static const char *fn = "sipDlgMakeReq";
  SIPDLG_API_TRACE(fn);
  if (isNull(fn, pMsgId, "pMsgId")) return sipRtn_BadArg;
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  // On success the new message belongs to the caller, who either sends it with sipDlgSend or
  // deletes it.
  rc = ctx->mMakeReq(method, pMsgId);
  if (rc != sipRtn_OK) {
    return failed(fn, rc, ": make request %s message fail. ", STR_SipMethod(method, uTrue));
  }
  return sipRtn_OK;
}

SipRtn sipDlgMakeResp(SipDlgId dlgId, SipMethod method, uint16_t respCode, SipMsgId *pMsgId,
                      uint32_t cseq, const char *reason) {
  static const char *fn = "sipDlgMakeResp";
  SIPDLG_API_TRACE(fn);
  if (isNull(fn, pMsgId, "pMsgId")) return sipRtn_BadArg;
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  // cseq chooses the transaction to answer when several of the same method are open. With 0 the
  // dialog takes the oldest open one.
  rc = ctx->mMakeResp(method, respCode, pMsgId, cseq, reason);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s>: make response %s cseq(%u) message fail. err(%u:%s)", fn,
         STR_SipMethod(method, uTrue), cseq, rc, STR_SipRtn(rc));
  }
  return rc;
}

// Makes, marks and sends the refusal through the public calls, which write their own trace lines.
// If the response cannot be made there is nothing to clean up, and the code is returned at once.
SipRtn sipDlgRefuse(SipDlgId dlgId, SipMethod method, uint16_t respCode, uint32_t retryAfter) {
  static const char *fn = "sipDlgRefuse";
  SipMsgId rsp = 0;
  SipRtn rc = sipDlgMakeResp(dlgId, method, respCode, &rsp, 0, nullptr);
  if (rc != sipRtn_OK) return rc;
  // The result is not looked at: the refusal goes out even if the header could not be added.
  sipDlgUtilAddRetryAfter(rsp, retryAfter, fn);
  // Set on the message before it is sent, because the mark has to be there when the stack handles
  // the response.
  sipMsgSetCountRefusal(rsp);
  rc = sipDlgSend(dlgId, rsp);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s>: send %u to dialog(%lu) fail. err(%u:%s)", fn,
         static_cast<unsigned>(respCode), sipDlgApiUl(dlgId), static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    // A message that was not sent is still this function's own, and the caller never sees its id,
    // so it has to be deleted here.
    sipMsgDelete(rsp);
  }
  return rc;
}

SipRtn sipDlgGetInfo(SipDlgId dlgId, SipDlgInfo *info) {
  static const char *fn = "sipDlgGetInfo";
  SIPDLG_API_TRACE(fn);
  if (isNull(fn, info, "info")) return sipRtn_BadArg;
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  // The caller supplies the record to fill. After an error its contents should not be relied on.
  rc = ctx->mGetInfo(info);
  if (rc != sipRtn_OK)
    return failed(fn, rc, ": get dialog(%lu) information fail. ", sipDlgApiUl(dlgId));
  return sipRtn_OK;
}

namespace {

// Shared by the two calls below, which differ only in chgFlag. With uFalse the open transactions
// keep their old hop; with uTrue every later send of the dialog uses the new tuple.
SipRtn moveHop(const char *fn, SipDlgId dlgId, SipTpInfo tpInfo, Boolean chgFlag) {
  SIPDLG_API_TRACE(fn);
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  rc = ctx->mChgNextHop(tpInfo, chgFlag);
  if (rc != sipRtn_OK) {
    return failed(fn, rc, ": change TP(%s) in dialog(%lu). ", STR_SipTpInfo(&tpInfo),
                  sipDlgApiUl(dlgId));
  }
  return sipRtn_OK;
}

}  // namespace

SipRtn sipDlgChgNextHop(SipDlgId dlgId, SipTpInfo tpInfo) {
  return moveHop("sipDlgChgNextHop", dlgId, tpInfo, uFalse);
}

SipRtn sipDlgSetTpInfo(SipDlgId dlgId, SipTpInfo tpInfo) {
  return moveHop("sipDlgSetTpInfo", dlgId, tpInfo, uTrue);
}

SipRtn sipDlgSetLocalTargetURI(SipDlgId dlgId, const char *targetURI) {
  static const char *fn = "sipDlgSetLocalTargetURI";
  SIPDLG_API_TRACE(fn);
  // Refused before the lookup, since the failure line further down prints the text with %s.
  if (isNull(fn, targetURI, "targetURI")) return sipRtn_BadArg;
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  rc = ctx->mSetLocalTargetURI(targetURI);
  if (rc != sipRtn_OK) {
    return failed(fn, rc, ": set localtarget(%s) in dialog(%lu). ", targetURI, sipDlgApiUl(dlgId));
  }
  return sipRtn_OK;
}

SipRtn sipDlgSetLocalTag(SipDlgId dlgId, const char *tag) {
  static const char *fn = "sipDlgSetLocalTag";
  SIPDLG_API_TRACE(fn);
  if (isNull(fn, tag, "tag")) return sipRtn_BadArg;
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  // The tag is part of what identifies the dialog to its peer, so the change is left to the
  // record, and a refusal comes back with the record's own code.
  rc = ctx->mSetLocalTag(tag);
  if (rc != sipRtn_OK)
    return failed(fn, rc, ": set localtag(%s) in dialog(%lu). ", tag, sipDlgApiUl(dlgId));
  return sipRtn_OK;
}

SipRtn sipDlgSetLocalSeq(SipDlgId dlgId, uint32_t cseq) {
  static const char *fn = "sipDlgSetLocalSeq";
  SIPDLG_API_TRACE(fn);
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  // The number is handed on as given; whether it is acceptable is for the dialog to decide.
  rc = ctx->mSetLocalSeq(cseq);
  if (rc != sipRtn_OK)
    return failed(fn, rc, ": set localseq(%u) in dialog(%lu). ", cseq, sipDlgApiUl(dlgId));
  return sipRtn_OK;
}

SipRtn sipDlgSetAuthInfo(SipDlgId dlgId, SipAuthInfo authInfo) {
  static const char *fn = "sipDlgSetAuthInfo";
  SIPDLG_API_TRACE(fn);
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  // authInfo is this call's own copy and ends with it, so the record must not keep the address it
  // is given here.
  rc = ctx->mSetAuthInfo(&authInfo);
  if (rc != sipRtn_OK) {
    // The vector's text shows no secret.
    char text[1024];
    return failed(fn, rc, ": set authInfo(%s) in dialog(%lu). ",
                  STR_SipAuthInfo(&authInfo, text, sizeof(text)), sipDlgApiUl(dlgId));
  }
  return sipRtn_OK;
}

SipRtn sipDlgCheckAuth(SipDlgId dlgId, SipMsgId msgId) {
  static const char *fn = "sipDlgCheckAuth";
  SIPDLG_API_TRACE(fn);
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = findDlg(fn, dlgId, &ctx);
  if (rc != sipRtn_OK) return rc;
  // Any code but sipRtn_OK means that the credentials were not confirmed, whether the check failed
  // or the dialog was not found. A caller must let the request through on sipRtn_OK alone.
  rc = ctx->mCheckAuth(msgId);
  if (rc != sipRtn_OK) {
    return failed(fn, rc, ": check authentication with msgId(%lu) fail.", sipDlgApiUl(msgId));
  }
  return sipRtn_OK;
}

// ---- switch-over ----

SipRtn sipDlgLoadData(uint8_t clustId) {
  // The status decides whether the cluster's data is rebuilt, and mProcData then works on what the
  // rebuild brought in. It is not run after a failed rebuild.
  static const char *fn = "sipDlgLoadData";
  SIPDLG_API_TRACE(fn);
  SipHaStatus status = SipHaStatus();
  SipRtn rc = clusterStatus(fn, clustId, &status);
  if (rc != sipRtn_OK) return rc;
  ULOG(LIBPS, MAJ, "<%s> : cluster(%u) Current Status(%s)", fn, clustId, STR_SipHaStatus(status));
  SipDlgDataMgr *mgr = store();
  // Tested before the status, so a missing store is an error even for an active cluster, whose
  // request would otherwise be ignored.
  if (mgr == nullptr) return failed(fn, sipRtn_NotAlloc, ": Processing data(%u) fail. ", clustId);
  switch (status) {
    // An active cluster keeps the data it works with, and neither mRebuild nor mProcData is run. A
    // repeated request is answered with sipRtn_OK and not as an error.
    case sipHaStatus_Active:
      ULOG(LIBPS, MAJ, "<%s> : request is ignored", fn);
      return sipRtn_OK;
    // Init and Standby take the same step; only the failure text differs, which shows in the log
    // from which status the load was started.
    case sipHaStatus_Init:
      if ((rc = mgr->mRebuild(clustId)) != sipRtn_OK) {
        return failed(fn, rc, ": getDialogNum(%u) fail. ", clustId);
      }
      break;
    case sipHaStatus_Standby:
      if ((rc = mgr->mRebuild(clustId)) != sipRtn_OK) {
        return failed(fn, rc, ": LoadDataFromCSM(%u) fial. ", clustId);
      }
      break;
    // A status not handled above stops here before any data is touched.
    default:
      ULOG(LIBPS, CRIT, "<%s> : Not implemented current status(%s:%u)", fn, STR_SipHaStatus(status),
           static_cast<unsigned>(status));
      return sipRtn_InternalErr;
  }
  if ((rc = mgr->mProcData(clustId)) != sipRtn_OK) {
    return failed(fn, rc, ": Processing data(%u) fail. ", clustId);
  }
  ULOG(LIBPS, MIN, "<%s> : Clust(%u) Load data OK", fn, clustId);
  return sipRtn_OK;
}

SipRtn sipDlgSyncWithUser(uint8_t clustId) {
  static const char *fn = "sipDlgSyncWithUser";
  SIPDLG_API_TRACE(fn);
  SipHaStatus status = SipHaStatus();
  // The status itself is not used here. The call serves as a test that the stack is set and can
  // give a status for the cluster.
  SipRtn rc = clusterStatus(fn, clustId, &status);
  if (rc != sipRtn_OK) return rc;
  SipDlgDataMgr *mgr = store();
  rc = mgr == nullptr ? sipRtn_NotAlloc : mgr->mSyncData(clustId);
  if (rc != sipRtn_OK) return failed(fn, rc, ": Sync Data(%u) fail. ", clustId);
  ULOG(LIBPS, MIN, "<%s> : Clust(%u) Sync data OK", fn, clustId);
  return sipRtn_OK;
}

SipRtn sipDlgClearData(uint8_t clustId) {
  static const char *fn = "sipDlgClearData";
  SIPDLG_API_TRACE(fn);
  SipHaStatus status = SipHaStatus();
  SipRtn rc = clusterStatus(fn, clustId, &status);
  if (rc != sipRtn_OK) return rc;
  SipDlgDataMgr *mgr = store();
  // Runs in whatever status the cluster has, so keeping to the order of the switch-over is up to
  // the caller.
  rc = mgr == nullptr ? sipRtn_NotAlloc : mgr->mClearData(clustId);
  if (rc != sipRtn_OK) return failed(fn, rc, ": Clear Data(%u) fail. ", clustId);
  ULOG(LIBPS, MIN, "<%s> : Clust(%u) Clear data OK", fn, clustId);
  return sipRtn_OK;
}

// ---- texts ----

const char *STR_SipDlgCreateInfo(const SipDlgCreateInfo *info, char *buff, uint32_t buffLen) {
  // Shared by all calls made without a buffer: two such calls in one log line would both show the
  // later text. sipDlgCreate therefore passes a buffer of its own.
  static char sBuff[1024];
  // buffLen goes in by address because it has to become the size of sBuff when the static buffer
  // is chosen; the writer is then bounded by it.
  char *b = sipDlgOutTarget(buff, &buffLen, sBuff, sizeof(sBuff));
  SipDlgOut out(b, buffLen);
  // Tested only after the target is chosen, so that a null record also gives a pointer that can be
  // printed with %s. sipDlgCreate relies on this when it logs a failure with a null info.
  if (info == nullptr) return b;
  // Each text is wrapped together with the length constant of its field, and s is what %s prints.
  // The wrappers have to live until add has read them.
  SipDlgCallId callId(info->mCallID);
  SipDlgField<kSipDlgTagLen> tag(info->mLocalTag);
  SipDlgField<kSipDlgUriLen> localUri(info->mLocalURI);
  SipDlgField<kSipDlgUriLen> remoteUri(info->mRemoteURI);
  SipDlgField<kSipDlgUriLen> localTarget(info->mLocalTargetURI);
  SipDlgField<kSipDlgUriLen> reqUri(info->mReqURI);
  out.add(
      "callID(%s) localTag(%s) localURI(%s) remoteURI(%s) localTargetURI(%s) reqURI(%s) "
      "localSeqNum(%u)",
      callId.s, tag.s, localUri.s, remoteUri.s, localTarget.s, reqUri.s, info->mLocalCSeq);
  return b;
}

const char *STR_SipDlgTrsEvent(const SipDlgTrsEvent *event, char *buff, uint32_t buffLen) {
  // Enough for an event name, a method and a number; the writer gets the size, so a longer text is
  // cut.
  static char sBuff[64];
  char *b = sipDlgOutTarget(buff, &buffLen, sBuff, sizeof(sBuff));
  SipDlgOut out(b, buffLen);
  if (event == nullptr) return b;
  out.add("event(%s) %s seq(%u)", STR_SipTrsEvent(event->mEvent),
          STR_SipMethod(event->mMethod, uTrue), event->mCSeq);
  return b;
}

const char *STR_SipDlgInfo(const SipDlgInfo *info, char *buff, uint32_t buffLen) {
  // Sized for the fixed part and some routes. Long URIs can fill it, and the routes, written last,
  // are then the first to be cut.
  static char sBuff[1024];
  char *b = sipDlgOutTarget(buff, &buffLen, sBuff, sizeof(sBuff));
  SipDlgOut out(b, buffLen);
  if (info == nullptr) return b;
  SipDlgCallId callId(info->mCallID);
  SipDlgField<kSipDlgTagLen> localTag(info->mLocalTag);
  SipDlgField<kSipDlgTagLen> remoteTag(info->mRemoteTag);
  SipDlgField<kSipDlgUriLen> localUri(info->mLocalURI);
  SipDlgField<kSipDlgUriLen> remoteUri(info->mRemoteURI);
  SipDlgField<kSipDlgUriLen> localTarget(info->mLocalTargetURI);
  SipDlgField<kSipDlgUriLen> remoteTarget(info->mRemoteTargetURI);
  out.add(
      "%s %s callID(%s) localTag(%s) remoteTag(%s) localURI(%s) remoteURI(%s) "
      "localTargetURI(%s) remoteTargetURI(%s) nextHop(%s) localSeqNum(%u) remoteSeqNum(%u) "
      "routeNum(%u) initInvCSeq(%u)",
      STR_SipDlgState(info->mState), STR_SipDlgType(info->mType), callId.s, localTag.s, remoteTag.s,
      localUri.s, remoteUri.s, localTarget.s, remoteTarget.s, STR_SipTpInfo(&info->mNextHop),
      info->mLocalCSeq, info->mRemoteCSeq, info->mRouteSetNum, info->mInitInvCSeq);
  // The count comes from the record, so it is held to maxRouteNum before it is used as an index.
  // If maxRouteNum were 8 and the record said 11, the text would show routeNum(11) but only routes
  // 0 to 7.
  const uint32_t n = info->mRouteSetNum < maxRouteNum ? info->mRouteSetNum : maxRouteNum;
  for (uint32_t i = 0; i < n; ++i) {
    SipDlgField<kSipDlgUriLen> route(info->mRouteSet[i]);
    // Each add continues behind the text written so far, so the routes follow the fixed part in
    // their stored order.
    out.add(" route(%u:%s)", i, route.s);
  }
  return b;
}
