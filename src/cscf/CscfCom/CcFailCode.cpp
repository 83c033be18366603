#include "cscf/CscfCom/CcFailCode.h"

#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcFailCodeShm.h"

namespace {

const T_RxFailCode sRxFailCodeTable[] = {
    {cscfRxRC_DRX_DIAMETER_MULTI_ROUND_AUTH, FC_dia_multi_round_auth},
    {cscfRxRC_DRX_DIAMETER_SUCCESS, FC_dia_diameter_success},
    {cscfRxRC_DRX_DIAMETER_LIMITED_SUCCESS, FC_dia_diameter_limited_success},
    {cscfRxRC_DRX_DIAMETER_COMMAND_UNSUPPORTED, FC_dia_diameter_command_unsupported},
    {cscfRxRC_DRX_DIAMETER_UNABLE_TO_DELIVER, FC_dia_diameter_unable_to_deliver},
    {cscfRxRC_DRX_DIAMETER_REALM_NOT_SERVERED, FC_dia_diameter_realm_not_served},
    {cscfRxRC_DRX_DIAMETER_TOO_BUSY, FC_dia_diameter_too_busy},
    {cscfRxRC_DRX_DIAMETER_LOOP_DETECTED, FC_dia_diameter_loop_detected},
    {cscfRxRC_DRX_DIAMETER_REDIRECTED_INDICATION, FC_dia_diameter_redirect_indication},
    {cscfRxRC_DRX_DIAMETER_APPLICATION_UNSUPPORTED, FC_dia_diameter_application_unsupported},
    {cscfRxRC_DRX_DIAMETER_INVALID_HDR_BITS, FC_dia_diameter_invalid_hdr_bits},
    {cscfRxRC_DRX_DIAMETER_INVALID_AVP_BITS, FC_dia_diameter_invalid_avp_bits},
    {cscfRxRC_DRX_DIAMETER_UNKNOWN_PEER, FC_dia_diameter_unknown_peer},
    {cscfRxRC_DRX_DIAMETER_AUTHENTICATION_REJECTED, FC_dia_diameter_authentication_rejected},
    {cscfRxRC_DRX_DIAMETER_OUT_OF_SPACE, FC_dia_diameter_out_of_space},
    {cscfRxRC_DRX_DIAMETER_ELECTION_LOST, FC_dia_election_lost},
    {cscfRxRC_DRX_DIAMETER_AVP_UNSUPPORTED, FC_dia_diameter_avp_unsupported},
    {cscfRxRC_DRX_DIAMETER_UNKNOWN_SESSION_ID, FC_dia_diameter_unknown_session_id},
    {cscfRxRC_DRX_DIAMETER_AUTHORIZATION_REJECTED, FC_dia_diameter_authorization_rejected},
    {cscfRxRC_DRX_DIAMETER_INVALID_AVP_VALUE, FC_dia_diameter_invalid_avp_value},
    {cscfRxRC_DRX_DIAMETER_MISSING_AVP, FC_dia_diameter_missing_avp},
    {cscfRxRC_DRX_DIAMETER_RESOURCES_EXCEEDED, FC_dia_diameter_resources_exceeded},
    {cscfRxRC_DRX_DIAMETER_CONTRADICTING_AVPS, FC_dia_diameter_contradicting_avps},
    {cscfRxRC_DRX_DIAMETER_AVP_NOT_ALLOWED, FC_dia_diameter_avp_not_allowed},
    {cscfRxRC_DRX_DIAMETER_AVP_OCCURS_TOO_MANY_TIME, FC_dia_diameter_avp_occurs_too_many_times},
    {cscfRxRC_DRX_DIAMETER_NO_COMMON_APPLICATION, FC_dia_diameter_no_common_application},
    {cscfRxRC_DRX_DIAMETER_UNSUPPORTED_VERSION, FC_dia_diameter_unsupported_version},
    {cscfRxRC_DRX_DIAMETER_UNABLE_TO_COMPLY, FC_dia_diameter_unable_to_comply},
    {cscfRxRC_DRX_DIAMETER_INVALID_BIT_IN_HEADER, FC_dia_diameter_invalid_bit_in_header},
    {cscfRxRC_DRX_DIAMETER_INVALID_AVP_LENGTH, FC_dia_diameter_invalid_avp_length},
    {cscfRxRC_DRX_DIAMETER_INVALID_MESSAGE_LENGTH, FC_dia_diameter_invalid_message_length},
    {cscfRxRC_DRX_DIAMETER_INVALID_AVP_BIT_COMBO, FC_dia_diameter_invalid_avp_bit_combo},
    {cscfRxRC_DRX_DIAMETER_NO_COMMON_SECURITY, FC_dia_diameter_no_common_security},
    {cscfRxRC_DRX_DIAMETER_INVALID_SERVICE_INFORMATION, FC_rx_invalid_service_information},
    {cscfRxRC_DRX_DIAMETER_FILTER_RESTRICTIONS, FC_rx_filter_restrictions},
    {cscfRxRC_DRX_DIAMETER_REQUESTED_SERVICE_NOT_AUTHORIZED,
     FC_rx_requested_service_not_authorized},
    {cscfRxRC_DRX_DIAMETER_DUPLICATED_AF_SESSION, FC_rx_duplicated_af_session},
    {cscfRxRC_DRX_DIAMETER_IP_CAN_SESSION_NOT_AVAILABLE, FC_rx_ipcan_session_not_available},
};

// 5017 gives 182, as 5010 does, not 189 as in the Rx table: kept as it has always been.
const T_CxFailCode sCxFailCodeTable[] = {
    {cscfFC_none, FC_none},
    {cscfFC_blkErr, FC_interworking_unspecified},
    {cscfFC_blkErr_HAVE_NO_BINDING, FC_subs_absent},
    {cscfFC_blkErr_NOT_REGISTERED_STATE, FC_subs_absent},
    {cscfFC_blkErr_BLOCK_ERR, FC_interworking_unspecified},
    {cscfFC_blkErr_CONNECTION_ERROR, FC_internal_communication_problem},
    {cscfFC_blkErr_TIMEOUT, FC_internal_communication_problem},
    {cscfFC_DIAMETER_MULTI_ROUND_AUTH, FC_dia_multi_round_auth},
    {cscfFC_DIAMETER_SUCCESS, FC_dia_diameter_success},
    {cscfFC_DIAMETER_LIMITED_SUCCESS, FC_dia_diameter_limited_success},
    {cscfFC_DIAMETER_COMMAND_UNSUPPORTED, FC_dia_diameter_command_unsupported},
    {cscfFC_DIAMETER_UNABLE_TO_DELIVER, FC_dia_diameter_unable_to_deliver},
    {cscfFC_DIAMETER_REALM_NOT_SERVED, FC_dia_diameter_realm_not_served},
    {cscfFC_DIAMETER_TOO_BUSY, FC_dia_diameter_too_busy},
    {cscfFC_DIAMETER_LOOP_DETECTED, FC_dia_diameter_loop_detected},
    {cscfFC_DIAMETER_REDIRECT_INDICATION, FC_dia_diameter_redirect_indication},
    {cscfFC_DIAMETER_APPLICATION_UNSUPPORTED, FC_dia_diameter_application_unsupported},
    {cscfFC_DIAMETER_INVALID_HDR_BITS, FC_dia_diameter_invalid_hdr_bits},
    {cscfFC_DIAMETER_INVALID_AVP_BITS, FC_dia_diameter_invalid_avp_bits},
    {cscfFC_DIAMETER_UNKNOWN_PEER, FC_dia_diameter_unknown_peer},
    {cscfFC_DIAMETER_AUTHENTICATION_REJECTED, FC_dia_diameter_authentication_rejected},
    {cscfFC_DIAMETER_OUT_OF_SPACE, FC_dia_diameter_out_of_space},
    {cscfFC_ELECTION_LOST, FC_dia_election_lost},
    {cscfFC_DIAMETER_AVP_UNSUPPORTED, FC_dia_diameter_avp_unsupported},
    {cscfFC_DIAMETER_UNKNOWN_SESSION_ID, FC_dia_diameter_unknown_session_id},
    {cscfFC_DIAMETER_AUTHORIZATION_REJECTED, FC_dia_diameter_authorization_rejected},
    {cscfFC_DIAMETER_INVALID_AVP_VALUE, FC_dia_diameter_invalid_avp_value},
    {cscfFC_DIAMETER_MISSING_AVP, FC_dia_diameter_missing_avp},
    {cscfFC_DIAMETER_RESOURCES_EXCEEDED, FC_dia_diameter_resources_exceeded},
    {cscfFC_DIAMETER_CONTRADICTING_AVPS, FC_dia_diameter_contradicting_avps},
    {cscfFC_DIAMETER_AVP_NOT_ALLOWED, FC_dia_diameter_avp_not_allowed},
    {cscfFC_DIAMETER_AVP_OCCURS_TOO_MANY_TIMES, FC_dia_diameter_avp_occurs_too_many_times},
    {cscfFC_DIAMETER_NO_COMMON_APPLICATION, FC_dia_diameter_no_common_application},
    {cscfFC_DIAMETER_UNSUPPORTED_VERSION, FC_dia_diameter_unsupported_version},
    {cscfFC_DIAMETER_UNABLE_TO_COMPLY, FC_dia_diameter_unable_to_comply},
    {cscfFC_DIAMETER_INVALID_BIT_IN_HEADER, FC_dia_diameter_invalid_bit_in_header},
    {cscfFC_DIAMETER_INVALID_AVP_LENGTH, FC_dia_diameter_invalid_avp_length},
    {cscfFC_DIAMETER_INVALID_MESSAGE_LENGTH, FC_dia_diameter_invalid_message_length},
    {cscfFC_DIAMETER_INVALID_AVP_BIT_COMBO, FC_dia_diameter_invalid_avp_bit_combo},
    {cscfFC_DIAMETER_NO_COMMON_SECURITY, FC_dia_diameter_no_common_application},
    {cscfFC_DIAMETER_ERROR_USER_UNKNOWN, FC_cx_user_unknown},
    {cscfFC_DIAMETER_ERROR_IDENTITIES_DONT_MATCH, FC_cx_identities_dont_match},
    {cscfFC_DIAMETER_ERROR_IDENTITIES_NOT_REGISTERED, FC_cx_identities_not_registered},
    {cscfFC_DIAMETER_ERROR_ROAMING_NOT_ALLOWED, FC_cx_roaming_not_allowed},
    {cscfFC_DIAMETER_ERROR_IDENTITY_ALREADY_REGISTERED, FC_cx_identity_already_registered},
    {cscfFC_DIAMETER_ERROR_AUTH_SCHEME_NOT_SUPPORTED, FC_cx_auth_scheme_not_supported},
    {cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE, FC_cx_in_assignment_type},
    {cscfFC_DIAMETER_ERROR_TOO_MUCH_DATA, FC_cx_too_much_data},
    {cscfFC_DIAMETER_ERROR_NOT_SUPPORTED_USER_DATA, FC_cx_not_supported_user_data},
    {cscfFC_DIAMETER_ERROR_FEATURE_UNSUPPORTED, FC_cx_feature_unsupported},
};

// RFC 3398 8.2.6.1: the SIP final responses and the ISUP cause each maps to.
const struct {
  uint16_t mStatus;
  uint8_t mQ850;
} sSipQ850[] = {
    {400, 41},  {401, 21},  {402, 21},  {403, 21},  {404, 1},   {405, 63}, {406, 79},
    {407, 21},  {408, 102}, {410, 22},  {413, 127}, {414, 127}, {415, 79}, {416, 127},
    {420, 127}, {421, 127}, {423, 127}, {480, 18},  {481, 41},  {482, 25}, {483, 25},
    {484, 28},  {485, 1},   {486, 17},  {500, 41},  {501, 79},  {502, 38}, {503, 41},
    {504, 102}, {505, 127}, {513, 127}, {600, 17},  {603, 21},  {604, 1},
};

// Statuses without a row: one outage for all of them, whatever the status.
UOutage sNoStatusRow(ulog::APP, ulog::MAJ,
                     "<ccSipStatusCause> SIP status without a row in the status table");

UOutage sNoQ850Row(ulog::APP, ulog::MAJ, "Q.850 cause without a row in the Q.850 table");

static_assert(sizeof(sRxFailCodeTable) / sizeof(sRxFailCodeTable[0]) == 38, "38 Rx rows");
static_assert(sizeof(sCxFailCodeTable) / sizeof(sCxFailCodeTable[0]) == 50, "50 Cx rows");

}  // namespace

