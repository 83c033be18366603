// The inter-block message and its addresses: the 24-byte head every block-to-block message
// starts with, the message record, the 32-bit address values carried in the head (block
// instances, virtual servers, virtual clusters) and the enumerations and results of the
// messaging library. The head travels in network byte order; in memory it is in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "platform/Scfg/ScfgType.h"

class IpcEntity;
class IpcConn;

typedef char xc8;
typedef uint8_t xuc8;

// Result of every ipc operation.
enum IpcRtn : uint32_t {
  ipcRtn_SUCCESS = 0,
  ipcRtn_BADVAL = 1,
  ipcRtn_ALREADY = 2,
};

// ---- addresses

enum EnumIpcAddrChoice : uint32_t {
  IpcAddrChoice_Physical = 0,     // one block instance on one host
  IpcAddrChoice_VirServer = 1,    // a block on a virtual server
  IpcAddrChoice_VirClustAct = 2,  // a block on the active side of a virtual cluster
  IpcAddrChoice_VirClustSBy = 3,  // ... on its standby side
  IpcAddrChoice_VirClustAll = 4,  // ... on both sides
  IpcAddrChoice_LAST_VAL = 5,     // 5 and above are no address
};
typedef EnumIpcAddrChoice IpcAddrChoice;

// Reserved field values.
constexpr uint32_t IPC_RDM_NOT_SPEC = 15;  // relay channel not specified
constexpr uint32_t IPC_HOST_NOT_SPEC = 255;
constexpr uint32_t IPC_HOST_ALL = 254;
constexpr uint32_t IPC_HOST_LOCAL = 253;  // the sender's own host
constexpr uint32_t IPC_BLK_ALL = 254;
constexpr uint32_t IPC_INST_NOT_SPEC = 255;  // any one instance of the block
constexpr uint32_t IPC_INST_ALL = 254;
constexpr uint32_t IPC_VID_NOT_SPEC = 255;  // virtual server or cluster
constexpr uint32_t IPC_VID_ALL = 254;
constexpr uint32_t IPC_MAX_HOST_NUM = 253;  // host ids 0 to 252
constexpr uint32_t IPC_MAX_RDM_NUM = 15;    // relay channels 0 to 14

// Physical choice, relay channel not specified, host 0, block 0, instance 0.
constexpr uint32_t IPC_ADDR_DEFAULT = 0x0F000000;

// The four address forms: the whole word, or its fields from the least significant bit. Byte 0
// instance, byte 1 block, byte 2 host (or virtual server, virtual cluster), byte 3 the choice
// in its high nibble and the relay channel in its low nibble.
union IpcPhysicalID {
  uint32_t value;
  struct {
    uint32_t mInstID : 8;
    uint32_t mBlkID : 8;
    uint32_t mHostID : 8;
    uint32_t mRdmID : 4;
    uint32_t mChoice : 4;
  } u;
  IpcPhysicalID() : value(IPC_ADDR_DEFAULT) {}
  explicit IpcPhysicalID(uint32_t v) : value(v) {}
};

union IpcVirServerID {
  uint32_t value;
  struct {
    uint32_t mInstID : 8;
    uint32_t mBlkID : 8;
    uint32_t mVirServerID : 8;
    uint32_t mRdmID : 4;
    uint32_t mChoice : 4;
  } u;
  IpcVirServerID() : value(IPC_ADDR_DEFAULT) {}
  explicit IpcVirServerID(uint32_t v) : value(v) {}
};

union IpcVirClustID {
  uint32_t value;
  struct {
    uint32_t mInstID : 8;
    uint32_t mBlkID : 8;
    uint32_t mVirClustID : 8;
    uint32_t mRdmID : 4;
    uint32_t mChoice : 4;
  } u;
  IpcVirClustID() : value(IPC_ADDR_DEFAULT) {}
  explicit IpcVirClustID(uint32_t v) : value(v) {}
};

// The form carried in the head: mChoice tells which of the three its id part is.
union IpcAddrID {
  uint32_t value;
  struct {
    uint32_t mID : 24;
    uint32_t mRdmID : 4;
    uint32_t mChoice : 4;
  } u;
  IpcAddrID() : value(IPC_ADDR_DEFAULT) {}
  explicit IpcAddrID(uint32_t v) : value(v) {}
};

