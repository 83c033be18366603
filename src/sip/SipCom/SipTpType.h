// The transport tuple that travels by value with every SIP message and event, transport ids,
// transport states and the address of a server transport.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"

typedef uint64_t SipTpId;  // the transport's slot from 1; 0: no transport

struct SipTpInfo {
  SipProtocol mProtocol;
  SipAddress mLocalAddr;
  SipAddress mRemoteAddr;
  uint8_t mClusterId;  // part of the transport key
  Boolean mIsSigComp;  // carried and copied only
};

static_assert(sizeof(SipTpInfo) == 164 && offsetof(SipTpInfo, mLocalAddr) == 4 &&
                  offsetof(SipTpInfo, mRemoteAddr) == 80 &&
                  offsetof(SipTpInfo, mClusterId) == 156 && offsetof(SipTpInfo, mIsSigComp) == 160,
              "SipTpInfo");

enum SipTpState : int32_t {
  sipTpStateInit = 0,
  sipTpStateConnect = 1,
  sipTpStateListen = 2,
  sipTpStateClose = 3,
  sipTpStateAbort = 4,
  sipTpStateCancel = 5,
  sipTpStateOverflow = 6,
  sipTpStateFdMax = 7,
  sipTpStateBadData = 8,
};

struct SipServerInfo {
  SipProtocol mProtocol;  // udp or tcp
  SipAddress mAddr;
  uint8_t mClusterId;
};