B_failCode ccRxFailCode2FailCode(CscfRxResultCode code) {
  for (const T_RxFailCode &row : sRxFailCodeTable)
    if (row.mRxCode == code) return row.mFailCode;
  return FC_interworking_unspecified;
}

B_failCode ccCxFailCode2FailCode(CscfFailCode code) {
  for (const T_CxFailCode &row : sCxFailCodeTable)
    if (row.mCxCode == code) return row.mFailCode;
  return FC_interworking_unspecified;
}

B_sipStatusCode ccFailCode2SipCode(B_failCode failCode) {
  const R_CSCF_FAIL_CODE *row =
      gFailCodeShm != nullptr ? gFailCodeShm->mGetFailCode(failCode) : nullptr;
  return row != nullptr ? row->C_SIP_STATUS_CODE : SC_undefined;
}

B_q850Cause ccFailCode2Q850Cause(B_failCode failcode) {
  const R_CSCF_FAIL_CODE *row =
      gFailCodeShm != nullptr ? gFailCodeShm->mGetFailCode(failcode) : nullptr;
  return row != nullptr ? row->C_Q850_CAUSE : CS_UNDEFINED_CAUSE;
}

B_failCode ccSipCode2FailCode(B_sipStatusCode sipCode) {
  const R_CSCF_SIP_STATUS_CODE *row =
      gFailCodeShm != nullptr ? gFailCodeShm->mGetSipStatusCode(sipCode) : nullptr;
  return row != nullptr ? row->C_FAIL_CODE : FC_none;
}

