// The first-pass part-header grammar: tables, decoder, writer and printer. A line naming one of
// the five content headers is tried as that header; any line not taken so goes to the list of
// other headers when it reads as name ":" value. The empty line that ends the block is consumed.
#include "sip/Mime/MimeMsg1st.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "sip/Mime/MimeRt.h"

using namespace aprt;
using namespace mimert;

namespace mime1st {

// Both the ext-header name match and the loop in xdPartHeader use this set, so a line whose first
// byte lies outside it can never start an other header.
inline constexpr ApClass _tokMimeMsg1st_Token1St_P_1 =
    ApClass().with("!%'*+-.~_`").range('0', '9').range('A', 'Z').range('a', 'z');
inline constexpr ApClass _tokMimeMsg1st_HCOLON_P_1 = ApClass().with("\t ");
inline constexpr ApClass _tokMimeMsg1st_Folding1_O_2 = ApClass().with("\n");
inline constexpr ApClass _tokMimeMsg1st_DIGIT = ApClass().range('0', '9');

// The counts pin the sets at build time: the first holds 10 marks, 10 digits and 52 letters, hence
// 72. An edit that adds or loses a character stops the build until the count is changed too.
static_assert(_tokMimeMsg1st_Token1St_P_1.count() == 72, "Token1St_P_1");
static_assert(_tokMimeMsg1st_HCOLON_P_1.count() == 2, "HCOLON_P_1");
static_assert(_tokMimeMsg1st_Folding1_O_2.count() == 1, "Folding1_O_2");
static_assert(_tokMimeMsg1st_DIGIT.count() == 10, "DIGIT");

// Offsets in MimeMsg1st_Mime1stCutArr of the literals the writer copies.
enum Mime1stCut : uint16_t {
  // Each offset names the length byte of a literal, not its text. The next literal starts after
  // that byte and its text: Content-Type sits at 35 with 13 characters, so its line end is at 35 +
  // 1 + 13 = 49. Changing one literal moves every offset behind it.
  kCutBlockEnd = 19,
  kCutContType = 35,
  kCutContTypeEnd = 49,
  kCutContEnc = 52,
  kCutContEncEnd = 79,
  kCutContDesc = 82,
  kCutContDescEnd = 103,
  kCutContDisp = 106,
  kCutContDispEnd = 127,
  kCutContLeng = 130,
  kCutContLengEnd = 146,
  kCutExtColon = 149,
  kCutExtEnd = 151,
};

// Declared ahead of the tables because the source row below stores the addresses of the decoder,
// the writer and the printer.
uint16_t _xdpMimeMsg1st_Mime1stPartHeaderPL(ApGlb *g);
uint16_t _xepMimeMsg1st_Mime1stPartHeaderPL(ApGlb *g);
uint16_t _xtpMimeMsg1st_Mime1stPartHeaderPL(ApGlb *g);

}  // namespace mime1st

// Every literal of the grammar: a length byte, then the text. Rows by byte offset.
constexpr unsigned char MimeMsg1st_Mime1stCutArr[154] = {
    /*   0 */ 0,
    /*   1 */ 1,  'A',
    /*   3 */ 1,  '0',
    /*   5 */ 1,  'A',
    /*   7 */ 2,  '\r', ' ',
    /*  10 */ 2,  '\n', ' ',
    /*  13 */ 2,  '\r', '\n',
    /*  16 */ 2,  '\r', '\n',
    /*  19 */ 2,  '\r', '\n',
    /*  22 */ 1,  '\t',
    /*  24 */ 1,  ' ',
    /*  26 */ 1,  ' ',
    /*  28 */ 2,  '\r', '\n',
    /*  31 */ 1,  ' ',
    /*  33 */ 1,  ':',
    /*  35 */ 13, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'T', 'y', 'p', 'e', ':',
    /*  49 */ 2,  '\r', '\n',
    /*  52 */ 26, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'T', 'r', 'a', 'n', 's',
    'f',          'e',  'r',  '-', 'E', 'n', 'c', 'o', 'd', 'i', 'n', 'g', ':',
    /*  79 */ 2,  '\r', '\n',
    /*  82 */ 20, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'D', 'e', 's', 'c', 'r',
    'i',          'p',  't',  'i', 'o', 'n', ':',
    /* 103 */ 2,  '\r', '\n',
    /* 106 */ 20, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'D', 'i', 's', 'p', 'o',
    's',          'i',  't',  'i', 'o', 'n', ':',
    /* 127 */ 2,  '\r', '\n',
    /* 130 */ 15, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'L', 'e', 'n', 'g', 't',
    'h',          ':',
    /* 146 */ 2,  '\r', '\n',
    /* 149 */ 1,  ':',
    /* 151 */ 2,  '\r', '\n',
};

