// The call-trace helpers: which trace jobs one message falls under, and the traced message
// sent to the OAM centre as an unsolicited answer of the Trace library.
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oal/Oal.h"

namespace {

// A text argument into its field, cut to the field less one; null leaves it empty.
template <size_t N>
void oalTracePut(char (&field)[N], const char *s, size_t max = N - 1) {
  if (s == nullptr) {
    field[0] = '\0';
    return;
  }
  // strnlen stops at the limit, so the source need not end in a zero within it. The smaller of max
  // and N - 1 counts: with max 31, a 40-character text keeps 31 characters in a 64-byte field and
  // 15 in a 16-byte one.
  size_t n = strnlen(s, max < N - 1 ? max : N - 1);
  memcpy(field, s, n);
  field[n] = '\0';
}

const char *txt(const char *s) { return s != nullptr ? s : "(null)"; }

// Shared body of the ccCheckTrace calls; name only labels the log. The entity test comes first, so
// a call made before initialisation leaves *jobs untouched, while a lookup that fails later leaves
// it all zero.
Boolean check(const char *name, unsigned proto, const OalTraceItem &item, CcTrcJobs *jobs) {
  if (g_OalEntity == nullptr) {
    ALLOG(DEB0, "%s First Call ccOalInit() !!", name);
    return uFalse;
  }
  if (jobs == nullptr) {
    ALLOG(MIN, "invalid parameter(jobs=null)");
    return uFalse;
  }
  // Zero marks an unused slot: report() skips such entries, so ids from an earlier message must
  // not survive here.
  memset(jobs, 0, sizeof(*jobs));
  OalTraceItem copy = item;
  OalTraceJobIdList ids;
  if (oalGetTraceJob(g_OalEntity, proto, &copy, &ids) != oalRtn_Success) return uFalse;
  // Ids beyond OAL_MAX_TRACE_JOB_NUM are dropped. The count itself is not tested, so uTrue says
  // that the lookup succeeded; a caller that must know whether a job matched looks for a nonzero
  // id.
  for (uint32_t i = 0; i < ids.mCount && i < OAL_MAX_TRACE_JOB_NUM; i++)
    jobs->JobID[i] = ids.mIds[i];
  return uTrue;
}

// Fields not set here stay zero from the memset, so the services, mPuId and mPrId read as empty
// texts unless the caller adds them.
OalTraceItem ipDnItem(const char *SrcIP, const char *DestIP, const char *Cg, const char *Cd) {
  OalTraceItem t;
  memset(&t, 0, sizeof(t));
  oalTracePut(t.mSrcIP, SrcIP);
  oalTracePut(t.mDestIP, DestIP);
  oalTracePut(t.mCgDn, Cg);
  oalTracePut(t.mCdDn, Cd);
  return t;
}

// svcMax can cut the service texts below what their fields hold: the checks pass 63 and the
// reports 31, so a 40-character service is reported as at most its first 31 characters. The
// addresses stay empty; reportSvc adds them afterwards.
OalTraceItem svcItem(const char *CgDn, const char *CdDn, const char *CgSvc, const char *CdSvc,
                     size_t svcMax) {
  OalTraceItem t;
  memset(&t, 0, sizeof(t));
  oalTracePut(t.mCgDn, CgDn);
  oalTracePut(t.mCdDn, CdDn);
  oalTracePut(t.mCgSvc, CgSvc, svcMax);
  oalTracePut(t.mCdSvc, CdSvc, svcMax);
  return t;
}

// Steps 2 to 8 of a report, the item built and logged by the caller.
Boolean report(const CcTrcJobs *jobs, unsigned proto, const OalTraceItem &item, Boolean result,
               const char *resultMsg, const char *brief, const char *detail, const timeval *pTv) {
  const char *me = "ccReportTrace";
  // The callers log the item before this test, so a report made before ccOalInit() reaches the log
  // call although nothing is sent.
  if (g_OalEntity == nullptr) {
    ALLOG(MIN, "%s First Call ccOalInit() !!", me);
    return uFalse;
  }
  OalRes res;
  // The job loop below counts up from mJobIdList.mCount and so relies on this clearing.
  memset(&res, 0, sizeof(res));
  res.mId = 0;
  res.mReserved = 0;
  res.mIsLast = uTrue;
  // The choice tells which union member is filled, so it must agree with the mProtocol reference
  // taken next.
  res.u.mTraceResInfo.mTraceChoice = OalTraceResChoice_Protocol;
  OalTraceResProtocol &p = res.u.mTraceResInfo.u.mProtocol;
  p.mResult = result;
  oalTracePut(p.mResultMsg, resultMsg);
  // Zero slots are squeezed out: JobID {7, 0, 9} gives mIds {7, 9} and mCount 2. A null jobs is
  // accepted and sends an empty id list.
  if (jobs != nullptr)
    for (uint32_t i = 0; i < OAL_MAX_TRACE_JOB_NUM; i++)
      if (jobs->JobID[i] != 0) p.mJobIdList.mIds[p.mJobIdList.mCount++] = jobs->JobID[i];
  p.mProtocolType = proto;
  p.mItem = item;
  timeval tv;
  if (pTv != nullptr)
    tv = *pTv;
  else
    bkClockGetTimeOfDay(&tv);
  p.mMsgTimeSec = static_cast<uint32_t>(tv.tv_sec);
  p.mMsgTimeMcr = static_cast<uint32_t>(tv.tv_usec);
  // Null is refused before anything has been sent, here and for the detail below; an empty text
  // passes both tests.
  if (brief == nullptr) {
    ALLOG(MIN, "%s Trace Message(Brief) is Mandatory field", me);
    return uFalse;
  }
  oalTracePut(p.mMsgBrief, brief);
  if (detail == nullptr) {
    ALLOG(MIN, "%s Trace Message(detail) is Mandatory field", me);
    return uFalse;
  }
  // The detail is passed by pointer and not copied here, so it must stay valid until oalReport
  // returns. The cast only fits the field's type; nothing in this function writes through it.
  p.mMsgDetail = const_cast<char *>(detail);
  size_t len = strlen(detail);
  // Capped at what one pack carries: a longer detail could never be sent.
  if (len > OAL_TRACE_DETAIL_MAX) {
    ALLOG(MAJ, "%s pTrcMsg->mMsgDetailLen = %d too Long", me, static_cast<int>(len));
    // Only the length shrinks; the text behind mMsgDetail stays whole. mMsgDetailLen, and not the
    // terminating zero, therefore marks the end of the part to send.
    len = OAL_TRACE_DETAIL_MAX;
  }
  p.mMsgDetailLen = static_cast<uint32_t>(len);
  ALLOG(INFO, "%s brief(%s) detail Size(%d)", me, p.mMsgBrief, static_cast<int>(len));
  // Any return code other than success becomes uFalse, and there is no retry here.
  return oalReport(g_OalEntity, oalLib_Trace, &res, oalPriLvlMiddle) == oalRtn_Success ? uTrue
                                                                                       : uFalse;
}

// Common path of the SIP, DNS and SVC reports. They carry no outcome of their own, so the result
// is fixed to uTrue with an empty message. The log shows the item's texts after cutting, while
// brief and detail may still be null and go through txt().
Boolean reportIpDn(const char *name, unsigned proto, CcTrcJobs *jobs, const char *SrcIP,
                   const char *DestIP, const char *Cg, const char *Cd, const char *brief,
                   const char *detail, const timeval *pTv) {
  OalTraceItem t = ipDnItem(SrcIP, DestIP, Cg, Cd);
  ALLOG(INFO, "%s IP(%s %s) Cg(%s) Cd(%s) brief(%s) detail:\n%s", name, t.mSrcIP, t.mDestIP,
        t.mCgDn, t.mCdDn, txt(brief), txt(detail));
  return report(jobs, proto, t, uTrue, nullptr, brief, detail, pTv);
}

Boolean reportSvc(const char *name, unsigned proto, CcTrcJobs *jobs, const char *SrcIP,
                  const char *DestIP, const char *CgDn, const char *CdDn, const char *CgSvc,
                  const char *CdSvc, Boolean result, const char *resultMsg, const char *brief,
                  const char *detail, const timeval *pTv) {
  OalTraceItem t = svcItem(CgDn, CdDn, CgSvc, CdSvc, 31);
  oalTracePut(t.mSrcIP, SrcIP);
  oalTracePut(t.mDestIP, DestIP);
  ALLOG(INFO, "%s CgDn(%s) CdDn(%s) CgSvc(%s) CdSvc(%s) brief(%s) detail:\n%s", name, t.mCgDn,
        t.mCdDn, t.mCgSvc, t.mCdSvc, txt(brief), txt(detail));
  return report(jobs, proto, t, result, resultMsg, brief, detail, pTv);
}

}  // namespace

