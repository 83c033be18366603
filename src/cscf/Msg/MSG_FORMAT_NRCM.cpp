// The routing-block message set: text forms, trace texts and the send to the routing block.
// Trace texts are written as one log call each: a rule, the title line, then each field line
// after a tab. Texts of a received body are read within their fields.
#include "cscf/Msg/MSG_FORMAT_NRCM.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcIpc.h"
#include "cscf/CscfCom/CcUtil.h"
#include "platform/Ha/Ha.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Scfg/Scfg.h"

// ---- text forms

const char *STR_B_nrcReq(B_nrcReq v) {
  // The switch has no default, so a compiler that checks enum switches can point out an enumerator
  // added without its text. A number off the wire that matches no case falls through to the empty
  // text, which keeps a %s argument from being null.
  switch (v) {
    case NrcReq_none:
      return "NrcReq_none";
    case NrcReq_p_register_chk_RoamingDomain:
      return "NrcReq_p_register_chk_RoamingDomain";
    case NrcReq_p_routing:
      return "NrcReq_p_routing";
    case NrcReq_s_psi_routing:
      return "NrcReq_s_psi_routing";
    case NrcReq_s_tas_routing:
      return "NrcReq_s_tas_routing";
    case NrcReq_s_routing:
      return "NrcReq_s_routing";
    case NrcReq_i_register_chk_RoamingNetwork:
      return "NrcReq_i_register_chk_RoamingNetwork";
    case NrcReq_i_uaa_capaSelection:
      return "NrcReq_i_uaa_capaSelection";
    case NrcReq_i_invite_chk_ioi:
      return "NrcReq_i_invite_chk_ioi";
    case NrcReq_i_routing:
      return "NrcReq_i_routing";
    case NrcReq_x_mrf_routing:
      return "NrcReq_x_mrf_routing";
    case NrcReq_max:
      return "NrcReq_max";
  }
  return "";
}

const char *STR_B_todoNrc(B_todoNrc v) {
  switch (v) {
    case TodoNrc_fail:
      return "TodoNrc_fail";
    case TodoNrc_routeTo:
      return "TodoNrc_routeTo";
    case TodoNrc_chkAllowed:
      return "TodoNrc_chkAllowed";
    case TodoNrc_max:
      return "TodoNrc_max";
  }
  return "";
}

const char *STR_B_bcsmDir(B_bcsmDir v) {
  switch (v) {
    case BCSM_DIR_originate:
      return "BCSM_DIR_originate";
    case BCSM_DIR_terminate:
      return "BCSM_DIR_terminate";
    // Unlike its neighbours this one answers an unlisted value with a visible text, so a bad
    // direction shows up in the trace.
    default:
      return "unknown B_bcsmDir";
  }
}

const char *STR_B_chgDomStsType(B_chgDomStsType v) {
  switch (v) {
    case chgDomStsType_NONE:
      return "chgDomStsType_NONE";
    case chgDomStsType_NORM:
      return "chgDomStsType_NORM";
    case chgDomStsType_DOMBLK:
      return "chgDomStsType_DOMBLK";
    case chgDomStsType_DOMUBLK:
      return "chgDomStsType_DOMUBLK";
    case chgDomStsType_DOMCRTE:
      return "chgDomStsType_DOMCRTE";
    case chgDomStsType_DOMCHG:
      return "chgDomStsType_DOMCHG";
    case chgDomStsType_DOMDEL:
      return "chgDomStsType_DOMDEL";
    case B_chgDomStsType_Max:
      return "B_chgDomStsType_Max";
  }
  return "";
}

// ---- trace texts

