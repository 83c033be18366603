// The user part that names a context in this node's own URIs, and the local form of a global
// number by the numbering plan.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipUriUser.h"

using bcmsipmsg::refused;

namespace {

// Tags by direction, general leg first.
const char *const kTags[2][2] = {{"ORIG", "svco"}, {"TERM", "svct"}};

const char *bcmSipMsgUserLegName(Boolean svcLeg) { return svcLeg ? "service" : "general"; }

// Fixed-width hexadecimal field: exactly n digits, nothing else (no sign, blank or "0x").
bool readHex(const char *p, int n, uint64_t *out) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) {
    char c = p[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    v = v << 4 | d;
  }
  *out = v;
  return true;
}

bool isTagChar(char c) { return c > ' ' && c < 0x7F; }

// An address literal's bytes (IPv6 with or without its brackets); 0 when the text is none.
int addressOf(const char *text, size_t room, unsigned char *out) {
  char bare[64];
  size_t n = strnlen(text, room);
  if (n > 1 && text[0] == '[' && text[n - 1] == ']') {
    ++text;
    n -= 2;
  }
  if (n >= sizeof(bare)) return 0;
  memcpy(bare, text, n);
  bare[n] = '\0';
  if (inet_pton(AF_INET, bare, out) == 1) return AF_INET;
  if (inet_pton(AF_INET6, bare, out) == 1) return AF_INET6;
  return 0;
}

// The same host: as addresses when either is one, else as names in any case.
bool sameHost(const char *a, size_t aRoom, const char *b, size_t bRoom) {
  if (a[0] == '\0' || b[0] == '\0') return false;
  unsigned char x[16], y[16];
  const int fx = addressOf(a, aRoom, x);
  const int fy = addressOf(b, bRoom, y);
  if (fx != 0 || fy != 0) return fx == fy && memcmp(x, y, fx == AF_INET ? 4 : 16) == 0;
  const size_t n = strnlen(a, aRoom);
  return n == strnlen(b, bRoom) && strncasecmp(a, b, n) == 0;
}

Boolean ourClusterByTable(unsigned clustId) {
  return bcmClustLookup(clustId) != nullptr ? uTrue : uFalse;
}

// n lower-case hexadecimal digits of v, the width printf's "%0<n>x" gives a value that fits.
char *putHex(char *out, uint64_t v, int n) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = n - 1; i >= 0; i--, v >>= 4) out[i] = kDigits[v & 0xF];
  return out + n;
}

}  // namespace

