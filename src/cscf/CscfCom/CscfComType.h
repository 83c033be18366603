// Records of the CSCF common code that other libraries fill, and the release causes: the
// internal fail code and the codes it is rendered as or converted from (SIP status, Q.850 cause,
// Cx and Rx results), and the location kinds of a recorded release. Every enumeration is 32-bit:
// they are stored in records, messages and shared-memory rows. The lists are kept once, as
// X-macros, for the enumerations and their text forms alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComENUM.h"

// The charging function addresses of a subscriber, each NUL-terminated.
struct CscfChrgAddr {
  // Each field has room for 127 characters and the NUL. A writer has to cut and terminate within
  // the field: 128 characters without a NUL would let a reader of the text run on into the next
  // address.
  char mPriEvtChrgFnc[128];   // primary event charging function
  char mSecEvtChrgFnc[128];   // secondary event charging function
  char mPriChrgCollFnc[128];  // primary charging collection function
  char mSecChrgCollFnc[128];  // secondary charging collection function
};

// Four arrays of 128 bytes give 512. Since libraries other than this one fill the record, a
// changed size has to stop the build instead of shifting the later addresses for one side only.
// Being trivially copyable, the record may be copied as raw bytes, which a std::string member, for
// instance, would forbid.
static_assert(sizeof(CscfChrgAddr) == 512 && std::is_trivially_copyable<CscfChrgAddr>::value,
              "CscfChrgAddr layout");

// A party address in parts, each NUL-terminated in its field: user part (number or name), host
// or domain (empty for a bare number), phone-context of a local number. Travels in the routing
// messages and is kept in the call-model contexts.
struct T_addrInfo {
  // At most 63 characters fit before the NUL, while a CscfURI or CscfName holds up to 127. A copy
  // from one of those has to be bounded by this field, or it would spill into mDomain.
  char mUserInfo[64];
  char mDomain[64];
  // Applies to a local number only. For a global number or a name there is no context to give, so
  // a reader has to accept the empty text here just as it does in mDomain.
  char mPhoneContext[64];
};
// Three arrays of 64 bytes lie end to end at 0, 64 and 128, and since char needs no alignment
// there is no padding, which makes 192. The offsets are pinned beside the size because swapping
// two fields would keep 192 bytes and still make sender and receiver of a routing message read
// each other's parts wrongly.
static_assert(sizeof(T_addrInfo) == 192 && offsetof(T_addrInfo, mDomain) == 64 &&
                  offsetof(T_addrInfo, mPhoneContext) == 128 &&
                  std::is_trivially_copyable<T_addrInfo>::value,
              "T_addrInfo layout");

// The address of a domain or peer.
struct T_domainAddr {
  char mDomain[64];
  // Four bytes wide, as the assertion below proves: the field starts at 64 and mIP, a char array
  // that needs no alignment, starts at 68. A Boolean of another width would move every field
  // behind it and fail the build.
  Boolean mIsTrust;
  // An address as text, not in binary form. The longest usual IPv6 text takes 46 bytes with its
  // NUL, so the 64 bytes leave room to spare.
  char mIP[64];
  // Stored beside the text and not derived from it, so whoever changes mIP has to set the version
  // as well, or the two disagree. In a zero-filled record it is ipVer_none.
  B_ipVer mIPVer;
  // Takes bytes 136 and 137; the compiler leaves 138 and 139 as padding, so that mProto starts on
  // a multiple of four. Padding has no defined content, so compare two records field by field and
  // not with memcmp, which may report a difference between equal addresses.
  uint16_t mPort;
  // Zero is not a member of B_domProtoType, so this field has to be set explicitly; a zero-filled
  // address names no transport.
  B_domProtoType mProto;

  // "Domain(%s)Trust(%d)IP(%s)IPVer(%s)Port(%d)Protocol(%s)" in a static 256-byte buffer, valid
  // until the next call; texts read within their fields.
  const char *mGetMsg() const;
};
// The sum behind the 144: 64 for the domain, 4 for the trust flag, 64 for the IP text, 4 for the
// version, 2 for the port, 2 of padding and 4 for the protocol. The offsets catch what the size
// alone would miss, such as a new two-byte field that slips into the padding before mProto and
// leaves the total unchanged only by moving nothing else.
static_assert(sizeof(T_domainAddr) == 144 && offsetof(T_domainAddr, mIsTrust) == 64 &&
                  offsetof(T_domainAddr, mIP) == 68 && offsetof(T_domainAddr, mIPVer) == 132 &&
                  offsetof(T_domainAddr, mPort) == 136 && offsetof(T_domainAddr, mProto) == 140 &&
                  std::is_trivially_copyable<T_domainAddr>::value,
              "T_domainAddr layout");

// Fixed texts of the call model, each NUL-terminated in its array; a longer value is cut.
typedef char CscfURI[128];
// The 128-byte names here are all the same type, char[128], so the compiler does not notice when
// one is passed for another and no function can be overloaded on them. As arrays they cannot be
// assigned, and as a function parameter they turn into char *, where sizeof gives the size of a
// pointer and not 128; pass the length along.
typedef char CscfIOI[128];
typedef char CscfICID[128];
typedef char CscfVNID[128];
// Four times the size of the 128-byte texts. Up to 511 characters may arrive from here where the
// others take 127, so a copy has to be bounded by its target.
typedef char CscfHdrValue[512];
// The smallest of these texts, 15 characters and the NUL. A bound of 128 carried over from the
// neighbouring types would write 112 bytes past its end.
typedef char CscfChaParm[16];
typedef char CscfName[128];
typedef char CscfWildPSI[128];   // wildcarded public service identity
typedef char CscfWildIMPU[128];  // wildcarded public user identity
typedef char CscfMethod[128];