// The row index is the PDU number, so the single record sits at 0, the value of
// Mime1stPartHeaderPL_PDU. The row carries the record's size beside its three entry points.
constexpr ApGlbSrc MimeMsg1st_Mime1stSrcArr[1] = {
    {0, 0, "Mime1stPartHeaderPL", apVarType_Record, sizeof(Mime1stPartHeaderPL),
     mime1st::_xdpMimeMsg1st_Mime1stPartHeaderPL, mime1st::_xepMimeMsg1st_Mime1stPartHeaderPL,
     mime1st::_xtpMimeMsg1st_Mime1stPartHeaderPL},
};

// The initialiser is positional: the source table, the cut array and the PDU count must stay in
// the last three places. The extern declaration in the header gives this constant external
// linkage, which constexpr alone would not.
constexpr ApGlbEntry MimeMsg1st_Mime1stEntry = {apGlbKind_Generated,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                MimeMsg1st_Mime1stSrcArr,
                                                MimeMsg1st_Mime1stCutArr,
                                                MimeMsg1st_PDUNum};

const ApGlbEntry *const MimeMsg1st = &MimeMsg1st_Mime1stEntry;

namespace mime1st {

namespace {

const unsigned char *const kCut = MimeMsg1st_Mime1stCutArr;

// ---------------------------------------------------------------------------------------------
// Decoder

constexpr char kGrammar[] = "MimeMsg1st";
using RuleLog = mimert::RuleLog<kGrammar>;

// HCOLON = *WSP ":" [ Mime1stLWS ]
bool mimeMsg1stTakeHColon(ApGlb *g) {
  // White space before the colon is optional, so the count of this run is ignored. On a false
  // return the cursor may already stand past the blanks; xdPartHeader puts it back.
  takeRun(g, _tokMimeMsg1st_HCOLON_P_1);
  if (!take(g, ':')) return false;
  // White space after the colon is optional too, hence the unused result. Taking it here keeps it
  // out of the value that rawLine marks next.
  takeLws(g);
  return true;
}

// HCOLON Mime1stPayload line-end; the value's span in mSelPtr and mSelLen.
bool rawLine(ApGlb *g) {
  // The selection is set after the value is read and before the line end is taken, so it covers
  // the value alone. It points into the input text and the next rawLine overwrites it, so callers
  // use it at once, and only after a true return.
  if (!mimeMsg1stTakeHColon(g)) return false;
  const char *v = g->mInPtr;
  if (!takeRawValue(g)) return false;
  g->mSelPtr = v;
  g->mSelLen = static_cast<uint16_t>(g->mInPtr - v);
  return takeEol(g);
}

// The values index kContent and bound the search loop in takeContentName, so a new header needs a
// row at the same position and must lie between cType and cLeng.
enum Content { cNone, cType, cEnc, cDesc, cDisp, cLeng };

// mLen counts the name without its colon and is also how far contentLine moves the cursor. mExact
// picks the case-sensitive match, mBit is the header's presence bit, and mDup is the text logged
// for a repeated header.
struct ContentInfo {
  const char *mName;
  uint8_t mLen;
  bool mExact;
  uint8_t mBit;
  const char *mRule;
  const char *mDup;
};
// The first three names match only in this spelling, the last two in any case. So "content-type:
// a/b" is no content header here and ends up in the list of other headers, while "content-length:
// 5" fills mContLengPL.
constexpr ContentInfo kContent[] = {
    {"", 0, true, 0, "", ""},
    {"Content-Type", 12, true, Mime1stPartHeaderPL_mContTypePL_present, "Mime1stContTypePL",
     "ERROR: AP_SET_OPTIONAL_DUP mContTypePL"},
    {"Content-Transfer-Encoding", 25, true, Mime1stPartHeaderPL_mContEncPL_present,
     "Mime1stContEncPL", "ERROR: AP_SET_OPTIONAL_DUP mContEncPL"},
    {"Content-Description", 19, true, Mime1stPartHeaderPL_mContDescPL_present, "Mime1stContDescPL",
     "ERROR: AP_SET_OPTIONAL_DUP mContDescPL"},
    {"Content-Disposition", 19, false, Mime1stPartHeaderPL_mContDispPL_present, "Mime1stContDispPL",
     "ERROR: AP_SET_OPTIONAL_DUP mContDispPL"},
    {"Content-Length", 14, false, Mime1stPartHeaderPL_mContLengPL_present, "Mime1stContLengPL",
     "ERROR: AP_SET_OPTIONAL_DUP mContLengPL"},
};

// The content header whose name begins the line, the cursor after the name; cNone (cursor
// back) when none does.
Content takeContentName(ApGlb *g) {
  // A cheap way out for other lines: all five names start with C. The small c must pass as well
  // for the two names that are matched in any case.
  int c = peek(g);
  if (c != 'C' && c != 'c') return cNone;
  // No name is the beginning of another, so the order of the tries does not matter. A longer word
  // such as "Content-Types" does match here, but then fails at the colon and is retried as an
  // other header.
  for (int i = cType; i <= cLeng; ++i) {
    const ContentInfo &ci = kContent[i];
    if (ci.mExact ? takeExact(g, ci.mName, ci.mLen) : takeNoCase(g, ci.mName, ci.mLen))
      return static_cast<Content>(i);
  }
  return cNone;
}

// The default stands for cDisp. cLeng has no payload and must not be passed in; contentLine stores
// that number itself.
Mime1stPayload *payloadOf(Mime1stPartHeaderPL *rec, Content c) {
  switch (c) {
    case cType:
      return &rec->mContTypePL.mPayload;
    case cEnc:
      return &rec->mContEncPL.mPayload;
    case cDesc:
      return &rec->mContDescPL.mPayload;
    default:
      return &rec->mContDispPL.mPayload;
  }
}

// One content-header line. A member keeps the first header: a later line of the same name is
// refused (32) and left to the other headers.
bool contentLine(ApGlb *g, Mime1stPartHeaderPL *rec) {
  const char *start = g->mInPtr;
  Content c = takeContentName(g);
  if (c == cNone) return false;
  const ContentInfo &ci = kContent[c];
  // The name had to be read to learn which rule applies. The cursor goes back so that the log
  // opens at the start of the line, then skips the name by its known length.
  g->mInPtr = start;
  RuleLog log(g, ci.mRule);
  g->mInPtr += ci.mLen;
  uint32_t value = 0;
  // The digits must reach the line end, so "12a" is refused, as is an empty value. The number is
  // converted only after the whole line has matched.
  if (c == cLeng) {
    if (!mimeMsg1stTakeHColon(g)) return log.end(false);
    const char *d = g->mInPtr;
    size_t n = takeRun(g, _tokMimeMsg1st_DIGIT);
    if (n == 0 || !takeEol(g)) return log.end(false);
    // A digit run may be longer than 32 bits can hold: 4294967295 is the largest value, 4294967296
    // is one too many. The refused line is then tried as an other header.
    if (!digitsToU32(d, n, &value)) {
      g->mErrNo = apErr_Number;
      return log.end(false);
    }
  } else if (!rawLine(g)) {
    return log.end(false);
  }
  // The test comes before anything is stored, so a repeat cannot overwrite the first value.
  if (setOptSeen(g, 0, ci.mBit)) {
    if (apDecLineDue()) ULOG(APP, CRIT, "%s", ci.mDup);
    g->mErrNo = apErr_OptDup;
    return log.end(false);
  }
  if (c == cLeng) {
    rec->mContLengPL = value;
  } else {
    // The mark is taken before the copy so that a failed copy can give back whatever places it had
    // used.
    uint32_t mark = placesUsed(g);
    if (!capCounted(g, payloadOf(rec, c), g->mSelPtr, g->mSelLen)) {
      dropPlaces(g, mark);
      return log.end(false);
    }
  }
  // Marked only once the value is stored. After a failed copy the header still counts as unseen,
  // and a later line of that name can fill it. bit_mask is what the writer and printer go by.
  setOptMark(g, 0, ci.mBit);
  rec->bit_mask |= ci.mBit;
  return log.end(true);
}

// Mime1stExtHdr1St = 1*Token1St HCOLON Mime1stPayload line-end, appended at *tail.
bool mimeMsg1stExtLine(ApGlb *g, Mime1stPartHeaderPL *rec, Mime1stExtHdrListPL_ **&tail) {
  // The name length is taken before rawLine skips blanks, so "Subject : hi" gives a name of 7
  // characters. The presence bit is set only after a successful append, since the writer and
  // printer refuse a set bit with a null list.
  RuleLog log(g, "Mime1stExtHdr1St");
  const char *name = g->mInPtr;
  if (!takeRun1(g, _tokMimeMsg1st_Token1St_P_1)) return log.end(false);
  size_t nameLen = static_cast<size_t>(g->mInPtr - name);
  if (!rawLine(g)) return log.end(false);
  const char *value = g->mSelPtr;
  size_t valueLen = g->mSelLen;

  if (!appendExtHdr(g, tail, name, nameLen, value, valueLen)) return log.end(false);
  rec->bit_mask |= Mime1stPartHeaderPL_mExtHdrListPL_present;
  return log.end(true);
}

// Each round takes one whole line or ends the loop. For "Content-Type: a/b", "X-A: 1" and an empty
// line, round one fills mContTypePL, round two appends X-A, and round three matches neither form,
// leaving the empty line to takeEmptyLine.
uint16_t xdPartHeader(ApGlb *g, Mime1stPartHeaderPL *rec) {
  rec->bit_mask = 0;
  if (!setOpen(g)) {
    if (apDecLineDue()) ULOG(APP, CRIT, "ERROR:BRACUR_IS_ZERO");
    return kNoMatch;
  }
  // Starting at the head pointer itself lets the first append work like the later ones. The head
  // is null here because the entry point has zeroed the record.
  Mime1stExtHdrListPL_ **tail = &rec->mExtHdrListPL;
  for (;;) {
    const char *at = g->mInPtr;
    if (contentLine(g, rec)) continue;
    // A refused attempt can leave the cursor in mid-line, so it is put back before the second try
    // and again before the loop ends.
    g->mInPtr = at;
    if (_tokMimeMsg1st_Token1St_P_1.has(peek(g)) && mimeMsg1stExtLine(g, rec, tail)) continue;
    g->mInPtr = at;
    break;
  }
  // A line that fits neither form, such as one without a colon, also ends the loop; it is no empty
  // line, so the decode fails although earlier headers are already in the record.
  return takeEmptyLine(g) ? kMatch : kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Writer

template <class T>
bool putCounted(ApGlb *g, const T &v) {
  // A null value counts as success, so a header marked present without a value still gets its name
  // and line end.
  return v.value == nullptr || put(g, v.value, v.length);
}

bool putRaw(ApGlb *g, uint16_t name, const Mime1stPayload &v, uint16_t end) {
  return putCut(g, kCut, name) && putCounted(g, v) && putCut(g, kCut, end);
}

// The order is fixed, whatever order the text had: type, encoding, description, disposition,
// length, then the other headers in list order. Taking the address of an absent member is
// harmless, as the bits decide which rows are used.
uint16_t xePartHeader(ApGlb *g, const Mime1stPartHeaderPL *rec) {
  const uint8_t bits = rec->bit_mask;
  const char *me = "PartHeaderPL";
  struct Raw {
    uint8_t mBit;
    uint16_t mName, mEnd;
    const Mime1stPayload *mValue;
    const char *mRule;
  } const raws[] = {
      {Mime1stPartHeaderPL_mContTypePL_present, kCutContType, kCutContTypeEnd,
       &rec->mContTypePL.mPayload, "ContTypePL"},
      {Mime1stPartHeaderPL_mContEncPL_present, kCutContEnc, kCutContEncEnd,
       &rec->mContEncPL.mPayload, "ContEncPL"},
      {Mime1stPartHeaderPL_mContDescPL_present, kCutContDesc, kCutContDescEnd,
       &rec->mContDescPL.mPayload, "ContDescPL"},
      {Mime1stPartHeaderPL_mContDispPL_present, kCutContDisp, kCutContDispEnd,
       &rec->mContDispPL.mPayload, "ContDispPL"},
  };
  for (const Raw &r : raws) {
    if ((bits & r.mBit) && !putRaw(g, r.mName, *r.mValue, r.mEnd)) {
      failAs(g, r.mRule);
      return failAs(g, me);
    }
  }
  if ((bits & Mime1stPartHeaderPL_mContLengPL_present) &&
      !(putCut(g, kCut, kCutContLeng) && putU32(g, rec->mContLengPL) &&
        putCut(g, kCut, kCutContLengEnd)))
    return failAs(g, me);
  // A set bit with a null list is a contradiction in the record and fails, instead of passing as
  // an empty list.
  if (bits & Mime1stPartHeaderPL_mExtHdrListPL_present) {
    if (rec->mExtHdrListPL == nullptr) {
      failNullList(g, "extHdrListPL");
      failAs(g, "ExtHdrListPL");
      return failAs(g, me);
    }
    for (const Mime1stExtHdrListPL_ *n = rec->mExtHdrListPL; n != nullptr; n = n->next) {
      const Mime1stExtHdr1St &e = n->value;
      if (!((e.mHdrName == nullptr || putText(g, e.mHdrName)) && putCut(g, kCut, kCutExtColon) &&
            putCounted(g, e.mHdrValue) && putCut(g, kCut, kCutExtEnd))) {
        failAs(g, "ExtHdr1St");
        failAs(g, "ExtHdrListPL");
        return failAs(g, me);
      }
    }
  }
  // Written even when no bit is set: an empty record becomes a lone CR LF, which the decoder reads
  // back as an empty block.
  if (!putCut(g, kCut, kCutBlockEnd)) return failAs(g, me);
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// Printer

template <class T>
bool tRaw(ApGlb *g, uint16_t ind, const char *label, const T &v) {
  // A null value is printed as an empty text of length 0, whatever the length field says, so the
  // label still appears.
  return tCounted(g, ind, label, v.value != nullptr ? v.value : "",
                  v.value != nullptr ? v.length : 0);
}

// Uses the same bits and order as the writer. Members sit at indent 2, their contents or list
// entries at 4, and the fields of an entry at 6; each tOpen needs its tClose at the same indent.
uint16_t xtPartHeader(ApGlb *g, const Mime1stPartHeaderPL *rec) {
  const uint8_t bits = rec->bit_mask;
  const char *me = "PartHeaderPL";
  struct Raw {
    uint8_t mBit;
    const char *mLabel;
    const Mime1stPayload *mValue;
    const char *mRule;
  } const raws[] = {
      {Mime1stPartHeaderPL_mContTypePL_present, "mContTypePL", &rec->mContTypePL.mPayload,
       "ContTypePL"},
      {Mime1stPartHeaderPL_mContEncPL_present, "mContEncPL", &rec->mContEncPL.mPayload,
       "ContEncPL"},
      {Mime1stPartHeaderPL_mContDescPL_present, "mContDescPL", &rec->mContDescPL.mPayload,
       "ContDescPL"},
      {Mime1stPartHeaderPL_mContDispPL_present, "mContDispPL", &rec->mContDispPL.mPayload,
       "ContDispPL"},
  };
  for (const Raw &r : raws) {
    if (!(bits & r.mBit)) continue;
    if (!tOpen(g, 2, r.mLabel)) return failAs(g, me);
    if (!tRaw(g, 4, "mPayload", *r.mValue)) {
      failAs(g, r.mRule);
      return failAs(g, me);
    }
    if (!tClose(g, 2)) return failAs(g, me);
  }
  if ((bits & Mime1stPartHeaderPL_mContLengPL_present) &&
      !tU32(g, 2, "mContLengPL", rec->mContLengPL))
    return failAs(g, me);
  if (bits & Mime1stPartHeaderPL_mExtHdrListPL_present) {
    if (rec->mExtHdrListPL == nullptr) {
      failNullList(g, "extHdrListPL");
      failAs(g, "ExtHdrListPL");
      return failAs(g, me);
    }
    if (!tOpen(g, 2, "mExtHdrListPL")) return failAs(g, me);
    for (const Mime1stExtHdrListPL_ *n = rec->mExtHdrListPL; n != nullptr; n = n->next) {
      const Mime1stExtHdr1St &e = n->value;
      // Opening or closing an entry is charged to the list rule, while a failure in its fields
      // also names ExtHdr1St first.
      if (!tOpen(g, 4, "mExtHdr1St")) {
        failAs(g, "ExtHdrListPL");
        return failAs(g, me);
      }
      if (!tNulText(g, 6, "mHdrName", e.mHdrName != nullptr ? e.mHdrName : "") ||
          !tRaw(g, 6, "mHdrValue", e.mHdrValue)) {
        failAs(g, "ExtHdr1St");
        failAs(g, "ExtHdrListPL");
        return failAs(g, me);
      }
      if (!tClose(g, 4)) {
        failAs(g, "ExtHdrListPL");
        return failAs(g, me);
      }
    }
    if (!tClose(g, 2)) return failAs(g, me);
  }
  return kMatch;
}

}  // namespace

uint16_t _xdpMimeMsg1st_Mime1stPartHeaderPL(ApGlb *g) {
  if (traceOn()) ULOG(APP, DEB3, "<_xdpMimeMsg1st_Mime1stPartHeaderPL start>");
  auto *rec = reinterpret_cast<Mime1stPartHeaderPL *>(g->mDecMsg);
  // The decoder relies on this: absent payloads and the list head must be null, and the buffer
  // behind mDecMsg must hold a full record.
  memset(static_cast<void *>(rec), 0, sizeof(*rec));
  uint16_t r = xdPartHeader(g, rec);
  if (traceOn()) {
    if (r == kMatch)
      ULOG(APP, DEB3, "<_xdpMimeMsg1st_Mime1stPartHeaderPL end suc >");
    else
      ULOG(APP, DEB3, "<_xdpMimeMsg1st_Mime1stPartHeaderPL end err >");
  }
  return r;
}

uint16_t _xepMimeMsg1st_Mime1stPartHeaderPL(ApGlb *g) {
  const auto *rec = reinterpret_cast<const Mime1stPartHeaderPL *>(g->mInMsg);
  if (xePartHeader(g, rec) != kMatch) return kNoMatch;
  // The text is ended only after the whole block has been written, and the call succeeds only if
  // that step does too.
  return endText(g) ? kMatch : kNoMatch;
}

uint16_t _xtpMimeMsg1st_Mime1stPartHeaderPL(ApGlb *g) {
  const auto *rec = reinterpret_cast<const Mime1stPartHeaderPL *>(g->mInMsg);
  // The chain stops at the first failure, so the root is closed only after a complete body;
  // otherwise tTerminate ends the partial dump.
  bool ok = tRootOpen(g, false, "PartHeaderPL") && xtPartHeader(g, rec) == kMatch && tRootClose(g);
  if (ok) return kMatch;
  tTerminate(g);
  return kNoMatch;
}

}  // namespace mime1st