Boolean ccCheckTrace_SIP(const char *SrcIP, const char *DestIP, const char *Cg, const char *Cd,
                         CcTrcJobs *jobs) {
  return check("ccCheckTrace_SIP", OAL_TRACE_PROTO_SIP, ipDnItem(SrcIP, DestIP, Cg, Cd), jobs);
}

Boolean ccCheckTrace_DIAMETER(const char *SrcIP, const char *DestIP, const char *PUID,
                              const char *PRID, CcTrcJobs *jobs) {
  OalTraceItem t = ipDnItem(SrcIP, DestIP, nullptr, nullptr);
  oalTracePut(t.mPuId, PUID);
  oalTracePut(t.mPrId, PRID);
  return check("ccCheckTrace_DIAMETER", OAL_TRACE_PROTO_DIAMETER, t, jobs);
}

Boolean ccCheckTrace_DNS(const char *SrcIP, const char *DestIP, const char *Cg, const char *Cd,
                         CcTrcJobs *jobs) {
  return check("ccCheckTrace_DNS", OAL_TRACE_PROTO_DNS, ipDnItem(SrcIP, DestIP, Cg, Cd), jobs);
}

// Despite the suffix no service text is taken: the item is built from the same four values as for
// SIP and DNS, and only the protocol constant differs.
Boolean ccCheckTrace_SVC(const char *SrcIP, const char *DestIP, const char *Cg, const char *Cd,
                         CcTrcJobs *jobs) {
  return check("ccCheckTrace_SVC", OAL_TRACE_PROTO_SERVICE, ipDnItem(SrcIP, DestIP, Cg, Cd), jobs);
}

