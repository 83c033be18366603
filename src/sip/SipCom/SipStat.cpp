// Message statistics and the request-check settings of a stack entity.
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgValEntity.h"
#include "sip/SipCom/SipUtil.h"

// ---- statistics ----

uint32_t sipUtilStatCodeColumn(unsigned short code) {
  // Column 0 is never returned, because the statistics tables keep the requests of a method there.
  // A response code picks one of the later columns, so 180 lands in column 2 and 486 in column 37.
  switch (code) {
    // clang-format off
    case 100: return 1;   case 180: return 2;   case 181: return 3;   case 182: return 4;
    case 183: return 5;   case 200: return 6;   case 300: return 8;   case 301: return 9;
    case 302: return 10;  case 305: return 11;  case 380: return 12;  case 400: return 13;
    case 401: return 14;  case 402: return 15;  case 403: return 16;  case 404: return 17;
    case 405: return 18;  case 406: return 19;  case 407: return 20;  case 408: return 21;
    case 410: return 22;  case 413: return 23;  case 414: return 24;  case 415: return 25;
    case 416: return 26;  case 420: return 27;  case 421: return 28;  case 423: return 30;
    case 480: return 31;  case 481: return 32;  case 482: return 33;  case 483: return 34;
    case 484: return 35;  case 485: return 36;  case 486: return 37;  case 487: return 38;
    case 488: return 39;  case 491: return 40;  case 493: return 41;  case 500: return 42;
    case 501: return 43;  case 502: return 44;  case 503: return 45;  case 504: return 45;
    case 505: return 47;  case 513: return 48;  case 600: return 49;  case 603: return 50;
    case 604: return 51;  case 606: return 52;
    // clang-format on
    default:
      // Codes without a column of their own share this last one, for example 202 or 199. The
      // tables' rows therefore need at least 54 columns.
      return 53;
  }
}

// Counts one message, sent or received, in up to three places: the method's row by request or
// status code, the method's row by response class, and the general totals. The message is
// described either by msgId or, when that is 0, by pMsgInfo. A failure to learn its type returns
// before any counter moves.
SipRtn sipUtilStatUpdate(SipMsgId msgId, SipStatValue *pStatValue, Boolean isReceived,
                         Boolean isRetrans, SipTrsMsgInfo *pMsgInfo) {
  if (pStatValue == nullptr) {
    ULOG(LIBPS, MIN, "sipUtilStatUpdate ]pStatValue(%p) is NULL", static_cast<void *>(pStatValue));
    return sipRtn_BadArg;
  }
  // Method 0 stands for "not known" and is tested again below, before a request is counted.
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  bool isRequest;
  if (msgId != 0) {
    SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipUtilStatUpdate] sipMsgGetType() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    // A status code of 0 marks a request, which is why code starts at 0 above.
    isRequest = code == 0;
  } else {
    if (pMsgInfo == nullptr) {
      ULOG(LIBPS, MIN, "sipUtilStatUpdata] pMsgInfo is NULL");
      return sipRtn_BadArg;
    }
    method = pMsgInfo->mMethod;
    // Any start line that is not a response is taken as a request, so code stays 0 for it.
    isRequest = pMsgInfo->mStartLine.choice != SipStartLineValue_mResponse_chosen;
    if (!isRequest) {
      code = pMsgInfo->mStartLine.u.mResponse.mStatusCode;
      // The class has to be derived here, since pMsgInfo is read only for the status code and the
      // class counters are indexed by cls.
      SipRtn rc = sipMsgUtilRspCode2RspCls(code, &cls);
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "sipUtilStatUpdata] sipMsgUtilRspCode2RspCls(%d) Fail(%s)", code,
             STR_SipRtn(rc));
        return rc;
      }
    }
  }
  // References, not copies: the increments below must land in the caller's structure.
  auto &table = isReceived ? pStatValue->mReceived : pStatValue->mSent;
  auto &clsTable = isReceived ? pStatValue->mClsReceived : pStatValue->mClsSent;
  // Methods are numbered from 1 and rows from 0, so method 16 uses row 15. Method 0 wraps to the
  // largest unsigned value here, and hasRow keeps such a row from being used as an index.
  uint32_t row = static_cast<uint32_t>(method) - 1;
  bool hasRow = method > 0 && row < kSipStatRowNum;
  if (isRequest) {
    // A request of unknown method is refused before anything is counted. A response of unknown
    // method is not: it has no row, skips both tables and still reaches the general totals.
    if (static_cast<int32_t>(method) == 0) {
      ULOG(LIBPS, MIN, "sipUtilStatUpdate] Method is NULL ");
      return sipRtn_InternalErr;
    }
    // A method without a row is counted in the general counters only.
    if (hasRow) table[row][0]++;
  } else if (hasRow) {
    table[row][sipUtilStatCodeColumn(code)]++;
    // cls - 1 is the index into the class table, so a class outside 1xx to 6xx must not get past
    // this point.
    if (cls < sipRspCls_1xx || cls > sipRspCls_6xx) {
      ULOG(LIBPS, MIN, "sipUtilStatUpdate] Invalid statusClass(%d)", static_cast<int>(cls));
      return sipRtn_InternalErr;
    }
    clsTable[row][cls - 1]++;
  }
  // A retransmission counts twice here, once in the total of its direction and once in that
  // direction's retransmission counter. First transmissions are thus the difference: 10 received
  // with 3 retransmitted means 7 new ones.
  SipStatGenValue &g = pStatValue->mGeneral;
  if (isReceived) {
    g.mReceived++;
    if (isRetrans) g.mRetransR++;
  } else {
    g.mSent++;
    if (isRetrans) g.mRetransS++;
  }
  ULOG(LIBPS, DEB3, "mGeneral.mReceived : %d, Sent:%d ", static_cast<int>(g.mReceived),
       static_cast<int>(g.mSent));
  ULOG(LIBPS, DEB3, "mGeneral.mRetransR : %d, RetransS:%d ", static_cast<int>(g.mRetransR),
       static_cast<int>(g.mRetransS));
  return sipRtn_OK;
}