static_assert(sizeof(IpcPhysicalID) == 4 && sizeof(IpcVirServerID) == 4 &&
                  sizeof(IpcVirClustID) == 4 && sizeof(IpcAddrID) == 4,
              "addresses are one 32-bit word");
static_assert(std::is_trivially_copyable<IpcPhysicalID>::value &&
                  std::is_trivially_copyable<IpcAddrID>::value,
              "addresses travel as bytes");

// {physical, relay channel 15, host, block, inst}.
inline IpcPhysicalID ipcMakePhID(uint32_t host, uint32_t blk, uint32_t inst) {
  return IpcPhysicalID(IPC_ADDR_DEFAULT | (host & 0xFF) << 16 | (blk & 0xFF) << 8 | (inst & 0xFF));
}

// The configuration's address of an instance as a physical address: its host and block, the
// instance named, relay channel 15, physical.
inline IpcPhysicalID ipcIpcID2PhID(IpcID id, uint32_t inst) {
  return ipcMakePhID(id.ipcid_s.mHostID, id.ipcid_s.mBlkID, inst);
}

// A block instance on the local host: block times 256 plus instance.
union IpcLocalBlkIdx {
  uint16_t value;
  struct {
    uint16_t mInstID : 8;
    uint16_t mBlkID : 8;
  } u;
};
static_assert(sizeof(IpcLocalBlkIdx) == 2, "local block index is 16 bits");

// ---- the message

typedef uint32_t IpcMsgID;

constexpr uint32_t IPC_MSG_HEAD_LEN = 24;
constexpr uint32_t IPC_MSG_BODY_LEN = 65536;  // room of the message record's body
// The largest message a stream connection carries, head and body together, and so the largest
// body that crosses one.
constexpr uint32_t IPC_MSG_STREAM_MAX_LEN = 65000;
constexpr uint32_t IPC_MSG_STREAM_MAX_BODY = IPC_MSG_STREAM_MAX_LEN - 24;

// Six 32-bit words; network byte order on a stream, host order in memory.
struct IpcMsgHead {
  IpcMsgID mMsgID;  // the internal control messages are the negative ids -2 to -20
  IpcAddrID mSrcID;
  IpcAddrID mDestID;
  uint32_t mSeqNum;
  uint32_t mUserParm;  // the application's; the messaging layer never reads or changes it
  uint32_t mBodyLen;
  // The addresses start at the default; the other words are left as they are.
  IpcMsgHead() {}
};

struct IpcMsg {
  IpcMsgHead mHead;
  char mBody[IPC_MSG_BODY_LEN];
  // Hands a received message (head and body in host order) to the entity's internal handling,
  // its handler row or its unknown-message monitor.
  void mMsgHandle(IpcEntity *entity, IpcConn *conn);
};

static_assert(sizeof(IpcMsgHead) == IPC_MSG_HEAD_LEN && offsetof(IpcMsgHead, mSrcID) == 4 &&
                  offsetof(IpcMsgHead, mDestID) == 8 && offsetof(IpcMsgHead, mSeqNum) == 12 &&
                  offsetof(IpcMsgHead, mUserParm) == 16 && offsetof(IpcMsgHead, mBodyLen) == 20,
              "message head layout");
static_assert(sizeof(IpcMsg) == 65560 && offsetof(IpcMsg, mBody) == 24, "message record");

// Message ids of the application's sets: the kind in the top byte, the number in the rest.
constexpr uint32_t IPC_MSG_KIND_REQUEST = 1;
constexpr uint32_t IPC_MSG_KIND_ANSWER = 2;
constexpr uint32_t IPC_MSG_KIND_NOTIFY = 3;

