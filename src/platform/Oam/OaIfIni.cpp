/*
 * Turns words of the OAM configuration file into the transport kind, connection entries, host data
 * and general settings. Each lookup builds the path from QEL_HOME, has the UCfg reader fetch one
 * key and converts the values by position. Numbered sections share the template connInfos, which
 * walks the keys until one does not read; the single-entry getters take a list from
 * oaIfIniGetStrList and delete it themselves. Results go into the caller's objects, except the
 * path and the general value, which live in two static buffers.
 */
#include "platform/Oam/OaIfIni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Oam/OaUtil.h"
#include "platform/Oam/OaUtilInt.h"

// The position of a word is its OaIfType value: oaIfIniGetIfType casts the index it matched, so
// the order must follow the enum. IF_IPC_TCP, for example, gives 2.
const char *const g_OaIfIniIfTypeStr[oaIfTypeMax] = {"IF_IPC", "IF_TCP", "IF_IPC_TCP",
                                                     "IF_TCP_IPC"};
// Each word has a bit of its own, so the words of an entry can be joined with OR.
const OaIfIniMstInfo g_OaIfIniMstInfo[6] = {{"EVENT", 0x01}, {"TRACE", 0x02}, {"TEST", 0x04},
                                            {"CONF", 0x08},  {"MSRMT", 0x10}, {"RSCMT", 0x20}};

namespace {

constexpr const char *kDelim = " \t";
constexpr const char *kGeneralDelim = " \t=";

char cfgFileName[OA_IF_INI_PATH_LEN];
char pValue[OA_IF_INI_VALUE_LEN];

// The values of a list as an array of texts (pointers into the list's copies).
int values(UCfgStrList *list, const char **out, int room) {
  int n = 0;
  // Stops at room, so surplus values are left out without an error. A missing text becomes "",
  // which lets callers pass each filled slot to strlen, strcmp or atol; the pointers hold only as
  // long as the list does.
  for (UCfgStrCons *c = list->head; c != nullptr && n < room; c = c->cdr)
    out[n++] = c->car != nullptr && c->car->value != nullptr ? c->car->value : "";
  return n;
}

// A name copied into its field; false (with a line) when it does not fit with its NUL.
bool copyName(char *field, const char *value, const char *what) {
  size_t len = strlen(value);
  // The copy below takes len + 1 bytes to include the NUL, so OA_IF_NAME_LEN - 1 characters is the
  // longest name that fits. A longer one is refused, not cut, and field stays as it was.
  if (len >= OA_IF_NAME_LEN) {
    OALOG(MIN, "%s name too long(%zu>=%u), entry dropped", what, len, OA_IF_NAME_LEN);
    return false;
  }
  memcpy(field, value, len + 1);
  return true;
}

// One numbered entry's values into a new list; null (with the lines) when there is none.
UCfgStrList *numberedValues(const char *section, int n) {
  char key[16];
  snprintf(key, sizeof(key), "%d", n);
  UCfgStrList *list = new (std::nothrow) UCfgStrList();
  if (list == nullptr) {
    OALOG(DEB2, "create CfgStrList fail");
    OALOG(DEB2, "getStr complete");
    return nullptr;
  }
  const char *file = oaIfIniGetCfgFileName();
  // A missing path, a missing key and a failed read all give null, which connInfos takes as the
  // end of the numbering. On success the caller owns the list.
  if (file == nullptr || uCfgGetStrs(file, section, key, list, kDelim) != 1) {
    OALOG(DEB2, "getStr fail(%s,%s)", section, key);
    OALOG(DEB2, "getStr complete");
    delete list;
    return nullptr;
  }
  return list;
}

}  // namespace

