// Call-model utilities: the charging record's SIP part and the small helpers its senders and
// the context printers use with it.
#pragma once

#include <sys/time.h>

#include "base/Gen/GenUtil.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "sip/SipCom/SipMsgType.h"

struct CscfChrgAddr;

// Fills the SIP part of the record (mSIPMethod to mSdp) from message msgId for the ticket type;
// a message id of 0 leaves that part empty. Every other field stays as the sender set it.
void bcmUtilFillCDRSipInfo(CSCF_ChargingInfo_NF *pCharInfo, B_CallTicketType callticketType,
                           SipMsgId msgId);
// "YYYY-MM-DD hh:mm:ss.mmm" in local time, "-" for a zero time; into oBuff (64 bytes) or, when
// null, into a static buffer.
char *bcmUtilGetTimeStr(const timeval *tv, char *oBuff);
// The four addresses as one line in a static buffer; the empty text for null.
const char *STR_CscfChrgAddr(const CscfChrgAddr *pAddr);