// The internal control messages of the messaging layer.
namespace ipcmsgid {
constexpr IpcMsgID _IPC_MSG_ID_REQ_AUTH_ = 0xFFFFFFFE;             // -2
constexpr IpcMsgID _IPC_MSG_ID_RES_AUTH_ = 0xFFFFFFFD;             // -3
constexpr IpcMsgID _IPC_MSG_ID_NTF_RDM_CHN_ = 0xFFFFFFFB;          // -5
constexpr IpcMsgID _IPC_MSG_ID_REQ_RDM_CHN_ = 0xFFFFFFFA;          // -6
constexpr IpcMsgID _IPC_MSG_ID_RES_RDM_CHN_ = 0xFFFFFFF9;          // -7
constexpr IpcMsgID _IPC_MSG_ID_CTL_SET_REM_RDM_ = 0xFFFFFFF8;      // -8
constexpr IpcMsgID _IPC_MSG_ID_NTF_REM_RDM_STATE = 0xFFFFFFF7;     // -9
constexpr IpcMsgID _IPC_MSG_ID_REQ_TRACE_RTE_ = 0xFFFFFFF6;        // -10
constexpr IpcMsgID _IPC_MSG_ID_NTF_TRACE_RTE_ = 0xFFFFFFF5;        // -11
constexpr IpcMsgID _IPC_MSG_ID_REQ_WATCHER_ = 0xFFFFFFF4;          // -12
constexpr IpcMsgID _IPC_MSG_ID_REQ_SET_LOG_ = 0xFFFFFFF3;          // -13
constexpr IpcMsgID _IPC_MSG_ID_RES_SET_LOG_ = 0xFFFFFFF2;          // -14
constexpr IpcMsgID _IPC_MSG_ID_CTL_HOST_STATE_NTFY_ = 0xFFFFFFF1;  // -15
constexpr IpcMsgID _IPC_MSG_ID_NTF_HOST_STATE_ = 0xFFFFFFF0;       // -16
}  // namespace ipcmsgid

// Whether an id is one of the internal control messages (-2 to -20).
inline bool ipcIsInternalMsgID(IpcMsgID id) { return id >= 0xFFFFFFECu && id <= 0xFFFFFFFEu; }

// Route-trace bounds: destinations and hop records of one trace.
constexpr uint32_t IPC_TRACE_MAX_DEST = 16;
constexpr uint32_t IPC_TRACE_MAX_HISTORY = 64;

// ---- enumerations of the library (32-bit in every record; values from other processes may
// lie outside the lists)

enum EnumIpcEntityChoice : int32_t {
  IpcEntityChoice_IPCSM = 0,   // the IPC system manager
  IpcEntityChoice_IPCRDM = 1,  // a relay block
  IpcEntityChoice_App = 2,     // an application block
  IpcEntityChoice_LAST_VAL = 3,
};
typedef EnumIpcEntityChoice IpcEntityChoice;

enum EnumIpcConnChoice : int32_t {
  IpcConnChoice_TCP = 0,
  IpcConnChoice_Loop = 1,
  IpcConnChoice_LAST_VAL = 2,
};

enum EnumIpcConnClass : int32_t {
  IpcConnClass_Server = 1,
  IpcConnClass_GClient = 2,
  IpcConnClass_Client = 3,
  IpcConnClass_DontCare = 4,
  IpcConnClass_LAST_VAL = 5,
};

enum EnumIpcConnWith : int32_t {
  IpcConnWith_IPCSM = 0,
  IpcConnWith_IPCRDM = 1,
  IpcConnWith_App = 2,
  IpcConnWith_NotDetermined = 3,
  IpcConnWith_LAST_VAL = 4,
};

enum EnumIpcConnState : int32_t {
  IpcConnState_INIT = 0,
  IpcConnState_CONNECTED = 1,
  IpcConnState_LISTEN = 2,
  IpcConnState_CLOSE = 3,
  IpcConnState_ABORT = 4,
  IpcConnState_CANCEL = 5,
  IpcConnState_OVERFLOW = 6,
  IpcConnState_FDMAX = 7,
  IpcConnState_AUTH_ING = 8,
  IpcConnState_AUTH_FAIL = 9,
  IpcConnState_LAST_VAL = 10,
};
typedef EnumIpcConnState IpcConnState;

enum EnumIpcHostState : int32_t {
  IpcHostState_NULL = 0,
  IpcHostState_INIT = 1,
  IpcHostState_AVAIL = 2,
  IpcHostState_INCOMP = 3,
  IpcHostState_DISCONN = 4,
  IpcHostState_UNAVAIL = 5,
  IpcHostState_LAST_VAL = 6,
};
typedef EnumIpcHostState IpcHostState;

enum EnumIpcBlkState : int32_t {
  IpcBlkState_NULL = 0,
  IpcBlkState_INIT = 1,
  IpcBlkState_PARTIAL = 2,
  IpcBlkState_ACTIVE = 3,
  IpcBlkState_SUSP = 4,
  IpcBlkState_LAST_VAL = 5,
};
typedef EnumIpcBlkState IpcBlkState;
