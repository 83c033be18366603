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

// The fixed tables, for tests.
const T_RxFailCode *ccRxFailCodeTable(unsigned *rows);
const T_CxFailCode *ccCxFailCodeTable(unsigned *rows);
