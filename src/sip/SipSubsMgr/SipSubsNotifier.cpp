// The notifier's state machine.
#include "sip/SipSubsMgr/SipSubsBsm.h"

const SubsStateTblType g_NotifierBsmStateTbl[sipSubsState_Max][SIP_SUBS_BSM_ROW_NUM] = {};