char *oaIfIniGetCfgFileName() {
  const char *home = getenv("QEL_HOME");
  if (home == nullptr) {
    OALOG(MIN, "QEL_HOME is not set: no %s", OA_IF_INI_FILE);
    cfgFileName[0] = '\0';
    return nullptr;
  }
  int n = snprintf(cfgFileName, sizeof(cfgFileName), "%s/COMMON/config/%s", home, OA_IF_INI_FILE);
  // snprintf returns the length the full path needs, so 256 or more means it was cut. The fixed
  // part takes 26 characters, which leaves 229 for QEL_HOME: 229 + 26 = 255, and the NUL fills the
  // buffer.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cfgFileName)) {
    OALOG(MIN, "path of %s too long(%d>=%zu)", OA_IF_INI_FILE, n, sizeof(cfgFileName));
    cfgFileName[0] = '\0';
    return nullptr;
  }
  return cfgFileName;
}

uint32_t oaIfIniGetMstMask(const char *pStr) {
  if (pStr == nullptr) return 0;
  for (const OaIfIniMstInfo &m : g_OaIfIniMstInfo) {
    if (strcmp(m.mStrName, pStr) == 0) {
      OALOG(DEB2, "str(%s), mask(0x%x)", pStr, m.mMask);
      return m.mMask;
    }
  }
  return 0;
}

OaRtn oaIfIniGetStrList(const char *pSecName, const char *pFieldName, UCfgStrList **ppStrList) {
  OALOG(DEB1, "<BEGIN> %s()", "oaIfIniGetStrList");
  if (pSecName == nullptr || pFieldName == nullptr || ppStrList == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)",
          pSecName == nullptr ? "pSecName" : (pFieldName == nullptr ? "pFieldName" : "ppStrList"));
    return oaRtnInvalidParm;
  }
  // Stored through ppStrList before the null check, so a failure from here on leaves the caller
  // with null and nothing to free.
  UCfgStrList *list = new (std::nothrow) UCfgStrList();
  *ppStrList = list;
  if (list == nullptr) {
    OALOG(MIN, "create CfgStrList fail");
    return oaRtnFail;
  }
  const char *file = oaIfIniGetCfgFileName();
  if (file == nullptr || uCfgGetStrs(file, pSecName, pFieldName, list, kDelim) != 1) {
    OALOG(DEB2, "getStr fail(%s,%s)", pSecName, pFieldName);
    delete list;
    *ppStrList = nullptr;
    return oaRtnFail;
  }
  OALOG(DEB1, "<END> %s()", "oaIfIniGetStrList");
  return oaRtnSuccess;
}

OaRtn oaIfIniGetIfType(OaIfType *pIfType) {
  OALOG(DEB1, "<BEGIN> %s()", "oaIfIniGetIfType");
  if (pIfType == nullptr) {
    OALOG(MIN, "invalid parameter(pIfType=null)");
    return oaRtnInvalidParm;
  }
  char word[OA_IF_INI_VALUE_LEN];
  const char *file = oaIfIniGetCfgFileName();
  if (file == nullptr || uCfgGetStr(file, "IF_INFO", "IF_TYPE", word, sizeof(word), kDelim) != 1) {
    OALOG(DEB2, "getStr fail");
    return oaRtnFail;
  }
  // pIfType is written only on an exact match; an unknown word leaves the caller's value alone.
  for (uint32_t k = 0; k < oaIfTypeMax; k++) {
    if (strcmp(word, g_OaIfIniIfTypeStr[k]) == 0) {
      *pIfType = static_cast<OaIfType>(k);
      OALOG(DEB1, "<END> %s()", "oaIfIniGetIfType");
      return oaRtnSuccess;
    }
  }
  OALOG(DEB2, "unknown IF_TYPE(%s)", word);
  return oaRtnFail;
}