namespace {

// A text field's length within its array.
#define NRC_FLD(f) static_cast<int>(strnlen(f, sizeof(f))), f
// Expands to six arguments, a length and a pointer for each of three fields, and so needs three
// %.*s in the format. The fields must be true arrays, because NRC_FLD takes sizeof of them.
#define NRC_ADDR(a) NRC_FLD((a).mUserInfo), NRC_FLD((a).mDomain), NRC_FLD((a).mPhoneContext)

constexpr const char *kRule =
    "==================================================================================="
    "================";
// The size counts the closing NUL, hence 100 for 99 characters.
static_assert(
    sizeof("==================================================================================="
           "================") == 100,
    "a rule of 99");

// A trace text built in place, cut at its buffer's end.
class TraceText {
 public:
  // The text starts with a line break so that the rule stands on a line of its own, below whatever
  // the logger writes first.
  TraceText() { add("\n %s", kRule); }
  // The format is argument 2 and its values start at 3 because the hidden this pointer counts as
  // argument 1.
  __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...) {
    // Once the buffer is full, further pieces are dropped. The test also keeps the room passed to
    // vsnprintf at two bytes or more.
    if (mLen >= sizeof(mBuf) - 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(mBuf + mLen, sizeof(mBuf) - mLen, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole piece needed, not what it stored. With mLen at 8000 a
    // piece of 500 stores 191 characters and a NUL, yet mLen becomes 8500; the next line pulls it
    // back to 8191, the place of that NUL.
    if (n > 0) mLen += static_cast<size_t>(n);
    if (mLen > sizeof(mBuf) - 1) mLen = sizeof(mBuf) - 1;
  }
  // A further field line.
  void line() { add("\n\t "); }
  // The finished text is passed as an argument to "%s", never as the format, since received fields
  // inside it may hold percent signs.
  void log(uint32_t level) {
    add("\n\t");
    uLogGen(level, __FILE_NAME__, __LINE__, "%s", mBuf);
  }

 private:
  char mBuf[8192] = {};
  size_t mLen = 0;
};

// Needs both the level's bit and the APP bit. The dumps ask this before they build a TraceText, so
// an untraced message costs no formatting and no 8 KB buffer.
bool traced(uint32_t level) { return (g_logLev & level) && (g_procMask & ulog::APP); }

// The label before the protocol is a parameter because the two dumps differ in it: the answer
// prints "Proto", the request "Protocol".
void domainAddr(TraceText &t, const char *name, const T_domainAddr &a, const char *proto) {
  t.add("%sDomain(%.*s)Trust(%d)IP(%.*s)IPVer(%s)Port(%d)%s(%s)", name, NRC_FLD(a.mDomain),
        static_cast<int>(a.mIsTrust), NRC_FLD(a.mIP), ccIpVer2Str(a.mIPVer),
        static_cast<int>(a.mPort), proto, STR_B_domProtoType(a.mProto));
}

// Builds and writes the answer's text at the level given. It does not test the level itself:
// mPutMsg has done so, with MIN for a failure and DEB1 otherwise.
void rsTran(const CSCF_Tran_RS &rs, uint32_t level) {
  TraceText t;
  t.add("\n CSCF_rsTran:mCallID(0x%lx)sysType(%s)BCSM(%s)", static_cast<unsigned long>(rs.mCallID),
        ccSysType2Str(rs.mSysType), STR_B_bcsmDir(rs.mBcsmDir));
  t.line();
  t.add("NrcReq(%s) --> toDoNrc(%s)", STR_B_nrcReq(rs.mNrcRequested), STR_B_todoNrc(rs.mTodoNrc));
  t.line();
  t.add("To(%.*s,%.*s,%.*s) RequestURI(%.*s,%.*s,%.*s)", NRC_ADDR(rs.mToAddr),
        NRC_ADDR(rs.mCdAddr));
  t.line();
  t.add("  To_Chg(%.*s,%.*s,%.*s)flag(%d) RequestURI_chg(%.*s,%.*s,%.*s)flag(%d)",
        NRC_ADDR(rs.mChgToAddr), static_cast<int>(rs.mChgToFlag), NRC_ADDR(rs.mChgCdAddr),
        static_cast<int>(rs.mChgFlag));
  t.line();
  t.add("From(%.*s,%.*s,%.*s)", NRC_ADDR(rs.mCgAddr));
  t.line();
  t.add("mEmergencyCallFlag(%d) mRoamingCallFlag(%d) TRC(%d:%d)",
        static_cast<int>(rs.mEmergencyCallFlag), static_cast<int>(rs.mRoamingCallFlag),
        static_cast<int>(rs.mTrcJob.mask), static_cast<int>(rs.mTrcJob.callKey));
  t.line();
  domainAddr(t, "IncAddr:", rs.mIncAddr, "Proto");
  t.add("   NeedToReport(%d)", static_cast<int>(rs.mNeedToReport_mIncAddr));
  t.line();
  domainAddr(t, "OgtAddr:", rs.mOgtAddr, "Proto");
  t.add("   NeedToReport(%d)", static_cast<int>(rs.mNeedToReport_mOgtAddr));
  t.line();
  // The answer carries no report flag for this address, so only blanks follow it where the other
  // two show NeedToReport.
  domainAddr(t, "TrfAddr:", rs.mTrfAddr, "Proto");
  t.add("   ");
  t.line();
  t.add("SCapaPriority(%d)", static_cast<int>(rs.mSCapaPriority));
  t.line();
  t.add("P-Asserted-ID(%.*s) chg(%d) CIC(%.*s)", NRC_FLD(rs.mPAssertedID.mUserInfo),
        static_cast<int>(rs.mPAssertedIDChgFlag), NRC_FLD(rs.mCIC));
  t.line();
  t.add("mFailCode(%d) %s mFailStr(%.*s)", static_cast<int>(rs.mFailCode),
        STR_B_failCode(rs.mFailCode), NRC_FLD(rs.mFailStr));
  t.line();
  t.add("Q850(%d)%s SIP_STS(%d)%s ANN(%.*s)", static_cast<int>(rs.mQ850Cause),
        STR_B_q850Cause(rs.mQ850Cause), static_cast<int>(rs.mSipStatusCode),
        STR_B_sipStatusCode(rs.mSipStatusCode), NRC_FLD(rs.mAnnID));
  t.log(level);
}

}  // namespace

void CSCF_Tran_RQ::mPutMsg() const {
  if (!traced(ulog::DEB1)) return;
  TraceText t;
  t.add("\n CSCF_rqTran:mCallID(0x%lx)sysType(%s)BCSM(%s)", static_cast<unsigned long>(mCallID),
        ccSysType2Str(mSysType), STR_B_bcsmDir(mBcsmDir));
  t.line();
  t.add("NrcReq(%s) ", STR_B_nrcReq(mNrcReq));
  t.line();
  t.add("To(%.*s,%.*s,%.*s) RequestURI(%.*s,%.*s,%.*s)", NRC_ADDR(mToAddr), NRC_ADDR(mCdAddr));
  t.line();
  t.add("From(%.*s,%.*s,%.*s)", NRC_ADDR(mCgAddr));
  t.line();
  t.add(
      "VNI(%.*s) Orig_IOI(%.*s) Term_IOI(%.*s) mServerName_from_LIR(%.*s)mUnavailHSS(%d) TAS(%.*s)",
      NRC_FLD(mVisitedNetworkID), NRC_FLD(mOrig_IOI), NRC_FLD(mTerm_IOI),
      NRC_FLD(mServerName_from_LIR), static_cast<int>(mUnavailHSS), NRC_FLD(mApplicationServer));
  t.line();
  t.add("mServiceRoute.Domain(%.*s)IP(%.*s)IPVer(%s)Port(%d)Proto(%s)",
        NRC_FLD(mServiceRouteDomain), NRC_FLD(mServiceRouteIP), ccIpVer2Str(mServiceRouteIPVer),
        static_cast<int>(mServiceRoutePort), STR_B_domProtoType(mServiceRouteProto));
  t.line();
  domainAddr(t, "IncAddr:", mIncAddr, "Protocol");
  t.add("  TRC(%d:%d) SCapaPriority(%d)", static_cast<int>(mTrcJob.mask),
        static_cast<int>(mTrcJob.callKey), static_cast<int>(mSCapaPriority));
  t.line();
  t.add("P-Asserted-ID:(%.*s) P-Asserted-Service:(%.*s) RN:(%.*s)", NRC_FLD(mPAssertedID.mUserInfo),
        NRC_FLD(mPAssertedService), NRC_FLD(mRoutingNum));
  // The capability lists are printed only for the request kind that selects by them.
  if (mNrcReq == NrcReq_i_uaa_capaSelection) {
    // Counts from the wire are held to their arrays.
    const T_capaInfo &c = mCapaInfo;
    // The loop stops at the count or at the array's end, whichever is lower: a count of 3 prints
    // three entries, a count of 200 prints eight.
    for (uint32_t i = 0; i < c.mManCapaCnt && i < 8; i++) {
      t.line();
      t.add("mCapaInfo.mManCapa %d", static_cast<int>(c.mManCapa[i]));
    }
    for (uint32_t i = 0; i < c.mOptCapaCnt && i < 8; i++) {
      t.line();
      t.add("mCapaInfo.mOptCapa %d", static_cast<int>(c.mOptCapa[i]));
    }
    for (uint32_t i = 0; i < c.mServerNameCnt && i < 10; i++) {
      t.line();
      // Each element is itself an array of 128, so NRC_FLD still sees the right size here.
      t.add("mCapaInfo.mServerName %.*s", NRC_FLD(c.mServerName[i]));
    }
  }
  t.log(ulog::DEB1);
}

// A failed routing is reported at MIN, in two log calls, and returns before the PSI line. The
// other outcomes are traced at DEB1 only.
void CSCF_Tran_RS::mPutMsg() const {
  if (mTodoNrc == TodoNrc_fail) {
    if (!traced(ulog::MIN)) return;
    uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "%s", "\n ERROR -------- TodoNrc_fail REPORT");
    rsTran(*this, ulog::MIN);
    return;
  }
  if (!traced(ulog::DEB1)) return;
  rsTran(*this, ulog::DEB1);
  // rsTran has already written its text by now, so the PSI details go out as a separate log call.
  if (mExistPSI != uFalse)
    uLogGen(ulog::DEB1, __FILE_NAME__, __LINE__,
            "\n\t\t Prefix PSI mApplicationServerInfo(%.*s) mServiceInfo(%.*s)",
            NRC_FLD(mApplicationServerInfo), NRC_FLD(mServiceInfo));
}