Boolean bcmSipMsgMakeUserInfo(const BcmUserInfo *pInfo, char *pBuff, uint32_t maxBuffLen) {
  const char *me = "bcmSipMsgMakeUserInfo";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pInfo == nullptr) return refused(me, "pInfo");
  if (pBuff == nullptr) return refused(me, "pBuff");
  if (maxBuffLen == 0) return bcmsipmsg::refusedZero(me, "maxBuffLen");
  if (maxBuffLen < kBcmUserInfoLen + 1) {
    ULOG(APP, MIN, "<%s> : need more buffer(%u). input(%u)", me, kBcmUserInfoLen + 1, maxBuffLen);
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  if (pInfo->mDir != BCSM_DIR_originate && pInfo->mDir != BCSM_DIR_terminate) {
    ULOG(APP, MIN, "<%s> : unknown direction(%u)", me, static_cast<unsigned>(pInfo->mDir));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  const char *tag = kTags[pInfo->mDir][pInfo->mSvcLeg ? 1 : 0];
  // "v%02xi%02x%s%016lx%02x" of byte-wide fields and a four-letter tag, written without printf
  // (every context's own URI is made here): always kBcmUserInfoLen characters.
  char *p = pBuff;
  *p++ = 'v';
  p = putHex(p, bcmUtilGetClustId(pInfo->mBcsmId), 2);
  *p++ = 'i';
  p = putHex(p, pInfo->mInstId, 2);
  memcpy(p, tag, 4);
  p = putHex(p + 4, pInfo->mBcsmId, 16);
  p = putHex(p, pInfo->mSvcLegId, 2);
  *p = '\0';
  ULOG(APP, DEB0, "<%s> : UserInfo(%s) bcsmId(%lx:%lu) %s instId(%u) %s", me, pBuff,
       static_cast<unsigned long>(pInfo->mBcsmId), static_cast<unsigned long>(pInfo->mBcsmId),
       STR_B_bcsmDir(pInfo->mDir), pInfo->mInstId, bcmSipMsgUserLegName(pInfo->mSvcLeg));
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

Boolean bcmSipMsgAnalyzeUserInfo(const char *userInfo, BcmUserInfo *pInfo) {
  const char *me = "bcmSipMsgAnalyzeUserInfo";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (userInfo == nullptr) return refused(me, "userInfo");
  if (pInfo == nullptr) return refused(me, "pInfo");
  // Read within the 28 characters: a longer text is refused without walking it. It is a URI's
  // user info: its lines show a password after the user as "***".
  const size_t len = strnlen(userInfo, kBcmUserInfoLen + 1);
  char shown[kSipUriUserShownLen];
  sipUriUserShown(userInfo, len, shown, sizeof(shown));
  if (len != kBcmUserInfoLen) {
    ULOG(APP, DEB0, "<%s> : (%s) is unknown form", me, shown);
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // Fixed positions: v, cluster 1-2, i, instance 4-5, tag 6-9, id 10-25, service leg 26-27.
  uint64_t clust = 0, inst = 0, id = 0, leg = 0;
  char tag[5] = "";
  unsigned got = 0;
  if (userInfo[0] == 'v' && readHex(userInfo + 1, 2, &clust)) {
    got = 1;
    if (userInfo[3] == 'i' && readHex(userInfo + 4, 2, &inst)) {
      got = 2;
      if (isTagChar(userInfo[6]) && isTagChar(userInfo[7]) && isTagChar(userInfo[8]) &&
          isTagChar(userInfo[9])) {
        memcpy(tag, userInfo + 6, 4);
        got = 3;
        if (readHex(userInfo + 10, 16, &id)) {
          got = 4;
          if (readHex(userInfo + 26, 2, &leg)) got = 5;
        }
      }
    }
  }
  if (got != 5) {
    ULOG(APP, DEB0, "<%s> : (%s) is not full matched. (%u) != (%u)", me, shown, got, 5u);
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // The cluster rides in the id; its own field is not kept.
  pInfo->mInstId = static_cast<uint8_t>(inst);
  pInfo->mBcsmId = id;
  pInfo->mSvcLegId = static_cast<uint8_t>(leg);
  bool found = false;
  for (int svc = 0; svc < 2 && !found; svc++)
    for (int dir = 0; dir < 2 && !found; dir++)
      if (strcmp(tag, kTags[dir][svc]) == 0) {
        pInfo->mDir = dir == 0 ? BCSM_DIR_originate : BCSM_DIR_terminate;
        pInfo->mSvcLeg = svc != 0 ? uTrue : uFalse;
        found = true;
      }
  if (!found) {
    ULOG(APP, DEB0, "<%s> : (%s) is unknown type(%s)", me, shown, tag);
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : UserInfo(%s) bcsmId(%lx:%lu) %s instId(%u) %s svcLegId(%u)", me, userInfo,
       static_cast<unsigned long>(id), static_cast<unsigned long>(id), STR_B_bcsmDir(pInfo->mDir),
       pInfo->mInstId, bcmSipMsgUserLegName(pInfo->mSvcLeg), pInfo->mSvcLegId);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

Boolean bcmSipMsgLocalNum(const char *pPUID, char *buff, uint32_t buffLen) {
  const char *me = "bcmSipMsgLocalNum";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pPUID == nullptr) return refused(me, "pPUID");
  if (buff == nullptr) return refused(me, "buff");
  char puid[sizeof(CscfURI)];
  bcmsipmsg::copyCut(puid, sizeof(puid), pPUID, strnlen(pPUID, sizeof(CscfURI) - 1));
  ULOG(APP, MIN, "<%s> GlobalNum(%s)", me, puid);
  for (uint32_t idx = 1; idx <= 10; idx++) {
    const R_CSCF_NUM_PLAN *row = cscfDHGetNumPlan(idx);
    if (row == nullptr) break;
    if (row->C_REQURI_NUM_TYPE != numPlanType_localNum) continue;
    char prefix[sizeof(row->C_COUNTRY_CODE) + 1];
    snprintf(prefix, sizeof(prefix), "+%.*s", static_cast<int>(sizeof(row->C_COUNTRY_CODE) - 1),
             row->C_COUNTRY_CODE);
    const char *at = strstr(puid, prefix);
    if (at == nullptr) continue;
    char toll[sizeof(row->C_TOLL_ACCESS_CODE)];
    bcmsipmsg::copyCut(toll, sizeof(toll), row->C_TOLL_ACCESS_CODE,
                       strnlen(row->C_TOLL_ACCESS_CODE, sizeof(toll) - 1));
    size_t before = static_cast<size_t>(at - puid);
    const char *after = at + strlen(prefix);
    size_t need = before + strlen(toll) + strlen(after);
    // A toll code longer than the country code can outgrow the caller's buffer.
    if (buffLen == 0 || need > static_cast<size_t>(buffLen) - 1) {
      ULOG(APP, MIN, "<%s> GlobalNum(%s) LocalNum length(%zu) over buffer(%u)", me, puid, need,
           buffLen);
      return uFalse;
    }
    snprintf(buff, buffLen, "%.*s%s%s", static_cast<int>(before), puid, toll, after);
    ULOG(APP, MIN, "<%s> GlobalNum(%s) LocalNum(%s) (%s->%s)", me, puid, buff, prefix, toll);
    return uTrue;
  }
  ULOG(APP, MIN, "<%s> No Match Data(%s)", me, puid);
  return uFalse;
}

Boolean bcmSipMsgIsOwnRecRouteOf(const SipUri *uri, const BcmOwnRoute *own, BcmBcsmId *pId) {
  if (uri == nullptr || own == nullptr || own->mHost == nullptr) return uFalse;
  if (uri->mScheme != sipUriScheme_sip || !(uri->bit_mask & SipUri_lr_present)) return uFalse;
  const uint16_t port = uri->mAddress.mPort;
  if (port == 0 || (port != own->mOrigPort && port != own->mTermPort)) return uFalse;
  if (!sameHost(uri->mAddress.mHost.mValue, sizeof(uri->mAddress.mHost.mValue), own->mHost,
                sizeof(SipHost::mValue)))
    return uFalse;
  // The user part: exactly the form written, no password after it.
  const char *user = uri->mUserInfo;
  if (strnlen(user, sizeof(uri->mUserInfo)) != kBcmUserInfoLen) return uFalse;
  BcmUserInfo info = {};
  if (bcmSipMsgAnalyzeUserInfo(user, &info) != uTrue) return uFalse;
  uint64_t clust = 0;
  if (!readHex(user + 1, 2, &clust) || clust != bcmUtilGetClustId(info.mBcsmId)) return uFalse;
  if (info.mInstId != own->mInstId) return uFalse;
  if (own->mOurCluster != nullptr && own->mOurCluster(static_cast<unsigned>(clust)) != uTrue)
    return uFalse;
  if (pId != nullptr) *pId = info.mBcsmId;
  return uTrue;
}

Boolean bcmSipMsgIsOwnRecRoute(const SipRecRouteValue *uri, const SipTpInfo *tpInfo,
                               uint64_t *pKey) {
  const DidUror *u = DidUror::sInstance;
  if (uri == nullptr || tpInfo == nullptr || u == nullptr) return uFalse;
  BcmOwnRoute own = {tpInfo->mLocalAddr.mHost.mValue, u->mMyOrigPort, u->mMyTermPort, u->mInstID,
                     ourClusterByTable};
  return bcmSipMsgIsOwnRecRouteOf(uri, &own, pKey);
}