// The id has to come back in the answer unchanged in all its 64 bits, since that is how the answer
// finds its context. Keeping it in a 32-bit variable on the way would drop the upper half without
// an error.
typedef uint64_t CscfCallID;    // the BCSM id of the asking context, echoed in the answer
// A plain integer typedef like CscfCallID, so the two convert into each other silently; a swapped
// pair of arguments compiles, and the call id is then cut to 32 bits.
typedef uint32_t CscfDomainID;  // a served home domain

// The list takes a macro X and applies it to each name and number, so the enumeration and its
// texts cannot drift apart. Zero is FC_normal_release, and FC_none is 211: a zero-filled record
// therefore reads as a normal release and "no cause" has to be set explicitly. The numbers 135 to
// 139 and 146 to 149 have no name, so a value below FC_MaxFailCode is not necessarily a listed
// one. Entries need a backslash at the line end except the last, and a // comment inside would
// swallow the rest of the list.
#define CC_FAIL_CODE_LIST(X)                        \
  X(FC_normal_release, 0)                           \
  X(FC_wrong_number, 1)                             \
  X(FC_no_route_to_transit_network, 2)              \
  X(FC_routing_fail, 3)                             \
  X(FC_send_special_tone, 4)                        \
  X(FC_wrong_prefix, 5)                             \
  X(FC_preemption, 6)                               \
  X(FC_preemption_rsvd_reuse, 7)                    \
  X(FC_called_busy, 8)                              \
  X(FC_no_alert, 9)                                 \
  X(FC_no_answer, 10)                               \
  X(FC_subs_absent, 11)                             \
  X(FC_called_barring, 12)                          \
  X(FC_dial_limit_over, 13)                         \
  X(FC_barred_pfx, 14)                              \
  X(FC_auth_fail, 15)                               \
  X(FC_auth_timeout, 16)                            \
  X(FC_calling_barring, 17)                         \
  X(FC_svc_rel_call, 18)                            \
  X(FC_changed_number, 19)                          \
  X(FC_changed_prefix, 20)                          \
  X(FC_subs_out_of_order, 21)                       \
  X(FC_endp_not_reg, 22)                            \
  X(FC_called_blocked, 23)                          \
  X(FC_subs_err_resp, 24)                           \
  X(FC_subs_no_resp, 25)                            \
  X(FC_subs_restarted, 26)                          \
  X(FC_incomplete_number, 27)                       \
  X(FC_invalid_digit, 28)                           \
  X(FC_incomplete_prefix, 29)                       \
  X(FC_facility_rejected, 30)                       \
  X(FC_normal_or_unspec, 31)                        \
  X(FC_oam_rel_call, 32)                            \
  X(FC_rel_lwrrq_timeout, 33)                       \
  X(FC_rel_urq, 34)                                 \
  X(FC_rel_full_rrq, 35)                            \
  X(FC_chan_nego_fail, 36)                          \
  X(FC_no_circuit_available, 37)                    \
  X(FC_subs_release_no_alert, 38)                   \
  X(FC_trk_release_no_alert, 39)                    \
  X(FC_trk_out_of_order, 40)                        \
  X(FC_trk_err_resp, 41)                            \
  X(FC_trk_no_resp, 42)                             \
  X(FC_trk_restarted, 43)                           \
  X(FC_subs_setup_timeout, 44)                      \
  X(FC_trk_setup_timeout, 45)                       \
  X(FC_subs_call_conn_fail, 46)                     \
  X(FC_trk_call_conn_fail, 47)                      \
  X(FC_temp_fail, 48)                               \
  X(FC_overload_st, 49)                             \
  X(FC_access_info_discard, 50)                     \
  X(FC_media_type_mismatch, 51)                     \
  X(FC_precedence_call_blocked, 52)                 \
  X(FC_resource_unavailable, 53)                    \
  X(FC_svc_timeout, 54)                             \
  X(FC_requested_facility_not_subscribed, 55)       \
  X(FC_outgoing_calls_barred_within_cug, 56)        \
  X(FC_incoming_calls_barred_within_cug, 57)        \
  X(FC_bearer_not_authorized, 58)                   \
  X(FC_bearer_not_presently_avail, 59)              \
  X(FC_incont_accessInfo_and_subs, 60)              \
  X(FC_service_or_option_not_avail, 61)             \
  X(FC_bearer_capability_not_implted, 62)           \
  X(FC_rel_irr_timeout, 63)                         \
  X(FC_requested_facility_not_implted, 64)          \
  X(FC_only_restricted_digital_bearer_avail, 65)    \
  X(FC_service_or_option_not_implted, 66)           \
  X(FC_user_not_member_of_cug, 67)                  \
  X(FC_incompatible_destination, 68)                \
  X(FC_empty_tcs_fail, 69)                          \
  X(FC_request_mode_fail, 70)                       \
  X(FC_non_existent_cug, 71)                        \
  X(FC_invalid_transit_network_selection, 72)       \
  X(FC_invalid_message_unspecified, 73)             \
  X(FC_unknown_msg, 74)                             \
  X(FC_unknown_para_discard, 75)                    \
  X(FC_recovery_on_time_expiry, 76)                 \
  X(FC_unknown_para_passon, 77)                     \
  X(FC_msg_with_unknown_para, 78)                   \
  X(FC_protocol_error_unspecified, 79)              \
  X(FC_interworking_unspecified, 80)                \
  X(FC_internal_communication_problem, 81)          \
  X(FC_feature_success_release, 82)                 \
  X(FC_retrieve_number, 83)                         \
  X(FC_rel_lrq_fail, 84)                            \
  X(FC_rel_arq_fail, 85)                            \
  X(FC_feature_fail_release, 86)                    \
  X(FC_emergencyAnn1, 87)                           \
  X(FC_emergencyAnn2, 88)                           \
  X(FC_ain_line_ported_NP, 89)                      \
  X(FC_ain_svc_ported_NP, 90)                       \
  X(FC_ain_unsubscribed_after_NP, 91)               \
  X(FC_ain_invalid_routed_NP, 92)                   \
  X(FC_ain_call_failure_after_query_NP, 93)         \
  X(FC_ain_fpsvc_ported_out_NP, 94)                 \
  X(FC_anonymous_call_rejection, 95)                \
  X(FC_subs_media_disconnected, 96)                 \
  X(FC_trk_media_disconnected, 97)                  \
  X(FC_channel_unacceptable, 98)                    \
  X(FC_call_awarded_and_delivered_in_est_ch, 99)    \
  X(FC_redirection_to_new_dest, 100)                \
  X(FC_exchange_routing_err, 101)                   \
  X(FC_non_selected_user_clearing, 102)             \
  X(FC_response_to_status_enquiry, 103)             \
  X(FC_permanent_frame_mode_conn_oos, 104)          \
  X(FC_permanent_frame_mode_conn_opr, 105)          \
  X(FC_quality_of_servicee_not_avail, 106)          \
  X(FC_channel_type_not_implted, 107)               \
  X(FC_inv_call_ref_value, 108)                     \
  X(FC_identified_ch_does_not_exist, 109)           \
  X(FC_a_sus_call_exist_but_callid_does_not, 110)   \
  X(FC_call_id_in_use, 111)                         \
  X(FC_no_call_sus, 112)                            \
  X(FC_call_having_req_call_id_has_been_clear, 113) \
  X(FC_mand_info_element_is_missing, 114)           \
  X(FC_msg_not_compatible_or_msg_not_implted, 115)  \
  X(FC_inv_inform_welement_contens, 116)            \
  X(FC_msg_not_compatible_with_call_state, 117)     \
  X(FC_rel_take_over, 118)                          \
  X(FC_called_busy_huntAvail, 119)                  \
  X(FC_no_answer_huntAvail, 120)                    \
  X(FC_as_unavailable, 121)                         \
  X(FC_white_list_fail_by_date, 122)                \
  X(FC_white_list_fail, 123)                        \
  X(FC_black_list_fail, 124)                        \
  X(FC_npdb_ok, 125)                                \
  X(FC_npdb_sysFail, 126)                           \
  X(FC_npdb_authFail, 127)                          \
  X(FC_npdb_badFormat, 128)                         \
  X(FC_npdb_bindError, 129)                         \
  X(FC_npdb_dnNotExist, 130)                        \
  X(FC_npdb_unsubscribedAfterNP, 131)               \
  X(FC_npdb_resourceShortage, 132)                  \
  X(FC_npdb_unknown, 133)                           \
  X(FC_sys_rel_call, 134)                           \
  X(FC_both_barring, 140)                           \
  X(FC_calling_mp_call_restriction, 141)            \
  X(FC_called_mp_call_restriction, 142)             \
  X(FC_invalid_digit_ask_to_subscribe, 143)         \
  X(FC_call_inhibit_from_3G_mobile, 144)            \
  X(FC_invalid_origination_number_received, 145)    \
  X(FC_tpc_not_subscribed, 150)                     \
  X(FC_tpc_tdn_dial_limit_over, 151)                \
  X(FC_r2_line_signaling_failure, 152)              \
  X(FC_r2_register_signaling_failure, 153)          \
  X(FC_black_list_fail_delinquent, 154)             \
  X(FC_black_list_fail_onDemand, 155)               \
  X(FC_black_list_fail_returnBill, 156)             \
  X(FC_dia_multi_round_auth, 157)                   \
  X(FC_dia_diameter_success, 158)                   \
  X(FC_dia_diameter_limited_success, 159)           \
  X(FC_dia_diameter_command_unsupported, 160)       \
  X(FC_dia_diameter_unable_to_deliver, 161)         \
  X(FC_dia_diameter_realm_not_served, 162)          \
  X(FC_dia_diameter_too_busy, 163)                  \
  X(FC_dia_diameter_loop_detected, 164)             \
  X(FC_dia_diameter_redirect_indication, 165)       \
  X(FC_dia_diameter_application_unsupported, 166)   \
  X(FC_dia_diameter_invalid_hdr_bits, 167)          \
  X(FC_dia_diameter_invalid_avp_bits, 168)          \
  X(FC_dia_diameter_unknown_peer, 169)              \
  X(FC_dia_diameter_authentication_rejected, 170)   \
  X(FC_dia_diameter_out_of_space, 171)              \
  X(FC_dia_election_lost, 172)                      \
  X(FC_dia_diameter_avp_unsupported, 173)           \
  X(FC_dia_diameter_unknown_session_id, 174)        \
  X(FC_dia_diameter_authorization_rejected, 175)    \
  X(FC_dia_diameter_invalid_avp_value, 176)         \
  X(FC_dia_diameter_missing_avp, 177)               \
  X(FC_dia_diameter_resources_exceeded, 178)        \
  X(FC_dia_diameter_contradicting_avps, 179)        \
  X(FC_dia_diameter_avp_not_allowed, 180)           \
  X(FC_dia_diameter_avp_occurs_too_many_times, 181) \
  X(FC_dia_diameter_no_common_application, 182)     \
  X(FC_dia_diameter_unsupported_version, 183)       \
  X(FC_dia_diameter_unable_to_comply, 184)          \
  X(FC_dia_diameter_invalid_bit_in_header, 185)     \
  X(FC_dia_diameter_invalid_avp_length, 186)        \
  X(FC_dia_diameter_invalid_message_length, 187)    \
  X(FC_dia_diameter_invalid_avp_bit_combo, 188)     \
  X(FC_dia_diameter_no_common_security, 189)        \
  X(FC_cx_user_unknown, 190)                        \
  X(FC_cx_identities_dont_match, 191)               \
  X(FC_cx_identities_not_registered, 192)           \
  X(FC_cx_roaming_not_allowed, 193)                 \
  X(FC_cx_identity_already_registered, 194)         \
  X(FC_cx_auth_scheme_not_supported, 195)           \
  X(FC_cx_in_assignment_type, 196)                  \
  X(FC_cx_too_much_data, 197)                       \
  X(FC_cx_not_supported_user_data, 198)             \
  X(FC_cx_feature_unsupported, 199)                 \
  X(FC_rx_invalid_service_information, 200)         \
  X(FC_rx_filter_restrictions, 201)                 \
  X(FC_rx_requested_service_not_authorized, 202)    \
  X(FC_rx_duplicated_af_session, 203)               \
  X(FC_rx_ipcan_session_not_available, 204)         \
  X(FC_rf_user_service_denied, 205)                 \
  X(FC_rf_control_not_applicable, 206)              \
  X(FC_rf_limit_reached, 207)                       \
  X(FC_rf_authorization_rejected, 208)              \
  X(FC_rf_user_unknown, 209)                        \
  X(FC_rf_insufficient_rating, 210)                 \
  X(FC_none, 211)                                   \
  X(FC_call_reject, 212)

