// PDUs 7 and 8: the Digest challenge of WWW-Authenticate and Proxy-Authenticate and the Digest
// credentials of Authorization and Proxy-Authorization, with the AKA parameters, and the
// name=value parameter that Content-Type shares with them.
#include <cstdio>
#include <cstring>

#include "sip/SipCom/SipMsgParserInt.h"

using namespace aprt;

namespace sipmp {

namespace {

// putCut is handed this table and an offset but no length, so how far each literal runs is settled
// by the table itself.
const unsigned char *const kSipMsgParserAuthCut = SipMsgParser_FS_CutArr;

// Literal offsets written by the encoders.
enum : uint16_t {
  // These values are tied to the layout of SipMsgParser_FS_CutArr: if the table changes, each
  // offset behind the change has to move with it, or the encoders write the wrong text. The realm,
  // nonce, opaque and algorithm offsets serve both the challenge and the credentials.
  kCutDigest = 562,
  kCutIk = 572,
  kCutCk = 579,
  kCutRealm = 586,
  kCutDomain = 596,
  kCutNonce = 607,
  kCutOpaque = 617,
  kCutAuts = 628,
  kCutStale = 637,
  kCutAlgorithm = 644,
  kCutQopOptions = 655,
  kCutIntegrity = 677,
  kCutUserName = 701,
  kCutUserNameEnd = 712,
  kCutUri = 720,
  kCutQop = 728,
  kCutCNonce = 733,
  kCutNc = 744,
  kCutResponse = 748,
};

// DQUOTE *(qdtext / quoted-pair) DQUOTE SWS with at most 256 bytes inside, into q.
bool qValue(ApGlb *g, FS_QStr *q) {
  // start stays on the opening DQUOTE. Once takeQuoted has passed the closing one, the content
  // begins at start + 1 and is two bytes shorter than the distance moved: for "abc" the pointer
  // moves 5 and 3 bytes are captured. Quoted-pairs are kept as they came, backslash included.
  const char *start = g->mInPtr;
  if (!takeQuoted(g) || !capInline(g, q, start + 1, static_cast<size_t>(g->mInPtr - start - 2))) {
    g->mInPtr = start;
    return false;
  }
  // Whitespace is skipped only after the capture, because the length above is measured from
  // g->mInPtr and would otherwise count the trailing blanks.
  takeSws(g);
  return true;
}

// SWS DQUOTE.
bool takeLdquot(ApGlb *g) {
  // The position is kept so that a missing DQUOTE also gives back the whitespace already skipped.
  const char *at = g->mInPtr;
  takeSws(g);
  if (take(g, '"')) return true;
  g->mInPtr = at;
  return false;
}

// DQUOTE SWS.
bool takeRdquot(ApGlb *g) {
  if (!take(g, '"')) return false;
  takeSws(g);
  return true;
}

// n lower-case hex digits copied to *field.
bool capLhex(ApGlb *g, char **field, size_t n) {
  // Exactly n digits are taken and the byte after them is not looked at, so a caller that needs
  // the value to end there must test it, as the response parameter does with takeRdquot. An
  // upper-case digit fails the match and puts the pointer back.
  const char *start = g->mInPtr;
  for (size_t i = 0; i < n; ++i)
    if (!takeIn(g, _tokSipMsgParser_LHEX)) {
      g->mInPtr = start;
      return false;
    }
  if (!capText(g, field, start, n)) {
    g->mInPtr = start;
    return false;
  }
  return true;
}

// The byte after a basic algorithm word: HTAB, CR, SP or ",", looked at and left.
bool algEnds(const ApGlb *g) {
  int c = peek(g);
  return c == '\t' || c == '\r' || c == ' ' || c == ',';
}

}  // namespace

// "algorithm" EQUAL, then a basic algorithm word or a token.
uint16_t _xdSipMsgParser_FS_Alg(ApGlb *g, FS_AlgVal *rec) {
  const char *at = g->mInPtr;
  if (!named(g, "algorithm")) return kNoMatch;
  const char *v = g->mInPtr;
  FS_BasicAlg b;
  bool basic = true;
  // The words are tried longest first, because "AKAv1-MD5" is a prefix of "AKAv1-MD5-sess" and
  // "MD5" of "MD5-sess". With the short word first, algEnds would see "-" and the -sess form would
  // end up as a plain token.
  if (takeNoCase(g, "AKAv1-MD5-sess", 14)) {
    b = FS_BasicAlg_AKAv1_MD5_sess;
  } else if (takeNoCase(g, "AKAv1-MD5", 9) && algEnds(g)) {
    b = FS_BasicAlg_AKAv1_MD5;
  } else if ((g->mInPtr = v, takeNoCase(g, "MD5-sess", 8))) {
    b = FS_BasicAlg_MD5_sess;
  } else if (takeNoCase(g, "MD5", 3) && algEnds(g)) {
    b = FS_BasicAlg_MD5;
  } else {
    // "MD5x" gets here with three bytes consumed: "MD5" matched but algEnds saw "x". Going back to
    // v lets capToken take the whole word as mOtherAlg.
    g->mInPtr = v;
    basic = false;
  }
  if (basic) {
    rec->choice = FS_AlgVal_mBasicAlg_chosen;
    rec->u.mBasicAlg = b;
    return kMatch;
  }
  if (!capToken(g, &rec->u.mOtherAlg)) {
    // This goes back to at, not v, so that the parameter name is given back too and the caller can
    // try the generic parameter from its first letter.
    g->mInPtr = at;
    return kNoMatch;
  }
  rec->choice = FS_AlgVal_mOtherAlg_chosen;
  return kMatch;
}

namespace {

// "auth-int"; "auth" before DQUOTE or ","; else a token.
bool qopValue(ApGlb *g, FS_QopVal *q) {
  const char *at = g->mInPtr;
  // "auth-int" has to be tried before "auth", its own prefix.
  if (takeNoCase(g, "auth-int", 8)) {
    q->choice = FS_QopVal_mBasicQopVal_chosen;
    q->u.mBasicQopVal = FS_BasicQopVal_auth_int;
    return true;
  }
  // The byte after "auth" tells the basic value from a longer token such as "authx". Before
  // another byte, such as CR after the last credential, "auth" is left to capToken and is stored
  // as mOtherQopVal, so a reader of the record has to expect the word in both forms.
  if (takeNoCase(g, "auth", 4) && (peek(g) == '"' || peek(g) == ',')) {
    q->choice = FS_QopVal_mBasicQopVal_chosen;
    q->u.mBasicQopVal = FS_BasicQopVal_auth;
    return true;
  }
  // "auth" may already have been consumed by the test above, so the token has to be read from the
  // start again.
  g->mInPtr = at;
  if (!capToken(g, &q->u.mOtherQopVal)) return false;
  q->choice = FS_QopVal_mOtherQopVal_chosen;
  return true;
}

}  // namespace

// One further value of a quoted qop list. The comma is matched with take alone, so whitespace
// beside it is not skipped here. tail is a reference to the caller's pointer, which lets each
// appended node become the place where the next one is linked.
uint16_t _xdSipMsgParser_FS_QopValList_P_2(ApGlb *g, FS_QopValList_ **&tail) {
  const char *at = g->mInPtr;
  if (take(g, ',') && appendNode(g, tail, [&](FS_QopVal *q) { return qopValue(g, q); }))
    return kMatch;
  g->mInPtr = at;
  return kNoMatch;
}

// After "qop" EQUAL: LDQUOT qop-value *("," qop-value) RDQUOT.
uint16_t _xdSipMsgParser_FS_QopOptions(ApGlb *g, FS_QopOptions *rec) {
  // The mark is taken before the first node is built, so a list that fails late, for instance at a
  // missing closing DQUOTE after several values, is given up as a whole. rec->mQopValList is not
  // reset then, so rec means nothing after kNoMatch.
  ApMark m = mark(g);
  rec->mQopValList = nullptr;
  FS_QopValList_ **tail = &rec->mQopValList;
  if (!takeLdquot(g) || !appendNode(g, tail, [&](FS_QopVal *q) { return qopValue(g, q); })) {
    rewind(g, m);
    return kNoMatch;
  }
  // The loop ends at the first thing that is not a comma and a value. Whether that was a proper
  // end is decided by takeRdquot below.
  repeat(g, [&] { return _xdSipMsgParser_FS_QopValList_P_2(g, tail) == kMatch; });
  if (!takeRdquot(g)) {
    rewind(g, m);
    return kNoMatch;
  }
  return kMatch;
}

// The value words are matched with takeExact, unlike the algorithm, stale and qop words, which go
// through takeNoCase. On kNoMatch the pointer is back at the parameter name, ready for the generic
// form.
uint16_t _xdSipMsgParser_FS_IntegrityProtected(ApGlb *g, FS_IntegrityProtected *rec) {
  const char *at = g->mInPtr;
  if (named(g, "integrity-protected") && takeLdquot(g)) {
    if (takeExact(g, "yes", 3) && peek(g) == '"') {
      rec->mProtected = FS_Protected_yes;
    } else if (takeExact(g, "no", 2) && peek(g) == '"') {
      rec->mProtected = FS_Protected_no;
    } else {
      g->mInPtr = at;
      return kNoMatch;
    }
    // The result can be ignored: peek has just seen the DQUOTE, so this call only consumes it and
    // the whitespace behind it.
    takeRdquot(g);
    return kMatch;
  }
  g->mInPtr = at;
  return kNoMatch;
}

// auth-param = token EQUAL (token / quoted-value).
uint16_t _xdSipMsgParser_FS_AuthPrm(ApGlb *g, FS_AuthPrm *rec) {
  // The name is captured before it is known whether a value follows, so failures go back to the
  // mark and not merely to a saved pointer.
  ApMark m = mark(g);
  if (!capToken(g, &rec->mName) || !takeSep(g, '=')) {
    rewind(g, m);
    return kNoMatch;
  }
  // The first byte of the value picks the form: a token byte means mValueToken and a DQUOTE means
  // mValueQStr. An empty value, as in "name=,", fits neither and fails the parameter.
  int c = peek(g);
  if (_tokSipMsgParser_Token_P_1.has(c)) {
    if (!capToken(g, &rec->u.mValueToken)) {
      rewind(g, m);
      return kNoMatch;
    }
    rec->choice = FS_AuthPrm_mValueToken_chosen;
    return kMatch;
  }
  // qValue brings its size limit along, so an overlong quoted value fails here as well. The
  // generic form therefore cannot rescue a named parameter that was refused for its length.
  if (c == '"' && qValue(g, &rec->u.mValueQStr)) {
    rec->choice = FS_AuthPrm_mValueQStr_chosen;
    return kMatch;
  }
  rewind(g, m);
  return kNoMatch;
}

// These parameters are joined by ";", whereas the two Digest lists further down use ",".
uint16_t _xdSipMsgParser_FS_AuthPrmList_P_1(ApGlb *g, FS_AuthPrmList_ **&tail) {
  return sepAppend(g, ';', tail,
                   [&](FS_AuthPrm *p) { return _xdSipMsgParser_FS_AuthPrm(g, p) == kMatch; });
}

// The nine named challenge parameters, told by the first letter.
uint16_t _xdSipMsgParser_FS_DigCln_1(ApGlb *g, FS_DigCln *rec) {
  const char *at = g->mInPtr;
  bool ok = false;
  uint16_t choice = 0;
  // Each of the nine names starts with a different letter, so one byte selects the only candidate;
  // named then checks the whole word. With "nextnonce" the case for "n" is entered, named(g,
  // "nonce") fails, and the parameter is left to the generic form.
  switch (lower(peek(g))) {
    case 'r':
      choice = FS_DigCln_mRealm_chosen;
      ok = named(g, "realm") && qValue(g, &rec->u.mRealm);
      break;
    case 'd':
      choice = FS_DigCln_mDomain_chosen;
      ok = named(g, "domain") && qValue(g, &rec->u.mDomain);
      break;
    case 'n':
      choice = FS_DigCln_mNonce_chosen;
      ok = named(g, "nonce") && qValue(g, &rec->u.mNonce);
      break;
    case 'o':
      choice = FS_DigCln_mOpaque_chosen;
      ok = named(g, "opaque") && qValue(g, &rec->u.mOpaque);
      break;
    case 's':
      choice = FS_DigCln_mStale_chosen;
      // The value is expected without quotes. stale="true" fails both words because of the DQUOTE,
      // ok stays false, and digCln keeps the parameter as an mAuthPrm with a quoted value.
      if (named(g, "stale")) {
        if (takeNoCase(g, "true", 4)) {
          rec->u.mStale = FS_Stale_true;
          ok = true;
        } else if (takeNoCase(g, "false", 5)) {
          rec->u.mStale = FS_Stale_false;
          ok = true;
        }
      }
      break;
    case 'a':
      choice = FS_DigCln_mAlg_chosen;
      ok = _xdSipMsgParser_FS_Alg(g, &rec->u.mAlg) == kMatch;
      break;
    case 'q':
      choice = FS_DigCln_mQopOptions_chosen;
      ok = named(g, "qop") && _xdSipMsgParser_FS_QopOptions(g, &rec->u.mQopOptions) == kMatch;
      break;
    case 'i':
      choice = FS_DigCln_mIkPrm_chosen;
      ok = named(g, "ik") && qValue(g, &rec->u.mIkPrm);
      break;
    case 'c':
      choice = FS_DigCln_mCkPrm_chosen;
      ok = named(g, "ck") && qValue(g, &rec->u.mCkPrm);
      break;
    default:
      break;
  }
  // A known name with a value of the wrong form ends here too, not just an unknown name. choice is
  // written to rec only after success, and the pointer returns to the name for the next attempt.
  if (!ok) {
    g->mInPtr = at;
    return kNoMatch;
  }
  rec->choice = choice;
  return kMatch;
}

// One element of a quoted username: a quoted-pair or one qdtext byte.
uint16_t _xdSipMsgParser_FS_UserNameValue_P_3(ApGlb *g) {
  // A backslash and the byte it quotes are stepped over together. Taken singly, the DQUOTE of a \"
  // pair would look like the end of the name.
  int c = peek(g);
  if (c == '\\' && kPairByte.has(peek(g, 1))) {
    g->mInPtr += 2;
    return kMatch;
  }
  if (kQdtext.has(c)) {
    ++g->mInPtr;
    return kMatch;
  }
  return kNoMatch;
}

namespace {

// username EQUAL (1*TokenAt / quoted string of any length), into a text.
bool userName(ApGlb *g, char **field) {
  // The user name is kept as NUL-ended text, not as an FS_QStr, which is why it has no 256-byte
  // limit and why a NUL inside it needs the check below.
  if (!named(g, "username")) return false;
  const char *start = g->mInPtr;
  if (peek(g) == '"') {
    ++g->mInPtr;
    const char *in = g->mInPtr;
    repeat(g, [&] { return _xdSipMsgParser_FS_UserNameValue_P_3(g) == kMatch; });
    // out is fixed before the closing DQUOTE is taken, so in to out is exactly the content, with
    // quoted-pairs left unresolved. An empty quoted name gives length 0 and is accepted, while the
    // unquoted form needs at least one byte.
    const char *out = g->mInPtr;
    // A quoted NUL would end the text early and lose the rest: such a name stays a generic
    // parameter, whose quoted value is counted.
    if (memchr(in, '\0', static_cast<size_t>(out - in)) != nullptr || !take(g, '"') ||
        !capText(g, field, in, static_cast<size_t>(out - in))) {
      g->mInPtr = start;
      return false;
    }
    takeSws(g);
    return true;
  }
  if (!takeRun1(g, _tokSipMsgParser_TokenAt_P_1) ||
      !capText(g, field, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return false;
  }
  return true;
}

}  // namespace

// The twelve named credential parameters, told by their first letters.
uint16_t _xdSipMsgParser_FS_DigResp_1(ApGlb *g, FS_DigResp *rec) {
  const char *at = g->mInPtr;
  bool ok = false;
  uint16_t choice = 0;
  // Some names share a first letter, so later bytes decide: "uri" and "username", "nonce" and
  // "nc", "algorithm" and "auts" differ at the second, but "realm" and "response" both begin with
  // "re" and differ only at the third.
  int c1 = lower(peek(g, 1)), c2 = lower(peek(g, 2));
  switch (lower(peek(g))) {
    case 'u':
      if (c1 == 'r') {
        choice = FS_DigResp_mDigestUri_chosen;
        ok = named(g, "uri") && qValue(g, &rec->u.mDigestUri);
      } else if (c1 == 's') {
        choice = FS_DigResp_mUserName_chosen;
        ok = userName(g, &rec->u.mUserName);
      }
      break;
    case 'r':
      if (c2 == 'a') {
        choice = FS_DigResp_mRealm_chosen;
        ok = named(g, "realm") && qValue(g, &rec->u.mRealm);
      } else if (c2 == 's') {
        choice = FS_DigResp_mDResp_chosen;
        // Exactly 32 lower-case hex digits between quotes are needed, with takeRdquot making sure
        // that no 33rd follows. Anything else, upper-case digits for example, makes ok false.
        ok = named(g, "response") && takeLdquot(g) && capLhex(g, &rec->u.mDResp, 32) &&
             takeRdquot(g);
      }
      break;
    case 'n':
      if (c1 == 'o') {
        choice = FS_DigResp_mNonce_chosen;
        ok = named(g, "nonce") && qValue(g, &rec->u.mNonce);
      } else if (c1 == 'c') {
        choice = FS_DigResp_mNonceCount_chosen;
        ok = named(g, "nc") && capLhex(g, &rec->u.mNonceCount, 8);
      }
      break;
    case 'a':
      if (c1 == 'l') {
        choice = FS_DigResp_mAlg_chosen;
        ok = _xdSipMsgParser_FS_Alg(g, &rec->u.mAlg) == kMatch;
      } else if (c1 == 'u') {
        choice = FS_DigResp_mAuts_chosen;
        ok = named(g, "auts") && qValue(g, &rec->u.mAuts);
      }
      break;
    case 'c':
      choice = FS_DigResp_mCNonce_chosen;
      ok = named(g, "cnonce") && qValue(g, &rec->u.mCNonce);
      break;
    case 'o':
      choice = FS_DigResp_mOpaque_chosen;
      ok = named(g, "opaque") && qValue(g, &rec->u.mOpaque);
      break;
    case 'q':
      choice = FS_DigResp_mMessageQop_chosen;
      // Credentials carry a single unquoted value here, while a challenge carries a quoted list.
      // qop="auth" therefore fails in qopValue at the DQUOTE and is kept as a generic parameter.
      ok = named(g, "qop") && qopValue(g, &rec->u.mMessageQop);
      break;
    case 'i':
      choice = FS_DigResp_mIntegrityProtected_chosen;
      ok = _xdSipMsgParser_FS_IntegrityProtected(g, &rec->u.mIntegrityProtected) == kMatch;
      break;
    default:
      break;
  }
  if (!ok) {
    g->mInPtr = at;
    return kNoMatch;
  }
  rec->choice = choice;
  return kMatch;
}

namespace {

// The named form, else the generic parameter from the same start.
bool digCln(ApGlb *g, FS_DigCln *p) {
  return namedElse(
      g, p, FS_DigCln_mAuthPrm_chosen, [&] { return _xdSipMsgParser_FS_DigCln_1(g, p) == kMatch; },
      [&] { return _xdSipMsgParser_FS_AuthPrm(g, &p->u.mAuthPrm) == kMatch; });
}

// The same fallback for credentials. It means that a missing choice does not prove a missing
// parameter: a response in upper-case hex is stored as an mAuthPrm named "response", not as
// mDResp.
bool digResp(ApGlb *g, FS_DigResp *p) {
  return namedElse(
      g, p, FS_DigResp_mAuthPrm_chosen,
      [&] { return _xdSipMsgParser_FS_DigResp_1(g, p) == kMatch; },
      [&] { return _xdSipMsgParser_FS_AuthPrm(g, &p->u.mAuthPrm) == kMatch; });
}

// "Digest" LWS, then a parameter and more after each COMMA.
template <class Node, class F, class R>
uint16_t digestList(ApGlb *g, F &&param, R &&more) {
  // mDecMsg is used as the list head itself. It is cleared before any matching, so a message that
  // fails on "Digest" leaves an empty list and not a stale pointer.
  Node **head = reinterpret_cast<Node **>(g->mDecMsg);
  *head = nullptr;
  if (!takeNoCase(g, "Digest", 6) || !takeLws(g)) return kNoMatch;
  Node **tail = head;
  // At least one parameter is required; "Digest" alone is no match.
  if (!appendNode(g, tail, param)) return kNoMatch;
  // A later parameter that does not parse ends the list without failing it: the result is still
  // kMatch, with the nodes gathered so far. Whether input is left over is not checked here.
  repeat(g, [&] { return more(tail) == kMatch; });
  return kMatch;
}

}  // namespace

// One more challenge parameter after a comma; sepAppend gets tail by reference so that the list
// keeps growing at its end.
uint16_t _xdSipMsgParser_FS_DigestChallenge_P_4(ApGlb *g, FS_DigestChallenge_ **&tail) {
  return sepAppend(g, ',', tail, [&](FS_DigCln *p) { return digCln(g, p); });
}

uint16_t _xdSipMsgParser_FS_DigestCredential_P_4(ApGlb *g, FS_DigestCredential_ **&tail) {
  return sepAppend(g, ',', tail, [&](FS_DigResp *p) { return digResp(g, p); });
}

// Entry point for the challenge. It supplies the node type and the two steps, first parameter and
// further parameter, and digestList does the rest.
uint16_t _xdpSipMsgParser_FS_DigestChallenge(ApGlb *g) {
  return digestList<FS_DigestChallenge_>(
      g, [&](FS_DigCln *p) { return digCln(g, p); },
      [&](FS_DigestChallenge_ **&tail) { return _xdSipMsgParser_FS_DigestChallenge_P_4(g, tail); });
}

uint16_t _xdpSipMsgParser_FS_DigestCredential(ApGlb *g) {
  return digestList<FS_DigestCredential_>(
      g, [&](FS_DigResp *p) { return digResp(g, p); },
      [&](FS_DigestCredential_ **&tail) {
        return _xdSipMsgParser_FS_DigestCredential_P_4(g, tail);
      });
}

// ---------------------------------------------------------------------------------------------
// Encoders

namespace {

// The opening literal (name, "=" and DQUOTE), the stored bytes, DQUOTE.
bool putQuoted(ApGlb *g, uint16_t cut, const FS_QStr &q, const char *typeName) {
  // The length is checked before q.value is read, so a record with a bad length is reported
  // instead of being copied. The bytes go out as they are stored, without escaping: decoded values
  // still hold their quoted-pairs, and a value filled in by hand must hold them already.
  if (q.length > kInlineMax) {
    failChoice(g, typeName);
    return false;
  }
  return putCut(g, kSipMsgParserAuthCut, cut) && put(g, q.value, q.length) && putByte(g, '"');
}

// Indexed by FS_BasicAlg, so the order has to follow that enum. A new algorithm needs its name
// here, its line in the printer's kLines and a new upper bound in the range tests of both.
const char *const kAlgNames[] = {"MD5", "MD5-sess", "AKAv1-MD5", "AKAv1-MD5-sess"};
// Indexed by FS_BasicQopVal, under the same rule.
const char *const kQopNames[] = {"auth", "auth-int"};

bool putAlgVal(ApGlb *g, const FS_AlgVal &a) {
  const char *me = "AlgVal";
  bool ok;
  // The enum value is tested against its last member before it is used as an index. failChoice and
  // failAs return a result code, and comparing it with kMatch, here and in the other bool helpers,
  // turns a reported failure into false.
  if (a.choice == FS_AlgVal_mBasicAlg_chosen && a.u.mBasicAlg <= FS_BasicAlg_AKAv1_MD5_sess)
    ok = putText(g, kAlgNames[a.u.mBasicAlg]);
  else if (a.choice == FS_AlgVal_mOtherAlg_chosen)
    ok = putNul(g, a.u.mOtherAlg, me);
  else
    ok = failChoice(g, me) == kMatch;
  if (!ok) failAs(g, me);
  return ok;
}

// "algorithm=" and the value.
bool putAlg(ApGlb *g, const FS_AlgVal &a) {
  // On failure each level adds its own type name from the inside out: a bad algorithm choice in a
  // challenge reports AlgVal, Alg, DigCln and then DigestChallenge.
  if (!(putCut(g, kSipMsgParserAuthCut, kCutAlgorithm) && putAlgVal(g, a))) {
    failAs(g, "Alg");
    return false;
  }
  return true;
}

bool putQopVal(ApGlb *g, const FS_QopVal &q) {
  const char *me = "QopVal";
  bool ok;
  if (q.choice == FS_QopVal_mBasicQopVal_chosen && q.u.mBasicQopVal <= FS_BasicQopVal_auth_int)
    ok = putText(g, kQopNames[q.u.mBasicQopVal]);
  else if (q.choice == FS_QopVal_mOtherQopVal_chosen)
    ok = putNul(g, q.u.mOtherQopVal, me);
  else
    ok = failChoice(g, me) == kMatch;
  if (!ok) failAs(g, me);
  return ok;
}

bool putQopOptions(ApGlb *g, const FS_QopOptions &o) {
  const char *me = "QopOptions";
  if (!putCut(g, kSipMsgParserAuthCut, kCutQopOptions)) return failAs(g, me) == kMatch;
  // An empty list is an error, because the decoder requires at least one value. The opening
  // literal has already been written by then, so the output of a failed encode is incomplete and
  // must not be used.
  if (o.mQopValList == nullptr) {
    failNullList(g, "qopValList");
    failAs(g, "QopValList");
    return failAs(g, me) == kMatch;
  }
  // Values are joined by a bare comma, which matches the decoder: it skips no whitespace beside
  // the commas of this list.
  for (const FS_QopValList_ *n = o.mQopValList; n != nullptr; n = n->next)
    if ((n != o.mQopValList && !putByte(g, ',')) || !putQopVal(g, n->value)) {
      failAs(g, "QopValList");
      return failAs(g, me) == kMatch;
    }
  if (!putByte(g, '"')) return failAs(g, me) == kMatch;
  return true;
}

// Uses its own literal, not the one for options, because the single value is written without a
// closing DQUOTE.
bool putMessageQop(ApGlb *g, const FS_QopVal &q) {
  if (!(putCut(g, kSipMsgParserAuthCut, kCutQop) && putQopVal(g, q))) {
    failAs(g, "MessageQop");
    return false;
  }
  return true;
}

bool putIntegrity(ApGlb *g, const FS_IntegrityProtected &ip) {
  const char *me = "IntegrityProtected";
  bool ok;
  // The test relies on FS_Protected_no being the last member of its enum; a value that passes and
  // is not yes is written as "no".
  if (ip.mProtected > FS_Protected_no)
    ok = failChoice(g, me) == kMatch;
  else
    ok = putCut(g, kSipMsgParserAuthCut, kCutIntegrity) &&
         putText(g, ip.mProtected == FS_Protected_yes ? "yes" : "no") && putByte(g, '"');
  if (!ok) failAs(g, me);
  return ok;
}

}  // namespace

uint16_t _xeSipMsgParser_FS_AuthPrm(ApGlb *g, const FS_AuthPrm *rec) {
  const char *me = "AuthPrm";
  // The name and "=" go out before choice is looked at, so a bad choice is reported after part of
  // the parameter has been written.
  bool ok = putNul(g, rec->mName, me) && putByte(g, '=');
  if (ok) {
    if (rec->choice == FS_AuthPrm_mValueToken_chosen)
      ok = putNul(g, rec->u.mValueToken, me);
    else if (rec->choice == FS_AuthPrm_mValueQStr_chosen && rec->u.mValueQStr.length <= kInlineMax)
      ok = putByte(g, '"') && put(g, rec->u.mValueQStr.value, rec->u.mValueQStr.length) &&
           putByte(g, '"');
    else
      ok = failChoice(g, me) == kMatch;
  }
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xeSipMsgParser_FS_DigCln(ApGlb *g, const FS_DigCln *rec) {
  const char *me = "DigCln";
  bool ok;
  switch (rec->choice) {
    case FS_DigCln_mRealm_chosen:
      ok = putQuoted(g, kCutRealm, rec->u.mRealm, me);
      break;
    case FS_DigCln_mDomain_chosen:
      ok = putQuoted(g, kCutDomain, rec->u.mDomain, me);
      break;
    case FS_DigCln_mNonce_chosen:
      ok = putQuoted(g, kCutNonce, rec->u.mNonce, me);
      break;
    case FS_DigCln_mOpaque_chosen:
      ok = putQuoted(g, kCutOpaque, rec->u.mOpaque, me);
      break;
    case FS_DigCln_mStale_chosen:
      if (rec->u.mStale > FS_Stale_false)
        ok = failChoice(g, me) == kMatch;
      else
        ok = putCut(g, kSipMsgParserAuthCut, kCutStale) &&
             putText(g, rec->u.mStale == FS_Stale_true ? "true" : "false");
      break;
    case FS_DigCln_mAlg_chosen:
      ok = putAlg(g, rec->u.mAlg);
      break;
    case FS_DigCln_mQopOptions_chosen:
      ok = putQopOptions(g, rec->u.mQopOptions);
      break;
    case FS_DigCln_mIkPrm_chosen:
      ok = putQuoted(g, kCutIk, rec->u.mIkPrm, me);
      break;
    case FS_DigCln_mCkPrm_chosen:
      ok = putQuoted(g, kCutCk, rec->u.mCkPrm, me);
      break;
    case FS_DigCln_mAuthPrm_chosen:
      ok = _xeSipMsgParser_FS_AuthPrm(g, &rec->u.mAuthPrm) == kMatch;
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xeSipMsgParser_FS_DigResp(ApGlb *g, const FS_DigResp *rec) {
  const char *me = "DigResp";
  bool ok;
  switch (rec->choice) {
    case FS_DigResp_mUserName_chosen:
      // The name is NUL-ended text, so putQuoted, which takes an FS_QStr, does not fit. Its
      // closing part comes from the table as a literal of its own.
      ok = putCut(g, kSipMsgParserAuthCut, kCutUserName) && putNul(g, rec->u.mUserName, me) &&
           putCut(g, kSipMsgParserAuthCut, kCutUserNameEnd);
      break;
    case FS_DigResp_mRealm_chosen:
      ok = putQuoted(g, kCutRealm, rec->u.mRealm, me);
      break;
    case FS_DigResp_mNonce_chosen:
      ok = putQuoted(g, kCutNonce, rec->u.mNonce, me);
      break;
    case FS_DigResp_mDigestUri_chosen:
      ok = putQuoted(g, kCutUri, rec->u.mDigestUri, me);
      break;
    case FS_DigResp_mDResp_chosen:
      // Only the closing DQUOTE is added by hand. The digits are not counted or checked here, so a
      // record filled in by hand must supply the 32 the decoder expects.
      ok = putCut(g, kSipMsgParserAuthCut, kCutResponse) && putNul(g, rec->u.mDResp, me) &&
           putByte(g, '"');
      break;
    case FS_DigResp_mAlg_chosen:
      ok = putAlg(g, rec->u.mAlg);
      break;
    case FS_DigResp_mCNonce_chosen:
      ok = putQuoted(g, kCutCNonce, rec->u.mCNonce, me);
      break;
    case FS_DigResp_mOpaque_chosen:
      ok = putQuoted(g, kCutOpaque, rec->u.mOpaque, me);
      break;
    case FS_DigResp_mMessageQop_chosen:
      ok = putMessageQop(g, rec->u.mMessageQop);
      break;
    case FS_DigResp_mNonceCount_chosen:
      // nc is written without quotes, as the decoder reads it.
      ok = putCut(g, kSipMsgParserAuthCut, kCutNc) && putNul(g, rec->u.mNonceCount, me);
      break;
    case FS_DigResp_mIntegrityProtected_chosen:
      ok = putIntegrity(g, rec->u.mIntegrityProtected);
      break;
    case FS_DigResp_mAuthPrm_chosen:
      ok = _xeSipMsgParser_FS_AuthPrm(g, &rec->u.mAuthPrm) == kMatch;
      break;
    case FS_DigResp_mAuts_chosen:
      ok = putQuoted(g, kCutAuts, rec->u.mAuts, me);
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

namespace {

// "Digest ", then the parameters joined by a comma alone.
template <class Node, class F>
uint16_t putDigest(ApGlb *g, const char *nullText, const char *me, F &&param) {
  // mInMsg is the first node itself, whereas the decoder's mDecMsg is the place that holds the
  // pointer to it.
  const Node *first = reinterpret_cast<const Node *>(g->mInMsg);
  if (first == nullptr) {
    failNullList(g, nullText);
    return failAs(g, me);
  }
  if (!putCut(g, kSipMsgParserAuthCut, kCutDigest)) return failAs(g, me);
  // Comparing with first puts the comma before each node but the first, so none trails. An error
  // in any parameter stops the encoding at once.
  for (const Node *n = first; n != nullptr; n = n->next)
    if ((n != first && !putByte(g, ',')) || param(&n->value) != kMatch) return failAs(g, me);
  return endText(g) ? kMatch : kNoMatch;
}

}  // namespace

uint16_t _xepSipMsgParser_FS_DigestChallenge(ApGlb *g) {
  return putDigest<FS_DigestChallenge_>(
      g, "digestChallenge", "DigestChallenge",
      [&](const FS_DigCln *p) { return _xeSipMsgParser_FS_DigCln(g, p); });
}

uint16_t _xepSipMsgParser_FS_DigestCredential(ApGlb *g) {
  return putDigest<FS_DigestCredential_>(
      g, "digestCredential", "DigestCredential",
      [&](const FS_DigResp *p) { return _xeSipMsgParser_FS_DigResp(g, p); });
}

// ---------------------------------------------------------------------------------------------
// Printers

namespace {

// A parameter of another name may still be a secret (nextnonce, rspauth, ck, ik, auts, or a
// response or nonce where the grammar did not take it): its value shows its length only. In
// credentials and challenges every parameter the grammar has no field for is one (secret).
uint16_t printAuthPrm(ApGlb *g, const FS_AuthPrm *rec, uint16_t ind, bool secretAlways) {
  const char *me = "AuthPrm";
  bool ok = tNul(g, ind, "mName", rec->mName, me);
  // strlen runs only after tNul has printed the name successfully. The name decides about secrecy
  // only where secretAlways is false.
  const bool secret = ok && (secretAlways || uLogSecretName(rec->mName, strlen(rec->mName)));
  if (ok) {
    // A null token is kept away from strlen and goes to the tNul branch below.
    if (rec->choice == FS_AuthPrm_mValueToken_chosen && secret && rec->u.mValueToken != nullptr)
      ok = tSecretLen(g, ind, "mValueToken", strlen(rec->u.mValueToken));
    else if (rec->choice == FS_AuthPrm_mValueToken_chosen)
      ok = tNul(g, ind, "mValueToken", rec->u.mValueToken, me);
    else if (rec->choice == FS_AuthPrm_mValueQStr_chosen && rec->u.mValueQStr.length <= kInlineMax)
      ok = secret
               ? tSecretLen(g, ind, "mValueQStr", rec->u.mValueQStr.length)
               : tCounted(g, ind, "mValueQStr", rec->u.mValueQStr.value, rec->u.mValueQStr.length);
    else
      ok = failChoice(g, me) == kMatch;
  }
  return ok ? kMatch : failAs(g, me);
}

}  // namespace

// The public printer lets the parameter's name decide whether its value is hidden. Parameters
// inside Digest lists come through tAuthPrmBlock instead, which hides the value whatever the name.
uint16_t _xtSipMsgParser_FS_AuthPrm(ApGlb *g, const FS_AuthPrm *rec, uint16_t ind) {
  return printAuthPrm(g, rec, ind, false);
}

uint16_t _xtSipMsgParser_FS_AlgVal(ApGlb *g, const FS_AlgVal *rec, uint16_t ind) {
  // Indexed by FS_BasicAlg like kAlgNames, and to be kept in the same order.
  static const char *const kLines[] = {"BasicAlg_MD5", "BasicAlg_MD5_sess", "BasicAlg_AKAv1_MD5",
                                       "BasicAlg_AKAv1_MD5_sess"};
  const char *me = "AlgVal";
  bool ok;
  if (rec->choice == FS_AlgVal_mBasicAlg_chosen && rec->u.mBasicAlg <= FS_BasicAlg_AKAv1_MD5_sess)
    ok = tLine(g, ind, kLines[rec->u.mBasicAlg]);
  else if (rec->choice == FS_AlgVal_mOtherAlg_chosen)
    ok = tNul(g, ind, "mOtherAlg", rec->u.mOtherAlg, me);
  else
    ok = failChoice(g, me) == kMatch;
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xtSipMsgParser_FS_QopVal(ApGlb *g, const FS_QopVal *rec, uint16_t ind) {
  static const char *const kLines[] = {"BasicQopVal_auth", "BasicQopVal_auth_int"};
  const char *me = "QopVal";
  bool ok;
  if (rec->choice == FS_QopVal_mBasicQopVal_chosen &&
      rec->u.mBasicQopVal <= FS_BasicQopVal_auth_int)
    ok = tLine(g, ind, kLines[rec->u.mBasicQopVal]);
  else if (rec->choice == FS_QopVal_mOtherQopVal_chosen)
    ok = tNul(g, ind, "mOtherQopVal", rec->u.mOtherQopVal, me);
  else
    ok = failChoice(g, me) == kMatch;
  return ok ? kMatch : failAs(g, me);
}

namespace {

// "mAlg {", "mAlgVal {", the value, "}", "}".
bool tAlg(ApGlb *g, const FS_AlgVal &a, uint16_t ind) {
  bool ok = tOpen(g, ind, "mAlg");
  if (ok && !(tOpen(g, in2(ind), "mAlgVal") &&
              _xtSipMsgParser_FS_AlgVal(g, &a, in4(ind)) == kMatch && tClose(g, in2(ind)))) {
    ok = false;
  }
  ok = ok && tClose(g, ind);
  if (!ok) failAs(g, "Alg");
  return ok;
}

// "mQopVal {", the value, "}" at ind.
bool tQopBlock(ApGlb *g, const FS_QopVal &q, uint16_t ind) {
  // Shared by the qop list of a challenge and the single qop of credentials. It adds no type name
  // of its own on failure; the callers report QopOptions or MessageQop.
  return tOpen(g, ind, "mQopVal") && _xtSipMsgParser_FS_QopVal(g, &q, in2(ind)) == kMatch &&
         tClose(g, ind);
}

bool tQopOptions(ApGlb *g, const FS_QopOptions &o, uint16_t ind) {
  const char *me = "QopOptions";
  if (!tOpen(g, ind, "mQopOptions")) return failAs(g, me) == kMatch;
  // From here ok carries the first failure along: each later step and the loop test it, so nothing
  // more is printed once something has failed.
  bool ok = o.mQopValList != nullptr;
  if (!ok) failNullList(g, "qopValList");
  ok = ok && tOpen(g, in2(ind), "mQopValList");
  for (const FS_QopValList_ *n = o.mQopValList; ok && n != nullptr; n = n->next)
    ok = tQopBlock(g, n->value, in4(ind));
  ok = ok && tClose(g, in2(ind));
  if (!ok) {
    failAs(g, "QopValList");
    return failAs(g, me) == kMatch;
  }
  // When tClose succeeds the right side is not evaluated; when it fails, failAs records the type
  // and the comparison gives false.
  return tClose(g, ind) || failAs(g, me) == kMatch;
}

bool tMessageQop(ApGlb *g, const FS_QopVal &q, uint16_t ind) {
  if (tOpen(g, ind, "mMessageQop") && tQopBlock(g, q, in2(ind)) && tClose(g, ind)) return true;
  failAs(g, "MessageQop");
  return false;
}

bool tIntegrity(ApGlb *g, const FS_IntegrityProtected &ip, uint16_t ind) {
  const char *me = "IntegrityProtected";
  bool ok;
  if (ip.mProtected > FS_Protected_no)
    ok = failChoice(g, me) == kMatch;
  else
    ok = tOpen(g, ind, "mIntegrityProtected") &&
         tLine(g, in2(ind), ip.mProtected == FS_Protected_yes ? "Protected_yes" : "Protected_no") &&
         tClose(g, ind);
  if (!ok) failAs(g, me);
  return ok;
}

bool tQStr(ApGlb *g, uint16_t ind, const char *label, const FS_QStr &q, const char *typeName) {
  // tCounted reads q.length bytes, so the length has to be checked first.
  if (q.length > kInlineMax) return failChoice(g, typeName) == kMatch;
  return tCounted(g, ind, label, q.value, q.length);
}

// A field that holds a secret (the AKA resynchronisation token): shown as "***".
bool tSecret(ApGlb *g, uint16_t ind, const char *label, const FS_QStr &q, const char *typeName) {
  if (q.length > kInlineMax) return failChoice(g, typeName) == kMatch;
  // Not even the length is shown, unlike in tKey. The 7 counts the whole literal: a space, two
  // quotes, three asterisks and the newline; it must change with the text.
  return tIndent(g, ind) && tText(g, label) && tPut(g, " '***'\n", 7);
}

// An AKA key, a nonce, a cnonce are secrets: the listing shows only how long each is.
bool tKey(ApGlb *g, uint16_t ind, const char *label, const FS_QStr &q, const char *typeName) {
  if (q.length > kInlineMax) return failChoice(g, typeName) == kMatch;
  return tSecretLen(g, ind, label, q.length);
}

bool tAuthPrmBlock(ApGlb *g, const FS_AuthPrm &p, uint16_t ind) {
  // The true makes printAuthPrm hide the value in any case. That matters because a misformed nonce
  // or response also ends up as a generic parameter.
  return tOpen(g, ind, "mAuthPrm") && printAuthPrm(g, &p, in2(ind), true) == kMatch &&
         tClose(g, ind);
}

}  // namespace

uint16_t _xtSipMsgParser_FS_DigCln(ApGlb *g, const FS_DigCln *rec, uint16_t ind) {
  const char *me = "DigCln";
  bool ok;
  // The helper chosen in each case decides what reaches the listing: tQStr prints the value, tKey
  // only its length. A new parameter that holds key material must not go through tQStr.
  switch (rec->choice) {
    case FS_DigCln_mRealm_chosen:
      ok = tQStr(g, ind, "mRealm", rec->u.mRealm, me);
      break;
    case FS_DigCln_mDomain_chosen:
      ok = tQStr(g, ind, "mDomain", rec->u.mDomain, me);
      break;
    case FS_DigCln_mNonce_chosen:
      ok = tKey(g, ind, "mNonce", rec->u.mNonce, me);
      break;
    case FS_DigCln_mOpaque_chosen:
      ok = tQStr(g, ind, "mOpaque", rec->u.mOpaque, me);
      break;
    case FS_DigCln_mStale_chosen:
      if (rec->u.mStale > FS_Stale_false)
        ok = failChoice(g, me) == kMatch;
      else
        ok = tLine(g, ind, rec->u.mStale == FS_Stale_true ? "Stale_true" : "Stale_false");
      break;
    case FS_DigCln_mAlg_chosen:
      ok = tAlg(g, rec->u.mAlg, ind);
      break;
    case FS_DigCln_mQopOptions_chosen:
      ok = tQopOptions(g, rec->u.mQopOptions, ind);
      break;
    case FS_DigCln_mIkPrm_chosen:
      ok = tKey(g, ind, "mIkPrm", rec->u.mIkPrm, me);
      break;
    case FS_DigCln_mCkPrm_chosen:
      ok = tKey(g, ind, "mCkPrm", rec->u.mCkPrm, me);
      break;
    case FS_DigCln_mAuthPrm_chosen:
      ok = tAuthPrmBlock(g, rec->u.mAuthPrm, ind);
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xtSipMsgParser_FS_DigResp(ApGlb *g, const FS_DigResp *rec, uint16_t ind) {
  const char *me = "DigResp";
  bool ok;
  switch (rec->choice) {
    case FS_DigResp_mUserName_chosen:
      ok = tNul(g, ind, "mUserName", rec->u.mUserName, me);
      break;
    case FS_DigResp_mRealm_chosen:
      ok = tQStr(g, ind, "mRealm", rec->u.mRealm, me);
      break;
    case FS_DigResp_mNonce_chosen:
      ok = tKey(g, ind, "mNonce", rec->u.mNonce, me);
      break;
    case FS_DigResp_mDigestUri_chosen:
      // The length is tested here because tMaskedCounted is called directly, without a helper such
      // as tQStr that would do it.
      ok = rec->u.mDigestUri.length <= kInlineMax
               ? tMaskedCounted(g, ind, "mDigestUri", rec->u.mDigestUri.value,
                                rec->u.mDigestUri.length)
               : failChoice(g, me) == kMatch;
      break;
    case FS_DigResp_mDResp_chosen:
      // strlen must not see a null pointer, so a null response is passed to tNul, which deals with
      // it under the DigResp name.
      ok = rec->u.mDResp != nullptr ? tSecretLen(g, ind, "mDResp", strlen(rec->u.mDResp))
                                    : tNul(g, ind, "mDResp", rec->u.mDResp, me);
      break;
    case FS_DigResp_mAlg_chosen:
      ok = tAlg(g, rec->u.mAlg, ind);
      break;
    case FS_DigResp_mCNonce_chosen:
      ok = tKey(g, ind, "mCNonce", rec->u.mCNonce, me);
      break;
    case FS_DigResp_mOpaque_chosen:
      ok = tQStr(g, ind, "mOpaque", rec->u.mOpaque, me);
      break;
    case FS_DigResp_mMessageQop_chosen:
      ok = tMessageQop(g, rec->u.mMessageQop, ind);
      break;
    case FS_DigResp_mNonceCount_chosen:
      ok = tNul(g, ind, "mNonceCount", rec->u.mNonceCount, me);
      break;
    case FS_DigResp_mIntegrityProtected_chosen:
      ok = tIntegrity(g, rec->u.mIntegrityProtected, ind);
      break;
    case FS_DigResp_mAuthPrm_chosen:
      ok = tAuthPrmBlock(g, rec->u.mAuthPrm, ind);
      break;
    case FS_DigResp_mAuts_chosen:
      ok = tSecret(g, ind, "mAuts", rec->u.mAuts, me);
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

namespace {

template <class Node, class F>
uint16_t printDigest(ApGlb *g, const char *nullText, const char *me, const char *nodeLabel,
                     F &&param) {
  const Node *first = reinterpret_cast<const Node *>(g->mInMsg);
  if (first == nullptr) {
    // This path never reaches tRoot, so the listing is terminated here before the error is
    // reported.
    tTerminate(g);
    failNullList(g, nullText);
    return failAs(g, me);
  }
  return tRoot(g, true, me, [&] {
    // Each parameter gets a block at indent 2, and the callers print its content at indent 4. The
    // two numbers belong together and have to be changed together.
    for (const Node *n = first; n != nullptr; n = n->next)
      if (!(tOpen(g, 2, nodeLabel) && param(&n->value) == kMatch && tClose(g, 2))) return false;
    return true;
  });
}

}  // namespace

uint16_t _xtpSipMsgParser_FS_DigestChallenge(ApGlb *g) {
  return printDigest<FS_DigestChallenge_>(
      g, "digestChallenge", "DigestChallenge", "mDigCln",
      [&](const FS_DigCln *p) { return _xtSipMsgParser_FS_DigCln(g, p, 4); });
}

// Same listing for credentials; only the node type, the labels and the printer of one parameter
// differ.
uint16_t _xtpSipMsgParser_FS_DigestCredential(ApGlb *g) {
  return printDigest<FS_DigestCredential_>(
      g, "digestCredential", "DigestCredential", "mDigResp",
      [&](const FS_DigResp *p) { return _xtSipMsgParser_FS_DigResp(g, p, 4); });
}

}  // namespace sipmp