// Adds one to the sent-request column of method 16 or 17 only. The received tables, the class
// tables and the general totals are left alone, so this is no replacement for sipUtilStatUpdate.
SipRtn sipUtilStatUpdateRegNew(int method, SipStatValue *pStatValue) {
  if (pStatValue == nullptr) {
    ULOG(LIBPS, MIN, "sipUtilStatUpdate ]pStatValue(%p) is NULL", static_cast<void *>(pStatValue));
    return sipRtn_BadArg;
  }
  // This test also bounds the index below: only rows 15 and 16 can be reached, so the table must
  // have at least 17 rows.
  if (method != 16 && method != 17) return sipRtn_BadArg;
  pStatValue->mSent[method - 1][0]++;
  return sipRtn_OK;
}

// Copies out the entity's whole statistics and, with doClean, starts them again from zero. A null
// entity gives sipRtn_InternalErr and a null pVal sipRtn_BadArg, both without clearing anything.
SipRtn sipGetMsgStat(SipEntity *pEntity, SipStatValue *pVal, Boolean doClean) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  if (pVal == nullptr) {
    ULOG(LIBPS, MIN, "sipGetMsgStatGen] pVal is NULL");
    return sipRtn_BadArg;
  }
  *pVal = pEntity->mStatValue;
  // Clearing comes after the copy, otherwise the caller would receive zeros. It takes the
  // per-method tables and the general totals inside mStatValue together.
  if (doClean) memset(&pEntity->mStatValue, 0, sizeof(pEntity->mStatValue));
  return sipRtn_OK;
}

// The same copy-then-clear as sipGetMsgStat, but for the general totals reached through
// mStatGenValue. That pointer must be set, as it is followed without a test.
SipRtn sipGetMsgStatGen(SipEntity *pEntity, SipStatGenValue *pVal, Boolean doClean) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  if (pVal == nullptr) {
    ULOG(LIBPS, MIN, "sipGetMsgStatGen] pVal is NULL");
    return sipRtn_BadArg;
  }
  *pVal = *pEntity->mStatGenValue;
  // mStatGenValue is a pointer, so the size is that of the type; sizeof the member would clear
  // only a pointer's worth of bytes.
  if (doClean) memset(pEntity->mStatGenValue, 0, sizeof(SipStatGenValue));
  return sipRtn_OK;
}