// The names carry the status number itself, and the hundreds give the class: 486 / 100 is 4, a
// request failure. The list is sparse, so a peer may send a status without an enumerator, 204 for
// example. The enumeration can hold it, because its underlying type is fixed, but a switch needs a
// default branch for it. As a slot id the number is used directly, which leaves most slots between
// 0 and 606 without a name. A status above 606 added here needs a higher SC_MaxSipStatus, which is
// written by hand.
#define CC_SIP_STATUS_LIST(X)                    \
  X(SC_undefined, 0)                             \
  X(SC_100_Trying, 100)                          \
  X(SC_180_Ringing, 180)                         \
  X(SC_181_Call_Is_Being_Forwarded, 181)         \
  X(SC_182_Queued, 182)                          \
  X(SC_183_Session_Progress, 183)                \
  X(SC_200_Ok, 200)                              \
  X(SC_202_Accepted, 202)                        \
  X(SC_300_Multiple_Choices, 300)                \
  X(SC_301_Moved_Permanently, 301)               \
  X(SC_302_Moved_Temporarily, 302)               \
  X(SC_305_Use_Proxy, 305)                       \
  X(SC_380_Alternative_Service, 380)             \
  X(SC_400_Bad_Request, 400)                     \
  X(SC_401_Unauthorized, 401)                    \
  X(SC_402_Payment_Required, 402)                \
  X(SC_403_Forbidden, 403)                       \
  X(SC_404_Not_Found, 404)                       \
  X(SC_405_Method_Not_Allowed, 405)              \
  X(SC_406_Not_Acceptable, 406)                  \
  X(SC_407_Proxy_Authentication_Required, 407)   \
  X(SC_408_Request_Timeout, 408)                 \
  X(SC_410_Gone, 410)                            \
  X(SC_412_Conditional_Request_Failed, 412)      \
  X(SC_413_Request_Entity_Too_Large, 413)        \
  X(SC_414_Request_URI_Too_Long, 414)            \
  X(SC_415_Unsupported_Media_Type, 415)          \
  X(SC_416_Unsupported_URI_Scheme, 416)          \
  X(SC_417_Unknown_Resource_Priority, 417)       \
  X(SC_420_Bad_Extension, 420)                   \
  X(SC_421_Extension_Required, 421)              \
  X(SC_422_Session_Interval_Too_Small, 422)      \
  X(SC_423_Interval_Too_Brief, 423)              \
  X(SC_428_Use_Identity_Header, 428)             \
  X(SC_429_Provide_Referrer_Identity, 429)       \
  X(SC_433_Anonymity_Disallowed, 433)            \
  X(SC_436_Bad_Identity_Info, 436)               \
  X(SC_437_Unsupported_Certificate, 437)         \
  X(SC_438_Invalid_Identity_Header, 438)         \
  X(SC_440_Max_Breadth_Exceeded, 440)            \
  X(SC_470_Consent_Needed, 470)                  \
  X(SC_480_Temporarily_Unavailable, 480)         \
  X(SC_481_Call_Transaction_Does_Not_Exist, 481) \
  X(SC_482_Loop_Detected, 482)                   \
  X(SC_483_Too_Many_Hops, 483)                   \
  X(SC_484_Address_Incomplete, 484)              \
  X(SC_485_Ambiguous, 485)                       \
  X(SC_486_Busy_Here, 486)                       \
  X(SC_487_Request_Terminated, 487)              \
  X(SC_488_Not_Acceptable_Here, 488)             \
  X(SC_489_Bad_Event, 489)                       \
  X(SC_491_Request_Pending, 491)                 \
  X(SC_493_Undecipherable, 493)                  \
  X(SC_494_Security_Agreement_Required, 494)     \
  X(SC_498_Feature_Success, 498)                 \
  X(SC_499_Feature_Fail, 499)                    \
  X(SC_500_Server_Internal_Error, 500)           \
  X(SC_501_Not_Implemented, 501)                 \
  X(SC_502_Bad_Gateway, 502)                     \
  X(SC_503_Service_Unavailable, 503)             \
  X(SC_504_Server_Time_out, 504)                 \
  X(SC_505_Version_Not_Supported, 505)           \
  X(SC_513_Message_Too_Large, 513)               \
  X(SC_580_Precondition_Failure, 580)            \
  X(SC_600_Busy_Everywhere, 600)                 \
  X(SC_603_Decline, 603)                         \
  X(SC_604_Does_Not_Exist_Anywhere, 604)         \
  X(SC_606_Not_Acceptable, 606)

