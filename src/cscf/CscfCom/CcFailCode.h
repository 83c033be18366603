// Conversions of release causes: Diameter Rx and Cx results into fail codes through fixed
// tables, and fail codes, SIP statuses and Q.850 causes through the provisioned tables of the
// fail-code segment (the first cluster's plane, read afresh at every call). A miss gives an
// ordinary value of the target: the caller cannot tell it from a row that holds that value.
#pragma once

#include "cscf/CscfCom/CscfComType.h"

struct T_RxFailCode {
  CscfRxResultCode mRxCode;
  B_failCode mFailCode;
};

struct T_CxFailCode {
  CscfFailCode mCxCode;
  B_failCode mFailCode;
};

// FC_interworking_unspecified when the code is not in the table.
B_failCode ccRxFailCode2FailCode(CscfRxResultCode code);
B_failCode ccCxFailCode2FailCode(CscfFailCode code);
// SC_undefined, CS_UNDEFINED_CAUSE, FC_none when no row is provisioned (or the segment is not
// attached).
B_sipStatusCode ccFailCode2SipCode(B_failCode failCode);
B_q850Cause ccFailCode2Q850Cause(B_failCode failcode);
B_failCode ccSipCode2FailCode(B_sipStatusCode sipCode);
B_failCode ccQ850Cause2FailCode(B_q850Cause cause);

// The fail code and Q.850 cause of a final SIP status (200-699), for a release or a refusal:
// the status's row of the provisioned status table, else the cause RFC 3398 8.2.6.1 maps the
// status to (127, interworking, for a status it does not map) with that cause's fail code (its
// row of the Q.850 table, else FC_interworking_unspecified). A status without a row is logged as
// an outage: the first, a summary every 10 s, the end, not a line a call. false for a status
// outside 200-699, which has neither (both 0).
bool ccSipStatusCause(B_sipStatusCode status, B_failCode *fc, B_q850Cause *q850);
// The cause RFC 3398 8.2.6.1 maps a final failure to (127 where it maps none); 16 for a 2xx.
B_q850Cause ccSipStatus2Q850Default(B_sipStatusCode status);

// A Q.850 cause without a row of the Q.850 table (a peer's Reason header may carry any): its
// line at MAJ once an outage ("<fn> : cscfDHGetQ850Cause(q850) fail"), the others counted.
void ccQ850CauseNoRow(const char *fn, B_q850Cause q850);

// The fixed tables, for tests.
const T_RxFailCode *ccRxFailCodeTable(unsigned *rows);
const T_CxFailCode *ccCxFailCodeTable(unsigned *rows);