SipRtn sipClrMsgStat(SipEntity *pEntity) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  memset(&pEntity->mStatValue, 0, sizeof(pEntity->mStatValue));
  return sipRtn_OK;
}

// Zeroes the totals mStatGenValue points to. The pointer itself is kept, so later counting and
// reading go on using the same structure.
SipRtn sipClrMsgStatGen(SipEntity *pEntity) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  memset(pEntity->mStatGenValue, 0, sizeof(SipStatGenValue));
  return sipRtn_OK;
}

// ---- request-check settings ----

namespace {

constexpr unsigned int kMaxListValues = 100;  // more values are refused before any limit

// Finds the structure that holds the check settings. Null comes back both for a null entity and
// for an entity without that structure; the setters below turn either into sipRtn_InternalErr.
SipMsgValEntity *checkerOf(SipEntity *pEntity) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity is NULL", "_funcname_");
    return nullptr;
  }
  if (pEntity->mMsgValEntity == nullptr)
    ULOG(LIBPS, MIN, "%s] mMsgValEntity is NULL", "_funcname_");
  return pEntity->mMsgValEntity;
}

// What differs between the list settings, so that storeList and sipStatSetList can serve them all:
// the limits, the layout of the target table and the texts for the log.
struct ListSpec {
  const char *mName;
  uint32_t mMaxValues;
  uint32_t mValueLimit;  // a value must be shorter
  // Distance in octets from one entry to the next. It has to equal the inner dimension of the
  // target array, or entries would not start where the array's rows do.
  uint32_t mEntryLen;
  // The limits' names, used only in log lines about a refused list.
  const char *mMaxName;
  const char *mLenName;
  const char *mOnText;
};

// Splits a list into the entries of a table; the count and switch are the caller's.
SipRtn storeList(const ListSpec &spec, const char *list, char *entries, uint32_t *pCount) {
  // A null list is an error, while an empty one is valid and gives a count of 0. Only a full
  // success writes *pCount, so a failing call leaves the caller's count as it was.
  if (list == nullptr) {
    ULOG(LIBPS, MIN, "%s] list is NULL", spec.mName);
    return sipRtn_BadArg;
  }
  // The split is given this local copy, not the caller's text.
  std::string text(list);
  // A list far over every limit is refused before the split does any work on it.
  unsigned int commas = 0;
  // Commas inside quotes do not separate values: a,"b,c",d has two that count and so three values.
  bool quoted = false;
  for (char ch : text) {
    if (ch == '"') quoted = !quoted;
    if (ch == ',' && !quoted) commas++;
  }
  // Values are one more than commas, so 99 commas (100 values) still pass and 100 commas are
  // refused. This keeps the list within the array below.
  if (commas >= kMaxListValues) {
    ULOG(LIBPS, MIN, "%s] valueCnt(%u) > %s(%d)", spec.mName, commas + 1, spec.mMaxName,
         static_cast<int>(spec.mMaxValues));
    return sipRtn_InvalidMsgSize;
  }
  SipMsgMValue values[kMaxListValues];
  unsigned int cnt = 0;
  // Empty text skips the split and leaves cnt at 0.
  SipRtn rc = text.empty() ? sipRtn_OK
                           : sipMsgDecodeMValue(&text[0], static_cast<unsigned int>(text.size()),
                                                values, &cnt, kMaxListValues);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "%s] sipMsgDecodeMValue() Fail(%s)", spec.mName, STR_SipRtn(rc));
    return rc;
  }
  if (cnt > spec.mMaxValues) {
    ULOG(LIBPS, MIN, "%s] valueCnt(%d) > %s(%d)", spec.mName, static_cast<int>(cnt), spec.mMaxName,
         static_cast<int>(spec.mMaxValues));
    return sipRtn_InvalidMsgSize;
  }
  for (unsigned int i = 0; i < cnt; i++) {
    // The NUL is written at index mLength, so a length equal to the limit is already too long.
    if (values[i].mLength >= spec.mValueLimit) {
      ULOG(LIBPS, MIN, "%s] value[%d].mLength(%d) >= %s(%d)", spec.mName, static_cast<int>(i),
           static_cast<int>(values[i].mLength), spec.mLenName, static_cast<int>(spec.mValueLimit));
      return sipRtn_InvalidMsgSize;
    }
    // The table arrives as a flat pointer, so entry i is found by its offset: with an mEntryLen of
    // 32, entry 2 would start at octet 64.
    char *entry = entries + i * spec.mEntryLen;
    memcpy(entry, values[i].mValue, values[i].mLength);
    entry[values[i].mLength] = '\0';
    ULOG(LIBPS, DEB3, "%s] Value:%s", spec.mName, entry);
  }
  *pCount = cnt;
  return sipRtn_OK;
}

