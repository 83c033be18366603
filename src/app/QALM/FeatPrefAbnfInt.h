// Inside the feature-parameter codec: its character classes, the offsets of the literals its
// writer copies, and the rule functions its source files share. Root functions (_xdp, _xep,
// _xtp) take the handle alone; rule writers (_xe) take the record, rule printers (_xt) the
// record and the indentation.
#pragma once

#include <cstdint>

#include "app/QALM/FeatPrefAbnf.h"
#include "sip/Ap/ApRt.h"

namespace featprefabnf {

using aprt::ApClass;

inline constexpr ApClass _tokFeatPrefAbnf_WSP = ApClass().with("\t ");
inline constexpr ApClass _tokFeatPrefAbnf_DIGIT = ApClass().range('0', '9');
inline constexpr ApClass _tokFeatPrefAbnf_HEXDIG =
    ApClass().range('0', '9').range('A', 'F').range('a', 'f');
inline constexpr ApClass _tokFeatPrefAbnf_Token_P_1 =
    ApClass().range('A', 'Z').range('a', 'z').range('0', '9').with("!%'*+-._~`");
inline constexpr ApClass _tokFeatPrefAbnf_TokenNobang_P_1 =
    ApClass().range('A', 'Z').range('a', 'z').range('0', '9').with("%'*+-.<=>_~`");
inline constexpr ApClass _tokFeatPrefAbnf_TokenEChar =
    _tokFeatPrefAbnf_Token_P_1.with("\t\n\r ").range(0x80, 0xFF);
inline constexpr ApClass _tokFeatPrefAbnf_Scheme_P_2 =
    ApClass().range('A', 'Z').range('a', 'z').range('0', '9').with("+-.");
inline constexpr ApClass _tokFeatPrefAbnf_HostNameVal_P_1 =
    ApClass().range('A', 'Z').range('a', 'z').range('0', '9').with("-");
inline constexpr ApClass _tokFeatPrefAbnf_HostNameVal_P_5 =
    _tokFeatPrefAbnf_HostNameVal_P_1.with(".");
inline constexpr ApClass _tokFeatPrefAbnf_Authority_P_2 =
    ApClass().range(0, 0xFF).without("\n\r/>?");
inline constexpr ApClass _tokFeatPrefAbnf_AuthorityNP_P_2 =
    ApClass().range(0, 0xFF).without("\n\r,/;?");
inline constexpr ApClass _tokFeatPrefAbnf_CpQ_P_13 = ApClass().with("0");

// Offsets in FeatPrefAbnf_FP_CutArr of the literals the writer copies (the length byte).
enum FpCut : uint16_t {
  kCutQ = 65,
  kCutExpires = 68,
  kCutEqQuote = 119,
};

// Roots.
uint16_t _xdpFeatPrefAbnf_FP_ContactValue(ApGlb *g);
uint16_t _xdpFeatPrefAbnf_FP_AcceptContactValue(ApGlb *g);
uint16_t _xdpFeatPrefAbnf_FP_RejectContactValue(ApGlb *g);
uint16_t _xepFeatPrefAbnf_FP_ContactValue(ApGlb *g);
uint16_t _xepFeatPrefAbnf_FP_AcceptContactValue(ApGlb *g);
uint16_t _xepFeatPrefAbnf_FP_RejectContactValue(ApGlb *g);
uint16_t _xtpFeatPrefAbnf_FP_ContactValue(ApGlb *g);
uint16_t _xtpFeatPrefAbnf_FP_AcceptContactValue(ApGlb *g);
uint16_t _xtpFeatPrefAbnf_FP_RejectContactValue(ApGlb *g);

// Decoders: kMatch with the cursor behind what the rule took, or kNoMatch with the cursor where
// the rule began.
uint16_t _xdFeatPrefAbnf_FP_LWS(ApGlb *g);
uint16_t _xdFeatPrefAbnf_FP_AbsUri(ApGlb *g, FP_AbsUri *rec);
uint16_t _xdFeatPrefAbnf_FP_AbsUriNP(ApGlb *g, FP_AbsUriNP *rec);
uint16_t _xdFeatPrefAbnf_FP_AbsPathNP(ApGlb *g, FP_AbsPathNP_ **first);
uint16_t _xdFeatPrefAbnf_FP_ContactPrms_1(ApGlb *g, FP_ContactPrms *rec);
uint16_t _xdFeatPrefAbnf_FP_FeaturePrm(ApGlb *g, FP_FeaturePrm *rec);
uint16_t _xdFeatPrefAbnf_FP_GenPrm(ApGlb *g, FP_GenPrm *rec);
uint16_t _xdFeatPrefAbnf_FP_GenVal_1(ApGlb *g, FP_GenVal *rec);
uint16_t _xdFeatPrefAbnf_FP_HostVal_1(ApGlb *g, FP_HostVal *rec);
uint16_t _xdFeatPrefAbnf_FP_AcPrms_1(ApGlb *g, FP_AcPrms *rec);

// Writers and printers of the parameters, shared by the three roots.
uint16_t _xeFeatPrefAbnf_FP_FeaturePrm(ApGlb *g, const FP_FeaturePrm *rec);
uint16_t _xeFeatPrefAbnf_FP_GenVal(ApGlb *g, const FP_GenVal *rec);
uint16_t _xeFeatPrefAbnf_FP_ContactPrms(ApGlb *g, const FP_ContactPrms *rec);
uint16_t _xtFeatPrefAbnf_FP_FeaturePrm(ApGlb *g, const FP_FeaturePrm *rec, uint16_t ind);
uint16_t _xtFeatPrefAbnf_FP_GenPrm(ApGlb *g, const FP_GenPrm *rec, uint16_t ind);

}  // namespace featprefabnf
