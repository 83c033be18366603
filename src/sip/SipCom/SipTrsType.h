// Transaction states, the events reported to transaction users and the transaction timers.
#pragma once

#include <cstdint>

typedef uint64_t SipTrsId;  // the transaction's slot from 1; 0: none; only the low 32 bits count

enum SipTrsState : int32_t {
  sipTrsStateIdle = 1,
  sipTrsStateTrying = 2,
  sipTrsStateCalling = 3,
  sipTrsStateProceeding = 4,
  sipTrsStateCompleted = 5,
  sipTrsStateConfirmed = 6,
  sipTrsStateTerminated = 7,
};

enum SipTrsEvent : int32_t {
  sipTrsEventTimeOut = 0,
  sipTrsEventNoACK = 1,
  sipTrsEventTransportErr = 2,
  sipTrsEventProvRetransTimeOut = 3,
  sipTrsEventServerTimeOut = 4,
};

enum SipTrsTimerType : int32_t {
  sipTrsTimerT1 = 1,
  sipTrsTimerT2 = 2,
  sipTrsTimerT4 = 3,
  sipTrsTimerA = 4,
  sipTrsTimerB = 5,
  sipTrsTimerC = 6,
  sipTrsTimerD = 7,
  sipTrsTimerE = 8,
  sipTrsTimerF = 9,
  sipTrsTimerG = 10,
  sipTrsTimerH = 11,
  sipTrsTimerI = 12,
  sipTrsTimerJ = 13,
  sipTrsTimerK = 14,
  sipTrsTimerHoldMsg = 15,
  sipTrsTimerProvRetrans = 16,
  sipTrsTimerServerTimeOut = 17,
  sipTrsTimerMax = 18,  // slots of a timer-value table
};
