// Conversions between the SIP grammar codec's parse records (FS_ records) and the typed SIP
// values of SipMsgType.h.
//
// Parse record to typed value: plain functions without state that copy into the caller's fixed
// record or fail; nothing is ever truncated (a text longer than its field is
// sipRtn_BuffOverflow) and a parameter with a field of its own given twice is sipRtn_Already.
//
// Typed URI to parse record: every text and list node comes from the arena the caller passes
// (char *slist), nothing is freed singly. A decoded record is updated in place: a parameter the
// typed record holds is rewritten where it stands, a cleared one unlinked, parameters without a
// field survive; new ones are appended in one fixed order.
#pragma once

#include <cstdint>

#include "sip/SipCom/SipMsgParser.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipType.h"

// The record size check of every typed value: value not null, pdu 1 to 22, valLen the size of
// the PDU's record.
SipRtn sipMsgUtilCheckValue(SipMsgPDU pdu, const void *value, unsigned int valLen);
// The size of the typed record of a PDU, 0 outside 1 to 22.
unsigned int sipMsgUtilValueSize(SipMsgPDU pdu);
// The codec PDU of a typed header; sipRtn_NotSupport for Call-ID, Expires and Content-Length,
// whose raw text is the value.
SipRtn sipMsgUtilSipPDU2FS_PDU(SipMsgPDU pdu, unsigned short *fsPDU);

// ---------------------------------------------------------------------------------------------
// Parse record to typed value

// Any typed header. fsValue is the parse record of the PDU; for Call-ID, Expires and
// Content-Length the raw value (SipMsgHdrValue); for the four authentication headers the address
// of the list head.
SipRtn sipMsgFS_Value2SipValue(SipMsgPDU pdu, void *fsValue, void *sipValue,
                               unsigned int sipValLen);

SipRtn sipMsgFS_Uri2SipUri(FS_Uri *pUri, SipUri *pSipUri);
SipRtn sipMsgFS_UriAddr2SipUri(FS_UriAddr *pUri, SipUri *pSipUri);
SipRtn sipMsgFS_AddrSpec2SipUri(FS_AddrSpec *fsAddrSpec, SipUri *pSipUri);
SipRtn sipMsgFS_AddrSpecNP2SipUri(FS_AddrSpecNP *fsAddrSpec, SipUri *pSipUri);
SipRtn sipMsgFS_UriPrm2SipUri(FS_UriPrm *fsUriPrm, SipUri *pSipValue);
SipRtn sipMsgFS_StartLineValue2SipStartLineValue(FS_StartLineValue *fsValue,
                                                 SipStartLineValue *pValue);
SipRtn sipMsgFS_FromTo2SipFromTo(FS_FromTo *fsFromToValue, SipFromTo *pFromTo);
SipRtn sipMsgFS_ViaValue2SipViaValue(FS_ViaValue *fsValue, SipViaValue *pValue);
SipRtn sipMsgFS_CSeqValue2SipCSeqValue(FS_CSeqValue *fsValue, SipCSeqValue *pValue);
SipRtn sipMsgFS_ContactValue2SipContactValue(FS_ContactValue *fsValue, SipContactValue *pValue);
SipRtn sipMsgFS_RouteValue2SipRouteValue(FS_RouteValue *fsValue, SipUri *pValue);
SipRtn sipMsgFS_RecRouteValue2SipRecRouteValue(FS_RecRouteValue *fsValue, SipUri *pValue);
SipRtn sipMsgFS_DigestChallenge2SipDigestChallenge(FS_DigestChallenge_ **fsValue,
                                                   SipDigestChallenge *pValue);
SipRtn sipMsgFS_DigestCredential2SipDigestCredential(FS_DigestCredential_ **fsValue,
                                                     SipDigestCredential *pValue);
SipRtn sipMsgFS_ContTypeValue2SipContTypeValue(FS_ContTypeValue *fsValue, SipContTypeValue *pValue);
SipRtn sipMsgFS_RAckValue2SipRAckValue(FS_RAckValue *fsValue, SipRAckValue *pValue);
SipRtn sipMsgFS_EventValue2SipEventValue(FS_EventValue *fsValue, SipEventValue *pValue);
SipRtn sipMsgFS_SubStateValue2SipSubStateValue(FS_SubStateValue *fsValue, SipSubStateValue *pValue);
SipRtn sipMsgFS_DateValue2SipDateValue(FS_DateValue *fsValue, SipDateValue *pValue);
SipRtn sipMsgFS_ReasonValue2SipReasonValue(FS_ReasonValue *fsValue, SipReasonValue *pValue);