// A Q.850 cause has seven bits, so 127 is the highest possible value and CS_MaxQ850Cause, 128,
// bounds every one of them. The upper three bits give the class: 34 / 16 is 2, the class for
// unavailable resources, and 17 / 16 is 1, within the normal events. Not every number is listed,
// for example 10 to 13, 33 and 35 to 37, so a received cause can lie within the bound and still
// have no name. Zero stands for an undefined cause and not for a normal release, which is 16.
#define CC_Q850_CAUSE_LIST(X)                      \
  X(CS_UNDEFINED_CAUSE, 0)                         \
  X(CS_UNALLOCATED_NUMBER, 1)                      \
  X(CS_NO_ROUTE_TO_TRANSIT_NETWORK, 2)             \
  X(CS_NO_ROUTE_TO_DESTINATION, 3)                 \
  X(CS_SEND_SPECIAL_TONE, 4)                       \
  X(CS_MISDIALLED_TRUNK_PREFIX, 5)                 \
  X(CS_CHANNEL_UNACCEPTABLE, 6)                    \
  X(CS_CALL_AWARDED_AND_DELIVERED_IN_EST_CH, 7)    \
  X(CS_PREEMPTION, 8)                              \
  X(CS_PREEMPTION_RSVD_REUSE, 9)                   \
  X(CS_SVC_PORTED_NP, 14)                          \
  X(CS_LINE_PORTED_NP, 15)                         \
  X(CS_NORMAL_RELEASE, 16)                         \
  X(CS_USER_BUSY, 17)                              \
  X(CS_NO_USER_RESPONDING, 18)                     \
  X(CS_NO_ANSWER_FROM_USER, 19)                    \
  X(CS_SUBSCRIBER_ABSENT, 20)                      \
  X(CS_CALL_REJECTED, 21)                          \
  X(CS_NUMBER_CHANGED, 22)                         \
  X(CS_REDIRECTION_TO_NEW_DEST, 23)                \
  X(CS_CALL_INHIBIT_BY_UNBILL, 24)                 \
  X(CS_EXCHANGE_ROUTING_ERR, 25)                   \
  X(CS_NON_SELECTED_USER_CLEARING, 26)             \
  X(CS_DEST_OUT_OF_ORDER, 27)                      \
  X(CS_INVALID_NUMBER_FORMAT, 28)                  \
  X(CS_FACILITY_REJECTED, 29)                      \
  X(CS_RESPONSE_TO_STATUS_ENQUIRY, 30)             \
  X(CS_NORMAL_OR_UNSPECIFIED, 31)                  \
  X(CS_INVALID_ORIGINATION_NUMBER_RECEIVED, 32)    \
  X(CS_NO_CIRCUIT_CHANNEL_AVAILABLE, 34)           \
  X(CS_NETWORK_OUT_OF_ORDER, 38)                   \
  X(CS_PERMANENT_FRAME_MODE_CONN_OOS, 39)          \
  X(CS_PERMANENT_FRAME_MODE_CONN_OPR, 40)          \
  X(CS_TEMPORARY_FAILURE, 41)                      \
  X(CS_SWITCHING_CONGESTION, 42)                   \
  X(CS_ACCESS_INFO_DISCARDED, 43)                  \
  X(CS_CHANNEL_NOT_AVAILABLE, 44)                  \
  X(CS_PRECEDENCE_CALL_BLOCKED, 46)                \
  X(CS_RESOURCE_UNAVAILABLE, 47)                   \
  X(CS_QUALITY_OF_SERVICE_NOT_AVAIL, 49)           \
  X(CS_REQUESTED_FACILITY_NOT_SUBSCRIBED, 50)      \
  X(CS_OUTGOING_CALLS_BARRED_WITHIN_CUG, 53)       \
  X(CS_INCOMING_CALLS_BARRED_WITHIN_CUG, 55)       \
  X(CS_BEARER_NOT_AUTHORIZED, 57)                  \
  X(CS_BEARER_NOT_PRESENTLY_AVAIL, 58)             \
  X(CS_INCONT_ACCESSINFO_AND_SUBS, 62)             \
  X(CS_SERVICE_OR_OPTION_NOT_AVAIL, 63)            \
  X(CS_BEARER_CAPABILITY_NOT_IMPLTED, 65)          \
  X(CS_CHANNEL_TYPE_NOT_IMPLTED, 66)               \
  X(CS_REQUESTED_FACILITY_NOT_IMPLTED, 69)         \
  X(CS_ONLY_RESTRICTED_DIGITAL_BEARER_AVAIL, 70)   \
  X(CS_SERVICE_OR_OPTION_NOT_IMPLTED, 79)          \
  X(CS_INV_CALL_REF_VALUE, 81)                     \
  X(CS_IDENTIFIED_CH_DOES_NOT_EXIST, 82)           \
  X(CS_A_SUS_CALL_EXIST_BUT_CALLID_DOES_NOT, 83)   \
  X(CS_CALL_ID_IN_USE, 84)                         \
  X(CS_NO_CALL_SUS, 85)                            \
  X(CS_CALL_HAVING_REQ_CALL_ID_HAS_BEEN_CLEAR, 86) \
  X(CS_USER_NOT_MEMBER_OF_CUG, 87)                 \
  X(CS_INCOMPATIBLE_DESTINATION, 88)               \
  X(CS_NON_EXISTENT_CUG, 90)                       \
  X(CS_INVALID_TRANSIT_NETWORK_SELECTION, 91)      \
  X(CS_INVALID_MESSAGE_UNSPECIFIED, 95)            \
  X(CS_MAND_INFO_ELEMENT_IS_MISSING, 96)           \
  X(CS_MSG_TYPE_NONEXIST_OR_NOT_IMPLTED, 97)       \
  X(CS_MSG_NOT_COMPATIBLE_OR_MSG_NOT_IMPLTED, 98)  \
  X(CS_INFO_PARAM_NONEXIST_OR_NOT_IMPLTED, 99)     \
  X(CS_INV_INFORM_WELEMENT_CONTENS, 100)           \
  X(CS_MSG_NOT_COMPATIBLE_WITH_CALL_STATE, 101)    \
  X(CS_RECOVERY_ON_TIME_EXPIRY, 102)               \
  X(CS_PARAM_NON_EXIST_OR_NOT_IMPLT, 103)          \
  X(CS_MSG_WITH_UNRECOGNIZED_PARAM, 110)           \
  X(CS_PROTOCOL_ERROR_UNSPECIFIED, 111)            \
  X(CS_CALL_INHIBIT_FROM_3G_MOBILE, 114)           \
  X(CS_INTERWORKING_UNSPECIFIED, 127)