// Switches one list check on or off. entriesOf returns the first octet of the list's table, and
// the member pointers select its count and its switch, which lets one body serve every text list.
// With doCheck false the list argument is not looked at and may be null.
SipRtn sipStatSetList(SipEntity *pEntity, const ListSpec &spec, const char *list, Boolean doCheck,
                      char *(*entriesOf)(SipMsgValEntity *), uint32_t SipMsgValEntity::*count,
                      Boolean SipMsgValEntity::*sw) {
  SipMsgValEntity *v = checkerOf(pEntity);
  if (v == nullptr) return sipRtn_InternalErr;
  if (doCheck) {
    uint32_t cnt = 0;
    SipRtn rc = storeList(spec, list, entriesOf(v), &cnt);
    // Count and switch are changed only after the list was stored, so a refused list leaves both
    // at their earlier values.
    if (rc != sipRtn_OK) return rc;
    v->*count = cnt;
    v->*sw = doCheck;
  } else {
    // Only the count drops to 0; the entries' text stays in the table.
    v->*count = 0;
    // mBodyChecking is shared by the content type, language and encoding lists, so dropping one of
    // them must not turn it off for the others. The test below decides.
    if (sw != &SipMsgValEntity::mBodyChecking) v->*sw = uFalse;
  }
  // Body checking goes off once all three content lists are empty. With languages and encodings
  // set, dropping the languages keeps it on, and dropping the encodings too ends it. An empty list
  // passed with doCheck true also arrives here with a count of 0.
  if (sw == &SipMsgValEntity::mBodyChecking && v->mContentTypeCount == 0 &&
      v->mContentLangCount == 0 && v->mContentEncodingCount == 0)
    v->mBodyChecking = uFalse;
  ULOG(LIBPS, DEB0, "%s] %s", spec.mName, doCheck ? spec.mOnText : "Does not check");
  return sipRtn_OK;
}

// For checks that are a plain switch with no list behind them.
SipRtn setSwitch(SipEntity *pEntity, const char *name, const char *onText, Boolean doCheck,
                 Boolean SipMsgValEntity::*sw) {
  SipMsgValEntity *v = checkerOf(pEntity);
  if (v == nullptr) return sipRtn_InternalErr;
  v->*sw = doCheck;
  ULOG(LIBPS, DEB3, "%s] %s", name, doCheck ? onText : "Does not Check");
  return sipRtn_OK;
}

}  // namespace

SipRtn sipCheckAllowMethod(SipEntity *pEntity, const char *methodList, Boolean doCheck) {
  // The limits follow the dimensions of mMethod: the same length serves as bound for a value and
  // as distance between entries, so the longest name still has room for its NUL.
  static const ListSpec spec = {"sipCheckAllowMethod",          SIP_MSG_VAL_CHECK_MAX_METHOD,
                                SIP_MSG_VAL_CHECK_METHOD_LEN,   SIP_MSG_VAL_CHECK_METHOD_LEN,
                                "SIP_MSG_VAL_CHECK_MAX_METHOD", "SIP_MSG_VAL_CHECK_METHOD_LEN",
                                "Allow Method Checking"};
  return sipStatSetList(
      pEntity, spec, methodList, doCheck, [](SipMsgValEntity *v) { return &v->mMethod[0][0]; },
      &SipMsgValEntity::mMethodCount, &SipMsgValEntity::mMethodChecking);
}

