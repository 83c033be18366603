// The OPTIONS domain-status machine (BCSM_TYPE_opt): its PIC table and service operations.
#pragma once

#include <cstdint>

#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmOpt.h"
#include "sip/SipCom/SipMsgType.h"

constexpr uint64_t bcmOptEvtId_rqDomSts = 0x100ULL << 32 | 0x1950e32;
constexpr uint64_t bcmOptEvtId_rsDomSts = 0x100ULL << 32 | 0x2950e32;

// The machine's PIC table; filled by bcmOptInitPicTbl, handed to mInitBcsm(BCSM_TYPE_opt, ...).
extern BcsmPicFunc optPICFunc[BCSM_PIC_max];
void bcmOptInitPicTbl();

void bcmOrigOpt_Null(BcsmEvent_ *pEvt);
void bcmOrigOpt_SendTr(BcsmEvent_ *pEvt);
void bcmOrigOpt_Disconnect(BcsmEvent_ *pEvt);
void bcmTermOpt_Null(BcsmEvent_ *pEvt);
void bcmTermOpt_SendTr(BcsmEvent_ *pEvt);
void bcmTermOpt_Disconnect(BcsmEvent_ *pEvt);

// The OPTIONS of an originating context in a new message (deleted again on failure).
Boolean bcmOptMakeOPTIONS(BcmOptCTX *pCTX, SipMsgId *pMsgId);
// CSCF_rqDomSts / CSCF_rsDomSts to NRSH from the context's request.
Boolean bcmOptSendDomReq(BcmOptCTX *pCTX);
Boolean bcmOptSendDomRsp(BcmOptCTX *pCTX, Boolean isResult);
// Answers the context's server transaction and lets it end.
Boolean bcmOptSendSipRsp(BcmOptCTX *pCTX, unsigned int rspCode);
// The status a received OPTIONS carries; uFalse (with NORM) for a body that is not ours.
Boolean bcmOptGetDomSts(SipMsgId msgId, B_chgDomStsType *pSts);
// Whether the domain status answers this OPTIONS outside a dialog: a Request-URI without user
// part or naming this node (bcmSipMsgReqUriIsMine), or a Route-Inhibit body. Any other is a
// request to someone, routed as a MESSAGE is.
Boolean bcmOptIsForMe(SipMsgId msgId);

// Tests: the next CSeq number of the process-wide counter.
void bcmOptResetSeqForTest(uint32_t next);
