// Inside the extension-header codec: its character classes, the offsets of the literals its
// writer copies, and the rule functions its source files share. Root functions (_xdp, _xep,
// _xtp) take the handle alone; rule writers (_xe) take the record, rule printers (_xt) the
// record and the indentation.
#pragma once

#include <cstdint>

#include "cscf/Vuv/BcmSipAbnf.h"
#include "sip/Ap/ApRt.h"

namespace bcmsipabnf {

using aprt::ApClass;

inline constexpr ApClass _tokBcmSipAbnf_WSP = ApClass().with("\t ");
inline constexpr ApClass _tokBcmSipAbnf_DIGIT = ApClass().range('0', '9');
inline constexpr ApClass _tokBcmSipAbnf_HEXDIG =
    ApClass().range('0', '9').range('A', 'F').range('a', 'f');
inline constexpr ApClass _tokBcmSipAbnf_Token_P_1 =
    ApClass().with("!%'*+-.~").range('0', '9').range('A', 'Z').range(0x5F, 0x7A);
inline constexpr ApClass _tokBcmSipAbnf_HostNameVal_P_1 =
    ApClass().with("-").range('0', '9').range('A', 'Z').range('a', 'z');
inline constexpr ApClass _tokBcmSipAbnf_HostNameVal_P_5 = _tokBcmSipAbnf_HostNameVal_P_1.with(".");
inline constexpr ApClass _tokBcmSipAbnf_HostName_P_1 = _tokBcmSipAbnf_HostNameVal_P_5.with("#*+");
inline constexpr ApClass _tokBcmSipAbnf_SecQValue_P_10 = ApClass().with("0");

// Offsets in BcmSipAbnf_BCM_CutArr of the literals the writer copies.
enum BcmCut : uint16_t {
  kCutCcf = 51,
  kCutEcf = 56,
  kCutIcidValue = 61,
  kCutIcidGenAt = 75,
  kCutOrigIoi = 94,
  kCutTermIoi = 104,
  kCutCha = 114,
  kCutQ = 127,
  kCutAlg = 130,
  kCutProt = 135,
  kCutMod = 141,
  kCutEalg = 146,
  kCutSpiC = 152,
  kCutSpiS = 159,
  kCutPortC = 166,
  kCutPortS = 174,
  kCutLoopback = 186,
  kCutTrf = 204,
  kCutVisited = 217,
  kCutIcsi = 239,
  kCutSrc = 263,
  kCutMsrc = 268,
  kCutDst = 274,
};

// Decoders: kMatch with the cursor behind what the rule took, or kNoMatch with the cursor where
// the rule began.
uint16_t _xdBcmSipAbnf_BCM_QStr(ApGlb *g, BCM_QStr *rec);
uint16_t _xdBcmSipAbnf_BCM_Token(ApGlb *g, char **rec);
uint16_t _xdBcmSipAbnf_BCM_HostVal(ApGlb *g, BCM_HostVal *rec);
uint16_t _xdBcmSipAbnf_BCM_GenVal(ApGlb *g, BCM_GenVal *rec);
uint16_t _xdBcmSipAbnf_BCM_GenPrm(ApGlb *g, BCM_GenPrm *rec);
uint16_t _xdBcmSipAbnf_BCM_GenParmList(ApGlb *g, BCM_GenParmList_ **rec);

uint16_t _xdpBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb *g);
uint16_t _xdpBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb *g);
uint16_t _xdpBcmSipAbnf_BCM_PChargingVectorValue(ApGlb *g);
uint16_t _xdpBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb *g);
uint16_t _xdpBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb *g);

// Writers and printers.
uint16_t _xeBcmSipAbnf_BCM_GenVal(ApGlb *g, const BCM_GenVal *rec);
uint16_t _xeBcmSipAbnf_BCM_GenPrm(ApGlb *g, const BCM_GenPrm *rec);
uint16_t _xeBcmSipAbnf_BCM_GenParmList(ApGlb *g, const BCM_GenParmList_ *first);
uint16_t _xtBcmSipAbnf_BCM_GenVal(ApGlb *g, const BCM_GenVal *rec, uint16_t spPos);
uint16_t _xtBcmSipAbnf_BCM_GenPrm(ApGlb *g, const BCM_GenPrm *rec, uint16_t spPos);
uint16_t _xtBcmSipAbnf_BCM_GenParmList(ApGlb *g, const BCM_GenParmList_ *first, uint16_t spPos);

uint16_t _xepBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb *g);
uint16_t _xepBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb *g);
uint16_t _xepBcmSipAbnf_BCM_PChargingVectorValue(ApGlb *g);
uint16_t _xepBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb *g);
uint16_t _xepBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb *g);
uint16_t _xtpBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb *g);
uint16_t _xtpBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb *g);
uint16_t _xtpBcmSipAbnf_BCM_PChargingVectorValue(ApGlb *g);
uint16_t _xtpBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb *g);
uint16_t _xtpBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb *g);

uint16_t _xdpBcmSipAbnf_BCM_SecurityClient(ApGlb *g);
uint16_t _xdpBcmSipAbnf_BCM_SecurityServer(ApGlb *g);
uint16_t _xdpBcmSipAbnf_BCM_SecurityVerify(ApGlb *g);
uint16_t _xepBcmSipAbnf_BCM_SecurityClient(ApGlb *g);
uint16_t _xepBcmSipAbnf_BCM_SecurityServer(ApGlb *g);
uint16_t _xepBcmSipAbnf_BCM_SecurityVerify(ApGlb *g);
uint16_t _xtpBcmSipAbnf_BCM_SecurityClient(ApGlb *g);
uint16_t _xtpBcmSipAbnf_BCM_SecurityServer(ApGlb *g);
uint16_t _xtpBcmSipAbnf_BCM_SecurityVerify(ApGlb *g);

// The texts of the security enumerations, by value; null outside each enumeration.
const char *secBasicNameText(uint32_t v);
const char *secAlgorithmText(uint32_t v);
const char *secProtocolText(uint32_t v);
const char *secModeText(uint32_t v);
const char *secEncryptAlgorithmText(uint32_t v);

// The words of the media types of P-UE-Flow-Info, by value; null outside the enumeration.
const char *ueValTypeWord(uint32_t v);

}  // namespace bcmsipabnf
