// The part-header grammar: its tables and its decoder. A header block is read line by line;
// a line that starts with one of the five content-header names is tried as that header only,
// and any line that is not taken as a typed header goes to the extension list when it reads as
// name ":" value. The empty line that closes the block is consumed; the part's content follows.
#include "sip/Mime/MimeMsg.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "sip/Mime/MimeMsgInt.h"
#include "sip/Mime/MimeRt.h"

using namespace aprt;
using namespace mimert;

namespace mimemsg {

// The counts pin the character classes at compile time, so an edited class stops the build instead
// of quietly changing what the grammar accepts. HEXDIG is 10 digits plus 6 letters in both cases,
// 22. HostNameVal_P_1 is 52 letters, 10 digits and "-", 63, and HostNameVal_P_5 adds "." for 64.
static_assert(_tokMimeMsg_Token_P_1.count() == 72, "Token_P_1");
static_assert(_tokMimeMsg_HCOLON_P_1.count() == 2, "HCOLON_P_1");
static_assert(_tokMimeMsg_Folding1_O_2.count() == 1, "Folding1_O_2");
static_assert(_tokMimeMsg_HEXDIG.count() == 22, "HEXDIG");
static_assert(_tokMimeMsg_DIGIT.count() == 10, "DIGIT");
static_assert(_tokMimeMsg_HostNameVal_P_1.count() == 63, "HostNameVal_P_1");
static_assert(_tokMimeMsg_HostNameVal_P_5.count() == 64, "HostNameVal_P_5");

namespace {
// The position of a word is its enumerator value in MimeMsg.h: takeWord returns the index and the
// decoders cast it. "application" stands at index 4, which is MimeBasicMType_application.
// Reordering or inserting a word here without the same change in the enumeration gives records the
// wrong value. The three tables below follow the same rule.
constexpr const char *kMTypeWords[] = {"text",        "image",   "audio",    "video",
                                       "application", "message", "multipart"};
constexpr const char *kEncodingWords[] = {"7bit", "8bit", "binary", "quoted-printable", "base64"};
constexpr const char *kDispTypeWords[] = {"render", "session", "icon", "alert", "early-session"};
constexpr const char *kHandlingWords[] = {"optional", "required"};

// The bound N comes from the table itself, so a value past the last word gives nullptr instead of
// reading beyond the array; handlingWord(2), for example, is nullptr. Callers must test the result
// before using it as text.
template <size_t N>
const char *wordOf(const char *const (&words)[N], uint32_t v) {
  return v < N ? words[v] : nullptr;
}
}  // namespace

const char *mTypeWord(uint32_t v) { return wordOf(kMTypeWords, v); }
const char *encodingWord(uint32_t v) { return wordOf(kEncodingWords, v); }
const char *dispTypeWord(uint32_t v) { return wordOf(kDispTypeWords, v); }
const char *handlingWord(uint32_t v) { return wordOf(kHandlingWords, v); }

}  // namespace mimemsg