// Three number ranges share one list. 1 to 6 are block errors, 1001 to 5017 are the result codes
// of the Diameter base protocol as sent, and from 15001 on stand the Cx results, 10000 above their
// protocol value. Without that shift user unknown, 5001 on Cx, would collide with the unsupported
// AVP, also 5001. So a Cx result needs 10000 added before it is compared here. Success is 2001 and
// 2002; zero means no outcome, so a test for zero does not find success. 15010 is left out,
// between 15009 and 15011.
#define CC_CSCF_FAIL_CODE_LIST(X)                             \
  X(cscfFC_none, 0)                                           \
  X(cscfFC_blkErr, 1)                                         \
  X(cscfFC_blkErr_HAVE_NO_BINDING, 2)                         \
  X(cscfFC_blkErr_NOT_REGISTERED_STATE, 3)                    \
  X(cscfFC_blkErr_BLOCK_ERR, 4)                               \
  X(cscfFC_blkErr_CONNECTION_ERROR, 5)                        \
  X(cscfFC_blkErr_TIMEOUT, 6)                                 \
  X(cscfFC_DIAMETER_MULTI_ROUND_AUTH, 1001)                   \
  X(cscfFC_DIAMETER_SUCCESS, 2001)                            \
  X(cscfFC_DIAMETER_LIMITED_SUCCESS, 2002)                    \
  X(cscfFC_DIAMETER_COMMAND_UNSUPPORTED, 3001)                \
  X(cscfFC_DIAMETER_UNABLE_TO_DELIVER, 3002)                  \
  X(cscfFC_DIAMETER_REALM_NOT_SERVED, 3003)                   \
  X(cscfFC_DIAMETER_TOO_BUSY, 3004)                           \
  X(cscfFC_DIAMETER_LOOP_DETECTED, 3005)                      \
  X(cscfFC_DIAMETER_REDIRECT_INDICATION, 3006)                \
  X(cscfFC_DIAMETER_APPLICATION_UNSUPPORTED, 3007)            \
  X(cscfFC_DIAMETER_INVALID_HDR_BITS, 3008)                   \
  X(cscfFC_DIAMETER_INVALID_AVP_BITS, 3009)                   \
  X(cscfFC_DIAMETER_UNKNOWN_PEER, 3010)                       \
  X(cscfFC_DIAMETER_AUTHENTICATION_REJECTED, 4001)            \
  X(cscfFC_DIAMETER_OUT_OF_SPACE, 4002)                       \
  X(cscfFC_ELECTION_LOST, 4003)                               \
  X(cscfFC_DIAMETER_AVP_UNSUPPORTED, 5001)                    \
  X(cscfFC_DIAMETER_UNKNOWN_SESSION_ID, 5002)                 \
  X(cscfFC_DIAMETER_AUTHORIZATION_REJECTED, 5003)             \
  X(cscfFC_DIAMETER_INVALID_AVP_VALUE, 5004)                  \
  X(cscfFC_DIAMETER_MISSING_AVP, 5005)                        \
  X(cscfFC_DIAMETER_RESOURCES_EXCEEDED, 5006)                 \
  X(cscfFC_DIAMETER_CONTRADICTING_AVPS, 5007)                 \
  X(cscfFC_DIAMETER_AVP_NOT_ALLOWED, 5008)                    \
  X(cscfFC_DIAMETER_AVP_OCCURS_TOO_MANY_TIMES, 5009)          \
  X(cscfFC_DIAMETER_NO_COMMON_APPLICATION, 5010)              \
  X(cscfFC_DIAMETER_UNSUPPORTED_VERSION, 5011)                \
  X(cscfFC_DIAMETER_UNABLE_TO_COMPLY, 5012)                   \
  X(cscfFC_DIAMETER_INVALID_BIT_IN_HEADER, 5013)              \
  X(cscfFC_DIAMETER_INVALID_AVP_LENGTH, 5014)                 \
  X(cscfFC_DIAMETER_INVALID_MESSAGE_LENGTH, 5015)             \
  X(cscfFC_DIAMETER_INVALID_AVP_BIT_COMBO, 5016)              \
  X(cscfFC_DIAMETER_NO_COMMON_SECURITY, 5017)                 \
  X(cscfFC_DIAMETER_ERROR_USER_UNKNOWN, 15001)                \
  X(cscfFC_DIAMETER_ERROR_IDENTITIES_DONT_MATCH, 15002)       \
  X(cscfFC_DIAMETER_ERROR_IDENTITIES_NOT_REGISTERED, 15003)   \
  X(cscfFC_DIAMETER_ERROR_ROAMING_NOT_ALLOWED, 15004)         \
  X(cscfFC_DIAMETER_ERROR_IDENTITY_ALREADY_REGISTERED, 15005) \
  X(cscfFC_DIAMETER_ERROR_AUTH_SCHEME_NOT_SUPPORTED, 15006)   \
  X(cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE, 15007)          \
  X(cscfFC_DIAMETER_ERROR_TOO_MUCH_DATA, 15008)               \
  X(cscfFC_DIAMETER_ERROR_NOT_SUPPORTED_USER_DATA, 15009)     \
  X(cscfFC_DIAMETER_ERROR_FEATURE_UNSUPPORTED, 15011)