namespace {

// The numbered entries of section, each "block instance host port" and at least minCount values
// in all (room at most), into list: rest(info, values, count) reads the values past the port;
// every entry carries this system's id. An entry that does not read is dropped; none read is a
// failure. fn and type name the caller and the entry in the log.
template <class Info, class List, class Rest>
OaRtn connInfos(const char *fn, const char *type, const char *section, int room, int minCount,
                List *pInfoList, Rest rest) {
  OALOG(DEB1, "<BEGIN> %s()", fn);
  if (pInfoList == nullptr) {
    OALOG(MIN, "invalid parameter(pInfoList=null)");
    return oaRtnInvalidParm;
  }
  // With keys 0, 1 and 3 in the file, entry 3 is not reached. An entry that is present but bad is
  // skipped and does not end the walk.
  for (int n = 0;; n++) {
    UCfgStrList *list = numberedValues(section, n);
    if (list == nullptr) break;
    const char *v[256];
    // room must not exceed the 256 slots of v; the callers pass 256 and 8. Their minCount of 4 or
    // 5 guarantees v[0] to v[3] after the check below.
    int count = values(list, v, room);
    if (count < minCount) {
      delete list;
      continue;
    }
    Info *info = new (std::nothrow) Info();
    if (info == nullptr) {
      OALOG(MIN, "create %s fail", type);
      delete list;
      break;
    }
    // The mask needs this zero start, because the OAMC callback builds it up with OR.
    memset(static_cast<void *>(info), 0, sizeof(*info));
    if (!copyName(info->mBlkInfo.mName, v[0], "block") ||
        !copyName(info->mHostInfo.mName, v[2], "host")) {
      delete info;
      delete list;
      continue;
    }
    info->mBlkInfo.mInstId = static_cast<uint32_t>(atol(v[1]));
    info->mHostInfo.mPort = static_cast<uint16_t>(atol(v[3]));
    // v points into list, so rest has to run before the list is deleted.
    rest(info, v, count);
    delete list;
    unsigned int sysId = 0;
    // Without a system id no entry can be completed, so the walk ends; entries pushed earlier stay
    // in the list.
    if (oaUtilGetSystemId(&sysId) != oaRtnSuccess) {
      OALOG(MIN, "oaUtilGetSystemId() Fail.");
      delete info;
      break;
    }
    info->mSysId = sysId;
    // The list takes the pointer, so info is deleted here only if the push failed.
    if (pInfoList->endPush(&info) != uTrue) {
      OALOG(MIN, "push fail");
      delete info;
    }
  }
  OALOG(DEB2, "info count:%d", static_cast<int>(pInfoList->length));
  if (pInfoList->length == 0) return oaRtnFail;
  OALOG(DEB1, "<END> %s()", fn);
  return oaRtnSuccess;
}

}  // namespace

// The library words past the port make an OAM centre's mask.
OaRtn oaIfIniGetOamcInfo(OaIfIniOamcInfoList *pInfoList) {
  return connInfos<OaIfIniOamcInfo>("oaIfIniGetOamcInfo", "OaIfIniOamcInfo", "OAMC_INFO", 256, 4,
                                    pInfoList,
                                    [](OaIfIniOamcInfo *info, const char *const *v, int count) {
                                      // For "OAMA 1 hostA 5000 EVENT CONF" count is 6: words 4 and
                                      // 5 give 0x01 | 0x08, so the mask ends as 0x09. An unknown
                                      // word adds 0.
                                      for (int k = 4; k < count; k++)
                                        info->mMstMask |= oaIfIniGetMstMask(v[k]);
                                    });
}

OaRtn oaIfIniGetOammInfo(OaIfIniOammInfoList *pInfoList) {
  return connInfos<OaIfIniConnInfo>("oaIfIniGetOammInfo", "OaIfIniConnInfo", "OAMM_INFO", 8, 5,
                                    pInfoList,
                                    [](OaIfIniConnInfo *info, const char *const *v, int) {
                                      info->mHostId = static_cast<uint8_t>(atol(v[4]));
                                    });
}