// Every literal of the grammar: a length byte, then the text. Rows by byte offset.
constexpr unsigned char MimeMsg_MimeCutArr[204] = {
    /*   0 */ 0,
    /*   1 */ 1,  'A',
    /*   3 */ 1,  '0',
    /*   5 */ 1,  '0',
    /*   7 */ 1,  'A',
    /*   9 */ 2,  '\r', '\n',
    /*  12 */ 2,  '\r', '\n',
    /*  15 */ 1,  '\t',
    /*  17 */ 1,  ' ',
    /*  19 */ 1,  ' ',
    /*  21 */ 1,  ' ',
    /*  23 */ 1,  ':',
    /*  25 */ 2,  '\r', '\n',
    /*  28 */ 1,  '/',
    /*  30 */ 1,  '\t',
    /*  32 */ 1,  '"',
    /*  34 */ 1,  '"',
    /*  36 */ 1,  ';',
    /*  38 */ 1,  '=',
    /*  40 */ 2,  '\\', '\0',
    /*  43 */ 1,  '=',
    /*  45 */ 1,  '[',
    /*  47 */ 1,  ':',
    /*  49 */ 1,  ']',
    /*  51 */ 1,  '0',
    /*  53 */ 1,  '0',
    /*  55 */ 13, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'T', 'y', 'p', 'e', ':',
    /*  69 */ 1,  '/',
    /*  71 */ 2,  '\r', '\n',
    /*  74 */ 1,  ';',
    /*  76 */ 1,  '=',
    /*  78 */ 20, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'D', 'e', 's', 'c', 'r',
    'i',          'p',  't',  'i', 'o', 'n', ':',
    /*  99 */ 2,  '\r', '\n',
    /* 102 */ 2,  '\r', '\0',
    /* 105 */ 26, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'T', 'r', 'a', 'n', 's',
    'f',          'e',  'r',  '-', 'E', 'n', 'c', 'o', 'd', 'i', 'n', 'g', ':',
    /* 132 */ 2,  '\r', '\n',
    /* 135 */ 20, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'D', 'i', 's', 'p', 'o',
    's',          'i',  't',  'i', 'o', 'n', ':',
    /* 156 */ 2,  '\r', '\n',
    /* 159 */ 1,  ';',
    /* 161 */ 9,  'h',  'a',  'n', 'd', 'l', 'i', 'n', 'g', '=',
    /* 171 */ 1,  ':',
    /* 173 */ 2,  '\r', '\n',
    /* 176 */ 2,  '\r', ' ',
    /* 179 */ 2,  '\n', ' ',
    /* 182 */ 15, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'L', 'e', 'n', 'g', 't',
    'h',          ':',
    /* 198 */ 2,  '\r', '\n',
    /* 201 */ 2,  '\r', '\n',
};

// The one row sits at index 0, which is MimePartHeader_PDU, and the row count must agree with
// MimeMsg_PDUNum. The extern declarations in MimeMsg.h give these constexpr tables external
// linkage; without them they would be private to this source file.
constexpr ApGlbSrc MimeMsg_MimeSrcArr[1] = {
    {0, 0, "MimePartHeader", apVarType_Record, sizeof(MimePartHeader),
     mimemsg::_xdpMimeMsg_MimePartHeader, mimemsg::_xepMimeMsg_MimePartHeader,
     mimemsg::_xtpMimeMsg_MimePartHeader},
};

// The members are filled by position, so the run of nullptr values matters: it places the row
// table, the literal table and the PDU count in the last three members. A member added to
// ApGlbEntry ahead of them needs its own value here.
constexpr ApGlbEntry MimeMsg_MimeEntry = {apGlbKind_Generated,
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
                                          MimeMsg_MimeSrcArr,
                                          MimeMsg_MimeCutArr,
                                          MimeMsg_PDUNum};

const ApGlbEntry *const MimeMsg = &MimeMsg_MimeEntry;

// ---------------------------------------------------------------------------------------------
// Decoder