// The 33 base protocol codes from 1001 to 5017 have the same numbers as in the list above, but the
// Rx results 5061 to 5065 keep their protocol value with no shift, as they collide with none of
// the base codes. Do not apply the Cx offset of 10000 here. Some names are spelled differently
// from their counterparts, as in SERVERED (3003) and TOO_MANY_TIME (5009), so a name of one list
// cannot be built from the other by token pasting. No entry is zero: a zero-filled result names
// nothing.
#define CC_RX_RESULT_LIST(X)                                      \
  X(cscfRxRC_DRX_DIAMETER_MULTI_ROUND_AUTH, 1001)                 \
  X(cscfRxRC_DRX_DIAMETER_SUCCESS, 2001)                          \
  X(cscfRxRC_DRX_DIAMETER_LIMITED_SUCCESS, 2002)                  \
  X(cscfRxRC_DRX_DIAMETER_COMMAND_UNSUPPORTED, 3001)              \
  X(cscfRxRC_DRX_DIAMETER_UNABLE_TO_DELIVER, 3002)                \
  X(cscfRxRC_DRX_DIAMETER_REALM_NOT_SERVERED, 3003)               \
  X(cscfRxRC_DRX_DIAMETER_TOO_BUSY, 3004)                         \
  X(cscfRxRC_DRX_DIAMETER_LOOP_DETECTED, 3005)                    \
  X(cscfRxRC_DRX_DIAMETER_REDIRECTED_INDICATION, 3006)            \
  X(cscfRxRC_DRX_DIAMETER_APPLICATION_UNSUPPORTED, 3007)          \
  X(cscfRxRC_DRX_DIAMETER_INVALID_HDR_BITS, 3008)                 \
  X(cscfRxRC_DRX_DIAMETER_INVALID_AVP_BITS, 3009)                 \
  X(cscfRxRC_DRX_DIAMETER_UNKNOWN_PEER, 3010)                     \
  X(cscfRxRC_DRX_DIAMETER_AUTHENTICATION_REJECTED, 4001)          \
  X(cscfRxRC_DRX_DIAMETER_OUT_OF_SPACE, 4002)                     \
  X(cscfRxRC_DRX_DIAMETER_ELECTION_LOST, 4003)                    \
  X(cscfRxRC_DRX_DIAMETER_AVP_UNSUPPORTED, 5001)                  \
  X(cscfRxRC_DRX_DIAMETER_UNKNOWN_SESSION_ID, 5002)               \
  X(cscfRxRC_DRX_DIAMETER_AUTHORIZATION_REJECTED, 5003)           \
  X(cscfRxRC_DRX_DIAMETER_INVALID_AVP_VALUE, 5004)                \
  X(cscfRxRC_DRX_DIAMETER_MISSING_AVP, 5005)                      \
  X(cscfRxRC_DRX_DIAMETER_RESOURCES_EXCEEDED, 5006)               \
  X(cscfRxRC_DRX_DIAMETER_CONTRADICTING_AVPS, 5007)               \
  X(cscfRxRC_DRX_DIAMETER_AVP_NOT_ALLOWED, 5008)                  \
  X(cscfRxRC_DRX_DIAMETER_AVP_OCCURS_TOO_MANY_TIME, 5009)         \
  X(cscfRxRC_DRX_DIAMETER_NO_COMMON_APPLICATION, 5010)            \
  X(cscfRxRC_DRX_DIAMETER_UNSUPPORTED_VERSION, 5011)              \
  X(cscfRxRC_DRX_DIAMETER_UNABLE_TO_COMPLY, 5012)                 \
  X(cscfRxRC_DRX_DIAMETER_INVALID_BIT_IN_HEADER, 5013)            \
  X(cscfRxRC_DRX_DIAMETER_INVALID_AVP_LENGTH, 5014)               \
  X(cscfRxRC_DRX_DIAMETER_INVALID_MESSAGE_LENGTH, 5015)           \
  X(cscfRxRC_DRX_DIAMETER_INVALID_AVP_BIT_COMBO, 5016)            \
  X(cscfRxRC_DRX_DIAMETER_NO_COMMON_SECURITY, 5017)               \
  X(cscfRxRC_DRX_DIAMETER_INVALID_SERVICE_INFORMATION, 5061)      \
  X(cscfRxRC_DRX_DIAMETER_FILTER_RESTRICTIONS, 5062)              \
  X(cscfRxRC_DRX_DIAMETER_REQUESTED_SERVICE_NOT_AUTHORIZED, 5063) \
  X(cscfRxRC_DRX_DIAMETER_DUPLICATED_AF_SESSION, 5064)            \
  X(cscfRxRC_DRX_DIAMETER_IP_CAN_SESSION_NOT_AVAILABLE, 5065)