void CSCF_TcpDomSts_RQ::mPutMsg() const {
  if (!traced(ulog::DEB1)) return;
  TraceText t;
  t.add("\n CSCF_TcpDomSts_RQ(%lx)", static_cast<unsigned long>(mTR_IDX));
  t.add("\n\t\t    IP(%.*s) IP_VER(%s) PORT(%d) STS(%d)", NRC_FLD(mIP), ccIpVer2Str(mIPVer),
        static_cast<int>(mPort), static_cast<int>(mSts));
  t.log(ulog::DEB1);
}

void CSCF_TcpDomSts_RS::mPutMsg() const {
  if (!traced(ulog::DEB1)) return;
  TraceText t;
  t.add("\n CSCF_TcpDomSts_RS(%lx)", static_cast<unsigned long>(mTR_IDX));
  t.add("\n\t\t    RESULT(%d) :: IP(%.*s) IP_VER(%s) PORT(%d) STS(%d)", static_cast<int>(mResult),
        NRC_FLD(mIP), ccIpVer2Str(mIPVer), static_cast<int>(mPort), static_cast<int>(mSts));
  t.log(ulog::DEB1);
}

// ---- the send to the routing block

namespace {

// What nrcAppSend has found; 0 means not found yet. Cluster 254 (all clusters) after a failed
// HA lookup is kept like a found one.
uint32_t s_vcId = 0;
uint8_t s_blkId = 0;
ScfgBlkInfo s_NRCM;
// The instance chosen last, by either way of choosing; the round robin counts on from it.
uint32_t s_instId = 0;
int s_ipcRdmID = 0;
UOutage s_nrcmDown(ulog::APP, ulog::MAJ, "<nrcAppSend> Fail");

// Sets s_vcId to a cluster that has one of its servers on this host. If the list is read but no
// server matches, s_vcId stays 0 and the next send searches again; if the list cannot be read, the
// nonzero IPC_VID_ALL ends the searching.
void findCluster(const char *fn) {
  xHostID host = 0;
  scfgGetMyHostID(&host);
  HaVClust *list = nullptr;
  unsigned num = 0;
  if (haGetVClustByHostBlk(host, "NRCM", &list, &num) != haRtn_SUCCESS || list == nullptr) {
    ULOG(APP, MIN, "<%s> haGetVClustByBlkName fail blk(NRCM)", fn);
    s_vcId = IPC_VID_ALL;
    return;
  }
  // The list lies in the client's buffer: the ids are taken first.
  xVClustID ids[512];
  // The ids array holds 512 entries, so a longer list is cut before the copy.
  if (num > 512) num = 512;
  for (unsigned i = 0; i < num; i++) ids[i] = list[i].mID;
  // Every cluster is visited: the last one with a server on this host wins.
  for (unsigned i = 0; i < num; i++) {
    ULOG(APP, DEB0, "%s blk(%s) has VCID(%d)", fn, "NRCM", static_cast<int>(ids[i]));
    HaVClust vc;
    // A cluster that cannot be read is passed over, and the rest are still tried.
    if (haGetVClust(ids[i], &vc) != haRtn_SUCCESS) continue;
    // The server count is held to the size of mVServerID before it is used as a loop bound.
    uint32_t servers =
        vc.mVServerNum < HA_VCLUST_VSERVER_MAX ? vc.mVServerNum : HA_VCLUST_VSERVER_MAX;
    for (uint32_t k = 0; k < servers; k++) {
      xHostID h = 0;
      if (haGetHostID(vc.mVServerID[k], &h) == haRtn_SUCCESS && h == host) s_vcId = ids[i];
    }
  }
}

void findBlock(const char *fn) {
  // The process opens the configuration at its start; opened again here, the library would
  // write its "already opened" line at CRIT for each look-up (at every query while NRCM is
  // missing) and count an open no one closes.
  if (scfgIsOpen() != uTrue) scfgOpen();
  xBlockID blk = 0;
  scfgGetBlkID("NRCM", &blk);
  s_blkId = static_cast<uint8_t>(blk);
  // Cleared first, so that mMaxInst reads 0 when the look-up fills nothing in, and nrcAppSend then
  // settles on instance 0.
  memset(static_cast<void *>(&s_NRCM), 0, sizeof(s_NRCM));
  scfgGetBlkInfo("NRCM", &s_NRCM);
  ULOG(APP, MIN, "<%s> scfgGetBlkID(NRCM) is %d mMaxInst(%d)", fn, static_cast<int>(s_blkId),
       static_cast<int>(static_cast<int8_t>(s_NRCM.mMaxInst)));
}

}  // namespace