B_failCode ccQ850Cause2FailCode(B_q850Cause cause) {
  const R_CSCF_Q850_CAUSE *row =
      gFailCodeShm != nullptr ? gFailCodeShm->mGetQ850Cause(cause) : nullptr;
  return row != nullptr ? row->C_FAIL_CODE : FC_none;
}

const T_RxFailCode *ccRxFailCodeTable(unsigned *rows) {
  if (rows != nullptr) *rows = sizeof(sRxFailCodeTable) / sizeof(sRxFailCodeTable[0]);
  return sRxFailCodeTable;
}

const T_CxFailCode *ccCxFailCodeTable(unsigned *rows) {
  if (rows != nullptr) *rows = sizeof(sCxFailCodeTable) / sizeof(sCxFailCodeTable[0]);
  return sCxFailCodeTable;
}

B_q850Cause ccSipStatus2Q850Default(B_sipStatusCode status) {
  // A success clears the call normally.
  if (status >= 200 && status < 300) return static_cast<B_q850Cause>(16);
  for (const auto &row : sSipQ850)
    if (row.mStatus == status) return static_cast<B_q850Cause>(row.mQ850);
  return static_cast<B_q850Cause>(127);
}

bool ccSipStatusCause(B_sipStatusCode status, B_failCode *fc, B_q850Cause *q850) {
  B_failCode f = static_cast<B_failCode>(0);
  B_q850Cause c = static_cast<B_q850Cause>(0);
  const bool final = status >= 200 && status <= 699;
  if (final) {
    const R_CSCF_SIP_STATUS_CODE *row =
        gFailCodeShm != nullptr ? gFailCodeShm->mGetSipStatusCode(status) : nullptr;
    if (row != nullptr) {
      f = row->C_FAIL_CODE;
      c = row->C_Q850_CAUSE;
      sNoStatusRow.ok();
    } else {
      c = ccSipStatus2Q850Default(status);
      f = ccQ850Cause2FailCode(c);
      if (f == FC_none) f = FC_interworking_unspecified;
      if (sNoStatusRow.hit())
        ULOG(APP, MAJ,
             "<ccSipStatusCause> SIP status %u has no row in the status table: fail code %u, "
             "Q.850 cause %u by default",
             static_cast<unsigned>(status), static_cast<unsigned>(f), static_cast<unsigned>(c));
    }
  }
  if (fc != nullptr) *fc = f;
  if (q850 != nullptr) *q850 = c;
  return final;
}

void ccQ850CauseNoRow(const char *fn, B_q850Cause q850) {
  if (sNoQ850Row.hit())
    ULOG(APP, MAJ, "<%s> : cscfDHGetQ850Cause(%u) fail", fn, static_cast<unsigned>(q850));
}