// Turns one list entry into one enumerator: X(FC_wrong_number, 1) becomes "FC_wrong_number = 1,".
// The comma belongs to the macro because the bounds, such as FC_MaxFailCode = 213, follow the
// expanded list directly; in the two enumerations without a bound it is a trailing comma, which
// C++ allows. The bounds are literals, one above the highest entry (212, 606 and 127), and do not
// move when a list grows.
#define CC_ENUM_MEMBER(name, value) name = value,

// The internal release cause; also the slot id of the provisioned fail-code table.
enum B_failCode : int32_t { CC_FAIL_CODE_LIST(CC_ENUM_MEMBER) FC_MaxFailCode = 213 };

// SIP status codes; also the slot id of the provisioned SIP-status table.
enum B_sipStatusCode : int32_t { CC_SIP_STATUS_LIST(CC_ENUM_MEMBER) SC_MaxSipStatus = 607 };

// Q.850 cause values; also the slot id of the provisioned Q.850 table.
enum B_q850Cause : int32_t { CC_Q850_CAUSE_LIST(CC_ENUM_MEMBER) CS_MaxQ850Cause = 128 };

// The outcome of a Cx exchange as the Diameter-interface block reports it.
enum CscfFailCode : int32_t { CC_CSCF_FAIL_CODE_LIST(CC_ENUM_MEMBER) };

