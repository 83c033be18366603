/*
 * Splits and joins multipart bodies by searching for delimiter lines, without copying on the way
 * in. Both directions first have mMakeDelimiter check the boundary and write "--" plus the
 * boundary into one global buffer. mDecode then calls mFindDelimiter repeatedly, each search
 * starting where the last delimiter line ended, and records the stretches between as pointers into
 * the caller's body. mEncode copies delimiter lines and part texts into the caller's buffer,
 * checking the space before each group of writes. The boundary table and the delimiter buffer are
 * shared by all entities, so a call on one entity can change what another sees.
 */
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/Ap/ApRt.h"
#include "sip/Mime/Emime.h"

namespace {

// The characters a boundary may hold at start (the table below, which a clean restores):
// digits, letters and '()+_,-./:=?@.
constexpr aprt::ApClass kBoundaryInit =
    aprt::ApClass().range('0', '9').range('A', 'Z').range('a', 'z').with("'()+_,-./:=?@");
// 10 digits, 52 letters and 13 marks make 75. The check counts the class only, so a change to it
// must be made by hand in the table below as well.
static_assert(kBoundaryInit.count() == 75, "75 boundary characters");

// Texts of the body in the log stop at its end.
int bounded(const char *p, const char *end, long cap) {
  // The result serves as a "%.*s" precision. A negative one would be ignored by printf, which
  // would then read on to a NUL that the body need not have, hence the floor of 0.
  long n = end - p;
  if (n < 0) n = 0;
  return static_cast<int>(n < cap ? n : cap);
}
constexpr long kShowMax = 1500;

}  // namespace

