// Typed URIs into the SIP grammar codec's URI records: what every URI the system writes looks
// like (angle brackets or bare, which parameters in which order), and how a decoded URI keeps
// what the typed record cannot carry when it is changed in place.
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipUriUser.h"

namespace {

// Gets size bytes from the arena. A missing arena and an exhausted one both give nullptr and are
// both logged here, so callers just test the pointer. The bytes are not cleared; a caller that
// needs zeros does its own memset.
void *take(char *slist, size_t size, const char *fn, const char *what) {
  void *p = slist != nullptr ? genSlistNextPtr(slist, static_cast<uint32_t>(size)) : nullptr;
  if (p == nullptr)
    ULOG(APP, MIN, "%s : %s memory alloc(%u) fail. err(%s)", fn, what, static_cast<unsigned>(size),
         slist != nullptr ? errorData.string : "no arena");
  return p;
}

// A text field of a typed record (read no further than its array) copied into the arena.
SipRtn copyField(char *slist, const char *field, size_t cap, char **out, const char *fn,
                 const char *what) {
  // The scan stops at cap, so a field filled to its last byte is refused instead of being read
  // into whatever follows it. With a cap of 32, the longest accepted text has 31 characters and
  // takes 32 bytes of arena.
  size_t n = strnlen(field, cap);
  if (n == cap) {  // no terminator inside the field
    ULOG(APP, MIN, "%s : %s too long string(%u) > max(%u)", fn, what, static_cast<unsigned>(n + 1),
         static_cast<unsigned>(cap));
    return sipRtn_BuffOverflow;
  }
  char *p = static_cast<char *>(take(slist, n + 1, fn, what));
  if (p == nullptr) return sipRtn_NotAlloc;
  memcpy(p, field, n);
  p[n] = '\0';
  *out = p;
  return sipRtn_OK;
}

// Takes the capacity from the array type, so a call cannot pass a wrong size and a plain pointer
// does not compile.
template <size_t N>
SipRtn copyField(char *slist, const char (&field)[N], char **out, const char *fn,
                 const char *what) {
  return copyField(slist, field, N, out, fn, what);
}

// The name is kept inside the record as length plus bytes with no terminator, so exactly
// sizeof(value) bytes still fit. The copy is skipped for an empty name because dn may then be
// nullptr, as sipMsgStr2FS_DisplayName passes it on.
SipRtn displayNameOf(const char *dn, size_t n, FS_DisplayName *fsDN) {
  if (n > sizeof(fsDN->u.mQStr.value)) {
    ULOG(APP, MIN, "sipMsgStr2FS_DisplayName : too long string(%u) > max(%u)",
         static_cast<unsigned>(n), static_cast<unsigned>(sizeof(fsDN->u.mQStr.value)));
    return sipRtn_BuffOverflow;
  }
  fsDN->choice = FS_DisplayName_mQStr_chosen;
  fsDN->u.mQStr.length = static_cast<uint16_t>(n);
  if (n > 0) memcpy(fsDN->u.mQStr.value, dn, n);
  return sipRtn_OK;
}

// The typed bit of a URI parameter choice, 0 for the choices without a field.
uint16_t typedBit(uint16_t choice) {
  // The reverse of kAppendOrder, and the two must pair the same choices and bits. A parameter
  // lacking here makes the walk in sipMsgSipUri2FS_AddrSpec fail as unknown; one lacking there is
  // rewritten where it exists but not added where it does not.
  switch (choice) {
    case FS_UriPrm_mTrspPrm_chosen:
      return SipUri_transport_present;
    case FS_UriPrm_mUserPrm_chosen:
      return SipUri_user_present;
    case FS_UriPrm_mMethodPrm_chosen:
      return SipUri_method_present;
    case FS_UriPrm_mTtlPrm_chosen:
      return SipUri_ttl_present;
    case FS_UriPrm_mMaddrPrm_chosen:
      return SipUri_maddr_present;
    case FS_UriPrm_mLrPrm_chosen:
      return SipUri_lr_present;
    case FS_UriPrm_mOrigPrm_chosen:
      return SipUri_orig_present;
    case FS_UriPrm_mPhonePrm_chosen:
      return SipUri_phone_present;
    case FS_UriPrm_mSigcompPrm_chosen:
      return SipUri_sigcomp_present;
    case FS_UriPrm_mIotlPrm_chosen:
      return SipUri_iotl_present;
  }
  return 0;
}

// New parameters go at the tail in this order.
constexpr struct {
  uint16_t bit;
  uint16_t choice;
} kAppendOrder[] = {
    {SipUri_transport_present, FS_UriPrm_mTrspPrm_chosen},
    {SipUri_user_present, FS_UriPrm_mUserPrm_chosen},
    {SipUri_ttl_present, FS_UriPrm_mTtlPrm_chosen},
    {SipUri_method_present, FS_UriPrm_mMethodPrm_chosen},
    {SipUri_maddr_present, FS_UriPrm_mMaddrPrm_chosen},
    {SipUri_lr_present, FS_UriPrm_mLrPrm_chosen},
    {SipUri_orig_present, FS_UriPrm_mOrigPrm_chosen},
    {SipUri_phone_present, FS_UriPrm_mPhonePrm_chosen},
    {SipUri_iotl_present, FS_UriPrm_mIotlPrm_chosen},
    {SipUri_sigcomp_present, FS_UriPrm_mSigcompPrm_chosen},
};

// Writes the value of a parameter with a typed field into the node (its choice already set).
SipRtn writePrm(const SipUri *u, char *slist, FS_UriPrm *p) {
  const char *fn = "sipMsgSipUri2FS_AddrSpec";
  switch (p->choice) {
    case FS_UriPrm_mTrspPrm_chosen:
      ULOG(LIBPSM, DEB3, "TEST] FS_UriPrm_mTrspPrm_chosen");
      return sipMsgSipProtocol2FS_Trsp(u->mTransport, &p->u.mTrspPrm);
    case FS_UriPrm_mUserPrm_chosen:
      p->u.mUserPrm.choice = FS_UserPrm_mOtherUserPrm_chosen;
      return copyField(slist, u->mUser, &p->u.mUserPrm.u.mOtherUserPrm, fn,
                       "fsUserPrm->u.mOtherUserPrm");
    case FS_UriPrm_mMethodPrm_chosen:
      return sipMsgSipMethod2FS_Method(u->mMethod, &p->u.mMethodPrm);
    case FS_UriPrm_mTtlPrm_chosen:
      p->u.mTtlPrm = u->mTtl;
      return sipRtn_OK;
    case FS_UriPrm_mMaddrPrm_chosen: {
      // sipMsgStr2FS_Host measures with strlen, so the terminator has to be found within mMaddr
      // first.
      size_t n = strnlen(u->mMaddr, sizeof(u->mMaddr));
      if (n == sizeof(u->mMaddr)) {
        ULOG(APP, MIN, "%s : maddr too long string(%u) > max(%u)", fn, static_cast<unsigned>(n + 1),
             static_cast<unsigned>(sizeof(u->mMaddr)));
        return sipRtn_BuffOverflow;
      }
      return sipMsgStr2FS_Host(u->mMaddr, slist, &p->u.mMaddrPrm);
    }
    case FS_UriPrm_mSigcompPrm_chosen:
      ULOG(LIBPSM, DEB3, "sipMsgSipUri2FS_AddrSpec] comp=sigcomp");
      return sipRtn_OK;
    case FS_UriPrm_mLrPrm_chosen:
    case FS_UriPrm_mOrigPrm_chosen:
      return sipRtn_OK;
    case FS_UriPrm_mPhonePrm_chosen:
      return copyField(slist, u->mPhoneContext, &p->u.mPhonePrm.mPhoneContext, fn,
                       "fsPhonePrm->mPhoneContext");
    case FS_UriPrm_mIotlPrm_chosen:
      return copyField(slist, u->mIotl, &p->u.mIotlPrm.mIotl, fn, "fsIotlPrm->mIotl");
  }
  // Not reached while typedBit and kAppendOrder agree with this switch.
  return sipRtn_InternalErr;
}

// Scheme, user info and host of both known-scheme forms.
template <class Known>
SipRtn uriHead(SipUri *u, char *slist, Known *k, uint8_t userBit, const char *fn) {
  // A template because FS_SipUri and FS_SipUriNP are separate types with the same member names;
  // userBit is passed because each has its own presence bit. A failure can leave the scheme and
  // user info already replaced.
  k->mSipBaseScheme = sipMsgSipUriScheme2FS_SipBaseScheme(u->mScheme);
  if (u->mUserInfo[0] != '\0') {
    SipRtn rc = copyField(slist, u->mUserInfo, &k->mUserInfo, fn, "fsSipUri->mUserInfo");
    if (rc != sipRtn_OK) return rc;
    // The user, never the password after it.
    char user[kSipUriUserShownLen];
    ULOG(LIBPSM, DEB3, "userInfo(%s)",
         sipUriUserShown(k->mUserInfo, strlen(k->mUserInfo), user, sizeof(user)));
    k->bit_mask |= userBit;
  } else {
    // Without this, a record decoded with a user would keep it: sip:bob@host changed to an empty
    // mUserInfo has to come out as sip:host.
    k->bit_mask &= static_cast<uint8_t>(~userBit);
  }
  return sipMsgSipAddress2FS_HostPort(&u->mAddress, slist, &k->mHostPort);
}

bool nullArgs(const void *rec, const void *uri, const char *fn) {
  if (rec != nullptr && uri != nullptr) return false;
  ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn, rec == nullptr ? "fsUri" : "pSipUri");
  return true;
}