// An Rx result.
enum CscfRxResultCode : int32_t { CC_RX_RESULT_LIST(CC_ENUM_MEMBER) };

// Tells which numbering a recorded cause belongs to, without which the number means nothing. A
// busy called party is 8 as fail code, 17 as Q.850 cause and 486 as SIP status, while 8 read as a
// Q.850 cause is a preemption. A cast between the three enumerations compiles and yields such a
// wrong cause, so go by this type and convert by meaning.
enum B_causeType : int32_t {
  causeType_unknown = 0,
  causeType_failCode = 1,
  causeType_q850Cause = 2,
  causeType_sipStatusCode = 3,
  // Two causes together, a SIP status and a Q.850 cause. The types are plain numbers and not
  // flags: 2 and 3 combined by a bitwise or give 3, the SIP status alone, and not this value. A
  // test for "has a SIP status" has to ask for both 3 and 4.
  causeType_sipAndQ850 = 4,
};

// Who or what released.
enum B_causeLoc1 : int32_t {
  // Zero is unknown in both location kinds, so a cause whose location was not filled in does not
  // pass for a release by a user. There is no max member either; a value from a message has to be
  // compared with the members or met by a default branch.
  causeLoc1_unknown = 0,
  causeLoc1_cgUser = 1,
  causeLoc1_cdUser = 2,
  causeLoc1_abnCall = 3,
  causeLoc1_oam = 4,
  causeLoc1_localSys = 5,
  // The two system members differ in the side that released: 5 is this system, 6 the other one.
  // Code that only asks whether a system released has to test both.
  causeLoc1_remoteSys = 6,
  // The service has the number 7 here but 4 in B_causeLoc2, so the two locations are set
  // separately and not copied from one another.
  causeLoc1_svc = 7,
  causeLoc1_qos = 8,
};

// Which part of the call model released.
enum B_causeLoc2 : int32_t {
  // The second location is independent of the first: it narrows down the part of the call model,
  // whoever asked for the release. Its numbers start again at 0, so a bare 1 is the calling user
  // in the first location and oBcc in this one; log them through their own text functions.
  causeLoc2_unknown = 0,
  causeLoc2_oBcc = 1,
  causeLoc2_tBcc = 2,
  causeLoc2_nrc = 3,
  causeLoc2_svc = 4,
  // A known place that none of the other members covers, to be kept apart from causeLoc2_unknown,
  // where nothing was recorded.
  causeLoc2_other = 5,
};

// The enumerator's name, or a fixed text for a value without one; constant texts.
const char *STR_B_sipStatusCode(B_sipStatusCode v);
// The argument is the cause itself and not an index into the list: 17 gives "CS_USER_BUSY",
// although it is not the seventeenth entry. Zero has a name as well, "CS_UNDEFINED_CAUSE", so the
// fixed text appears just for numbers the list leaves out, such as 33.
const char *STR_B_q850Cause(B_q850Cause v);
// Being constant, the texts of these four functions may be kept and several may be used in one log
// call, unlike those of the three functions below. A zero-filled cause prints as
// "FC_normal_release", which in a log does not prove that a release was recorded.
const char *STR_B_failCode(B_failCode v);
// Expects the shifted numbering of its list: user unknown on Cx is found under 15001, while a raw
// 5001 yields the name of the unsupported AVP.
const char *STR_CscfFailCode(CscfFailCode v);
// The enumerator's name, or "0x%08X" of the value in one buffer that the three share, valid
// until the next such call of any of them.
const char *STR_B_causeType(B_causeType v);
// With one buffer for three functions, two unlisted values in the same printf end up showing the
// same text: for a type of 9 and a location of 12 both pointers lead to "0x00000009" or both to
// "0x0000000C", depending on which call ran last. Copy the first text, or print in separate calls.
// The result must not be stored or freed.
const char *STR_B_causeLoc1(B_causeLoc1 v);
// The value is rendered as unsigned, so an unlisted -1 appears as "0xFFFFFFFF". A 7 is
// "0x00000007" here but the service in B_causeLoc1, so a hexadecimal text where a name was
// expected may point to a value handed to the wrong one of the two functions.
const char *STR_B_causeLoc2(B_causeLoc2 v);