// The item holds no addresses, so the lookup has the protocol, numbers and services to go by,
// although the matching report does carry both addresses.
Boolean ccCheckTrace_mVoIP_SIP(const char *CgDn, const char *CdDn, const char *CgSvc,
                               const char *CdSvc, CcTrcJobs *jobs) {
  return check("ccCheckTrace_mVoIP_SIP", OAL_TRACE_PROTO_MVOIP_SIP,
               svcItem(CgDn, CdDn, CgSvc, CdSvc, 63), jobs);
}

Boolean ccCheckTrace_mVoIP_MSCS(const char *CgDn, const char *CdDn, const char *CgSvc,
                                const char *CdSvc, CcTrcJobs *jobs) {
  return check("ccCheckTrace_mVoIP_MSCS", OAL_TRACE_PROTO_MVOIP_MSCS,
               svcItem(CgDn, CdDn, CgSvc, CdSvc, 63), jobs);
}

// One party only: its number and service go into the calling fields and the called ones stay
// empty. ccReportTrace_mVoIP_mSS uses the same side.
Boolean ccCheckTrace_mVoIP_mSS(const char *Dn, const char *Svc, CcTrcJobs *jobs) {
  return check("ccCheckTrace_mVoIP_mSS", OAL_TRACE_PROTO_MVOIP_MSS,
               svcItem(Dn, nullptr, Svc, nullptr, 63), jobs);
}

Boolean ccReportTrace_SIP(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP, const char *Cg,
                          const char *Cd, const char *brief, const char *detail,
                          const timeval *pTv) {
  return reportIpDn("ccReportTrace_SIP", OAL_TRACE_PROTO_SIP, jobs, SrcIP, DestIP, Cg, Cd, brief,
                    detail, pTv);
}

// Builds the item itself instead of using reportIpDn, because mPuId and mPrId are set and logged
// in place of the two numbers.
Boolean ccReportTrace_DIAMETER(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP,
                               const char *PUID, const char *PRID, const char *brief,
                               const char *detail, const timeval *pTv) {
  OalTraceItem t = ipDnItem(SrcIP, DestIP, nullptr, nullptr);
  oalTracePut(t.mPuId, PUID);
  oalTracePut(t.mPrId, PRID);
  ALLOG(INFO, "%s IP(%s %s) PRID(%s) PUID(%s) brief(%s) detail:\n%s", "ccReportTrace_DIAMETER",
        t.mSrcIP, t.mDestIP, t.mPrId, t.mPuId, txt(brief), txt(detail));
  return report(jobs, OAL_TRACE_PROTO_DIAMETER, t, uTrue, nullptr, brief, detail, pTv);
}