int nrcAppSend(uint32_t msgID, int32_t bodysize, IpcMsg *msg) {
  const char *fn = "nrcAppSend";
  // The messaging call takes a 16-bit size. Without this test a size of 65536 would be cast to 0
  // further down.
  if (bodysize < 0 || bodysize > UINT16_MAX) {
    ULOG(APP, MIN, "<%s> msgID(%x) bodysize(%d) out of range", fn, msgID, bodysize);
    return 0;
  }
  // Both look-ups are repeated at each send for as long as their id is still 0.
  if (s_vcId == 0) findCluster(fn);
  if (s_blkId == 0) findBlock(fn);
  IpcMsg *buf = msg != nullptr ? msg : g_IpcMsg;
  // The count is read as a signed 8-bit number. Zero or a negative value means no usable count,
  // and both branches below then give instance 0.
  int n = static_cast<int8_t>(s_NRCM.mMaxInst);
  uint32_t inst = 0;
  if (msgID == CSCF_rqTran) {
    // The slot of the context's id: all its requests reach one instance. Without an instance
    // count (the block not configured) instance 0, as the round robin gives.
    uint32_t word = 0;
    // Takes the first four bytes of the body, which on these little-endian hosts are the low half
    // of mCallID. With mCallID 0x500000007 and four instances the word is 7 and the instance 3. A
    // missing buffer leaves the word 0.
    if (buf != nullptr) memcpy(&word, buf->mBody, sizeof(word));
    inst = n > 0 ? word % static_cast<uint32_t>(n) : 0;
  } else {
    // With three instances the turns run 1, 2, 0, 1, the first being 1 because s_instId starts at
    // 0. The comparison is widened to signed 64 bits, as a negative n would otherwise turn into a
    // huge unsigned number.
    inst = s_instId + 1;
    if (static_cast<int64_t>(inst) >= n) inst = 0;
  }
  // Kept before the send and whatever its result, for routing requests too: after a CSCF_rqTran to
  // instance 2 of 4, the next other message goes to 3.
  s_instId = inst;
  uint16_t size = static_cast<uint16_t>(bodysize);
  // The second call runs only when the first does not return uTrue. It names no instance, so a
  // CSCF_rqTran sent that way may land on another instance than its slot selects.
  if (ipcAppSend2VC(msgID, size, s_vcId, s_blkId, inst, IpcAddrChoice_VirClustAct, &s_ipcRdmID, buf,
                    0) == uTrue ||
      ipcAppSend2VC(msgID, size, s_vcId, s_blkId, IPC_INST_NOT_SPEC, IpcAddrChoice_VirClustAct,
                    &s_ipcRdmID, buf, 0) == uTrue) {
    // A success on either try ends the outage, so the next failure is told afresh.
    s_nrcmDown.ok();
    return 1;
  }
  // No call is routed without it: told once an outage, the repeats counted.
  if (s_nrcmDown.hit())
    ULOG(APP, MAJ, "<%s> Fail vc(%d) blk(%d) msgID(%x)", fn, static_cast<int>(s_vcId),
         static_cast<int>(s_blkId), msgID);
  return 0;
}

// Puts each static back to its starting value. Block id and block info must go together, since
// findBlock refills s_NRCM only while s_blkId is 0.
void nrcAppSendResetForTest() {
  s_vcId = 0;
  s_blkId = 0;
  memset(static_cast<void *>(&s_NRCM), 0, sizeof(s_NRCM));
  s_instId = 0;
  s_ipcRdmID = 0;
  s_nrcmDown.resetForTest();
}