SipRtn sipCheckRequire(SipEntity *pEntity, const char *requireList, Boolean doCheck) {
  static const ListSpec spec = {"sipCheckRequire",
                                SIP_MSG_VAL_CHECK_MAX_REQUIRE,
                                SIP_MSG_VAL_CHECK_MAX_REQUIRE,
                                SIP_MSG_VAL_CHECK_REQUIRE_LEN,
                                "SIP_MSG_VAL_CHECK_MAX_REQUIRE",
                                "SIP_MSG_VAL_CHECK_MAX_REQUIRE",
                                "Require Checking"};
  return sipStatSetList(
      pEntity, spec, requireList, doCheck, [](SipMsgValEntity *v) { return &v->mRequire[0][0]; },
      &SipMsgValEntity::mRequireCount, &SipMsgValEntity::mRequireChecking);
}

// Keeps a list of methods together with a function. There is no on/off argument and no switch is
// touched; list and function are replaced together on each successful call.
SipRtn sipCheckRequireMethods(SipEntity *pEntity, const char *methodList, SipRequireUasFn uasFn) {
  static const ListSpec spec = {"sipCheckRequireMethods",       SIP_MSG_VAL_CHECK_MAX_METHOD,
                                SIP_MSG_VAL_CHECK_METHOD_LEN,   SIP_MSG_VAL_CHECK_METHOD_LEN,
                                "SIP_MSG_VAL_CHECK_MAX_METHOD", "SIP_MSG_VAL_CHECK_METHOD_LEN",
                                "Require on the own methods"};
  SipMsgValEntity *v = checkerOf(pEntity);
  if (v == nullptr) return sipRtn_InternalErr;
  uint32_t cnt = 0;
  // storeList refuses a null list, so a null methodList is replaced before the call and is no
  // error here.
  SipRtn rc = storeList(spec, methodList != nullptr ? methodList : "", &v->mUasMethod[0][0], &cnt);
  if (rc != sipRtn_OK) return rc;
  v->mUasMethodCount = cnt;
  // Stored as given, null included, and only after the list was accepted: a refused list keeps the
  // earlier function.
  v->mUasFn = uasFn;
  ULOG(LIBPS, DEB0, "%s] %s(%u)", spec.mName, spec.mOnText, cnt);
  return sipRtn_OK;
}

// Has its own table, count and switch, so it can be turned on or off without affecting
// sipCheckRequire.
SipRtn sipCheckProxyRequire(SipEntity *pEntity, const char *proxyRequireList, Boolean doCheck) {
  static const ListSpec spec = {"sipCheckProxyRequire",          SIP_MSG_VAL_CHECK_MAX_REQUIRE,
                                SIP_MSG_VAL_CHECK_MAX_REQUIRE,   SIP_MSG_VAL_CHECK_REQUIRE_LEN,
                                "SIP_MSG_VAL_CHECK_MAX_REQUIRE", "SIP_MSG_VAL_CHECK_MAX_REQUIRE",
                                "ProxyRequire Checking"};
  return sipStatSetList(
      pEntity, spec, proxyRequireList, doCheck,
      [](SipMsgValEntity *v) { return &v->mProxyRequire[0][0]; }, &SipMsgValEntity::mPRequireCount,
      &SipMsgValEntity::mProxyRequireChecking);
}

// Passes mBodyChecking as its switch, which makes sipStatSetList apply the rule shared by the
// three content lists instead of simply turning it off.
SipRtn sipCheckContentLanguage(SipEntity *pEntity, const char *contLangList, Boolean doCheck) {
  static const ListSpec spec = {"sipCheckContentLanguage",        SIP_MSG_VAL_CHECK_MAX_CONTLANG,
                                SIP_MSG_VAL_CHECK_CONTLANG_LEN,   SIP_MSG_VAL_CHECK_CONTLANG_LEN,
                                "SIP_MSG_VAL_CHECK_MAX_CONTLANG", "SIP_MSG_VAL_CHECK_CONTLANG_LEN",
                                "Conten-Language Checking"};
  return sipStatSetList(
      pEntity, spec, contLangList, doCheck,
      [](SipMsgValEntity *v) { return &v->mContentLang[0][0]; },
      &SipMsgValEntity::mContentLangCount, &SipMsgValEntity::mBodyChecking);
}