OaRtn oaIfIniGetOmifInfo(OaIfIniConnInfo *pConnInfo) {
  OALOG(DEB1, "<BEGIN> %s()", "oaIfIniGetOmifInfo");
  if (pConnInfo == nullptr) {
    OALOG(MIN, "invalid parameter(pConnInfo=null)");
    return oaRtnInvalidParm;
  }
  UCfgStrList *list = nullptr;
  if (oaIfIniGetStrList("OMIF_INFO", "OMIF", &list) != oaRtnSuccess) {
    OALOG(DEB2, "get StrList fail");
    return oaRtnFail;
  }
  const char *v[4];
  int count = values(list, v, 4);
  // The entry reads "instance host port"; the block name is not taken from it but fixed. mHostId
  // is not written, and after a failure the other fields may be partly filled.
  snprintf(pConnInfo->mBlkInfo.mName, sizeof(pConnInfo->mBlkInfo.mName), "%s", "OMIF");
  OaRtn r = oaRtnSuccess;
  if (count < 3) {
    r = oaRtnFail;
  } else if (!copyName(pConnInfo->mHostInfo.mName, v[1], "host")) {
    r = oaRtnFail;
  } else {
    pConnInfo->mBlkInfo.mInstId = static_cast<uint32_t>(atol(v[0]));
    pConnInfo->mHostInfo.mPort = static_cast<uint16_t>(atol(v[2]));
    unsigned int sysId = 0;
    if (oaUtilGetSystemId(&sysId) != oaRtnSuccess) {
      OALOG(MIN, "oaUtilGetSystemId() Fail.");
      r = oaRtnFail;
    } else {
      pConnInfo->mSysId = sysId;
    }
  }
  delete list;
  if (r == oaRtnSuccess) OALOG(DEB1, "<END> %s()", "oaIfIniGetOmifInfo");
  return r;
}

OaRtn oaIfIniGetCsmInfo(OaIfIniCsmType csmType, OaIfHostInfo *pHostInfo) {
  OALOG(DEB1, "<BEGIN> %s()", "oaIfIniGetCsmInfo");
  if (pHostInfo == nullptr) {
    OALOG(MIN, "invalid parameter(pHostInfo=null)");
    return oaRtnInvalidParm;
  }
  UCfgStrList *list = nullptr;
  if (oaIfIniGetStrList("CSM_INFO", csmType == oaIfIniCsmTypeOamm ? "OAMM" : "OAMA", &list) !=
      oaRtnSuccess) {
    OALOG(DEB2, "get strList fail");
    return oaRtnFail;
  }
  const char *v[2];
  int count = values(list, v, 2);
  OaRtn r = oaRtnFail;
  // The name is copied before the second value is checked, so a host without a port fails with
  // mName already changed. pHostInfo is complete only on success.
  if (count >= 1 && copyName(pHostInfo->mName, v[0], "host") && count >= 2) {
    pHostInfo->mPort = static_cast<uint16_t>(atol(v[1]));
    r = oaRtnSuccess;
  }
  delete list;
  if (r == oaRtnSuccess) OALOG(DEB1, "<END> %s()", "oaIfIniGetCsmInfo");
  return r;
}

OaRtn oaIfIniGetGeneralValue(const char *pField, char **pRetValue) {
  OALOG(DEB1, "<BEGIN> %s()", "oaIfIniGetGeneralValue");
  if (pField == nullptr) {
    OALOG(MIN, "invalid parameter(pField=null)");
    return oaRtnInvalidParm;
  }
  if (pRetValue == nullptr) {
    OALOG(MIN, "invalid parameter(pRetValue=null)");
    return oaRtnInvalidParm;
  }
  const char *file = oaIfIniGetCfgFileName();
  // A failed read leaves *pRetValue untouched. On success it points to the shared pValue, so a
  // caller that needs two settings at once copies the first before asking for the second.
  if (file == nullptr ||
      uCfgGetStr(file, "GENERAL", pField, pValue, sizeof(pValue), kGeneralDelim) != 1) {
    OALOG(DEB2, "getStr fail");
    return oaRtnFail;
  }
  *pRetValue = pValue;
  OALOG(DEB1, "<END> %s()", "oaIfIniGetGeneralValue");
  return oaRtnSuccess;
}
