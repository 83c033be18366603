// The charging block VARA, as a role of the IPC peer stand-in: it takes the charging records
// (CSCF_nfChargingInfo) the process sends through the stand-in's relays and records each with
// its sequence number and the address it was sent to. A record has no answer. Only the live
// instances are marked reachable, so a record for another instance is refused by the process's
// messaging layer; an instance can be taken down (or brought up) while a test runs, to see a
// sender's retry to any instance (255), and all of them to see a record dropped. Silent, the
// block takes records without recording them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "sim/history/SimHistory.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/ipcpeer/SimIpcRole.h"

class SimVara {
 public:
  struct Record {
    CSCF_ChargingInfo_NF mBody;
    uint32_t mSeqNum = 0;
    uint32_t mUserParm = 0;
    IpcAddrID mDest;     // as the head carried it
    IpcPhysicalID mSrc;  // the sender
    IpcPhysicalID mVia;  // the relay it came on

    B_CallTicketType ticket() const { return mBody.mCallTicketType; }
    uint64_t ctxId() const { return mBody.mCtxId; }
    uint32_t sipResponse() const { return mBody.mSIPResponse; }
    // The instance of VARA it reached.
    uint32_t inst() const { return IpcPhysicalID(mDest.value).u.mInstID; }
    uint32_t host() const { return IpcPhysicalID(mDest.value).u.mHostID; }
  };

  SimVara() = default;
  ~SimVara() { detach(); }
  SimVara(const SimVara &) = delete;
  SimVara &operator=(const SimVara &) = delete;

  // Serves the block of that name on the stand-in's host; live lists the instances marked
  // reachable (empty: every instance of the block). False when the topology has no such block.
  // Chains in front of whatever the stand-in called before.
  bool attach(SimIpcPeer *peer, std::vector<uint32_t> live = {}, const char *blkName = "VARA");
  void detach();
  xBlockID blk() const { return mBlk; }

  // Marks one instance reachable or not; false when the segment refuses the change.
  bool setLive(uint32_t inst, bool live);
  // Every instance of the block unreachable: each record is refused at the sender.
  bool refuseAll();

  bool mSilent = false;  // records taken but not recorded (counted in mDropped)

  SimHistory<Record> mRecords;
  size_t mDropped = 0;    // records taken while silent
  size_t mBadBodies = 0;  // records whose body was not 11,848 bytes
  size_t mOther = 0;      // other messages to the block
  // Called for every record recorded.
  std::function<void(const Record &)> mOnRecord;

  // Records with this ticket type, in order.
  std::vector<const Record *> byTicket(B_CallTicketType t) const;
  // Records of this context id, in order.
  std::vector<const Record *> byCtxId(uint64_t ctxId) const;
  const Record *last() const { return mRecords.empty() ? nullptr : &mRecords.back(); }

 private:
  void onRx(const SimIpcPeer::Rx &r);
  uint16_t portOf(uint32_t inst) const;

  SimIpcPeer *mPeer = nullptr;
  SimIpcRoleHook mHook;
  xBlockID mBlk = 0;
  int mInstMax = 0;
};