SipRtn sipCheckContentEncoding(SipEntity *pEntity, const char *contEncList, Boolean doCheck) {
  static const ListSpec spec = {"sipCheckContentEncoding",       SIP_MSG_VAL_CHECK_MAX_CONTENC,
                                SIP_MSG_VAL_CHECK_MAX_CONTENC,   SIP_MSG_VAL_CHECK_CONTENC_LEN,
                                "SIP_MSG_VAL_CHECK_MAX_CONTENC", "SIP_MSG_VAL_CHECK_MAX_CONTENC",
                                " ContentEncoding Checking"};
  return sipStatSetList(
      pEntity, spec, contEncList, doCheck,
      [](SipMsgValEntity *v) { return &v->mContentEncoding[0][0]; },
      &SipMsgValEntity::mContentEncodingCount, &SipMsgValEntity::mBodyChecking);
}

// The third content list. It comes as records and not as text, so it bypasses storeList and
// repeats the shared mBodyChecking rule itself.
SipRtn sipCheckContentType(SipEntity *pEntity, const SipContTypeValue *pContTypeList,
                           unsigned int listCnt, Boolean doCheck) {
  SipMsgValEntity *v = checkerOf(pEntity);
  if (v == nullptr) return sipRtn_InternalErr;
  if (doCheck) {
    if (listCnt > SIP_MSG_VAL_CHECK_MAX_CONTTYPE) {
      ULOG(LIBPS, MIN, "sipCheckContentType] listCnt(%d) > SIP_MSG_VAL_CHECK_MAX_CONTTYPE(%d)",
           static_cast<int>(listCnt), static_cast<int>(SIP_MSG_VAL_CHECK_MAX_CONTTYPE));
      return sipRtn_InvalidMsgSize;
    }
    // A null pointer is accepted with a listCnt of 0, which stores an empty list.
    if (listCnt > 0 && pContTypeList == nullptr) {
      ULOG(LIBPS, MIN, "sipCheckContentType] pContTypeList is NULL");
      return sipRtn_BadArg;
    }
    for (unsigned int i = 0; i < listCnt; i++) {
      // Records come from the caller: their texts end inside their fields.
      v->mContentType[i] = pContTypeList[i];
      v->mContentType[i].mType[sizeof(v->mContentType[i].mType) - 1] = '\0';
      v->mContentType[i].mSubType[sizeof(v->mContentType[i].mSubType) - 1] = '\0';
    }
    v->mContentTypeCount = listCnt;
    v->mBodyChecking = doCheck;
  } else {
    v->mContentTypeCount = 0;
  }
  // The same rule as in sipStatSetList. It also undoes the switch set just above when an empty
  // list was given and no language or encoding is listed.
  if (v->mContentTypeCount == 0 && v->mContentLangCount == 0 && v->mContentEncodingCount == 0) {
    v->mBodyChecking = uFalse;
    ULOG(LIBPS, DEB3, "sipCheckContentType] No BodyChecking");
  }
  return sipRtn_OK;
}

// This check and the two after it have no values to store, so doCheck alone decides and the call
// fails only when checkerOf finds no settings.
SipRtn sipCheckContentLength(SipEntity *pEntity, Boolean doCheck) {
  return setSwitch(pEntity, "sipCheckContentLength", "Content-Length Check", doCheck,
                   &SipMsgValEntity::mContentLengthChecking);
}

SipRtn sipCheckMaxForwards(SipEntity *pEntity, Boolean doCheck) {
  return setSwitch(pEntity, "sipCheckMaxForwards", "MaxForwards Check", doCheck,
                   &SipMsgValEntity::mMaxForwardsChecking);
}

SipRtn sipCheckURIScheme(SipEntity *pEntity, Boolean doCheck) {
  return setSwitch(pEntity, "sipCheckURIScheme", "URIScheme Check", doCheck,
                   &SipMsgValEntity::mURISchemeChecking);
}