// clang-format off
uint8_t g_EmimeDataBoundary[256] = {
    /* 0x00 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x10 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x20 */ 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1,
    /* 0x30 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1,
    /* 0x40 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 0x50 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,
    /* 0x60 */ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 0x70 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
    /* 0x80 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x90 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xA0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xB0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xC0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xD0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xE0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xF0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on
char g_EmimeDelimiter[kEmimeDelimiterSize];

static_assert(sizeof(g_EmimeDelimiter) == 128, "delimiter buffer");
// With the longest boundary this is 2 + 69 + 1 = 72 bytes.
static_assert(2 + kEmimeBoundaryMax + 1 <= kEmimeDelimiterSize, "the longest delimiter fits");

const char *xstrstr(const char *start, const char *end, const char *pat, size_t patLen) {
  if (start == nullptr || end == nullptr || pat == nullptr || patLen == 0) {
    ULOG(APP, MIN, "<xstrstr> invalid NULL input");
    return nullptr;
  }
  // The order test comes first, because a negative distance cast to size_t would pass as a huge
  // length.
  if (end <= start || static_cast<size_t>(end - start) < patLen) return nullptr;
  // memmem works by length, so the text needs no NUL at its end and may contain NUL bytes.
  return static_cast<const char *>(memmem(start, static_cast<size_t>(end - start), pat, patLen));
}

// A constructor has no return value, so mIsValid starts as uFalse and turns uTrue only after the
// array exists.
EmimeEntity::EmimeEntity(uint32_t maxENum)
    : mMsgArray(nullptr),
      mArrayMaxENum(maxENum),
      mBoundaryCharSet(nullptr),
      mBCharSetSize(0),
      mIsValid(uFalse) {
  // calloc may return null for zero elements, which would look like a failure, so at least one
  // record is requested. The limit itself stays 0, and mDecode then refuses even a single part.
  mMsgArray = static_cast<EmimeMsg *>(calloc(maxENum != 0 ? maxENum : 1, sizeof(EmimeMsg)));
  if (mMsgArray == nullptr) return;
  mBoundaryCharSet = g_EmimeDataBoundary;
  mBCharSetSize = 8;
  mIsValid = uTrue;
}

EmimeEntity::~EmimeEntity() { free(mMsgArray); }

Boolean EmimeEntity::mIsValidKey(const char *key, uint32_t keyLen) {
  // An absent key counts as valid; mMakeDelimiter treats it as an empty boundary.
  if (key == nullptr || keyLen == 0) return uTrue;
  if (keyLen > kEmimeBoundaryMax) {
    ULOG(APP, MIN, "<EmimeEntity::mIsValidKey> too Long keyLen(%d)/(%d)", static_cast<int>(keyLen),
         static_cast<int>(kEmimeBoundaryMax));
    return uFalse;
  }
  for (uint32_t i = 0; i < keyLen; ++i) {
    // Where char is signed, a byte above 0x7F would otherwise become a negative index into the
    // table.
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (mBoundaryCharSet[c] == 0) {
      ULOG(APP, MIN, "<EmimeEntity::mIsValidKey> unregistered bchar(0x%x) char(%c)",
           static_cast<unsigned>(c), c);
      return uFalse;
    }
  }
  return uTrue;
}

// *del points to the global buffer, so it holds only until the next call on any entity. Boundary
// "ab" gives "--ab" with *dlen 4; the NUL is not counted and serves the log texts.
Boolean EmimeEntity::mMakeDelimiter(const char *key, uint32_t keyLen, char **del, uint32_t *dlen) {
  if (del == nullptr || dlen == nullptr) {
    ULOG(APP, MIN, "<EmimeEntity::mMakeDelimiter> Invalid NULL Input");
    return uFalse;
  }
  bool hasKey = key != nullptr && keyLen != 0;
  if (hasKey && mIsValidKey(key, keyLen) != uTrue) {
    ULOG(APP, MIN, "<EmimeEntity::mMakeDelimiter> mIsValidKey() Fail. key(%.*s) keyLen(%d)",
         static_cast<int>(keyLen < kEmimeBoundaryMax ? keyLen : kEmimeBoundaryMax), key,
         static_cast<int>(keyLen));
    return uFalse;
  }
  uint32_t n = hasKey ? keyLen : 0;
  g_EmimeDelimiter[0] = '-';
  g_EmimeDelimiter[1] = '-';
  if (n != 0) memcpy(g_EmimeDelimiter + 2, key, n);
  g_EmimeDelimiter[2 + n] = '\0';
  *del = g_EmimeDelimiter;
  *dlen = 2 + n;
  return uTrue;
}

// Tries each occurrence of the delimiter in turn until one stands at a line start and is followed
// by nothing but an optional "--", spaces and CR LF. The out parameters are written only on
// success.
Boolean EmimeEntity::mFindDelimiter(const char *buff, const char *del, uint32_t dlen,
                                    const char **fptr, const char **bptr, Boolean *isBegDel,
                                    const char *end) {
  const char *p = buff;
  for (;;) {
    const char *q = xstrstr(p, end, del, dlen);
    if (q == nullptr) {
      ULOG(APP, MIN, "<EmimeEntity::mFindDelimiter> strstr(%.*s,%s) Fail",
           bounded(p, end, 0x7FFFFFFF), p, del);
      return uFalse;
    }
    // Only at the start of the searched text or after its own CR LF.
    if (q != buff && !(q - buff >= 2 && q[-2] == '\r' && q[-1] == '\n')) {
      p = q + dlen;
      continue;
    }
    const char *r = q + dlen;
    Boolean beg = uTrue;
    if (end - r >= 2 && r[0] == '-' && r[1] == '-') {
      r += 2;
      beg = uFalse;
    }
    while (r < end && *r == ' ') ++r;
    // Even a close delimiter needs its CR LF inside the text. Here the text is used up, so no
    // later match is possible.
    if (r >= end) return uFalse;
    if (end - r >= 2 && r[0] == '\r' && r[1] == '\n') {
      *fptr = q;
      *bptr = r + 2;
      *isBegDel = beg;
      return uTrue;
    }
    // Not a delimiter line (another word that begins with the boundary, or a tab): go on.
    ULOG(APP, INFO, "<EmimeEntity::mFindDelimiter> Invalid trpadding (%.*s)",
         bounded(r, end, kShowMax), r);
    // r lies at least dlen bytes past the match, so the loop always advances.
    p = r;
  }
}

// Adds no line break after a part text: a non-empty text must bring its own final CR LF, or the
// delimiter after it will not start a line and mDecode will miss it. On failure *eLen is
// untouched, though ebuff may already hold earlier parts.
Boolean EmimeEntity::mEncode(const char *key, uint32_t keyLen, const EmimeMsg *msgList,
                             uint32_t msgNum, char *ebuff, uint32_t *eLen, uint32_t eMaxLen) {
  char *del = nullptr;
  uint32_t dlen = 0;
  if (mMakeDelimiter(key, keyLen, &del, &dlen) != uTrue) return uFalse;
  uint64_t w = 0;
  // The sum is taken in 64 bits, so large part lengths cannot wrap around and slip under eMaxLen.
  auto fits = [&](uint64_t more) {
    if (w + more <= eMaxLen) return true;
    ULOG(APP, MIN, "<EmimeEntity::mEncode> ebuff over (%d)/(%d)", static_cast<int>(w + more),
         static_cast<int>(eMaxLen));
    return false;
  };
  auto write = [&](const char *p, size_t n) {
    if (n != 0) memcpy(ebuff + w, p, n);
    w += n;
  };
  if (msgList != nullptr && msgNum != 0) {
    for (uint32_t i = 0; i < msgNum; ++i) {
      const EmimeMsg &m = msgList[i];
      if (m.mBuff == nullptr && m.mLen != 0) {
        ULOG(APP, MIN, "<EmimeEntity::mEncode> invalid part[%d] buff(null) len(%d)",
             static_cast<int>(i), static_cast<int>(m.mLen));
        return uFalse;
      }
      // The 4 is "--" before the boundary and CR LF after it. With boundary "b" and the text "hi"
      // CR LF, this asks for 1 + 4 + 4 = 9 bytes.
      if (!fits(static_cast<uint64_t>(keyLen) + 4 + m.mLen)) return uFalse;
      write(del, dlen);
      write("\r\n", 2);
      write(m.mBuff, m.mLen);
    }
  } else {
    // Without parts the body still gets one opening line before the close, which mDecode reads
    // back as a single empty part.
    if (!fits(static_cast<uint64_t>(keyLen) + 4)) return uFalse;
    write(del, dlen);
    write("\r\n", 2);
  }
  // The 6 is "--" before the boundary, then "--" and CR LF. The example above ends at 9 + 7 = 16
  // bytes.
  if (!fits(static_cast<uint64_t>(keyLen) + 6)) return uFalse;
  write(del, dlen);
  write("--\r\n", 4);
  *eLen = static_cast<uint32_t>(w);
  return uTrue;
}

Boolean EmimeEntity::mDecode(const char *key, uint32_t keyLen, const char *emsg, uint32_t eLen,
                             EmimeMsg **msgList, uint32_t *msgNum) {
  char *del = nullptr;
  uint32_t dlen = 0;
  if (mMakeDelimiter(key, keyLen, &del, &dlen) != uTrue) return uFalse;
  const char *end = emsg + eLen;
  const char *f = nullptr;
  const char *b = nullptr;
  Boolean beg = uFalse;
  // The first search passes over any preamble; its delimiter line only marks where part 0 begins.
  if (mFindDelimiter(emsg, del, dlen, &f, &b, &beg, end) != uTrue) {
    ULOG(APP, MIN, "<EmimeEntity::mDecode> mFindDelimiter() Fail. cur(%.*s)",
         bounded(emsg, end, kShowMax), emsg);
    return uFalse;
  }
  if (beg != uTrue) {
    ULOG(APP, MIN, "<EmimeEntity::mDecode> Invalid Close Delimiter Start");
    return uFalse;
  }
  const char *cur = b;
  uint32_t i = 0;
  for (;;) {
    if (cur >= end) {
      ULOG(APP, MIN, "<EmimeEntity::mDecode> Close Delimiter Find Fail");
      return uFalse;
    }
    if (mFindDelimiter(cur, del, dlen, &f, &b, &beg, end) != uTrue) {
      ULOG(APP, MIN, "<EmimeEntity::mDecode> mFindBegDelimiter() Fail. cur(%.*s)",
           bounded(cur, end, kShowMax), cur);
      return uFalse;
    }
    // The limit is tested before the record is written, since mMsgArray has room for mArrayMaxENum
    // records.
    if (i + 1 > mArrayMaxENum) {
      ULOG(APP, MIN, "<EmimeEntity::mDecode> too many multipart. max(%d)",
           static_cast<int>(mArrayMaxENum));
      return uFalse;
    }
    // The record points into emsg, so the caller must keep the body alive while using it. For
    // "--b" CR LF "hi" CR LF "--b--" CR LF, cur is at 5 and f at 9, giving length 4.
    mMsgArray[i].mBuff = const_cast<char *>(cur);
    mMsgArray[i].mLen = static_cast<uint32_t>(f - cur);
    ++i;
    cur = b;
    // The close delimiter ends the split, and whatever follows it is not looked at. Only here are
    // the results handed out.
    if (beg != uTrue) {
      *msgList = mMsgArray;
      *msgNum = i;
      return uTrue;
    }
  }
}

Boolean EmimeEntity::mRegisterBoundaryChar(uint8_t bchar) {
  mBoundaryCharSet[bchar] = 1;
  return uTrue;
}

Boolean EmimeEntity::mCleanBoundaryCharSet() {
  // The table is shared, so this also withdraws characters registered through other entities.
  memcpy(mBoundaryCharSet, kBoundaryInit.mByte, sizeof(kBoundaryInit.mByte));
  return uTrue;
}
