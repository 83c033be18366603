// The host variables of the database classes of the provisioned tables: one process-wide set
// per class, named after table and column. A text column of n characters has a variable of
// n + 1 characters with its length; VCID is widened to 16 bits.
#pragma once

#include <cstdint>

#include "platform/Xdi/XdiSql.h"

extern uint16_t R_CSCF_SYSTEM_INFO_VCID;
extern int32_t R_CSCF_SYSTEM_INFO_C_SYSTEMINFO_TYPE;
extern XdiVarChar<41> R_CSCF_SYSTEM_INFO_C_VALUE;
extern XdiVarChar<65> R_CSCF_SYSTEM_INFO_C_DESCR;

extern uint16_t R_CSCF_TIMER_INFO_VCID;
extern int32_t R_CSCF_TIMER_INFO_C_TIMER_ID;
extern int32_t R_CSCF_TIMER_INFO_C_VALUE_TYPE;
extern uint32_t R_CSCF_TIMER_INFO_C_VALUE;
extern uint32_t R_CSCF_TIMER_INFO_C_MIN_VALUE;
extern uint32_t R_CSCF_TIMER_INFO_C_MAX_VALUE;
extern uint32_t R_CSCF_TIMER_INFO_C_DEF_VALUE;
extern XdiVarChar<65> R_CSCF_TIMER_INFO_C_DESCR;

extern uint16_t R_CSCF_HOME_DOMAIN_VCID;
extern XdiVarChar<65> R_CSCF_HOME_DOMAIN_C_DOMAIN;
extern uint32_t R_CSCF_HOME_DOMAIN_C_DEF_AUTH_TYPE;
extern uint16_t R_CSCF_HOME_DOMAIN_C_DOMAIN_SHM_IDX;
extern XdiVarChar<65> R_CSCF_HOME_DOMAIN_C_DESCR;

extern uint16_t R_CSCF_AUTH_DATA_VCID;
extern uint32_t R_CSCF_AUTH_DATA_C_AUTH_IDX;
extern XdiVarChar<33> R_CSCF_AUTH_DATA_C_SIP_AUTH;
extern XdiVarChar<33> R_CSCF_AUTH_DATA_C_DIA_AUTH;

extern uint16_t R_CSCF_OVLD_CONF_VCID;
extern uint16_t R_CSCF_OVLD_CONF_C_HOST_ID;
extern int32_t R_CSCF_OVLD_CONF_C_METHOD;
extern uint32_t R_CSCF_OVLD_CONF_C_MAN_CPS;
extern uint32_t R_CSCF_OVLD_CONF_C_MAN_RPS;
extern uint32_t R_CSCF_OVLD_CONF_C_MAN_CPU_MIN;
extern uint32_t R_CSCF_OVLD_CONF_C_MAN_CPU_MAJ;
extern uint32_t R_CSCF_OVLD_CONF_C_MAN_CPU_CRI;
extern uint32_t R_CSCF_OVLD_CONF_C_MAN_GAP_MIN;
extern uint32_t R_CSCF_OVLD_CONF_C_MAN_GAP_MAJ;
extern uint32_t R_CSCF_OVLD_CONF_C_MAN_GAP_CRI;
extern XdiVarChar<65> R_CSCF_OVLD_CONF_C_DESCR;

extern uint16_t R_CSCF_NUM_PLAN_VCID;
extern uint32_t R_CSCF_NUM_PLAN_C_NUMPLAN_IDX;
extern int32_t R_CSCF_NUM_PLAN_C_REQURI_NUM_TYPE;
extern int32_t R_CSCF_NUM_PLAN_C_TO_HDR_NUM_TYPE;
extern XdiVarChar<11> R_CSCF_NUM_PLAN_C_COUNTRY_CODE;
extern XdiVarChar<11> R_CSCF_NUM_PLAN_C_TOLL_ACCESS_CODE;
extern XdiVarChar<11> R_CSCF_NUM_PLAN_C_INTL_ACCESS_CODE;
extern XdiVarChar<11> R_CSCF_NUM_PLAN_C_VIDEO_ACCESS_CODE;
