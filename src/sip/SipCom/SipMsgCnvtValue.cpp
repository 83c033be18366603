// Typed header values into the SIP grammar codec's parse records, so that the codec writes their
// text. A new value fills a zeroed record; a changed value updates the record decoded from the
// header's current text in place, so that what the typed record cannot express survives.
#include <arpa/inet.h>

#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgStr.h"

namespace {

// No arena and a full arena both come back as nullptr, with one log line naming the calling
// function and the thing wanted. The bytes are not cleared; appendNode zeroes them itself.
void *sipMsgCnvtValueTake(char *slist, size_t size, const char *fn, const char *what) {
  void *p = slist != nullptr ? genSlistNextPtr(slist, static_cast<uint32_t>(size)) : nullptr;
  if (p == nullptr)
    ULOG(APP, MIN, "%s : %s memory alloc(%u) fail. err(%s)", fn, what, static_cast<unsigned>(size),
         slist != nullptr ? errorData.string : "no arena");
  return p;
}

// A new list node, zeroed, linked at the tail.
template <class Node>
Node *appendNode(char *slist, Node **head, Node **tail, const char *fn, const char *what) {
  // Zeroing gives the node a null next, which ends the list, and a choice of 0, which shows the
  // write functions that it held no earlier value. head and tail must agree: a null tail is taken
  // as an empty list, so a null tail with nodes in head would lose them. When the arena is
  // exhausted both stay as they were.
  auto *n = static_cast<Node *>(sipMsgCnvtValueTake(slist, sizeof(Node), fn, what));
  if (n == nullptr) return nullptr;
  memset(n, 0, sizeof(*n));
  if (*tail == nullptr)
    *head = n;
  else
    (*tail)->next = n;
  *tail = n;
  return n;
}

// A text field of a typed record, read no further than its array.
template <size_t N>
SipRtn strField(const char (&field)[N], char *slist, char **out) {
  // sipMsgStr2FS_Str measures with strlen, so the terminator is looked for within the array first.
  // In a 64-byte field 63 characters pass, while 64 bytes without a terminator give
  // sipRtn_BuffOverflow.
  size_t n = strnlen(field, N);
  if (n == N) {
    ULOG(APP, MIN, "sipMsgStr2FS_Str : too long string(%u) > max(%u)", static_cast<unsigned>(n),
         static_cast<unsigned>(N - 1));
    return sipRtn_BuffOverflow;
  }
  return sipMsgStr2FS_Str(field, slist, out);
}

template <size_t N>
SipRtn qstrField(const char (&field)[N], FS_QStr *out) {
  // Like strField, but the text ends up in the record's own FS_QStr, not in the arena. Two limits
  // hold in turn: the typed array here, and the codec's value buffer in sipMsgStr2FS_QStr.
  size_t n = strnlen(field, N);
  if (n == N) {
    ULOG(APP, MIN, "sipMsgStr2FS_QStr : too long string(%u) > max(%u)", static_cast<unsigned>(n),
         static_cast<unsigned>(N - 1));
    return sipRtn_BuffOverflow;
  }
  return sipMsgStr2FS_QStr(field, out);
}

// The walk of a parameter list: nodes whose parameter the typed record expresses are
// rewritten (typed bit set in the working copy, which is then cleared) or unlinked (bit clear);
// the others stay. bitOf gives the typed bit of a node, 0 for one that stays, or fails.
// write rewrites a node from the typed record.
template <class Node, class BitOf, class Write>
SipRtn walkList(Node **head, Node **tail, uint32_t *work, BitOf bitOf, Write write) {
  // link leads to the pointer that refers to the current node, so the first node is unlinked like
  // a later one. After a full walk *head is the first node kept, *tail the last one or nullptr,
  // and *work holds the bits still to append. The callers pass a local head and store it back
  // afterwards, because the first node may have gone.
  Node **link = head;
  *tail = nullptr;
  while (*link != nullptr) {
    Node *n = *link;
    uint32_t bit = 0;
    // bitOf runs before *work is tested, and the digest conversions count on that: they set a bit
    // in the working copy from inside bitOf. An error stops the walk with the nodes before this
    // one already changed.
    SipRtn rc = bitOf(n, &bit);
    if (rc != sipRtn_OK) return rc;
    if (bit != 0) {
      // The bit is clear either because the typed record lacks the parameter or because an earlier
      // node used it up. With expires typed and expires=60;expires=90 decoded, the first node gets
      // the typed value and the second is unlinked. link is not moved, since it already leads to
      // the next node.
      if (!(*work & bit)) {
        *link = n->next;
        continue;
      }
      rc = write(n, bit);
      if (rc != sipRtn_OK) return rc;
      *work &= ~bit;
    }
    *tail = n;
    link = &n->next;
  }
  return sipRtn_OK;
}

// Appends one node per bit left in the working copy, in the order given.
template <class Node, size_t N, class Write>
SipRtn appendRest(char *slist, Node **head, Node **tail, uint32_t work, const uint32_t (&order)[N],
                  Write write, const char *fn, const char *what) {
  // A bit missing from order is dropped without an error, so each order table has to cover the
  // bits its write function handles. For a new value this order decides the text; in an update the
  // new nodes follow the ones that were kept.
  for (uint32_t bit : order) {
    if (!(work & bit)) continue;
    Node *n = appendNode(slist, head, tail, fn, what);
    if (n == nullptr) return sipRtn_NotAlloc;
    // The node is linked before it is written, so after a failed write the list can end in an
    // unfinished node. The error has to be passed on.
    SipRtn rc = write(n, bit);
    if (rc != sipRtn_OK) return rc;
  }
  return sipRtn_OK;
}

// The list and its presence bit after an update: present when a node remains.
template <class Node>
void setList(uint8_t *bitMask, uint8_t bit, Node **field, Node *head) {
  *field = head;
  // Pointer and presence bit change together. An update that unlinks the last node must also clear
  // the bit, or the record would claim a list it does not have.
  if (head != nullptr)
    *bitMask |= bit;
  else
    *bitMask &= static_cast<uint8_t>(~bit);
}

// The presence bit decides, not the pointer: with the bit clear the walk starts from an empty
// list, whatever field holds.
template <class Node>
Node *listOf(uint8_t bitMask, uint8_t bit, Node *field) {
  return (bitMask & bit) ? field : nullptr;
}

// A parameter list holding at most one typed text parameter (the From/To tag, the Event id)
// among generic ones that stay as they are: its node is rewritten, dropped when the typed record
// has none, or appended at the end. P names the list's node, presence bit, choices and fields.
template <class P, size_t N>
SipRtn oneTextPrm(const char *fn, char *slist, uint8_t *bitMask, typename P::Node **list,
                  bool present, const char (&text)[N]) {
  using Node = typename P::Node;
  // kBit is private to this function and unrelated to the masks of the typed records; present
  // decides whether it starts in the working copy. Take tag=a;x=1: with a typed tag b the result
  // is tag=b;x=1, and with no typed tag it is x=1. Take x=1 alone: a typed tag b is appended,
  // giving x=1;tag=b.
  constexpr uint32_t kBit = 1;
  Node *head = listOf(*bitMask, P::kListBit, *list);
  uint32_t work = present ? kBit : 0;
  Node *tail = nullptr;
  auto write = [&](Node *n, uint32_t) {
    // A rewritten node has this choice already, an appended one does not. strField stores a
    // pointer to a fresh arena copy, so the text decoded earlier is replaced and not written over.
    n->value.choice = P::kTyped;
    return strField(text, slist, P::typed(n));
  };
  SipRtn rc = walkList(
      &head, &tail, &work,
      [&](Node *n, uint32_t *bit) {
        if (n->value.choice == P::kTyped) {
          *bit = kBit;
        } else if (n->value.choice == P::kGeneric) {
          const char *name = P::generic(n).mPrmName;
          ULOG(LIBPSM, DEB3, "%s : %s parameter(%s)", fn, P::kGenericWhat,
               name != nullptr ? name : "");
        } else {
          P::unknown(fn, n->value.choice);
          return sipRtn_InternalErr;
        }
        return sipRtn_OK;
      },
      write);
  if (rc == sipRtn_OK) {
    static const uint32_t kOrder[] = {kBit};
    rc = appendRest(slist, &head, &tail, work, kOrder, write, fn, P::kNodeWhat);
  }
  // Done after a failure as well, since the walk may have unlinked the first node by then and the
  // record must not go on pointing to it.
  setList(bitMask, P::kListBit, list, head);
  return rc;
}

// A compile-time description of the From/To list for oneTextPrm; no object of it is made. typed
// gives the place where strField stores the text pointer, while generic is read for a log line
// alone.
struct FromToTag {
  using Node = FS_FromToPrmList_;
  static constexpr uint8_t kListBit = FS_FromTo_mFromToPrmList_present;
  static constexpr uint16_t kTyped = FS_FromToPrm_mTag_chosen;
  static constexpr uint16_t kGeneric = FS_FromToPrm_mExt_chosen;
  static constexpr const char *kGenericWhat = "extension";
  static constexpr const char *kNodeWhat = "struct FS_FromToPrmList_";
  static char **typed(Node *n) { return &n->value.u.mTag; }
  static const FS_GenPrm &generic(const Node *n) { return n->value.u.mExt; }
  static void unknown(const char *fn, uint32_t choice) {
    ULOG(APP, MIN, "%s : unknown choice(%u)", fn, choice);
  }
};

// The member names must match those of FromToTag, since oneTextPrm looks them up by name. The log
// wording differs, which is why unknown is a function here and not shared code.
struct EventId {
  using Node = FS_EventParamList_;
  static constexpr uint8_t kListBit = FS_EventValue_mEventParamList_present;
  static constexpr uint16_t kTyped = FS_EventParam_mId_chosen;
  static constexpr uint16_t kGeneric = FS_EventParam_mGenPrm_chosen;
  static constexpr const char *kGenericWhat = "general";
  static constexpr const char *kNodeWhat = "struct FS_EventParamList_";
  static char **typed(Node *n) { return &n->value.u.mId; }
  static const FS_GenPrm &generic(const Node *n) { return n->value.u.mGenPrm; }
  static void unknown(const char *fn, uint32_t choice) {
    ULOG(APP, MIN, "%s] unknown choide(%u)", fn, choice);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Leaves

SipRtn sipMsgStr2FS_Str(const char *str, char *slist, char **ppFsStr) {
  // A null str becomes an empty string. *ppFsStr is set on success and left alone on failure. The
  // scan has no limit, so fixed-size fields have to come through strField, which looks for the
  // terminator first.
  size_t n = str != nullptr ? strlen(str) : 0;
  char *p = slist != nullptr ? static_cast<char *>(genSlistNextPtr(slist, n + 1)) : nullptr;
  if (p == nullptr) {
    ULOG(APP, MIN, "sipMsgStr2FS_Str : memory alloc fail. err(%s). for str(%s)",
         slist != nullptr ? errorData.string : "no arena", str != nullptr ? str : "");
    return sipRtn_NotAlloc;
  }
  if (n > 0) memcpy(p, str, n);
  p[n] = '\0';
  *ppFsStr = p;
  return sipRtn_OK;
}

SipRtn sipMsgStr2FS_QStr(const char *str, FS_QStr *fsQStr) {
  // Scanning one byte past the buffer size is enough to tell too long from just fitting. With a
  // 256-byte buffer 256 characters fit, as no terminator is stored, and a longer text counts as
  // 257 and is refused. That refusal is sipRtn_NotAlloc, whereas qstrField reports a missing
  // terminator as sipRtn_BuffOverflow.
  size_t n = str != nullptr ? strnlen(str, sizeof(fsQStr->value) + 1) : 0;
  if (n > sizeof(fsQStr->value)) {
    ULOG(APP, MIN, "sipMsgStr2FS_QStr : too long string(%.*s) length(%u) > max(%u)",
         static_cast<int>(sizeof(fsQStr->value)), str, static_cast<unsigned>(n),
         static_cast<unsigned>(sizeof(fsQStr->value)));
    return sipRtn_NotAlloc;
  }
  fsQStr->length = static_cast<uint16_t>(n);
  if (n > 0) memcpy(fsQStr->value, str, n);
  return sipRtn_OK;
}

SipRtn sipMsgDigestAlg2FS_Alg(DigestAlg alg, FS_AlgVal *fsAlg) {
  // The subtraction below maps digestAlg_MD5 to 0 and later values in sequence, so FS_BasicAlg
  // must list the algorithms in the same order. The range test keeps out values below MD5, for
  // which the difference would make no sense.
  if (alg < digestAlg_MD5 || alg > digestAlg_AKAv1_MD5_sess) {
    ULOG(APP, MIN, "sipMsgDigestAlg2FS_Alg : invalid %s", STR_DigestAlg(alg));
    return sipRtn_UnknownType;
  }
  fsAlg->choice = FS_AlgVal_mBasicAlg_chosen;
  fsAlg->u.mBasicAlg = static_cast<FS_BasicAlg>(alg - digestAlg_MD5);
  return sipRtn_OK;
}

SipRtn sipMsgDigestQop2FS_QopVal(DigestQop qop, FS_QopVal *fsQop) {
  if (qop != digestQop_auth && qop != digestQop_auth_int) {
    ULOG(APP, MIN, "sipMsgDigestQop2FS_QopVal : invalid  %s", STR_DigestQop(qop));
    return sipRtn_UnknownType;
  }
  fsQop->choice = FS_QopVal_mBasicQopVal_chosen;
  fsQop->u.mBasicQopVal = qop == digestQop_auth ? FS_BasicQopVal_auth : FS_BasicQopVal_auth_int;
  return sipRtn_OK;
}

SipRtn sipMsgSipHost2FS_Host(const SipHost *sipHost, char *slist, FS_Host *fsHost) {
  // An unspecified host type falls into the default here and gives sipRtn_UnknownType, where
  // sipMsgSipAddress2FS_HostPort answers sipRtn_InvalParam.
  switch (sipHost->mType) {
    case sipHostType_IPv4:
      fsHost->choice = FS_Host_mIpv4_chosen;
      break;
    case sipHostType_IPv6:
      fsHost->choice = FS_Host_mIpv6literal_chosen;
      break;
    case sipHostType_Domain:
      fsHost->choice = FS_Host_mHostName_chosen;
      break;
    default:
      ULOG(APP, MIN, "sipMsgSipHost2FS_Host : invalid value. %s", STR_SipHostType(sipHost->mType));
      return sipRtn_UnknownType;
  }
  // One store serves all three kinds, which relies on their text pointers sharing one place in the
  // union.
  return strField(sipHost->mValue, slist, &fsHost->u.mHostName);
}

// ---------------------------------------------------------------------------------------------
// Start line, To and From, Via

SipRtn sipMsgSipStartLineValue2FS_StartLineValue(SipStartLineValue *pValue, char *slist,
                                                 FS_StartLineValue *fsValue) {
  const char *fn = "sipMsgSipStartLineValue2FS_StartLineValue";
  // Both branches clear their union member if the record held something else, and then set the
  // choice. A record that already has the right choice is not cleared, so the URI parameters that
  // the typed record cannot express are still there for the merge.
  if (pValue->choice == SipStartLineValue_mRequest_chosen) {
    if (fsValue->choice != FS_StartLineValue_mReqLine_chosen)
      memset(&fsValue->u.mReqLine, 0, sizeof(fsValue->u.mReqLine));
    fsValue->choice = FS_StartLineValue_mReqLine_chosen;
    SipRequestLine *r = &pValue->u.mRequest;
    FS_ReqLine *fsRL = &fsValue->u.mReqLine;
    SipRtn rc;
    // With the ext bit the method is the text in mExt and mMethod is not looked at. Without it
    // mMethod must lie between REGISTER and PING, or the conversion fails.
    if (r->bit_mask & SipRequestLine_ext_present) {
      fsRL->mMethod.choice = FS_Method_mExtMethod_chosen;
      rc = strField(r->mExt, slist, &fsRL->mMethod.u.mExtMethod);
    } else {
      rc = sipMsgSipMethod2FS_Method(r->mMethod, &fsRL->mMethod);
    }
    if (rc != sipRtn_OK) return rc;
    // Going straight to the addr-spec form means no brackets, and a display name in the typed URI
    // is not written.
    rc = sipMsgSipUri2FS_AddrSpec(&r->mUri, slist, &fsRL->mAddrSpec);
    if (rc != sipRtn_OK) return rc;
    return sipMsgStr2FS_Str("SIP/2.0", slist, &fsRL->mSipVersion);
  }
  if (pValue->choice == SipStartLineValue_mResponse_chosen) {
    if (fsValue->choice != FS_StartLineValue_mStatusLine_chosen)
      memset(&fsValue->u.mStatusLine, 0, sizeof(fsValue->u.mStatusLine));
    fsValue->choice = FS_StartLineValue_mStatusLine_chosen;
    FS_StatusLine *s = &fsValue->u.mStatusLine;
    SipResponseLine *r = &pValue->u.mResponse;
    SipRtn rc = sipMsgStr2FS_Str("SIP/2.0", slist, &s->mSipVersion);
    if (rc != sipRtn_OK) return rc;
    s->mStatusCode = r->mStatusCode;
    // An empty reason means no phrase. The bit is cleared so that a phrase decoded earlier, say
    // Ringing, is not written beside a new status code.
    if (r->mReason[0] == '\0') {
      s->bit_mask &= static_cast<uint8_t>(~FS_StatusLine_mReasonPhrase_present);
      return sipRtn_OK;
    }
    s->bit_mask |= FS_StatusLine_mReasonPhrase_present;
    return strField(r->mReason, slist, &s->mReasonPhrase);
  }
  ULOG(APP, MIN, "%s : unknown choice(%u)", fn, pValue->choice);
  return sipRtn_UnknownType;
}

SipRtn sipMsgSipFromTo2FS_FromTo(SipFromTo *pValue, char *slist, FS_FromTo *fsValue) {
  const char *fn = "sipMsgSipFromTo2FS_FromTo";
  // A set bit in the typed record counts as a header parameter and asks for angle brackets. A new
  // From with the URI sip:a@host and tag x becomes <sip:a@host>;tag=x, and without a tag it
  // becomes sip:a@host.
  SipRtn rc = sipMsgSipUri2FS_UriAddr(&pValue->mUri, slist, &fsValue->mUriAddr,
                                      pValue->bit_mask != 0 ? uTrue : uFalse);
  if (rc != sipRtn_OK) return rc;
  return oneTextPrm<FromToTag>(fn, slist, &fsValue->bit_mask, &fsValue->mFromToPrmList,
                               pValue->bit_mask & SipFromTo_tag_present, pValue->mTag);
}

SipRtn sipMsgSipViaValue2FS_ViaValue(SipViaValue *pValue, char *slist, FS_ViaValue *fsValue) {
  const char *fn = "sipMsgSipViaValue2FS_ViaValue";
  FS_SentProtocol *sp = &fsValue->mSentProtocol;
  // Name and version are fixed texts that replace whatever was decoded. Each step runs if the one
  // before succeeded, so rc holds the first error.
  SipRtn rc = sipMsgStr2FS_Str("SIP", slist, &sp->mProtocolName);
  if (rc == sipRtn_OK) rc = sipMsgStr2FS_Str("2.0", slist, &sp->mProtocolVersion);
  if (rc == sipRtn_OK) rc = sipMsgSipProtocol2FS_ViaTrsp(pValue->mSentProtocol, &sp->mViaTrsp);
  if (rc != sipRtn_OK) return rc;
  if (pValue->mSentBy.mPort != 0) {
    fsValue->mSentBy.bit_mask |= FS_SentBy_mPort_present;
    fsValue->mSentBy.mPort = pValue->mSentBy.mPort;
  }
  rc = sipMsgSipHost2FS_Host(&pValue->mSentBy.mHost, slist, &fsValue->mSentBy.mHost);
  if (rc != sipRtn_OK) return rc;

  // 0x1F leaves the five parameters that write handles below; higher bits of the typed mask are
  // ignored.
  uint32_t work = pValue->bit_mask & 0x1F;
  FS_ViaPrmsList_ *head =
      listOf(fsValue->bit_mask, FS_ViaValue_mViaPrmsList_present, fsValue->mViaPrmsList);
  FS_ViaPrmsList_ *tail = nullptr;
  // Serves the walk and the append alike, so it sets the choice each time: an appended node
  // arrives zeroed.
  auto write = [&](FS_ViaPrmsList_ *n, uint32_t bit) -> SipRtn {
    FS_ViaPrms &p = n->value;
    switch (bit) {
      case SipViaValue_branch_present:
        p.choice = FS_ViaPrms_mViaBranch_chosen;
        return strField(pValue->mBranch, slist, &p.u.mViaBranch);
      case SipViaValue_ttl_present:
        p.choice = FS_ViaPrms_mViaTtl_chosen;
        p.u.mViaTtl = pValue->mTtl;
        return sipRtn_OK;
      case SipViaValue_maddr_present: {
        p.choice = FS_ViaPrms_mViaMaddr_chosen;
        // This test has to come first because sipMsgStr2FS_Host scans without a limit.
        if (strnlen(pValue->mMaddr, sizeof(pValue->mMaddr)) == sizeof(pValue->mMaddr))
          return sipRtn_BuffOverflow;
        return sipMsgStr2FS_Host(pValue->mMaddr, slist, &p.u.mViaMaddr);
      }
      case SipViaValue_received_present: {
        p.choice = FS_ViaPrms_mViaReceived_chosen;
        // A terminated copy for inet_pton, which takes a C string. A field without a terminator
        // turns into an empty string, which neither address family accepts, so it ends in
        // sipRtn_InvalParam like a malformed address.
        char text[sizeof(pValue->mReceived)];
        size_t len = strnlen(pValue->mReceived, sizeof(text));
        if (len == sizeof(text)) len = 0;  // no terminator: no address either
        memcpy(text, pValue->mReceived, len);
        text[len] = '\0';
        unsigned char addr[16];
        // The typed field is text without a family, so parsing decides the choice. No text is
        // valid in both families, so the order of the two tries does not change the result. addr
        // has the 16 bytes an IPv6 address needs, and its contents are not used afterwards.
        if (inet_pton(AF_INET6, text, addr) == 1) {
          p.u.mViaReceived.choice = FS_ViaReceived_mIpv6_chosen;
          ULOG(LIBPSM, DEB0, "%s : choice(IPv6)", fn);
        } else if (inet_pton(AF_INET, text, addr) == 1) {
          p.u.mViaReceived.choice = FS_ViaReceived_mIpv4_chosen;
          ULOG(LIBPSM, DEB0, "%s : choice(IPv4)", fn);
        } else {
          ULOG(APP, MIN, "%s : invalid received parameter", fn);
          return sipRtn_InvalParam;
        }
        ULOG(LIBPSM, DEB0, "%s : ViaReceived(%s)", fn, text);
        // Stored through mIpv4 for both families, which relies on the two text pointers sharing
        // one place in the union.
        return sipMsgStr2FS_Str(text, slist, &p.u.mViaReceived.u.mIpv4);
      }
      case SipViaValue_rport_present:
        p.choice = FS_ViaPrms_mViaRport_chosen;
        // A Via may carry rport without a value, which asks the server to fill it in: mRPort 0
        // gives a bare rport, and 5062 gives rport=5062. The mask is assigned, so a port value
        // decoded earlier goes away when mRPort is 0.
        p.u.mViaRport.bit_mask = pValue->mRPort != 0 ? FS_ViaRport_mPort_present : 0;
        p.u.mViaRport.mPort = pValue->mRPort;
        return sipRtn_OK;
    }
    return sipRtn_InternalErr;
  };
  rc = walkList(
      &head, &tail, &work,
      [&](FS_ViaPrmsList_ *n, uint32_t *bit) {
        // Turns the codec's choice into the typed bit. An extension leaves *bit at 0, which makes
        // walkList keep the node; a choice not listed here stops the conversion.
        switch (n->value.choice) {
          case FS_ViaPrms_mViaTtl_chosen:
            *bit = SipViaValue_ttl_present;
            break;
          case FS_ViaPrms_mViaMaddr_chosen:
            *bit = SipViaValue_maddr_present;
            break;
          case FS_ViaPrms_mViaReceived_chosen:
            *bit = SipViaValue_received_present;
            break;
          case FS_ViaPrms_mViaBranch_chosen:
            *bit = SipViaValue_branch_present;
            break;
          case FS_ViaPrms_mViaRport_chosen:
            *bit = SipViaValue_rport_present;
            break;
          case FS_ViaPrms_mViaExt_chosen:
            ULOG(LIBPSM, DEB3, "%s : extension (%s) skip", fn,
                 n->value.u.mViaExt.mPrmName != nullptr ? n->value.u.mViaExt.mPrmName : "");
            break;
          default:
            ULOG(APP, MIN, "%s : unknwon parameter(%u)", fn, n->value.choice);
            return sipRtn_InternalErr;
        }
        return sipRtn_OK;
      },
      write);
  if (rc == sipRtn_OK) {
    // A new Via shows this order, with branch first and rport last. In an update, branch;x decoded
    // with branch and received typed comes out as branch;x;received.
    static const uint32_t kOrder[] = {SipViaValue_branch_present, SipViaValue_ttl_present,
                                      SipViaValue_maddr_present, SipViaValue_received_present,
                                      SipViaValue_rport_present};
    rc = appendRest(slist, &head, &tail, work, kOrder, write, fn, "struct FS_ViaPrmsList_");
  }
  setList(&fsValue->bit_mask, FS_ViaValue_mViaPrmsList_present, &fsValue->mViaPrmsList, head);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// CSeq, RAck, Contact, Route, Content-Type

SipRtn sipMsgSipCSeqValue2FS_CSeqValue(SipCSeqValue *pValue, char *slist, FS_CSeqValue *fsValue) {
  // As in the request line, the ext bit makes mExt the method text, and mMethod is then skipped.
  fsValue->mNumber = pValue->mCount;
  if (pValue->bit_mask & SipCSeqValue_ext_present) {
    fsValue->mMethod.choice = FS_Method_mExtMethod_chosen;
    return strField(pValue->mExt, slist, &fsValue->mMethod.u.mExtMethod);
  }
  return sipMsgSipMethod2FS_Method(pValue->mMethod, &fsValue->mMethod);
}

SipRtn sipMsgSipRAckValue2FS_RAckValue(SipRAckValue *pValue, char * /*slist*/,
                                       FS_RAckValue *fsValue) {
  // There is no extension path here: mMethod must be one that sipMsgSipMethod2FS_Method knows.
  // Numbers alone are stored, so the arena is not needed.
  fsValue->mRSeq = pValue->mRSeq;
  fsValue->mCSeq = pValue->mCSeq;
  return sipMsgSipMethod2FS_Method(pValue->mMethod, &fsValue->mMethod);
}

SipRtn sipMsgSipContactValue2FS_ContactValue(SipContactValue *pValue, char *slist,
                                             FS_ContactValue *fsValue) {
  const char *fn = "sipMsgSipContactValue2FS_ContactValue";
  // In SIP a Contact of * stands for all bindings and has neither URI nor parameters, so the rest
  // of the typed record is not read. When such a record later becomes an address again, the choice
  // differs and the union member is cleared below before it is filled.
  if (pValue->mSTAR) {
    fsValue->choice = FS_ContactValue_mSTAR_chosen;
    fsValue->u.mSTAR = '*';
    return sipRtn_OK;
  }
  if (fsValue->choice != FS_ContactValue_mContactAddr_chosen)
    memset(&fsValue->u.mContactAddr, 0, sizeof(fsValue->u.mContactAddr));
  fsValue->choice = FS_ContactValue_mContactAddr_chosen;
  FS_ContactAddr *a = &fsValue->u.mContactAddr;
  // The mask serves twice: if either bit is set the URI is asked for in brackets, and after that
  // it is the working copy for the parameter list.
  uint32_t work = pValue->bit_mask & (SipContactValue_q_present | SipContactValue_expires_present);
  SipRtn rc =
      sipMsgSipUri2FS_UriAddr(&pValue->mUri, slist, &a->mUriAddr, work != 0 ? uTrue : uFalse);
  if (rc != sipRtn_OK) return rc;
  FS_ContactPrmsList_ *head = listOf(a->bit_mask, FS_ContactAddr_mPrmsList_present, a->mPrmsList);
  FS_ContactPrmsList_ *tail = nullptr;
  auto write = [&](FS_ContactPrmsList_ *n, uint32_t bit) {
    // One of two bits can arrive here, so the else branch is expires. A third typed parameter
    // would need a test of its own.
    if (bit == SipContactValue_q_present) {
      n->value.choice = FS_ContactPrms_mCpQ_chosen;
      n->value.u.mCpQ = pValue->mQ;
    } else {
      n->value.choice = FS_ContactPrms_mCpExpires_chosen;
      n->value.u.mCpExpires = pValue->mExpires;
    }
    return sipRtn_OK;
  };
  // With expires=3600;x decoded and just q typed, expires is unlinked, x stays, and q is appended
  // after it.
  rc = walkList(
      &head, &tail, &work,
      [&](FS_ContactPrmsList_ *n, uint32_t *bit) {
        switch (n->value.choice) {
          case FS_ContactPrms_mCpQ_chosen:
            *bit = SipContactValue_q_present;
            break;
          case FS_ContactPrms_mCpExpires_chosen:
            *bit = SipContactValue_expires_present;
            break;
          case FS_ContactPrms_mGenPrm_chosen:
            ULOG(LIBPSM, DEB3, "%s : extension parameter(%s)", fn,
                 n->value.u.mGenPrm.mPrmName != nullptr ? n->value.u.mGenPrm.mPrmName : "");
            break;
          default:
            ULOG(APP, MIN, "%s : unknown choice(%u)", fn, n->value.choice);
            return sipRtn_InternalErr;
        }
        return sipRtn_OK;
      },
      write);
  if (rc == sipRtn_OK) {
    static const uint32_t kOrder[] = {SipContactValue_q_present, SipContactValue_expires_present};
    rc = appendRest(slist, &head, &tail, work, kOrder, write, fn, "struct FS_ContactPrmsList_");
  }
  setList(&a->bit_mask, FS_ContactAddr_mPrmsList_present, &a->mPrmsList, head);
  return rc;
}

// SIP's grammar wants a name-addr in Route, so the value is written in brackets even when the URI
// has no name and no parameters.
SipRtn sipMsgSipRouteValue2FS_RouteValue(SipUri *pValue, char *slist, FS_RouteValue *fsValue) {
  return sipMsgSipUri2FS_UriAddrHdrParam(pValue, slist, &fsValue->mUriAddr);
}

SipRtn sipMsgSipRecRouteValue2FS_RecRouteValue(SipUri *pValue, char *slist,
                                               FS_RecRouteValue *fsValue) {
  return sipMsgSipUri2FS_UriAddrHdrParam(pValue, slist, &fsValue->mUriAddr);
}

SipRtn sipMsgSipContTypeValue2FS_ContTypeValue(SipContTypeValue *pValue, char *slist,
                                               FS_ContTypeValue *fsValue) {
  SipRtn rc = strField(pValue->mType, slist, &fsValue->mType);
  if (rc != sipRtn_OK) return rc;
  return strField(pValue->mSubType, slist, &fsValue->mSubType);
}

// ---------------------------------------------------------------------------------------------
// Event, Subscription-State, Date, Reason

SipRtn sipMsgSipEventValue2FS_EventValue(SipEventValue *pValue, char *slist,
                                         FS_EventValue *fsValue) {
  const char *fn = "sipMsgSipEventValue2FS_EventValue";
  // Of the event type just the package name is replaced. The id then goes through the
  // one-parameter walk, which leaves the other event parameters where they are.
  SipRtn rc = strField(pValue->mType, slist, &fsValue->mEventType.mEventPackage);
  if (rc != sipRtn_OK) return rc;
  return oneTextPrm<EventId>(fn, slist, &fsValue->bit_mask, &fsValue->mEventParamList,
                             pValue->bit_mask & SipEventValue_id_present, pValue->mID);
}

SipRtn sipMsgSipSubStateValue2FS_SubStateValue(SipSubStateValue *pValue, char *slist,
                                               FS_SubStateValue *fsValue) {
  const char *fn = "sipMsgSipSubStateValue2FS_SubStateValue";
  fsValue->mSubStateVal.choice = FS_SubStateVal_mBasicSubStateVal_chosen;
  // nospec has no basic value: its number passes, and the codec refuses to write it.
  fsValue->mSubStateVal.u.mBasicSubStateVal =
      static_cast<FS_BasicSubStateVal>(static_cast<uint32_t>(pValue->mSubStateVal));
  uint32_t work =
      pValue->bit_mask & (SipSubStateValue_reason_present | SipSubStateValue_expires_present |
                          SipSubStateValue_retryAfter_present);
  FS_SubStatePrmList_ *head = listOf(fsValue->bit_mask, FS_SubStateValue_mSubStatePrmList_present,
                                     fsValue->mSubStatePrmList);
  FS_SubStatePrmList_ *tail = nullptr;
  auto write = [&](FS_SubStatePrmList_ *n, uint32_t bit) {
    FS_SubStatePrm &p = n->value;
    // State, reason and the codec's enumerations are joined by casts, so a value keeps its number:
    // both sides have to list the reasons in the same order.
    if (bit == SipSubStateValue_reason_present) {
      p.choice = FS_SubStatePrm_mSubStateReason_chosen;
      p.u.mSubStateReason.choice = FS_SubStateReason_mBasicSubStateReason_chosen;
      p.u.mSubStateReason.u.mBasicSubStateReason =
          static_cast<FS_BasicSubStateReason>(static_cast<uint32_t>(pValue->mReason));
    } else if (bit == SipSubStateValue_expires_present) {
      p.choice = FS_SubStatePrm_mSubStateExpires_chosen;
      p.u.mSubStateExpires = pValue->mExpires;
    } else {
      p.choice = FS_SubStatePrm_mSubStateRetryAfter_chosen;
      p.u.mSubStateRetryAfter = pValue->mRetryAfter;
    }
    return sipRtn_OK;
  };
  // Take expires=60;reason=custom decoded, with custom held as text, and reason and retry-after
  // typed: expires is unlinked, custom stays, and the typed reason and retry-after are appended in
  // that order.
  SipRtn rc = walkList(
      &head, &tail, &work,
      [&](FS_SubStatePrmList_ *n, uint32_t *bit) {
        switch (n->value.choice) {
          case FS_SubStatePrm_mSubStateReason_chosen:
            if (n->value.u.mSubStateReason.choice ==
                FS_SubStateReason_mBasicSubStateReason_chosen) {
              *bit = SipSubStateValue_reason_present;
            } else {  // a reason in text form stays; a typed one goes after it
              ULOG(LIBPSM, DEB3, "%s : general parameter(%s)", fn,
                   n->value.u.mSubStateReason.u.mOtherSubStateReason != nullptr
                       ? n->value.u.mSubStateReason.u.mOtherSubStateReason
                       : "");
            }
            break;
          case FS_SubStatePrm_mSubStateExpires_chosen:
            *bit = SipSubStateValue_expires_present;
            break;
          case FS_SubStatePrm_mSubStateRetryAfter_chosen:
            *bit = SipSubStateValue_retryAfter_present;
            break;
          case FS_SubStatePrm_mGenPrm_chosen:
            ULOG(LIBPSM, DEB3, "%s : general parameter(%s)", fn,
                 n->value.u.mGenPrm.mPrmName != nullptr ? n->value.u.mGenPrm.mPrmName : "");
            break;
          default:
            ULOG(APP, MIN, "%s] unknown choide(%u)", fn, n->value.choice);
            return sipRtn_InternalErr;
        }
        return sipRtn_OK;
      },
      write);
  if (rc == sipRtn_OK) {
    static const uint32_t kOrder[] = {SipSubStateValue_reason_present,
                                      SipSubStateValue_expires_present,
                                      SipSubStateValue_retryAfter_present};
    rc = appendRest(slist, &head, &tail, work, kOrder, write, fn, "struct FS_SubStatePrmList_");
  }
  setList(&fsValue->bit_mask, FS_SubStateValue_mSubStatePrmList_present, &fsValue->mSubStatePrmList,
          head);
  return rc;
}

SipRtn sipMsgSipDateValue2FS_DateValue(SipDateValue *pValue, char * /*slist*/,
                                       FS_DateValue *fsValue) {
  // Weekday and month are cast by number, so both sides must number them alike. The weekday is
  // taken as given and not worked out from the date, so the caller has to supply one that matches.
  // Every field assigned here is overwritten, whatever was decoded.
  fsValue->mWkDay = static_cast<FS_wkday>(static_cast<uint32_t>(pValue->mWkday));
  fsValue->mDate.mDay = pValue->mDay;
  fsValue->mDate.mMonth = static_cast<FS_month>(static_cast<uint32_t>(pValue->mMonth));
  fsValue->mDate.mYear = pValue->mYear;
  fsValue->mTime.mOClock = pValue->mTime.mOclock;
  fsValue->mTime.mMinute = pValue->mTime.mMinute;
  fsValue->mTime.mSecond = pValue->mTime.mSecond;
  return sipRtn_OK;
}

SipRtn sipMsgSipReasonValue2FS_ReasonValue(SipReasonValue *pValue, char *slist,
                                           FS_ReasonValue *fsValue) {
  const char *fn = "sipMsgSipReasonValue2FS_ReasonValue";
  const SipReasonProtocol &p = pValue->mReasonProtocol;
  SipRtn rc = sipRtn_OK;
  // The protocol is either a number cast to the codec's enumeration, so both must number the
  // protocols alike, or a text copied into the arena. Another choice returns before the record is
  // changed.
  if (p.choice == SipReasonProtocol_mBasicProtocol_chosen) {
    fsValue->mReasonProtocol.choice = FS_ReasonProtocol_mBasicRsnProt_chosen;
    fsValue->mReasonProtocol.u.mBasicRsnProt =
        static_cast<FS_BasicRsnProt>(static_cast<uint32_t>(p.u.mBasicProtocol));
  } else if (p.choice == SipReasonProtocol_mOtherProtocol_chosen) {
    fsValue->mReasonProtocol.choice = FS_ReasonProtocol_mOtherRsnProt_chosen;
    rc = strField(p.u.mOtherProtocol, slist, &fsValue->mReasonProtocol.u.mOtherRsnProt);
  } else {
    ULOG(APP, MIN, "%s] mReasonProtocol.choice(%u) is Invalid", fn, p.choice);
    return sipRtn_BadArg;
  }
  if (rc != sipRtn_OK) return rc;
  // Unlike the other parameter lists, this one is built from nothing, so parameters decoded from
  // the current text do not outlast an update. Clearing the mask first also means that an error on
  // the way leaves a record without a list and not one with half a list. With both bits set, cause
  // comes before text.
  fsValue->bit_mask = 0;
  FS_ReasonPrmList_ *head = nullptr, *tail = nullptr;
  if (pValue->bit_mask & SipReasonValue_cause_present) {
    FS_ReasonPrmList_ *n = appendNode(slist, &head, &tail, fn, "struct FS_ReasonPrmList_");
    if (n == nullptr) return sipRtn_NotAlloc;
    n->value.choice = FS_ReasonPrm_mProtocolCause_chosen;
    n->value.u.mProtocolCause = pValue->mProtocolCause;
  }
  if (pValue->bit_mask & SipReasonValue_text_present) {
    FS_ReasonPrmList_ *n = appendNode(slist, &head, &tail, fn, "struct FS_ReasonPrmList_");
    if (n == nullptr) return sipRtn_NotAlloc;
    n->value.choice = FS_ReasonPrm_mReasonText_chosen;
    rc = qstrField(pValue->mReasonText, &n->value.u.mReasonText);
    if (rc != sipRtn_OK) return rc;
  }
  setList(&fsValue->bit_mask, FS_ReasonValue_mReasonPrmList_present, &fsValue->mReasonPrmList,
          head);
  return sipRtn_OK;
}

// ---------------------------------------------------------------------------------------------
// Digest challenge and credentials

namespace {

// The typed bits of the challenge's own parameters, and two markers for realm and nonce.
constexpr uint32_t kRealmMark = 0x10000, kNonceMark = 0x20000;

}  // namespace

// The record is a bare list: *fsValue is its first node, and nullptr means a new challenge. The
// marks for realm and nonce lie above the 0xFF of the typed bits and cannot collide with them. For
// a new challenge the walk finds nothing and the append writes realm, nonce and then the typed
// parameters; for a decoded one the nodes are rewritten where they stand.
SipRtn sipMsgSipDigestChallenge2FS_DigestChallenge(SipDigestChallenge *pValue, char *slist,
                                                   FS_DigestChallenge_ **fsValue) {
  const char *fn = "sipMsgSipDigestChallenge2FS_DigestChallenge";
  uint32_t typed = pValue->bit_mask & 0xFF;
  // Tested before the list is touched, because write later uses mNum as the loop limit over mQop.
  if ((typed & SipDigestChallenge_qops_present) && pValue->mQops.mNum > 2) {
    ULOG(APP, MIN, "%s : qop count(%u) > max(%u)", fn, pValue->mQops.mNum, 2u);
    return sipRtn_BadArg;
  }
  // Realm and nonce are always written: they take part in the walk as bits of their own.
  uint32_t work = typed | kRealmMark | kNonceMark;
  bool sawMandatory = false;
  FS_DigestChallenge_ *head = *fsValue;
  FS_DigestChallenge_ *tail = nullptr;
  auto write = [&](FS_DigestChallenge_ *n, uint32_t bit) -> SipRtn {
    FS_DigCln &c = n->value;
    switch (bit) {
      case kRealmMark:
        c.choice = FS_DigCln_mRealm_chosen;
        return qstrField(pValue->mRealm, &c.u.mRealm);
      case kNonceMark:
        c.choice = FS_DigCln_mNonce_chosen;
        return qstrField(pValue->mNonce, &c.u.mNonce);
      case SipDigestChallenge_stale_present:
        c.choice = FS_DigCln_mStale_chosen;
        c.u.mStale = pValue->mIsStale ? FS_Stale_true : FS_Stale_false;
        return sipRtn_OK;
      case SipDigestChallenge_domain_present:
        c.choice = FS_DigCln_mDomain_chosen;
        return qstrField(pValue->mDomain, &c.u.mDomain);
      case SipDigestChallenge_opaque_present:
        c.choice = FS_DigCln_mOpaque_chosen;
        return qstrField(pValue->mOpaque, &c.u.mOpaque);
      case SipDigestChallenge_algorithm_present:
        c.choice = FS_DigCln_mAlg_chosen;
        return sipMsgDigestAlg2FS_Alg(pValue->mAlgorithm, &c.u.mAlg);
      case SipDigestChallenge_qops_present: {
        // With no value to write an existing qop list stays as it was.
        if (pValue->mQops.mNum == 0 && c.choice == FS_DigCln_mQopOptions_chosen) return sipRtn_OK;
        c.choice = FS_DigCln_mQopOptions_chosen;
        // The options are built as a new list and not merged, so decoded options the typed record
        // does not name go away. The list is hung into the node after the last value was
        // converted. Typed auth and auth_int give two nodes in that order.
        FS_QopValList_ *qh = nullptr, *qt = nullptr;
        for (uint16_t i = 0; i < pValue->mQops.mNum; i++) {
          FS_QopValList_ *q = appendNode(slist, &qh, &qt, fn, "struct FS_QopValList_");
          if (q == nullptr) return sipRtn_NotAlloc;
          SipRtn rc = sipMsgDigestQop2FS_QopVal(pValue->mQops.mQop[i], &q->value);
          if (rc != sipRtn_OK) return rc;
        }
        c.u.mQopOptions.mQopValList = qh;
        return sipRtn_OK;
      }
      case SipDigestChallenge_ik_present:
        c.choice = FS_DigCln_mIkPrm_chosen;
        return qstrField(pValue->mIK, &c.u.mIkPrm);
      case SipDigestChallenge_ck_present:
        c.choice = FS_DigCln_mCkPrm_chosen;
        return qstrField(pValue->mCK, &c.u.mCkPrm);
    }
    return sipRtn_InternalErr;
  };
  SipRtn rc = walkList(
      &head, &tail, &work,
      [&](FS_DigestChallenge_ *n, uint32_t *bit) {
        switch (n->value.choice) {
          case FS_DigCln_mRealm_chosen:
            *bit = kRealmMark;
            // work is the same variable that walkList tests through its pointer once this function
            // returns, so setting the mark takes effect for this very node. The first realm node
            // clears the mark when it is written, and a second one sets it again here.
            sawMandatory = true;
            // A second realm node is rewritten too, not unlinked.
            work |= kRealmMark;
            break;
          case FS_DigCln_mNonce_chosen:
            *bit = kNonceMark;
            sawMandatory = true;
            work |= kNonceMark;
            break;
          case FS_DigCln_mDomain_chosen:
            *bit = SipDigestChallenge_domain_present;
            break;
          case FS_DigCln_mOpaque_chosen:
            *bit = SipDigestChallenge_opaque_present;
            break;
          case FS_DigCln_mStale_chosen:
            *bit = SipDigestChallenge_stale_present;
            break;
          case FS_DigCln_mAlg_chosen:
            *bit = SipDigestChallenge_algorithm_present;
            break;
          case FS_DigCln_mQopOptions_chosen:
            *bit = SipDigestChallenge_qops_present;
            break;
          case FS_DigCln_mIkPrm_chosen:
            *bit = SipDigestChallenge_ik_present;
            break;
          case FS_DigCln_mCkPrm_chosen:
            *bit = SipDigestChallenge_ck_present;
            break;
          case FS_DigCln_mAuthPrm_chosen:
            ULOG(LIBPSM, DEB3, "%s : extension parameter(%s) ignored", fn,
                 n->value.u.mAuthPrm.mName != nullptr ? n->value.u.mAuthPrm.mName : "");
            break;
          default:
            ULOG(APP, MIN, "%s : unknown parameter(%u)", fn, n->value.choice);
            return sipRtn_InternalErr;
        }
        return sipRtn_OK;
      },
      write);
  if (rc == sipRtn_OK) {
    // With a realm or a nonce in the list, neither is appended.
    if (sawMandatory) work &= ~(kRealmMark | kNonceMark);
    // With realm, nonce and opaque decoded and just stale and algorithm typed, opaque is unlinked
    // by the walk, and stale and algorithm are appended after the nonce.
    static const uint32_t kOrder[] = {
        kRealmMark,
        kNonceMark,
        SipDigestChallenge_stale_present,
        SipDigestChallenge_domain_present,
        SipDigestChallenge_opaque_present,
        SipDigestChallenge_algorithm_present,
        SipDigestChallenge_qops_present,
        SipDigestChallenge_ik_present,
        SipDigestChallenge_ck_present,
    };
    // A new qop with no value is not written.
    if (pValue->mQops.mNum == 0) work &= ~static_cast<uint32_t>(SipDigestChallenge_qops_present);
    rc = appendRest(slist, &head, &tail, work, kOrder, write, fn, "struct FS_DigestChallenge_");
  }
  *fsValue = head;
  // The head is stored back after a failure too, since the walk may have unlinked the first node.
  return rc;
}

// Works like the challenge conversion, with user name and realm as the two parts that have no
// typed bit; their marks lie above 0x3FF. Each has a flag of its own, so a decoded list with a
// realm but no user name gets the user name appended, and the realm is not repeated.
SipRtn sipMsgSipDigestCredential2FS_DigestCredential(SipDigestCredential *pValue, char *slist,
                                                     FS_DigestCredential_ **fsValue) {
  const char *fn = "sipMsgSipDigestCredential2FS_DigestCredential";
  constexpr uint32_t kUserMark = 0x10000, kRealm = 0x20000;
  uint32_t work = (pValue->bit_mask & 0x3FF) | kUserMark | kRealm;
  bool sawUser = false, sawRealm = false;
  FS_DigestCredential_ *head = *fsValue;
  FS_DigestCredential_ *tail = nullptr;
  auto write = [&](FS_DigestCredential_ *n, uint32_t bit) -> SipRtn {
    FS_DigResp &c = n->value;
    switch (bit) {
      case kUserMark:
        c.choice = FS_DigResp_mUserName_chosen;
        // User name, response and nonce count are arena strings in the codec's node, while the
        // other texts are FS_QStr buffers inside it, so the helper has to match the member.
        return strField(pValue->mUserName, slist, &c.u.mUserName);
      case kRealm:
        c.choice = FS_DigResp_mRealm_chosen;
        return qstrField(pValue->mRealm, &c.u.mRealm);
      case SipDigestCredential_nonce_present:
        c.choice = FS_DigResp_mNonce_chosen;
        return qstrField(pValue->mNonce, &c.u.mNonce);
      case SipDigestCredential_digestUri_present:
        c.choice = FS_DigResp_mDigestUri_chosen;
        return qstrField(pValue->mDigestUri, &c.u.mDigestUri);
      case SipDigestCredential_response_present:
        c.choice = FS_DigResp_mDResp_chosen;
        return strField(pValue->mResponse, slist, &c.u.mDResp);
      case SipDigestCredential_algorithm_present:
        c.choice = FS_DigResp_mAlg_chosen;
        return sipMsgDigestAlg2FS_Alg(pValue->mAlgorithm, &c.u.mAlg);
      case SipDigestCredential_cnonce_present:
        c.choice = FS_DigResp_mCNonce_chosen;
        return qstrField(pValue->mCnonce, &c.u.mCNonce);
      case SipDigestCredential_opaque_present:
        c.choice = FS_DigResp_mOpaque_chosen;
        return qstrField(pValue->mOpaque, &c.u.mOpaque);
      case SipDigestCredential_qop_present:
        c.choice = FS_DigResp_mMessageQop_chosen;
        return sipMsgDigestQop2FS_QopVal(pValue->mQoP, &c.u.mMessageQop);
      case SipDigestCredential_noncecount_present:
        c.choice = FS_DigResp_mNonceCount_chosen;
        // The count travels as text, so leading zeros as in 00000001 are kept.
        return strField(pValue->mNonceCount, slist, &c.u.mNonceCount);
      case SipDigestCredential_integrity_protected_present:
        c.choice = FS_DigResp_mIntegrityProtected_chosen;
        c.u.mIntegrityProtected.mProtected =
            pValue->mIntegrityProtected == uTrue ? FS_Protected_yes : FS_Protected_no;
        return sipRtn_OK;
      case SipDigestCredential_auts_present:
        c.choice = FS_DigResp_mAuts_chosen;
        return qstrField(pValue->mAuts, &c.u.mAuts);
    }
    return sipRtn_InternalErr;
  };
  SipRtn rc = walkList(
      &head, &tail, &work,
      [&](FS_DigestCredential_ *n, uint32_t *bit) {
        // Indexed by the choice number, so the order must follow the numbering of FS_DigResp, from
        // user name in slot 1 to auts in slot 13. Slots 0 and 12 hold 0, which walkList reads as
        // leaving the node alone. The range test below has to come before the lookup.
        static const uint32_t kBits[] = {0,
                                         kUserMark,
                                         kRealm,
                                         SipDigestCredential_nonce_present,
                                         SipDigestCredential_digestUri_present,
                                         SipDigestCredential_response_present,
                                         SipDigestCredential_algorithm_present,
                                         SipDigestCredential_cnonce_present,
                                         SipDigestCredential_opaque_present,
                                         SipDigestCredential_qop_present,
                                         SipDigestCredential_noncecount_present,
                                         SipDigestCredential_integrity_protected_present,
                                         0,
                                         SipDigestCredential_auts_present};
        uint16_t c = n->value.choice;
        if (c == FS_DigResp_mAuthPrm_chosen) {
          ULOG(LIBPSM, DEB3, "%s : extension prameter(%s) ignored", fn,
               n->value.u.mAuthPrm.mName != nullptr ? n->value.u.mAuthPrm.mName : "");
          return sipRtn_OK;
        }
        if (c < FS_DigResp_mUserName_chosen || c > FS_DigResp_mAuts_chosen) {
          ULOG(APP, MIN, "%s : unknown prameter(%u)", fn, c);
          return sipRtn_InternalErr;
        }
        *bit = kBits[c];
        // User name and realm: every such node is rewritten.
        if (c == FS_DigResp_mUserName_chosen) {
          sawUser = true;
          work |= kUserMark;
        } else if (c == FS_DigResp_mRealm_chosen) {
          sawRealm = true;
          work |= kRealm;
        }
        return sipRtn_OK;
      },
      write);
  if (rc == sipRtn_OK) {
    // After the walk a mark stands for a part that had no node in the list, and it gets appended.
    // In a new credential that holds for both, so the text begins with user name and realm.
    if (sawUser) work &= ~kUserMark;
    if (sawRealm) work &= ~kRealm;
    static const uint32_t kOrder[] = {kUserMark,
                                      kRealm,
                                      SipDigestCredential_nonce_present,
                                      SipDigestCredential_digestUri_present,
                                      SipDigestCredential_response_present,
                                      SipDigestCredential_algorithm_present,
                                      SipDigestCredential_cnonce_present,
                                      SipDigestCredential_opaque_present,
                                      SipDigestCredential_qop_present,
                                      SipDigestCredential_noncecount_present,
                                      SipDigestCredential_integrity_protected_present,
                                      SipDigestCredential_auts_present};
    rc = appendRest(slist, &head, &tail, work, kOrder, write, fn, "struct FS_DigestCredential_");
  }
  *fsValue = head;
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Entry

namespace {

// The parse record of a PDU: its size, 0 for the PDUs without one.
size_t recordSize(SipMsgPDU pdu) {
  // Each size must be that of the type to which sipMsgSipValue2FS_Value casts for the same PDU,
  // since that many bytes are allocated and cleared. A new PDU needs a case in both switches.
  switch (pdu) {
    case sipMsgPDU_StartLine:
      return sizeof(FS_StartLineValue);
    case sipMsgPDU_To:
    case sipMsgPDU_From:
      return sizeof(FS_FromTo);
    case sipMsgPDU_Via:
      return sizeof(FS_ViaValue);
    case sipMsgPDU_CSeq:
      return sizeof(FS_CSeqValue);
    case sipMsgPDU_Contact:
      return sizeof(FS_ContactValue);
    case sipMsgPDU_Route:
      return sizeof(FS_RouteValue);
    case sipMsgPDU_RecRoute:
      return sizeof(FS_RecRouteValue);
    // For these headers the record pointer leads to a cell that holds the address of the first
    // node. A zeroed cell is an empty list, and the conversion can replace the first node without
    // a change to the caller's *decMsg.
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
      return sizeof(void *);  // the list-head cell
    case sipMsgPDU_ContType:
      return sizeof(FS_ContTypeValue);
    case sipMsgPDU_RAck:
      return sizeof(FS_RAckValue);
    case sipMsgPDU_Event:
    case sipMsgPDU_event:
      return sizeof(FS_EventValue);
    case sipMsgPDU_SubState:
      return sizeof(FS_SubStateValue);
    case sipMsgPDU_Date:
      return sizeof(FS_DateValue);
    case sipMsgPDU_Reason:
      return sizeof(FS_ReasonValue);
    default:
      return 0;
  }
}

}  // namespace

// With *decMsg null a zeroed record is made in the arena and handed back through it; otherwise the
// record there is updated in place. That record must have been made for the same PDU, since the
// pointer is untyped and is cast by pdu alone. Nodes and texts added to it live in slist, so the
// arena has to last as long as the record is used.
SipRtn sipMsgSipValue2FS_Value(SipMsgPDU pdu, void *value, unsigned int valLen, char *slist,
                               void **decMsg) {
  const char *fn = "sipMsgSipValue2FS_Value";
  if (decMsg == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn, "decMsg");
    return sipRtn_InvalParam;
  }
  // The casts below take the type of value from pdu alone, so value and valLen go through this
  // check first.
  SipRtn rc = sipMsgUtilCheckValue(pdu, value, valLen);
  if (rc != sipRtn_OK) return rc;
  size_t size = recordSize(pdu);
  if (size == 0) {
    ULOG(APP, MIN, "%s : unknown pdu(%u)", fn, static_cast<unsigned>(pdu));
    return sipRtn_InternalErr;
  }
  if (*decMsg == nullptr) {
    void *rec = slist != nullptr ? genSlistNextPtr(slist, static_cast<uint32_t>(size)) : nullptr;
    if (rec == nullptr) {
      ULOG(APP, MIN, "%s : memory allocate error(%s)", fn,
           slist != nullptr ? errorData.string : "no arena");
      return sipRtn_NotAlloc;
    }
    // The conversions read the record before they write it: a choice of 0 and clear presence bits
    // tell them that there is nothing to keep, while uncleared bytes could pass for a decoded
    // list. *decMsg is set before the conversion runs, so after an error it can point to a partly
    // filled record, which a second call would take as an existing one.
    memset(rec, 0, size);
    *decMsg = rec;
  }
  void *rec = *decMsg;
  switch (pdu) {
    case sipMsgPDU_StartLine:
      return sipMsgSipStartLineValue2FS_StartLineValue(
          static_cast<SipStartLineValue *>(value), slist, static_cast<FS_StartLineValue *>(rec));
    case sipMsgPDU_To:
    case sipMsgPDU_From:
      return sipMsgSipFromTo2FS_FromTo(static_cast<SipFromTo *>(value), slist,
                                       static_cast<FS_FromTo *>(rec));
    case sipMsgPDU_Via:
      return sipMsgSipViaValue2FS_ViaValue(static_cast<SipViaValue *>(value), slist,
                                           static_cast<FS_ViaValue *>(rec));
    case sipMsgPDU_CSeq:
      return sipMsgSipCSeqValue2FS_CSeqValue(static_cast<SipCSeqValue *>(value), slist,
                                             static_cast<FS_CSeqValue *>(rec));
    case sipMsgPDU_Contact:
      return sipMsgSipContactValue2FS_ContactValue(static_cast<SipContactValue *>(value), slist,
                                                   static_cast<FS_ContactValue *>(rec));
    case sipMsgPDU_Route:
      return sipMsgSipRouteValue2FS_RouteValue(static_cast<SipUri *>(value), slist,
                                               static_cast<FS_RouteValue *>(rec));
    case sipMsgPDU_RecRoute:
      return sipMsgSipRecRouteValue2FS_RecRouteValue(static_cast<SipUri *>(value), slist,
                                                     static_cast<FS_RecRouteValue *>(rec));
    // rec is the list-head cell here, hence the double pointer in the casts of both digest cases.
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
      return sipMsgSipDigestChallenge2FS_DigestChallenge(static_cast<SipDigestChallenge *>(value),
                                                         slist,
                                                         static_cast<FS_DigestChallenge_ **>(rec));
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
      return sipMsgSipDigestCredential2FS_DigestCredential(
          static_cast<SipDigestCredential *>(value), slist,
          static_cast<FS_DigestCredential_ **>(rec));
    case sipMsgPDU_ContType:
      return sipMsgSipContTypeValue2FS_ContTypeValue(static_cast<SipContTypeValue *>(value), slist,
                                                     static_cast<FS_ContTypeValue *>(rec));
    case sipMsgPDU_RAck:
      return sipMsgSipRAckValue2FS_RAckValue(static_cast<SipRAckValue *>(value), slist,
                                             static_cast<FS_RAckValue *>(rec));
    case sipMsgPDU_Event:
    case sipMsgPDU_event:
      return sipMsgSipEventValue2FS_EventValue(static_cast<SipEventValue *>(value), slist,
                                               static_cast<FS_EventValue *>(rec));
    case sipMsgPDU_SubState:
      return sipMsgSipSubStateValue2FS_SubStateValue(static_cast<SipSubStateValue *>(value), slist,
                                                     static_cast<FS_SubStateValue *>(rec));
    case sipMsgPDU_Date:
      return sipMsgSipDateValue2FS_DateValue(static_cast<SipDateValue *>(value), slist,
                                             static_cast<FS_DateValue *>(rec));
    case sipMsgPDU_Reason:
      return sipMsgSipReasonValue2FS_ReasonValue(static_cast<SipReasonValue *>(value), slist,
                                                 static_cast<FS_ReasonValue *>(rec));
    // Not reached while each PDU that has a size in recordSize also has a case here.
    default:
      break;
  }
  ULOG(APP, MIN, "%s : unknown pdu(%u)", fn, static_cast<unsigned>(pdu));
  return sipRtn_InternalErr;
}