namespace mimemsg {

namespace {

// A named array rather than a literal, because a string literal cannot be a template argument
// while an array with static storage can.
constexpr char kGrammar[] = "MimeMsg";
using RuleLog = mimert::RuleLog<kGrammar>;

// A word of an enumeration at the cursor, letters in either case; the first that matches wins.
template <size_t N>
bool takeWord(ApGlb *g, const char *const (&words)[N], uint32_t *value) {
  // No word of a table is the beginning of another one, so the order decides only the value
  // returned, not which word matches. *value is left unwritten when nothing matches, so callers
  // read it only after true.
  for (size_t i = 0; i < N; ++i) {
    if (takeNoCase(g, words[i], strlen(words[i]))) {
      *value = static_cast<uint32_t>(i);
      return true;
    }
  }
  return false;
}

// The length is tested before memcmp, so a short rest of input is a plain mismatch and nothing
// past the end is read. The cursor does not move.
bool startsExact(const ApGlb *g, const char *lit, size_t n) {
  return left(g) >= n && memcmp(g->mInPtr, lit, n) == 0;
}
// The match is tried for real and the cursor then put back, which makes this a pure look-ahead in
// spite of the non-const ApGlb.
bool startsNoCase(ApGlb *g, const char *lit, size_t n) {
  const char *at = g->mInPtr;
  bool ok = takeNoCase(g, lit, n);
  g->mInPtr = at;
  return ok;
}

// HCOLON: *( SP / HTAB ) ":"
bool takeHColon(ApGlb *g) {
  takeRun(g, _tokMimeMsg_HCOLON_P_1);
  return take(g, ':');
}

// A token copied with its NUL into *field.
bool takeToken(ApGlb *g, char **field) {
  // At least one token character is required. If the copy into the arena fails, the cursor stays
  // behind the token, so a caller that wants to try something else must restore it itself.
  const char *t = g->mInPtr;
  if (!takeRun1(g, _tokMimeMsg_Token_P_1)) return false;
  return capText(g, field, t, static_cast<size_t>(g->mInPtr - t));
}

// MimeQStr: DQUOTE *( quoted-pair / qdtext ) DQUOTE [MimeLWS], at most 80 bytes inside.
bool takeQStr(ApGlb *g, MimeQStr *rec) {
  RuleLog log(g, "MimeQStr");
  const char *start = g->mInPtr;
  if (!takeQuoted(g)) return log.end(false);
  // The run includes both quotes, hence the 2 taken off: "abc" with its quotes is 5 bytes and
  // gives a length of 3. An empty pair of quotes gives 0 and is accepted.
  size_t n = static_cast<size_t>(g->mInPtr - start) - 2;
  // rec->value is a fixed array of kMimeQStrMax bytes inside the record, so this test must stand
  // before the memcpy. A longer text is refused whole, not cut.
  if (n > kMimeQStrMax) {
    g->mInPtr = start;
    return log.end(false);
  }
  memcpy(rec->value, start + 1, n);
  rec->length = static_cast<uint16_t>(n);
  // The selection points at the text in the input, not at the copy in the record, and leaves out
  // the quotes.
  g->mSelPtr = start + 1;
  g->mSelLen = rec->length;
  takeLws(g);
  return log.end(true);
}

// MimeHexSeq = 1*4HEXDIG *( ":" 1*4HEXDIG ). A group followed by "." is the start of an IPv4
// tail and is left to it.
bool matchHexSeq(ApGlb *g) {
  if (!takeUpTo(g, _tokMimeMsg_HEXDIG, 4)) return false;
  for (;;) {
    const char *at = g->mInPtr;
    if (!take(g, ':') || !takeUpTo(g, _tokMimeMsg_HEXDIG, 4) || peek(g) == '.') {
      g->mInPtr = at;
      return true;
    }
  }
}

// MimeHexPart = MimeHexSeq [ "::" [ MimeHexSeq ] ] / "::" [ MimeHexSeq ]
bool matchHexPart(ApGlb *g) {
  if (matchHexSeq(g)) {
    // The result is ignored on purpose: nothing has to follow the double colon, so "1::" is
    // complete. The same holds for a lone "::" below.
    if (takeExact(g, "::", 2)) matchHexSeq(g);
    return true;
  }
  if (!takeExact(g, "::", 2)) return false;
  matchHexSeq(g);
  return true;
}

// MimeIpv6 = "[" MimeHexPart [ ":" IPv4address ] "]"
bool takeIpv6(ApGlb *g, MimeIpv6 *rec) {
  RuleLog log(g, "MimeIpv6");
  const char *start = g->mInPtr;
  rec->bit_mask = 0;
  if (!take(g, '[') || !matchHexPart(g)) {
    g->mInPtr = start;
    return log.end(false);
  }
  const char *hexEnd = g->mInPtr;
  const char *v4 = nullptr;
  const char *v4End = nullptr;
  const char *at = g->mInPtr;
  if (take(g, ':') && matchIpv4(g)) {
    v4 = at + 1;
    v4End = g->mInPtr;
  } else {
    // A colon without an IPv4 address behind it is given back, and the test for "]" below then
    // refuses the literal.
    g->mInPtr = at;
  }
  // The closing bracket is tested first, so an unterminated literal copies nothing into the arena.
  if (!take(g, ']') ||
      !capText(g, &rec->mHexPart, start + 1, static_cast<size_t>(hexEnd - start - 1)) ||
      (v4 != nullptr && !capText(g, &rec->mIpv4, v4, static_cast<size_t>(v4End - v4)))) {
    g->mInPtr = start;
    return log.end(false);
  }
  if (v4 != nullptr) rec->bit_mask |= MimeIpv6_mIpv4_present;
  return log.end(true);
}

// MimeHostVal = IPv4address / MimeIpv6 / HostNameVal
bool takeHostVal(ApGlb *g, MimeHostVal *rec) {
  RuleLog log(g, "MimeHostVal");
  const char *start = g->mInPtr;
  if (matchIpv4(g)) {
    rec->choice = MimeHostVal_mIpv4_chosen;
    if (capText(g, &rec->u.mIpv4, start, static_cast<size_t>(g->mInPtr - start)))
      return log.end(true);
    g->mInPtr = start;
    return log.end(false);
  }
  if (peek(g) == '[') {
    rec->choice = MimeHostVal_mIpv6_chosen;
    return log.end(takeIpv6(g, &rec->u.mIpv6));
  }
  // HostNameVal = 1*( ALPHA / DIGIT / "-" ) "." 1*( ALPHA / DIGIT / "-" / "." )
  if (takeRun1(g, _tokMimeMsg_HostNameVal_P_1) && take(g, '.') &&
      takeRun1(g, _tokMimeMsg_HostNameVal_P_5)) {
    rec->choice = MimeHostVal_mHostNameVal_chosen;
    if (capText(g, &rec->u.mHostNameVal, start, static_cast<size_t>(g->mInPtr - start)))
      return log.end(true);
  }
  // Reached for a name without a dot, such as "localhost", or when its copy fails. The cursor goes
  // back so that takeGenVal can read the same bytes as a token.
  g->mInPtr = start;
  return log.end(false);
}

// MimeGenVal = MimeQStr / MimeHostVal / Token
bool takeGenVal(ApGlb *g, MimeGenVal *rec) {
  RuleLog log(g, "MimeGenVal");
  if (peek(g) == '"') {
    rec->choice = MimeGenVal_mQStr_chosen;
    if (takeQStr(g, &rec->u.mQStr)) return log.end(true);
  }
  // The host form comes before the token so that "example.com" is recorded as a host. Each attempt
  // sets choice before it decodes, so choice means something only when the function returns true.
  rec->choice = MimeGenVal_mHostVal_chosen;
  if (takeHostVal(g, &rec->u.mHostVal)) return log.end(true);
  rec->choice = MimeGenVal_mToken_chosen;
  return log.end(takeToken(g, &rec->u.mToken));
}

// MimeGenPrm = Token [ [MimeLWS] "=" [MimeLWS] MimeGenVal ]
bool takeGenPrm(ApGlb *g, MimeGenPrm *rec) {
  RuleLog log(g, "MimeGenPrm");
  rec->bit_mask = 0;
  if (!takeToken(g, &rec->mGenPrmName)) return log.end(false);
  // The name alone is already a complete parameter, so this is the point to fall back to. If no
  // "=" or no readable value follows, the cursor and the arena places return here and the
  // parameter succeeds without its present bit. The white space is given back too, since
  // takeParams reads it before the next ";".
  const char *at = g->mInPtr;
  uint32_t mark = placesUsed(g);
  takeLws(g);
  if (take(g, '=')) {
    takeLws(g);
    if (takeGenVal(g, &rec->mGenPrmValue)) {
      rec->bit_mask |= MimeGenPrm_mGenPrmValue_present;
      return log.end(true);
    }
  }
  g->mInPtr = at;
  dropPlaces(g, mark);
  return log.end(true);
}

// MimeHandlingPrm = "handling" [MimeLWS] "=" [MimeLWS] ( "optional" / "required" / Token )
bool takeHandlingPrm(ApGlb *g, MimeHandlingPrm *rec) {
  RuleLog log(g, "MimeHandlingPrm");
  // The match on "handling" may be just the start of a longer name. For "handling-x=1" no "="
  // follows the word, the cursor returns to the start, and takeDispPrm reads the whole name as a
  // generic parameter.
  const char *start = g->mInPtr;
  if (!takeNoCase(g, "handling", 8)) return log.end(false);
  takeLws(g);
  if (take(g, '=')) {
    takeLws(g);
    uint32_t v;
    // The known words go first because each of them would also read as a token and end up in
    // mOtherHandling.
    if (takeWord(g, kHandlingWords, &v)) {
      rec->choice = MimeHandlingPrm_mBasicHandling_chosen;
      rec->u.mBasicHandling = static_cast<MimeBasicHandling>(v);
      return log.end(true);
    }
    rec->choice = MimeHandlingPrm_mOtherHandling_chosen;
    if (takeToken(g, &rec->u.mOtherHandling)) return log.end(true);
  }
  g->mInPtr = start;
  return log.end(false);
}

// MimeDispPrm = MimeHandlingPrm / MimeGenPrm
bool takeDispPrm(ApGlb *g, MimeDispPrm *rec) {
  RuleLog log(g, "MimeDispPrm");
  // The handling form must go first, since "handling=required" also fits the generic rule. Places
  // taken by a failed attempt are dropped before the second one. A bare "handling" without a value
  // ends up as a generic parameter with only a name.
  uint32_t mark = placesUsed(g);
  rec->choice = MimeDispPrm_mHandlingPrm_chosen;
  if (takeHandlingPrm(g, &rec->u.mHandlingPrm)) return log.end(true);
  dropPlaces(g, mark);
  rec->choice = MimeDispPrm_mGenPrm_chosen;
  return log.end(takeGenPrm(g, &rec->u.mGenPrm));
}

// MimeMPrm = Token [MimeLWS] "=" [MimeLWS] ( Token / MimeQStr )
bool takeMPrm(ApGlb *g, MimeMPrm *rec) {
  RuleLog log(g, "MimeMPrm");
  const char *start = g->mInPtr;
  if (takeToken(g, &rec->mMAttribute)) {
    takeLws(g);
    if (take(g, '=')) {
      takeLws(g);
      rec->choice = MimeMPrm_mMValueToken_chosen;
      // A quote is no token character, so a quoted value falls through to takeQStr. Unlike in
      // takeGenPrm the value is mandatory: a lone "charset" fails and the cursor returns to its
      // start.
      if (takeToken(g, &rec->u.mMValueToken)) return log.end(true);
      rec->choice = MimeMPrm_mMValueQStr_chosen;
      if (takeQStr(g, &rec->u.mMValueQStr)) return log.end(true);
    }
  }
  g->mInPtr = start;
  return log.end(false);
}

// *9999( [MimeLWS] ";" [MimeLWS] element ): each element gets a node taken before it is
// decoded and linked at the tail once it was; the round that fails takes nothing.
template <class Node, class F>
bool takeParams(ApGlb *g, Node **head, F &&element) {
  *head = nullptr;
  // tail holds the address of the link to fill next, first the caller's head and later the next
  // member of the last node, so appending needs no walk and no special case for the first element.
  Node **tail = head;
  uint32_t n = 0;
  g->mRptIdx = 0;
  while (n < kRptMax) {
    const char *at = g->mInPtr;
    // Cursor and arena mark are taken together before the separator, so a failed round can undo
    // the white space, the ";", the node and whatever the element had copied.
    uint32_t mark = placesUsed(g);
    takeLws(g);
    Node *node = nullptr;
    if (take(g, ';')) {
      takeLws(g);
      node = static_cast<Node *>(takeBlock(g, sizeof(Node), tail));
    }
    if (node != nullptr) {
      // Clearing the node sets next to null, which ends the list if this element turns out to be
      // the last.
      memset(static_cast<void *>(node), 0, sizeof(Node));
      if (element(&node->value)) {
        *tail = node;
        tail = &node->next;
        g->mRptIdx = static_cast<uint16_t>(++n);
        continue;
      }
    }
    // A bad element does not fail the list; it only ends it before its ";". The caller's takeEol
    // then decides: in "; a=1; b" takeMPrm accepts the first parameter, "; b" remains, and the
    // Content-Type line is refused as a typed header.
    g->mInPtr = at;
    dropPlaces(g, mark);
    break;
  }
  // False means an empty list, which is no error; callers use the result only to set the present
  // bit.
  return n != 0;
}

// ---------------------------------------------------------------------------------------------
// The typed headers, each from the start of its line.

bool takeContType(ApGlb *g, MimeContType *rec) {
  RuleLog log(g, "MimeContType");
  rec->bit_mask = 0;
  rec->mMPrmList = nullptr;
  // Returning false with the cursor in mid-line is fine here and in the other typed headers,
  // because _xdMimeMsg_MimePartHeader puts it back to the start of the line.
  if (!takeExact(g, "Content-Type", 12) || !takeHColon(g)) return log.end(false);
  takeLws(g);
  // MimeMType = basic-media-type / Token
  uint32_t v;
  // The basic types are tried first, since each would also pass as a token and be stored in
  // mOtherMType.
  if (takeWord(g, kMTypeWords, &v)) {
    rec->mMType.choice = MimeMType_mBasicMType_chosen;
    rec->mMType.u.mBasicMType = static_cast<MimeBasicMType>(v);
  } else {
    rec->mMType.choice = MimeMType_mOtherMType_chosen;
    if (!takeToken(g, &rec->mMType.u.mOtherMType)) return log.end(false);
  }
  takeLws(g);
  if (!take(g, '/')) return log.end(false);
  takeLws(g);
  if (!takeToken(g, &rec->mMSubType)) return log.end(false);
  if (takeParams(g, &rec->mMPrmList, [g](MimeMPrm *p) { return takeMPrm(g, p); }))
    rec->bit_mask |= MimeContType_mMPrmList_present;
  // Everything up to the line end must have been understood. A leftover makes the line fail as a
  // typed header, and extLine can then keep it in raw form.
  return log.end(takeEol(g));
}

bool takeContEnc(ApGlb *g, MimeContEnc *rec) {
  RuleLog log(g, "MimeContEnc");
  if (!takeExact(g, "Content-Transfer-Encoding", 25) || !takeHColon(g)) return log.end(false);
  takeLws(g);
  uint32_t v;
  // As with the media type, a known word becomes a number and any other token a copy in the arena.
  if (takeWord(g, kEncodingWords, &v)) {
    rec->choice = MimeContEnc_mBasicEncoding_chosen;
    rec->u.mBasicEncoding = static_cast<MimeBasicEncoding>(v);
  } else {
    rec->choice = MimeContEnc_mOtherEncoding_chosen;
    if (!takeToken(g, &rec->u.mOtherEncoding)) return log.end(false);
  }
  return log.end(takeEol(g));
}

// MimeText = 1*9999( CR ( SP / HTAB ) / CR LF &( SP / HTAB ) / %x00-09 / %x0B-0C / %x0E-FF )
bool takeText(ApGlb *g, MimeText *rec) {
  RuleLog log(g, "MimeText");
  const char *start = g->mInPtr;
  uint32_t units = 0;
  while (units < kRptMax) {
    int c = peek(g);
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      // A CR belongs to the text only before a blank or before a LF that a blank follows. Both
      // cases advance two bytes as one unit; after CR LF the blank is left for the next round.
      // "a", CR, LF, blank, "b" is therefore 4 units but 5 bytes. A CR LF without a blank is the
      // line end and is left for takeEol.
      int n = peek(g, 1);
      if (!isWsp(n) && !(n == '\n' && isWsp(peek(g, 2)))) break;
      g->mInPtr += 2;
    } else {
      ++g->mInPtr;
    }
    ++units;
  }
  // An empty description is no match, so such a line is not stored as a typed header.
  if (units == 0) return log.end(false);
  return log.end(capCounted(g, rec, start, static_cast<size_t>(g->mInPtr - start)));
}

bool takeContDesc(ApGlb *g, MimeContDesc *rec) {
  RuleLog log(g, "MimeContDesc");
  if (!takeNoCase(g, "Content-Description", 19) || !takeHColon(g)) return log.end(false);
  takeLws(g);
  // The text is copied before the line end is checked; if takeEol fails, typedLine gives the arena
  // place back.
  return log.end(takeText(g, &rec->mText) && takeEol(g));
}

bool takeContDisp(ApGlb *g, MimeContDisp *rec) {
  RuleLog log(g, "MimeContDisp");
  rec->bit_mask = 0;
  rec->mDispPrmList = nullptr;
  if (!takeNoCase(g, "Content-Disposition", 19) || !takeHColon(g)) return log.end(false);
  takeLws(g);
  // MimeDispType = basic-disposition / Token
  uint32_t v;
  if (takeWord(g, kDispTypeWords, &v)) {
    rec->mDispType.choice = MimeDispType_mBasicDispType_chosen;
    rec->mDispType.u.mBasicDispType = static_cast<MimeBasicDispType>(v);
  } else {
    rec->mDispType.choice = MimeDispType_mOtherDispType_chosen;
    if (!takeToken(g, &rec->mDispType.u.mOtherDispType)) return log.end(false);
  }
  // Each element goes through takeDispPrm, so handling and generic parameters share one list in
  // the order of the line, told apart by choice.
  if (takeParams(g, &rec->mDispPrmList, [g](MimeDispPrm *p) { return takeDispPrm(g, p); }))
    rec->bit_mask |= MimeContDisp_mDispPrmList_present;
  return log.end(takeEol(g));
}

// The digits are converted once the line matched; a value beyond 32 bits or 10 digits sets 25.
bool takeContLeng(ApGlb *g, uint32_t *value) {
  RuleLog log(g, "MimeContLeng");
  if (!takeNoCase(g, "Content-Length", 14) || !takeHColon(g)) return log.end(false);
  takeLws(g);
  const char *d = g->mInPtr;
  size_t n = takeRun(g, _tokMimeMsg_DIGIT);
  // The line end is checked before the conversion, so "12abc" is a plain mismatch and leaves
  // mErrNo alone; only a well-formed line whose number does not fit reports apErr_Number.
  if (n == 0 || !takeEol(g)) return log.end(false);
  if (!digitsToU32(d, n, value)) {
    g->mErrNo = apErr_Number;
    return log.end(false);
  }
  return log.end(true);
}

// The enumerators index kTyped, so both must keep the same order.
enum Typed { tNone, tType, tEnc, tDesc, tDisp, tLeng };

// The typed header a line names: the name alone decides which rule is tried.
Typed typedName(ApGlb *g) {
  // A quick way out: all five names begin with this letter, so other lines skip the five
  // comparisons.
  if (peek(g) != 'C' && peek(g) != 'c') return tNone;
  // Only the beginning of the line is compared, so a longer name also lands here and then fails at
  // the colon. The comparisons must agree with those in the decoders: the first two names are
  // matched letter for letter, the other three in either case.
  if (startsExact(g, "Content-Type", 12)) return tType;
  if (startsExact(g, "Content-Transfer-Encoding", 25)) return tEnc;
  if (startsNoCase(g, "Content-Description", 19)) return tDesc;
  if (startsNoCase(g, "Content-Disposition", 19)) return tDisp;
  if (startsNoCase(g, "Content-Length", 14)) return tLeng;
  return tNone;
}

// mBit serves twice, as the key for setOptSeen and setOptMark and as the present bit in the
// record. The first row only fills the index of tNone, for which typedLine returns before it looks
// here.
struct TypedInfo {
  uint8_t mBit;
  const char *mDup;
};
constexpr TypedInfo kTyped[] = {
    {0, ""},
    {MimePartHeader_mContType_present, "ERROR: AP_SET_OPTIONAL_DUP mContType"},
    {MimePartHeader_mContEnc_present, "ERROR: AP_SET_OPTIONAL_DUP mContEnc"},
    {MimePartHeader_mContDesc_present, "ERROR: AP_SET_OPTIONAL_DUP mContDesc"},
    {MimePartHeader_mContDisp_present, "ERROR: AP_SET_OPTIONAL_DUP mContDisp"},
    {MimePartHeader_mContLeng_present, "ERROR: AP_SET_OPTIONAL_DUP mContLeng"},
};

bool takeTyped(ApGlb *g, MimePartHeader *rec, Typed t) {
  switch (t) {
    case tType:
      return takeContType(g, &rec->mContType);
    case tEnc:
      return takeContEnc(g, &rec->mContEnc);
    case tDesc:
      return takeContDesc(g, &rec->mContDesc);
    case tDisp:
      return takeContDisp(g, &rec->mContDisp);
    case tLeng:
      return takeContLeng(g, &rec->mContLeng);
    default:
      return false;
  }
}

// A typed header line. A member keeps the first header that decoded into it: a later line of
// the same name is decoded over a copy that is then put back, and counts as not matched.
bool typedLine(ApGlb *g, MimePartHeader *rec) {
  Typed t = typedName(g);
  if (t == tNone) return false;
  const TypedInfo &info = kTyped[t];
  uint32_t mark = placesUsed(g);
  // Asked before decoding, because the decoders write straight into the member and would overwrite
  // the first header. The whole record is saved for that reason.
  bool dup = setOptSeen(g, 0, info.mBit);
  MimePartHeader saved;
  if (dup) memcpy(static_cast<void *>(&saved), rec, sizeof(saved));
  bool ok = takeTyped(g, rec, t);
  if (dup) {
    // The record and the arena return to their state before the repeated line, whether it decoded
    // or not. Only a repeat that reads correctly sets apErr_OptDup. With "Content-Length: 5" and
    // then "Content-Length: 7", mContLeng stays 5 and the second line goes on to extLine.
    memcpy(static_cast<void *>(rec), &saved, sizeof(saved));
    dropPlaces(g, mark);
    if (ok) {
      if (apDecLineDue()) ULOG(APP, CRIT, "%s", info.mDup);
      g->mErrNo = apErr_OptDup;
    }
    return false;
  }
  // A failed decode may leave partial values in the member, so readers must go by bit_mask. As
  // nothing is marked as seen, a later line of the same name can still fill the member.
  if (!ok) {
    dropPlaces(g, mark);
    return false;
  }
  setOptMark(g, 0, info.mBit);
  rec->bit_mask |= info.mBit;
  return true;
}

// MimeExtHdr = Token *( SP / HTAB ) ":" [MimeLWS] MimePayload EOL, appended at *tail.
bool extLine(ApGlb *g, MimePartHeader *rec, MimeExtHdrList_ **&tail) {
  // Name and value are only located in the input at first. Copying waits until the line end has
  // matched, so a line that does not read as a header takes no arena space.
  RuleLog log(g, "MimeExtHdr");
  const char *name = g->mInPtr;
  if (!takeRun1(g, _tokMimeMsg_Token_P_1)) return log.end(false);
  size_t nameLen = static_cast<size_t>(g->mInPtr - name);
  takeRun(g, _tokMimeMsg_HCOLON_P_1);
  if (!take(g, ':')) return log.end(false);
  takeLws(g);
  const char *value = g->mInPtr;
  if (!takeRawValue(g)) return log.end(false);
  size_t valueLen = static_cast<size_t>(g->mInPtr - value);
  if (!takeEol(g)) return log.end(false);

  // tail is passed by reference so that the append can move it on; the next call then continues at
  // the end of the list.
  if (!appendExtHdr(g, tail, name, nameLen, value, valueLen)) return log.end(false);
  rec->bit_mask |= MimePartHeader_mExtHdrList_present;
  return log.end(true);
}

}  // namespace