// Texts: a copy with its NUL, refused when length + 1 exceeds buffLen.
SipRtn sipMsgFS_Str2Str(const char *fsStr, char *buff, unsigned int buffLen);
SipRtn sipMsgFS_QStr2Str(const FS_QStr *fsQStr, char *buff, unsigned int buffLen);
SipRtn sipMsgFS_Value2Str(const SipMsgHdrValue *fsValue, char *buff, unsigned int buffLen);
// A raw value of at most 32 bytes read as a decimal number: leading blanks, an optional sign,
// digits up to the first other byte (none: 0); out of range saturates; the low 32 bits kept.
SipRtn sipMsgFS_Value2UInt(const SipMsgHdrValue *value, unsigned int *sipValue);
SipRtn sipMsgFS_Host2Str(const FS_Host *fsHost, char *buff, unsigned int buffLen);
SipRtn sipMsgFS_UserPrm2Str(const FS_UserPrm *fsUserPrm, char *buff, unsigned int buffLen);
SipRtn sipMsgFS_PhonePrm2Str(const FS_PhonePrm *fsPhonePrm, char *buff, unsigned int buffLen);
SipRtn sipMsgFS_IotlPrm2Str(const FS_IotlPrm *fsIotlPrm, char *buff, unsigned int buffLen);
SipRtn sipMsgFS_Host2SipHost(const FS_Host *fsHost, SipHost *pHost);
SipRtn sipMsgFS_HostPort2SipAddress(const FS_HostPort *fsHostPort, SipAddress *pAddress,
                                    unsigned short defaultPort);

// Enumerations.
SipUriScheme sipMsgFS_SipBaseScheme2SipScheme(FS_SipBaseScheme scheme);
SipRtn sipMsgFS_Trsp2SipProtocol(const FS_Trsp *fsTrsp, SipProtocol *pProtocol);
SipRtn sipMsgFS_ViaTrsp2SipProtocol(const FS_ViaTrsp *fsTrsp, SipProtocol *pProtocol);
SipRtn sipMsgFS_Method2SipMethod(const FS_Method *fsMethod, SipMethod *pMethod);
SipRtn sipMsgFS_Alg2DigestAlg(const FS_AlgVal *fsAlg, DigestAlg *pAlg);
SipRtn sipMsgFS_QopVal2DigestQop(const FS_QopVal *fsQop, DigestQop *pQop);

// ---------------------------------------------------------------------------------------------
// Typed value to parse record

// The parse record of a typed value in *decMsg: a decoded one updated in place, or (null slot) a
// zeroed one taken from slist and filled. For the digest PDUs the slot holds the list-head cell.
SipRtn sipMsgSipValue2FS_Value(SipMsgPDU pdu, void *value, unsigned int valLen, char *slist,
                               void **decMsg);

SipRtn sipMsgSipStartLineValue2FS_StartLineValue(SipStartLineValue *pValue, char *slist,
                                                 FS_StartLineValue *fsValue);
SipRtn sipMsgSipFromTo2FS_FromTo(SipFromTo *pValue, char *slist, FS_FromTo *fsValue);
SipRtn sipMsgSipViaValue2FS_ViaValue(SipViaValue *pValue, char *slist, FS_ViaValue *fsValue);
SipRtn sipMsgSipCSeqValue2FS_CSeqValue(SipCSeqValue *pValue, char *slist, FS_CSeqValue *fsValue);
SipRtn sipMsgSipRAckValue2FS_RAckValue(SipRAckValue *pValue, char *slist, FS_RAckValue *fsValue);
SipRtn sipMsgSipContactValue2FS_ContactValue(SipContactValue *pValue, char *slist,
                                             FS_ContactValue *fsValue);
SipRtn sipMsgSipRouteValue2FS_RouteValue(SipUri *pValue, char *slist, FS_RouteValue *fsValue);
SipRtn sipMsgSipRecRouteValue2FS_RecRouteValue(SipUri *pValue, char *slist,
                                               FS_RecRouteValue *fsValue);
SipRtn sipMsgSipContTypeValue2FS_ContTypeValue(SipContTypeValue *pValue, char *slist,
                                               FS_ContTypeValue *fsValue);
SipRtn sipMsgSipEventValue2FS_EventValue(SipEventValue *pValue, char *slist,
                                         FS_EventValue *fsValue);
SipRtn sipMsgSipSubStateValue2FS_SubStateValue(SipSubStateValue *pValue, char *slist,
                                               FS_SubStateValue *fsValue);
