// Read-only queries over the S-CSCF context store for a process that opened it with
// bcmScscfCTXOpen: a user's bindings with their registration contexts, the numbers of
// registration contexts, the times of a user's bindings and the reg-event subscriptions of an
// identity. They read shared memory that serving processes change and take no lock. A cluster
// id of 0 means every cluster of the store in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cscf/Vuv/BcmScscfCTX.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

constexpr uint32_t BCM_MAX_BIND_INFO = 5;
constexpr uint32_t BCM_MAX_SUBS_INFO = 5;
// The time texts of bcmScscfGetBindInfo_Time: 23 characters and the NUL.
constexpr size_t kBcmTimeStrLen = 24;

struct BcmSRegBindInfo {
  BcmSRegCTX mRegCTX;
  SipRegBindInfo mInfo;
};

struct BcmSRegBindInfoList {
  uint32_t mBindCnt;  // at most BCM_MAX_BIND_INFO
  BcmSRegBindInfo mBindInfo[BCM_MAX_BIND_INFO];
};

struct BcmSSubsInfoList {
  uint32_t mSubsCnt;  // at most BCM_MAX_SUBS_INFO
  SipSubsInfo mSubsInfo[BCM_MAX_SUBS_INFO];
};

// The binding of puid whose private identity is prid; a match in a later cluster wins.
Boolean bcmScscfGetBindInfo(const char *puid, const char *prid, BcmSRegBindInfo *pInfo,
                            unsigned clustId);
Boolean bcmScscfGetBindInfo(const char *puid, BcmSRegBindInfoList *pList, unsigned clustId);
Boolean bcmScscfGetBindInfoByPrid(const char *prid, BcmSRegBindInfoList *pList, unsigned clustId);
// The initial registration and expiry times of puid's bindings (the last binding's) as text;
// each buffer holds at least 24 bytes. The list is emptied and not filled.
Boolean bcmScscfGetBindInfo_Time(const char *puid, BcmSRegBindInfoList *pList, unsigned clustId,
                                 char *initRegiTimeStr, char *expireRegiTimeStr);
// Registration contexts in state Registered, and all.
Boolean bcmScscfGetBindNum(unsigned *pRegBindNum, unsigned *pTotalBindNum, unsigned clustId);
Boolean bcmScscfGetBindNum(unsigned domainID, unsigned *pRegBindNum, unsigned *pTotalBindNum,
                           unsigned clustId);
Boolean bcmScscfGetSubsInfo(const char *puid, BcmSSubsInfoList *pList, unsigned clustId);
