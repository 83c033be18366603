// The OAM interface file "OAM_CFG.ini" under QEL_HOME/COMMON/config: the transport kind, the
// OAM centre entries with the agent libraries they serve, and the general settings. Every
// lookup reads the file anew; nothing is kept but the two static text buffers named below.
#pragma once

#include <cstdint>

#include "base/Gen/GenList.h"
#include "base/Util/UCfg.h"
#include "platform/Oam/OaType.h"

constexpr const char *OA_IF_INI_FILE = "OAM_CFG.ini";
constexpr uint32_t OA_IF_INI_PATH_LEN = 256;
constexpr uint32_t OA_IF_INI_VALUE_LEN = 128;

// One OAM centre entry.
struct OaIfIniOamcInfo {
  OaIfBlkInfo mBlkInfo;
  OaIfHostInfo mHostInfo;
  uint32_t mSysId;
  uint32_t mMstMask;  // the bits of the entry's library words
};

// The OMIF entry or one OAMM_INFO entry.
struct OaIfIniConnInfo {
  OaIfBlkInfo mBlkInfo;
  OaIfHostInfo mHostInfo;
  uint32_t mSysId;
  uint8_t mHostId;
};

enum OaIfIniCsmType : uint32_t {
  oaIfIniCsmTypeOama = 0,
  oaIfIniCsmTypeOamm = 1,
  oaIfIniCsmTypeMax = 2,
};

struct OaIfIniMstInfo {
  const char *mStrName;
  uint32_t mMask;
};

GEN_PLIST_DECLARE(OaIfIniOamcInfo, OaIfIniOamcInfo);
GEN_PLIST_DECLARE(OaIfIniOamm, OaIfIniConnInfo);
using OaIfIniOammInfoList = OaIfIniOammList;
using OaIfIniOammInfoCons = OaIfIniOammCons;

extern const char *const g_OaIfIniIfTypeStr[oaIfTypeMax];
extern const OaIfIniMstInfo g_OaIfIniMstInfo[6];

// The file's path in a static buffer rewritten by every lookup; null when QEL_HOME is not set
// or the path does not fit 255 characters (the file is then missing).
char *oaIfIniGetCfgFileName();
// The bit of a library word; 0 for an unknown word.
uint32_t oaIfIniGetMstMask(const char *pStr);
// Every value of one key (delimiters blank and tab) in a new list the caller frees.
OaRtn oaIfIniGetStrList(const char *pSecName, const char *pFieldName, UCfgStrList **ppStrList);
OaRtn oaIfIniGetIfType(OaIfType *pIfType);
// Appends the entries "0", "1", ... of OAMC_INFO up to the first missing number.
OaRtn oaIfIniGetOamcInfo(OaIfIniOamcInfoList *pInfoList);
OaRtn oaIfIniGetOmifInfo(OaIfIniConnInfo *pConnInfo);
OaRtn oaIfIniGetOammInfo(OaIfIniOammInfoList *pInfoList);
OaRtn oaIfIniGetCsmInfo(OaIfIniCsmType csmType, OaIfHostInfo *pHostInfo);
// The first value of a key of GENERAL (delimiters blank, tab and '='), in a static buffer of
// 128 bytes valid until the next call.
OaRtn oaIfIniGetGeneralValue(const char *pField, char **pRetValue);
