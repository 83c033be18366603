/*
 * Registers the dialog layer with one SIP entity and keeps the handlers of its two usages, call
 * and subscription. The first successful registration sets the layer's receive, event and trace
 * functions; each mInit that gets past this step also brings up SipDlgDataMgr before it fills the
 * usage's entry. Event senders fetch an entry through mUsageOf, which yields null for an
 * unregistered usage. mTerm releases one entry and leaves the SIP entity and the dialog data in
 * place for the other usage.
 */
#include "sip/SipDlg/SipDlgEntity.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

SipDlgEntity *g_entity = nullptr;

}  // namespace

SipDlgEntity *SipDlgEntity::sGetInstance() {
  if (g_entity == nullptr) g_entity = new (std::nothrow) SipDlgEntity();
  // Callers need no null check: if allocation fails they get a static object marked invalid, on
  // which mInit returns sipRtn_NotAlloc.
  if (g_entity == nullptr) {
    static SipDlgEntity invalid;
    invalid.mIsValid = uFalse;
    return &invalid;
  }
  return g_entity;
}

SipDlgEntity::SipDlgEntity() : mIsValid(uTrue), mStatus(), mUsage(), mSipEntity(nullptr) {}

SipDlgEntity::~SipDlgEntity() {
  if (g_entity == this) g_entity = nullptr;
  mIsValid = uFalse;
  memset(static_cast<void *>(mUsage), 0, sizeof(mUsage));
  mSipEntity = nullptr;
  mStatus = SipHaStatus();
}

SipDlgUsageInfo *SipDlgEntity::mUsageOf(SipDlgUsage usage) {
  // The range check protects the array index below, as mUsage is indexed by the enum value itself.
  if (usage != sipDlgUsage_Call && usage != sipDlgUsage_Subscription) return nullptr;
  SipDlgUsageInfo *u = &mUsage[usage];
  return u->mIsUsed == uTrue ? u : nullptr;
}

SipRtn SipDlgEntity::mInit(SipEntity *pEntity, SipDlgUsageInfo info) {
  static const char *fn = "SipDlgEntity::mInit";
  if (mIsValid != uTrue) {
    ULOG(LIBPS, MIN, "<%s> SipDlgEntity is not allocated", fn);
    return sipRtn_NotAlloc;
  }
  if (info.mUsage != sipDlgUsage_Call && info.mUsage != sipDlgUsage_Subscription) {
    ULOG(LIBPS, MIN, "<%s> : invalid %s", fn, STR_SipDlgUsage(info.mUsage));
    return sipRtn_InvalParam;
  }
  // A null mSipEntity means that the registration is not complete. It is set only after all three
  // steps, so a failure in one makes the next call repeat them from the start.
  if (mSipEntity == nullptr) {
    SipRtn rc = sipAdpSetUser(pEntity, sipUserType_Dialog, sipTrsRecvMsgFn, sipTrsEventFn, this);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : set user(%s) to sipEntity(%p) fail", fn,
           STR_SipUserType(sipUserType_Dialog), static_cast<void *>(pEntity));
      return rc;
    }
    ULOG(LIBPS, MIN, "<%s> : set user(%s) OK", fn, STR_SipUserType(sipUserType_Dialog));
    rc = sipTrsSetAutoResend(pEntity, uTrue, uTrue);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : set auto retransmission for 2xx & ack fail. err(%u:%s)", fn,
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      return rc;
    }
    rc = sipTrsSetTraceFn(pEntity, sipDlgTraceFn, sipUserType_Dialog);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : sipTrsSetTraceFn fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
           STR_SipRtn(rc));
      return rc;
    }
  } else if (mSipEntity != pEntity) {
    ULOG(LIBPS, MIN, "<%s> : I have already SipEntity(%p). Argument is other SipEntity(%p)", fn,
         static_cast<void *>(mSipEntity), static_cast<void *>(pEntity));
    return sipRtn_InvalParam;
  }
  // From here on a failure keeps the registration, so a retry goes straight to the capabilities
  // and the data manager.
  mSipEntity = pEntity;

  SipCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  SipRtn rc = sipGetCapaInfo(pEntity, &capa);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : getCapaInfo() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return rc;
  }
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  rc = mgr == nullptr ? sipRtn_NotAlloc : mgr->mInit(&capa);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s>: data manager initialize fail. (%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return rc;
  }
  SipDlgUsageInfo *entry = &mUsage[info.mUsage];
  // A second registration does not replace the handlers; mTerm has to release the entry first.
  if (entry->mIsUsed == uTrue) {
    ULOG(LIBPS, MIN, "<%s> : %s is already used", fn, STR_SipDlgUsage(info.mUsage));
    return sipRtn_Already;
  }
  *entry = info;
  // Set after the copy, which overwrote the flag with the caller's value.
  entry->mIsUsed = uTrue;
  ULOG(LIBPS, MIN, "<%s> : %s OK", fn, STR_SipDlgUsage(info.mUsage));
  return sipRtn_OK;
}

void SipDlgEntity::mTerm(SipDlgUsage usage) {
  static const char *fn = "SipDlgEntity::mTerm";
  if (usage != sipDlgUsage_Call && usage != sipDlgUsage_Subscription) {
    ULOG(LIBPS, MIN, "<%s> : invalid %s", fn, STR_SipDlgUsage(usage));
    return;
  }
  // Only the flag changes. The old handlers stay in the entry, but mUsageOf no longer hands it
  // out.
  mUsage[usage].mIsUsed = uFalse;
  ULOG(LIBPS, MIN, "<%s> : %s OK", fn, STR_SipDlgUsage(usage));
}