Boolean ccReportTrace_DNS(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP, const char *Cg,
                          const char *Cd, const char *brief, const char *detail,
                          const timeval *pTv) {
  return reportIpDn("ccReportTrace_DNS", OAL_TRACE_PROTO_DNS, jobs, SrcIP, DestIP, Cg, Cd, brief,
                    detail, pTv);
}

Boolean ccReportTrace_SVC(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP, const char *Cg,
                          const char *Cd, const char *brief, const char *detail,
                          const timeval *pTv) {
  return reportIpDn("ccReportTrace_SVC", OAL_TRACE_PROTO_SERVICE, jobs, SrcIP, DestIP, Cg, Cd,
                    brief, detail, pTv);
}

// Here the caller supplies the outcome: result and resultMsg travel with the trace, and a null
// resultMsg goes out as an empty text.
Boolean ccReportTrace_mVoIP_SIP(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP,
                                const char *CgDn, const char *CdDn, const char *CgSvc,
                                const char *CdSvc, Boolean result, const char *resultMsg,
                                const char *brief, const char *detail, const timeval *pTv) {
  return reportSvc("ccReportTrace_mVoIP_SIP", OAL_TRACE_PROTO_MVOIP_SIP, jobs, SrcIP, DestIP, CgDn,
                   CdDn, CgSvc, CdSvc, result, resultMsg, brief, detail, pTv);
}

Boolean ccReportTrace_mVoIP_MSCS(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP,
                                 const char *CgDn, const char *CdDn, const char *CgSvc,
                                 const char *CdSvc, Boolean result, const char *resultMsg,
                                 const char *brief, const char *detail, const timeval *pTv) {
  return reportSvc("ccReportTrace_mVoIP_MSCS", OAL_TRACE_PROTO_MVOIP_MSCS, jobs, SrcIP, DestIP,
                   CgDn, CdDn, CgSvc, CdSvc, result, resultMsg, brief, detail, pTv);
}

Boolean ccReportTrace_mVoIP_mSS(CcTrcJobs *jobs, const char *SrcIP, OalTraceIPType SrcIPType,
                                const char *DestIP, OalTraceIPType DestIPType, const char *Dn,
                                const char *Svc, Boolean result, const char *resultMsg,
                                const char *brief, const char *detail, const timeval *pTv) {
  const char *name = "ccReportTrace_mVoIP_mSS";
  bool srcDev = SrcIPType == OalTraceIPType_Device, dstDev = DestIPType == OalTraceIPType_Device;
  // Dn replaces the address of a device side, so it is required as soon as one side is a device.
  // With two other sides a null Dn passes and leaves mCgDn empty.
  if ((srcDev || dstDev) && Dn == nullptr) {
    ALLOG(MIN, "Error [null Dn]");
    return uFalse;
  }
  OalTraceItem t;
  memset(&t, 0, sizeof(t));
  // A device side is known by its number.
  if (srcDev)
    oalTracePut(t.mSrcIP, Dn, 31);
  else
    oalTracePut(t.mSrcIP, SrcIP);
  // Each side is decided on its own: with only the source a device, mSrcIP holds Dn and mDestIP
  // the DestIP text; with devices at both ends both fields hold the same Dn.
  if (dstDev)
    oalTracePut(t.mDestIP, Dn, 31);
  else
    oalTracePut(t.mDestIP, DestIP);
  oalTracePut(t.mCgDn, Dn);
  oalTracePut(t.mCgSvc, Svc, 31);
  ALLOG(INFO, "%s SrcIP(%s) SrcIPType(%d) DestIP(%s) DestIPType(%d)", name, t.mSrcIP,
        static_cast<int>(SrcIPType), t.mDestIP, static_cast<int>(DestIPType));
  ALLOG(INFO, "%s CgDn(%s) CdDn(%s) CgSvc(%s) CdSvc(%s) brief(%s) detail:\n%s", name, t.mCgDn,
        t.mCdDn, t.mCgSvc, t.mCdSvc, txt(brief), txt(detail));
  return report(jobs, OAL_TRACE_PROTO_MVOIP_MSS, t, result, resultMsg, brief, detail, pTv);
}
