// The Diameter-interface block VEVE, as a role of the IPC peer stand-in: it takes the Cx
// requests the process sends through the stand-in's relays (server assignment, de-registration,
// authentication, and any other id of the family), records each with its head, and answers to
// the sender by the first rule the request matches, or stays silent. An answer echoes the
// request's mCallID and trace job in its body, mUserParm and mSeqNum in its head, and comes from
// the VEVE instance the request reached. It also injects the HSS and operator requests
// (network de-registration, profile push, operator de- and re-registration) and records the
// process's answers to them.
//
// Served instances are marked reachable, so the process's messaging routes a request for the
// active side of a virtual cluster whose server holds VEVE on this host to the stand-in.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "sim/history/SimHistory.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/ipcpeer/SimIpcRole.h"

class SimVeve {
 public:
  enum class Action { kAnswer, kSilent };

  // One public identity of a service profile.
  struct Identity {
    std::string mPuid;
    bool mBarred = false;
    std::string mWildIMPU;
  };

  struct Rule {
    uint32_t mMsgID = 0;  // the request's id (CSCF_rqCx...); 0: any
    // The start of the request's public identity (the first one of a de-registration); empty:
    // any.
    std::string mPuid;
    // The BCSM type of the request's mCallID (bits 60-62); -1: any.
    int mCallType = -1;
    // A server assignment's private identity (its mPRID); empty: any, and any other request.
    std::string mOfPrid;
    Action mAction = Action::kAnswer;
    Boolean mResult = uTrue;
    CscfFailCode mFailCode = static_cast<CscfFailCode>(0);
    // Server-assignment answer: the profile (one inner list per service profile), its private
    // identity (also the answer's mPRID, bit 0x1), charging addresses, restoration items,
    // associated and associated registered identities.
    std::vector<std::vector<Identity>> mProfile;
    std::string mPrid;
    CscfChrgAddr mChrgAddr{};
    std::vector<CscfRestorInfo> mRestorInfo;
    std::vector<std::string> mAssocURI;
    std::vector<std::string> mAssocRegiURI;
    // The last touch of the answer body (size by id) before it leaves: bad counts, unterminated
    // texts.
    std::function<void(uint32_t answerId, char *body)> mEdit;
  };

  // One message between the process and VEVE, head and body in host order.
  struct Msg {
    IpcMsgHead mHead;
    std::vector<char> mBody;
    IpcPhysicalID mVia;  // the relay it came on
    uint32_t id() const { return mHead.mMsgID; }
    // The body as its record; an all-zero record when the body is shorter.
    template <typename T>
    T as() const {
      T t;
      memset(static_cast<void *>(&t), 0, sizeof(t));
      if (mBody.size() >= sizeof(T)) memcpy(static_cast<void *>(&t), mBody.data(), sizeof(T));
      return t;
    }
  };

  SimVeve() = default;
  ~SimVeve() { detach(); }
  SimVeve(const SimVeve &) = delete;
  SimVeve &operator=(const SimVeve &) = delete;

  // Serves the block of that name on the stand-in's host; live lists the instances marked
  // reachable (empty: every instance of the block). False when the topology has no such block.
  // Chains in front of whatever the stand-in called before.
  bool attach(SimIpcPeer *peer, std::vector<uint32_t> live = {}, const char *blkName = "VEVE");
  void detach();
  xBlockID blk() const { return mBlk; }

  // An HSS or operator request (CSCF_rqCxNetworkDereg, CSCF_rqCxUserProfileUpdate,
  // CSCF_rqCxOamDeReg, CSCF_rqCxOamReReg or any id) from VEVE instance 0 to the process instance
  // `to`, sent on the stand-in's connection accepted as relay channel ch; the body as given.
  bool inject(uint32_t msgId, const void *body, uint32_t len, IpcPhysicalID to,
              uint32_t userParm = 0, uint32_t ch = 0);

  // The HSS's profile push (CSCF_rqCxUserProfileUpdate) of rule's profile and private identity
  // as a server-assignment answer would carry them, with trsId, to the process instance `to`.
  bool pushProfile(const Rule &rule, int32_t trsId, IpcPhysicalID to, uint32_t userParm = 0);

  std::vector<Rule> mRules;  // the first match answers
  // Rules looked up by their identity, for a lab of thousands of subscribers: a request that no
  // rule of mRules matches takes the first added of these whose identity starts its own and
  // whose id and call type match, found without a walk over all of them.
  void addKeyed(Rule rule);
  size_t keyedCount() const { return mKeyed.size(); }
  Rule mDefault;  // a plain success
  // A slow HSS: while on, each request a rule answers is recorded but its answer held.
  bool mHold = false;
  // The answers held go, in the order their requests came; the hold ends. Their count.
  size_t release();
  size_t heldCount() const { return mHeld.size(); }
  // An HSS's answer for an identity it does not know (Diameter user unknown).
  static Rule userUnknown();

  SimHistory<Msg> mRequests;  // requests of the Cx family (odd top nibble 1) from the process
  SimHistory<Msg> mAnswers;   // answers of the process to injected requests (top nibble 2)
  SimHistory<Msg> mSent;      // what VEVE sent: its answers and injected requests
  size_t mBadBodies = 0;      // Cx messages whose body length is not their record's size
  size_t mOther = 0;          // other messages to the block

 private:
  void onRx(const SimIpcPeer::Rx &r);
  const Rule &ruleFor(const Msg &rq) const;
  bool answer(const Msg &rq, const Rule &rule);

  struct Held {
    Msg mRq;
    Rule mRule;
  };
  std::vector<Held> mHeld;
  SimIpcPeer *mPeer = nullptr;
  SimIpcRoleHook mHook;
  xBlockID mBlk = 0;
  uint32_t mSeq = 0;
  std::deque<Rule> mKeyed;  // in the order added; the identities stay where they were made
  std::unordered_map<std::string_view, std::vector<size_t>> mByPuid;  // into mKeyed, ascending
  std::vector<size_t> mPuidLens;  // of the keyed identities, each once, ascending
};
