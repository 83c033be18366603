// The vocabulary shared by the OAM transport, the OAM shared memory and the OAM agent: results,
// interface kinds, link events and states, and a block instance named by its block.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// Result of every operation of the OAM transport, the agent manager and the service libraries.
enum OaRtn : uint32_t {
  oaRtnSuccess = 0,
  oaRtnFail = 256,
  oaRtnUnknown = 257,
  oaRtnNotExist = 258,
  oaRtnAlreadyExist = 259,
  oaRtnInvalidParm = 260,
  oaRtnInvalidState = 261,
  oaRtnAllocErr = 262,
  oaRtnFreeErr = 263,
  oaRtnNotEnoughtMemory = 264,
  oaRtnCfgGetErr = 265,
  oaRtnPopenErr = 266,
  oaRtnReTry = 267,
  oaRtnXmlDecFail = 268,
  oaRtnXmlEncFail = 269,
  oaRtnCrteMsgFail = 270,
  OaRtnMax = 271,
};

// Kind of an OAM interface; the two mixed kinds name the fallback second.
enum OaIfType : uint32_t {
  oaIfTypeIpc = 0,
  oaIfTypeTcp = 1,
  oaIfTypeIpc_Tcp = 2,
  oaIfTypeTcp_Ipc = 3,
  oaIfTypeMax = 4,
};

// A link event reported by a transport.
enum OaIfEvent : uint32_t {
  oaIfEventInit = 0,
  oaIfEventDisconnected = 1,
  oaIfEventConnected = 2,
  oaIfEventMax = 3,
};

// The link status of one peer on one transport.
enum OaIfStatus : uint32_t {
  oaIfStatusDisconnected = 0,
  oaIfStatusInit = 1,
  oaIfStatusConnected = 2,
  oaIfStatusMax = 3,
};

// Result of the OAM shared-memory operations and table accessors.
enum ShmRtn : uint32_t {
  shmRtn_Success = 0,
  shmRtn_Fail = 1,
  shmRtn_NoData = 2,
  shmRtn_Max = 3,
};

constexpr uint32_t OA_IF_NAME_LEN = 64;

// A block instance by name.
struct OaIfBlkInfo {
  char mName[OA_IF_NAME_LEN];
  uint32_t mInstId;
};

// A host endpoint: a host name or address and a TCP port.
struct OaIfHostInfo {
  char mName[OA_IF_NAME_LEN];
  uint16_t mPort;
};

// One OAM peer: its block instance, where TCP reaches it, and its system.
struct OaIfConnInfo {
  OaIfBlkInfo mBlkInfo;
  OaIfHostInfo mHostInfo;
  uint32_t mSysId;
};

// The peers handed to the OAM interface; mHostId (one host id per peer) may be null: every
// peer is then addressed on this host.
struct OaIfConnList {
  uint32_t mConnNum;
  OaIfConnInfo *mConnInfo;
  uint8_t *mHostId;
};

// A transport's transmit buffer.
struct OaIfTxBuffer {
  uint32_t mBuffLen;
  uint8_t *mBuff;
};

// Fault management: alarm levels, alarm switch and the kinds of fault events.
enum FltAlarmLevel : uint32_t {
  fltAlarmLevelCri = 0,
  fltAlarmLevelMaj = 1,
  fltAlarmLevelMin = 2,
  fltAlarmLevelNor = 3,
  fltAlarmLevelMax = 4,
};

enum FltAlarmMode : uint32_t {
  fltAlarmModeOff = 0,
  fltAlarmModeOn = 1,
};

enum FltEventType : uint32_t {
  fltEventTypeAlarm = 0,
  fltEventTypeFault = 1,
  fltEventTypeStatus = 2,
  fltEventTypeMax = 3,
};