uint16_t _xdMimeMsg_MimePartHeader(ApGlb *g, MimePartHeader *rec) {
  rec->bit_mask = 0;
  if (!setOpen(g)) {
    if (apDecLineDue()) ULOG(APP, CRIT, "ERROR:BRACUR_IS_ZERO");
    return kNoMatch;
  }
  // The list head itself is set to null only before the first extension line is tried, so
  // mExtHdrList counts only when its present bit is set.
  MimeExtHdrList_ **tail = &rec->mExtHdrList;
  for (;;) {
    const char *at = g->mInPtr;
    if (typedLine(g, rec)) continue;
    // typedLine may stop anywhere in the line, so the cursor must return before the same bytes are
    // read as an extension header.
    g->mInPtr = at;
    // The CR of the closing empty line is no token character, so the block's end leaves the loop
    // without trying extLine.
    if (_tokMimeMsg_Token_P_1.has(peek(g))) {
      if (!(rec->bit_mask & MimePartHeader_mExtHdrList_present)) rec->mExtHdrList = nullptr;
      if (extLine(g, rec, tail)) continue;
    }
    g->mInPtr = at;
    break;
  }
  // The loop ends at the first line that neither rule takes, and only the empty line is accepted
  // there. One line such as "bad line", with no colon, therefore fails the whole block, even if
  // the headers before it decoded.
  return takeEmptyLine(g) ? kMatch : kNoMatch;
}

// The entry that the PDU table points to. The caller must have set g->mDecMsg to memory for a
// whole MimePartHeader, aligned for its pointers; the record is cleared before decoding, so
// members no line touched read as zero or null.
uint16_t _xdpMimeMsg_MimePartHeader(ApGlb *g) {
  if (traceOn()) ULOG(APP, DEB3, "<_xdpMimeMsg_MimePartHeader start>");
  auto *rec = reinterpret_cast<MimePartHeader *>(g->mDecMsg);
  memset(static_cast<void *>(rec), 0, sizeof(*rec));
  uint16_t r = _xdMimeMsg_MimePartHeader(g, rec);
  if (traceOn()) {
    if (r == kMatch)
      ULOG(APP, DEB3, "<_xdpMimeMsg_MimePartHeader end suc >");
    else
      ULOG(APP, DEB3, "<_xdpMimeMsg_MimePartHeader end err >");
  }
  return r;
}

}  // namespace mimemsg
