// The iFC evaluation: which application server a request of a served identity goes to next,
// trigger point by trigger point (service point triggers, negated or not, in groups combined in
// conjunctive or disjunctive normal form). Records are read where they lie in the store.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "cscf/Ifc/IfcType.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipType.h"

// Result of one trigger, in trigger order.
struct SptRtnType {
  int grpId;
  IfcRtn res;
};

// One group of triggers, in the order of the groups' first appearance.
struct SptListRtnType {
  int grpId;
  int retCnt;
  IfcRtn res[IFC_MAX_SPT_PER_IFC];
  int checkSum;
};

// Working texts of the header and SDP tests.
constexpr int IFC_SIP_VALUE_MAX = 1023;
constexpr int IFC_SDP_LINE_MAX = 511;

IfcRtn FnIfcCheck(uint32_t IfcVcId, IFCReqType *reqData, IFCResType *resData);
IfcRtn FnIfcProciFCData(uint32_t IfcVcId, IFCReqType *reqData, IFCResType *resData);
IfcRtn FnIfcIFCTrigger(uint32_t IfcVcId, IFCReqType *reqData, IFCResType *resData,
                       IfcPUIDdataType *pGetPUID);
// The position after curIfcIdx, or -1; re-sorts a key list found out of order.
int FnIfcGetNextIFC(int curIfcIdx, IfcPUIDdataType *pGetPUID);
IfcRtn FnCheckSPT(IFCReqType *reqData, IFCResType *resData, IfcIFCdataType *pIFC);
IfcRtn FnProcSessCase(IFCReqType *reqData, IFCResType *resData, IfcSPTdataType *pSPT);
IfcRtn FnCheckSptType(IFCReqType *reqData, IFCResType *resData, IfcSPTdataType *pSPT);
// Whether sptContent (POSIX extended, unanchored) matches within the first rcvLen characters.
IfcRtn FnCheckRegExpr(const char *reqMsg, int rcvLen, const char *sptContent);
Boolean FnParsingSip(SipMsgId msgId, IfcSPTdataType *pSPT);
Boolean FnParsingSdp(SipMsgBody *msg, IfcSPTdataType *pSPT);
// Copies the line of msg that starts at idx (up to its line feed, without it) into buf (room for
// IFC_SDP_LINE_MAX characters and the NUL) and returns the offset after the line feed.
int FnGetSdpLine(const char *msg, int len, char *buf, int idx);
int FnGetAttrValIdx(const char *buf, int nIdx);
int FnIsSameGroup(int grpId, int grpCnt, SptListRtnType *sptList);
IfcRtn FnCheckSum(IFCReqType *reqData, IFCResType *resData, IfcIFCdataType *pIFC,
                  SptRtnType *sptret);
Boolean FnMakeReponse(IFCReqType *reqData, IFCResType *resData, IfcRtn mRet, IfcIFCdataType *pIFC,
                      int mNextIfcIdx);