SipRtn sipMsgSipDateValue2FS_DateValue(SipDateValue *pValue, char *slist, FS_DateValue *fsValue);
SipRtn sipMsgSipReasonValue2FS_ReasonValue(SipReasonValue *pValue, char *slist,
                                           FS_ReasonValue *fsValue);
// A challenge with more than the two qop values its record holds is refused.
SipRtn sipMsgSipDigestChallenge2FS_DigestChallenge(SipDigestChallenge *pValue, char *slist,
                                                   FS_DigestChallenge_ **fsValue);
SipRtn sipMsgSipDigestCredential2FS_DigestCredential(SipDigestCredential *pValue, char *slist,
                                                     FS_DigestCredential_ **fsValue);

SipRtn sipMsgStr2FS_Str(const char *str, char *slist, char **ppFsStr);
// At most 256 bytes, inline, without quotes.
SipRtn sipMsgStr2FS_QStr(const char *str, FS_QStr *fsQStr);
SipRtn sipMsgDigestAlg2FS_Alg(DigestAlg alg, FS_AlgVal *fsAlg);
SipRtn sipMsgDigestQop2FS_QopVal(DigestQop qop, FS_QopVal *fsQop);
SipRtn sipMsgSipHost2FS_Host(const SipHost *sipHost, char *slist, FS_Host *fsHost);

// ---------------------------------------------------------------------------------------------
// Typed URI to parse record

// The addr-spec with URI parameters: a decoded one (choice 1) updated in place, anything else
// made new.
SipRtn sipMsgSipUri2FS_AddrSpec(SipUri *pSipUri, char *slist, FS_AddrSpec *fsAddrSpec);
// The address of To, From and Contact; haveHdrParam: the header's own parameters follow the URI.
SipRtn sipMsgSipUri2FS_UriAddr(SipUri *pSipUri, char *slist, FS_UriAddr *fsUri,
                               Boolean haveHdrParam);
// The same for Route and Record-Route: always in angle brackets.
SipRtn sipMsgSipUri2FS_UriAddrHdrParam(SipUri *pSipUri, char *slist, FS_UriAddr *fsUri);
SipRtn sipMsgSipUri2FS_AddrSpecNP(SipUri *pSipUri, char *slist, FS_AddrSpecNP *fsAddrSpec);
// A URI as a header writes it, into a zeroed record.
SipRtn sipMsgSipUri2FS_Uri(SipUri *pSipUri, char *slist, FS_Uri *fsUri, Boolean haveHdrParam);
// A URI in request-URI form (no display name, never angle brackets), into a zeroed record.
SipRtn sipMsgReqUri2FS_Uri(SipUri *pSipUri, char *slist, FS_Uri *fsUri, Boolean haveHdrParam);

SipRtn sipMsgSipAddress2FS_HostPort(const SipAddress *pAddress, char *slist,
                                    FS_HostPort *fsHostPort);
SipRtn sipMsgStr2FS_Host(const char *str, char *slist, FS_Host *fsHost);
SipRtn sipMsgStr2FS_DisplayName(const char *dn, char *slist, FS_DisplayName *fsDN);

FS_SipBaseScheme sipMsgSipUriScheme2FS_SipBaseScheme(SipUriScheme scheme);
SipRtn sipMsgSipProtocol2FS_Trsp(SipProtocol protocol, FS_Trsp *fsTrsp);
SipRtn sipMsgSipProtocol2FS_ViaTrsp(SipProtocol protocol, FS_ViaTrsp *fsTrsp);
SipRtn sipMsgSipMethod2FS_Method(SipMethod method, FS_Method *fsMethod);

// ---------------------------------------------------------------------------------------------
// Extension parameters

// sipRtn_OK for the headers whose values take parameters without a typed field,
// sipRtn_NotSupport for the other typed headers, sipRtn_BadArg outside 1 to 22.
SipRtn sipMsgUtilCheckExtParm(SipMsgPDU pdu);
// The first parameter named pname of the searched alternatives of a parse tree.
SipRtn sipMsgGetFS_ExtParm(unsigned short fsPdu, void *tree, const char *pname, char **pvalue,
                           unsigned int *pvalLen);
Boolean sipMsgGetFS_GenPrm(FS_GenPrm *prm, const char *pname, char **pvalue, unsigned int *pvalLen);
Boolean sipMsgGetFS_AuthPrm(FS_AuthPrm *prm, const char *pname, char **pvalue,
                            unsigned int *pvalLen);
Boolean sipMsgGetFS_OtherPrm(FS_OtherPrm *prm, const char *pname, char **pvalue,
                             unsigned int *pvalLen);