// The display name of a typed URI, read within its array.
SipRtn typedDisplayName(const SipUri *u, FS_NameAddr *na) {
  // Two limits apply in turn: the terminator has to lie within the typed array here, and
  // displayNameOf then checks the length against the codec's buffer.
  size_t n = strnlen(u->mDisplayName, sizeof(u->mDisplayName));
  if (n == sizeof(u->mDisplayName)) {
    ULOG(APP, MIN, "sipMsgStr2FS_DisplayName : too long string(%u) > max(%u)",
         static_cast<unsigned>(n + 1), static_cast<unsigned>(sizeof(u->mDisplayName)));
    return sipRtn_BuffOverflow;
  }
  na->bit_mask |= FS_NameAddr_mDisplayName_present;
  return displayNameOf(u->mDisplayName, n, &na->mDisplayName);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Enumerations and pieces

FS_SipBaseScheme sipMsgSipUriScheme2FS_SipBaseScheme(SipUriScheme scheme) {
  switch (scheme) {
    case sipUriScheme_sips:
      return FS_SipBaseScheme_sips;
    case sipUriScheme_tel:
      return FS_SipBaseScheme_tel;
    case sipUriScheme_pres:
      return FS_SipBaseScheme_pres;
    case sipUriScheme_im:
      return FS_SipBaseScheme_im;
    default:
      return FS_SipBaseScheme_sip;  // sip, unspec and anything else
  }
}

namespace {

// The callers cast the same number into FS_BasicTrsp or FS_ViaBasicTrsp, so both enumerations must
// number udp, tcp, sctp and tls as 0 to 3. Other protocols return false and leave *basic alone.
bool basicTrsp(SipProtocol protocol, uint32_t *basic) {
  switch (protocol) {
    case sipProtocol_udp:
      *basic = 0;
      return true;
    case sipProtocol_tcp:
      *basic = 1;
      return true;
    case sipProtocol_sctp:
      *basic = 2;
      return true;
    case sipProtocol_tls:
      *basic = 3;
      return true;
    default:
      return false;
  }
}

}  // namespace

SipRtn sipMsgSipProtocol2FS_Trsp(SipProtocol protocol, FS_Trsp *fsTrsp) {
  uint32_t basic = 0;
  if (!basicTrsp(protocol, &basic)) {
    ULOG(APP, MIN, "sipMsgSipProtocol2FS_Trsp ; invalid protocol(%u)",
         static_cast<unsigned>(protocol));
    return sipRtn_UnknownType;
  }
  fsTrsp->choice = FS_Trsp_mBasicTrsp_chosen;
  fsTrsp->u.mBasicTrsp = static_cast<FS_BasicTrsp>(basic);
  return sipRtn_OK;
}

SipRtn sipMsgSipProtocol2FS_ViaTrsp(SipProtocol protocol, FS_ViaTrsp *fsTrsp) {
  uint32_t basic = 0;
  if (!basicTrsp(protocol, &basic)) {
    ULOG(APP, MIN, "sipMsgSipProtocol2FS_ViaTrsp ; invalid protocol(%u)",
         static_cast<unsigned>(protocol));
    return sipRtn_UnknownType;
  }
  fsTrsp->choice = FS_ViaTrsp_mViaBasicTrsp_chosen;
  fsTrsp->u.mViaBasicTrsp = static_cast<FS_ViaBasicTrsp>(basic);
  return sipRtn_OK;
}

SipRtn sipMsgSipMethod2FS_Method(SipMethod method, FS_Method *fsMethod) {
  static const FS_BaseMethod kMap[] = {
      FS_BM_NONE,    FS_BM_REGISTER,  FS_BM_INVITE,  FS_BM_ACK,   FS_BM_BYE,   FS_BM_CANCEL,
      FS_BM_OPTIONS, FS_BM_SUBSCRIBE, FS_BM_NOTIFY,  FS_BM_PRACK, FS_BM_REFER, FS_BM_MESSAGE,
      FS_BM_INFO,    FS_BM_UPDATE,    FS_BM_PUBLISH, FS_BM_PING,
  };
  // kMap is indexed by the SipMethod number, so its order must follow that enumeration, with
  // REGISTER as 1 and PING as 15. The range test comes before the lookup and keeps out slot 0,
  // which is FS_BM_NONE, and anything past the sixteen entries.
  if (method < sipMethod_REGISTER || method > sipMethod_PING) {
    ULOG(APP, MIN, "sipMsgSipMethod2FS_Method : invalid method(%u)", static_cast<unsigned>(method));
    return sipRtn_UnknownType;
  }
  fsMethod->choice = FS_Method_mBaseMethod_chosen;
  fsMethod->u.mBaseMethod = kMap[method];
  return sipRtn_OK;
}

SipRtn sipMsgStr2FS_Host(const char *str, char *slist, FS_Host *fsHost) {
  const char *fn = "sipMsgStr2FS_Host";
  // A null str becomes an empty host name. The scan has no limit, so str must be terminated. The
  // text is filed as a host name even when it spells a numeric address.
  size_t n = str != nullptr ? strlen(str) : 0;
  char *p = static_cast<char *>(take(slist, n + 1, fn, "fsHost->u.mHostName"));
  if (p == nullptr) return sipRtn_NotAlloc;
  if (n > 0) memcpy(p, str, n);
  p[n] = '\0';
  fsHost->choice = FS_Host_mHostName_chosen;
  fsHost->u.mHostName = p;
  return sipRtn_OK;
}

SipRtn sipMsgStr2FS_DisplayName(const char *dn, char * /*slist*/, FS_DisplayName *fsDN) {
  // Scanning one byte past the buffer size is enough for displayNameOf to see an overlong name:
  // with a 64-byte buffer it would count 65, and 65 > 64 is refused.
  size_t n = dn != nullptr ? strnlen(dn, sizeof(fsDN->u.mQStr.value) + 1) : 0;
  return displayNameOf(dn, n, fsDN);
}

SipRtn sipMsgSipAddress2FS_HostPort(const SipAddress *pAddress, char *slist,
                                    FS_HostPort *fsHostPort) {
  const char *fn = "sipMsgSipAddress2FS_HostPort";
  // The mask is assigned, not ORed, so a port decoded earlier goes away when the typed port is 0.
  fsHostPort->bit_mask = pAddress->mPort != 0 ? FS_HostPort_mPort_present : 0;
  fsHostPort->mPort = pAddress->mPort;
  const SipHost &h = pAddress->mHost;
  const char *what;
  switch (h.mType) {
    case sipHostType_IPv4:
      fsHostPort->mHost.choice = FS_Host_mIpv4_chosen;
      what = "fsHost->u.mIpv4";
      break;
    case sipHostType_IPv6:
      fsHostPort->mHost.choice = FS_Host_mIpv6literal_chosen;
      what = "fsHost->u.mIpv6literal";
      break;
    case sipHostType_Domain:
      fsHostPort->mHost.choice = FS_Host_mHostName_chosen;
      what = "fsHost->u.mHostName";
      break;
    case sipHostType_unspec:
      ULOG(APP, MIN, "sipMsgSipAddress2FS_HostPort : not specified");
      return sipRtn_InvalParam;
    default:
      ULOG(APP, MIN, "sipMsgSipAddress2FS_HostPort : unknown type[%u]",
           static_cast<unsigned>(h.mType));
      return sipRtn_UnknownType;
  }
  // The pointer is stored through mIpv4 for all three kinds, which relies on the three text
  // pointers sharing one place in the union. The choice set above tells them apart.
  return copyField(slist, h.mValue, &fsHostPort->mHost.u.mIpv4, fn, what);
}

// ---------------------------------------------------------------------------------------------
// URI forms

SipRtn sipMsgSipUri2FS_AddrSpec(SipUri *pSipUri, char *slist, FS_AddrSpec *fsAddrSpec) {
  // Scheme, user and host are replaced; then the decoded parameter list is walked, and typed
  // parameters not met on the way are appended. Say the list is transport, lr, x and the typed
  // bits are transport and user: transport is rewritten, lr unlinked, x kept and user added,
  // giving transport, x, user. Nodes change in place, so after a failure the record can be half
  // updated.
  const char *fn = "sipMsgSipUri2FS_AddrSpec";
  if (nullArgs(fsAddrSpec, pSipUri, fn)) return sipRtn_InvalParam;
  if (fsAddrSpec->choice != FS_AddrSpec_mKnown_chosen) {
    // A zeroed record, or a URI of another scheme that the typed one replaces.
    memset(&fsAddrSpec->u.mKnown, 0, sizeof(fsAddrSpec->u.mKnown));
    fsAddrSpec->choice = FS_AddrSpec_mKnown_chosen;
  }
  FS_SipUri *k = &fsAddrSpec->u.mKnown;
  SipRtn rc = uriHead(pSipUri, slist, k, FS_SipUri_mUserInfo_present, fn);
  if (rc != sipRtn_OK) return rc;

  constexpr uint16_t kTypedBits = 0x3FF;
  // Holds the typed parameters still to be written: the walk clears a bit for each one it
  // rewrites, and what remains is appended.
  uint16_t work = pSipUri->bit_mask & kTypedBits;
  // The presence bit decides, not the pointer; with the bit clear the walk starts from an empty
  // list.
  FS_UriPrms_ *head = (k->bit_mask & FS_SipUri_mUriPrms_present) ? k->mUriPrms : nullptr;
  // link leads to the pointer that refers to the current node, first head and later a next member,
  // so unlinking the first node needs no special case. tail is the last node kept, where the
  // append goes on.
  FS_UriPrms_ **link = &head;
  FS_UriPrms_ *tail = nullptr;
  while (*link != nullptr) {
    FS_UriPrms_ *n = *link;
    uint16_t choice = n->value.choice;
    ULOG(LIBPSM, DEB3, "TEST] prms->choice(%d)", choice);
    if (choice == FS_UriPrm_mOtherPrm_chosen) {
      const char *name = n->value.u.mOtherPrm.mPname;
      ULOG(LIBPSM, DEB3, "sipMsgSipUri2FS_AddrSpec : extension parameter(%s) ignored",
           name != nullptr ? name : "");
    } else {
      uint16_t bit = typedBit(choice);
      if (bit == 0) {  // sigcomp-id, or a choice the grammar does not have
        ULOG(APP, MIN, "sipMsgSipUri2FS_AddrSpec : unknown parameter(%u)", choice);
        return sipRtn_UnknownType;
      }
      if (!(work & bit)) {
        *link = n->next;  // cleared in the typed record, or already written once
        // link stays put, since it already leads to the following node.
        continue;
      }
      rc = writePrm(pSipUri, slist, &n->value);
      if (rc != sipRtn_OK) return rc;
      // Clearing the bit keeps the parameter from being appended below and makes a second node of
      // the same kind get unlinked.
      work &= static_cast<uint16_t>(~bit);
    }
    tail = n;
    link = &n->next;
  }
  for (const auto &o : kAppendOrder) {
    if (!(work & o.bit)) continue;
    auto *n =
        static_cast<FS_UriPrms_ *>(take(slist, sizeof(FS_UriPrms_), fn, "struct FS_UriPrms_"));
    if (n == nullptr) return sipRtn_NotAlloc;
    // Arena bytes come uncleared, and next must be null to end the list.
    memset(n, 0, sizeof(*n));
    n->value.choice = o.choice;
    rc = writePrm(pSipUri, slist, &n->value);
    if (rc != sipRtn_OK) return rc;
    if (tail == nullptr)
      head = n;
    else
      tail->next = n;
    tail = n;
  }
  // Stored back in every successful case, because the walk may have unlinked the first node.
  k->mUriPrms = head;
  if (head != nullptr)
    k->bit_mask |= FS_SipUri_mUriPrms_present;
  else
    k->bit_mask &= static_cast<uint8_t>(~FS_SipUri_mUriPrms_present);
  return sipRtn_OK;
}

SipRtn sipMsgSipUri2FS_AddrSpecNP(SipUri *pSipUri, char *slist, FS_AddrSpecNP *fsAddrSpec) {
  const char *fn = "sipMsgSipUri2FS_AddrSpecNP";
  if (nullArgs(fsAddrSpec, pSipUri, fn)) return sipRtn_InvalParam;
  // This form has no parameter list, so URI parameters of the typed record are not written;
  // sipMsgSipUri2FS_UriAddr picks it when bit_mask is 0.
  if (fsAddrSpec->choice != FS_AddrSpecNP_mKnownNP_chosen) {
    memset(&fsAddrSpec->u.mKnownNP, 0, sizeof(fsAddrSpec->u.mKnownNP));
    fsAddrSpec->choice = FS_AddrSpecNP_mKnownNP_chosen;
  }
  return uriHead(pSipUri, slist, &fsAddrSpec->u.mKnownNP, FS_SipUriNP_mUserInfo_present, fn);
}

// Chooses between the bare and the bracketed form. In SIP a parameter after a bare URI in headers
// such as From belongs to the header, so a display name, a URI parameter or a header parameter
// each call for brackets. With none of them, a new record gets sip:a@host; with haveHdrParam set
// it gets <sip:a@host>.
SipRtn sipMsgSipUri2FS_UriAddr(SipUri *pSipUri, char *slist, FS_UriAddr *fsUri,
                               Boolean haveHdrParam) {
  const char *fn = "sipMsgSipUri2FS_UriAddr";
  if (nullArgs(fsUri, pSipUri, fn)) return sipRtn_InvalParam;
  // Has to be read before the choice is overwritten. A decoded name-addr stays one, so its
  // extension URI parameters live on inside the brackets.
  bool wasNameAddr = fsUri->choice == FS_UriAddr_mNameAddr_chosen;
  bool hasName = pSipUri->mDisplayName[0] != '\0';
  if (!hasName && pSipUri->bit_mask == 0 && haveHdrParam == uFalse && !wasNameAddr) {
    fsUri->choice = FS_UriAddr_mAddrSpecNP_chosen;
    return sipMsgSipUri2FS_AddrSpecNP(pSipUri, slist, &fsUri->u.mAddrSpecNP);
  }
  FS_NameAddr *na = &fsUri->u.mNameAddr;
  // The parameterless form carried no URI parameters: its name-addr is built new.
  if (!wasNameAddr) memset(na, 0, sizeof(*na));
  fsUri->choice = FS_UriAddr_mNameAddr_chosen;
  // Drops a decoded display name; typedDisplayName sets the bit again when the typed URI has one.
  na->bit_mask = 0;
  if (hasName) {
    SipRtn rc = typedDisplayName(pSipUri, na);
    if (rc != sipRtn_OK) return rc;
  }
  return sipMsgSipUri2FS_AddrSpec(pSipUri, slist, &na->mAddrSpec);
}

// uTrue rules out the bare form, so URI parameters such as lr stay within the brackets.
SipRtn sipMsgSipUri2FS_UriAddrHdrParam(SipUri *pSipUri, char *slist, FS_UriAddr *fsUri) {
  return sipMsgSipUri2FS_UriAddr(pSipUri, slist, fsUri, uTrue);
}

SipRtn sipMsgSipUri2FS_Uri(SipUri *pSipUri, char *slist, FS_Uri *fsUri, Boolean haveHdrParam) {
  const char *fn = "sipMsgSipUri2FS_Uri";
  if (nullArgs(fsUri, pSipUri, fn)) return sipRtn_InvalParam;
  bool hasName = pSipUri->mDisplayName[0] != '\0';
  // Here the form follows from the typed URI and haveHdrParam alone, not from the form the record
  // had.
  if (!hasName && pSipUri->bit_mask == 0 && haveHdrParam == uFalse) {
    fsUri->choice = FS_Uri_mAddrSpec_chosen;
    return sipMsgSipUri2FS_AddrSpec(pSipUri, slist, &fsUri->u.mAddrSpec);
  }
  FS_NameAddr *na = &fsUri->u.mNameAddr;
  fsUri->choice = FS_Uri_mNameAddr_chosen;
  na->bit_mask = 0;
  if (hasName) {
    SipRtn rc = typedDisplayName(pSipUri, na);
    if (rc != sipRtn_OK) return rc;
  }
  return sipMsgSipUri2FS_AddrSpec(pSipUri, slist, &na->mAddrSpec);
}

// SIP allows neither brackets nor a display name in a request URI, so mDisplayName and
// haveHdrParam have no say. URI parameters are still written.
SipRtn sipMsgReqUri2FS_Uri(SipUri *pSipUri, char *slist, FS_Uri *fsUri, Boolean /*haveHdrParam*/) {
  if (nullArgs(fsUri, pSipUri, "sipMsgReqUri2FS_Uri")) return sipRtn_InvalParam;
  fsUri->choice = FS_Uri_mAddrSpec_chosen;
  return sipMsgSipUri2FS_AddrSpec(pSipUri, slist, &fsUri->u.mAddrSpec);
}
