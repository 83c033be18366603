// Enumerations of the routing-block message set, each 32-bit as the bodies carry them, and
// their text forms: the enumerator's name, the empty text for a value without one.
#pragma once

#include <cstdint>

// The kind of a routing request. The S-CSCF sends the psi, tas, s_routing and mrf kinds; the
// others belong to the other roles of the routing block's protocol.
enum B_nrcReq : int32_t {
  NrcReq_none = 0,
  NrcReq_p_register_chk_RoamingDomain = 1,
  NrcReq_p_routing = 2,
  NrcReq_s_psi_routing = 3,
  NrcReq_s_tas_routing = 4,
  NrcReq_s_routing = 5,
  NrcReq_i_register_chk_RoamingNetwork = 6,
  NrcReq_i_uaa_capaSelection = 7,
  NrcReq_i_invite_chk_ioi = 8,
  NrcReq_i_routing = 9,
  NrcReq_x_mrf_routing = 10,
  NrcReq_max = 11,
};

// The outcome of a routing request.
enum B_todoNrc : int32_t {
  TodoNrc_fail = 0,
  TodoNrc_routeTo = 1,
  TodoNrc_chkAllowed = 2,
  TodoNrc_max = 3,
};

// The side of a context: originating or terminating.
enum B_bcsmDir : int32_t {
  BCSM_DIR_originate = 0,
  BCSM_DIR_terminate = 1,
  BCSM_DIR_max = 2,
};

// A domain-status change.
enum B_chgDomStsType : int32_t {
  chgDomStsType_NONE = 0,
  chgDomStsType_NORM = 1,
  chgDomStsType_DOMBLK = 2,
  chgDomStsType_DOMUBLK = 3,
  chgDomStsType_DOMCRTE = 4,
  chgDomStsType_DOMCHG = 5,
  chgDomStsType_DOMDEL = 6,
  B_chgDomStsType_Max = 7,
};

const char *STR_B_nrcReq(B_nrcReq v);
const char *STR_B_todoNrc(B_todoNrc v);
// "BCSM_DIR_originate", "BCSM_DIR_terminate", else "unknown B_bcsmDir".
const char *STR_B_bcsmDir(B_bcsmDir v);
const char *STR_B_chgDomStsType(B_chgDomStsType v);
