/*
 * Converts messages in place between host and network byte order, and hands received ones to their
 * handlers. In the head, the word at offset 0 is the message id and the word at 20 the body
 * length; together they choose and bound the body conversion, so a body is converted only while
 * its head is in host order. Fixed bodies are described by a table of fields, while the route
 * trace has its own routine because its counts vary. Dispatch tries the internal handler, then the
 * entity's registered row, then its handler for unknown messages.
 */
#include "platform/Ipc/IpcMsg.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcInternal.h"
#include "platform/Ipc/IpcUtil.h"

// ipcMsgSeqNum returns the value before advancing it, so the first head numbered from here carries
// 0.
uint32_t g_IpcSeqNum = 0;

namespace {

using namespace ipcmsgid;

// The field kinds of an internal body: whole 16- and 32-bit words; an 8-byte field that carries
// a 32-bit value on the wire (its low half, then four zero bytes); a 4-byte field that carries a
// 16-bit value (its low half, then two zero bytes).
enum class Kind { kU16, kU32, kWide, kNarrow };

// off counts from the start of the body, not of the message.
struct Field {
  Kind kind;
  uint32_t off;
};

uint32_t width(Kind k) {
  switch (k) {
    case Kind::kU16:
      return 2;
    case Kind::kWide:
      return 8;
    default:
      return 4;
  }
}

// One field of the body at body, which holds len bytes; a field not wholly inside is left.
void convert(char *body, uint32_t len, Field f, bool toNet) {
  // off is tested first so that len - off cannot wrap. A kWide field at 16 in a 20-byte body needs
  // 8 bytes, finds 4 and stays as it is.
  if (f.off > len || width(f.kind) > len - f.off) return;
  char *p = body + f.off;
  switch (f.kind) {
    case Kind::kU16: {
      uint16_t v;
      // memcpy is used throughout because a field may lie at an address not aligned for its type.
      memcpy(&v, p, 2);
      v = toNet ? htons(v) : ntohs(v);
      memcpy(p, &v, 2);
      break;
    }
    case Kind::kU32: {
      uint32_t v;
      memcpy(&v, p, 4);
      v = toNet ? htonl(v) : ntohl(v);
      memcpy(p, &v, 4);
      break;
    }
    case Kind::kWide: {
      if (toNet) {
        uint64_t v;
        memcpy(&v, p, 8);
        // The cast keeps the low 32 bits by value, whatever the host's byte order; a host value of
        // 0x100000005 goes out as 5.
        uint32_t w[2] = {htonl(static_cast<uint32_t>(v)), 0};
        memcpy(p, w, 8);
      } else {
        uint32_t w;
        memcpy(&w, p, 4);
        // Widening to 64 bits before the store clears the upper half, so nothing from the wire's
        // last four bytes survives.
        uint64_t v = ntohl(w);
        memcpy(p, &v, 8);
      }
      break;
    }
    case Kind::kNarrow: {
      if (toNet) {
        uint32_t v;
        memcpy(&v, p, 4);
        uint16_t w[2] = {htons(static_cast<uint16_t>(v)), 0};
        memcpy(p, w, 4);
      } else {
        uint16_t w;
        memcpy(&w, p, 2);
        // Same widening for the short form: two bytes are read and four are written.
        uint32_t v = ntohs(w);
        memcpy(p, &v, 4);
      }
      break;
    }
  }
}

// Only the first count fields are real. The unused ones are zero, which reads as a kU16 at offset
// 0, so a count set too high would swap the first two bytes again.
struct Layout {
  IpcMsgID id;
  Field fields[6];
  unsigned count;
};

// Bodies whose fields sit at fixed places. -4, -8, -12, -13 and -18 carry nothing to convert.
constexpr Layout kLayouts[] = {
    {0xFFFFFFEC,
     {{Kind::kU32, 0},
      {Kind::kU32, 4},
      {Kind::kU32, 8},
      {Kind::kU32, 12},
      {Kind::kU32, 16},
      {Kind::kU32, 20}},
     6},  // -20
    {0xFFFFFFED,
     {{Kind::kU32, 0},
      {Kind::kU32, 4},
      {Kind::kU32, 8},
      {Kind::kU32, 12},
      {Kind::kU32, 16},
      {Kind::kU32, 20}},
     6},                                 // -19
    {0xFFFFFFEF, {{Kind::kU32, 0}}, 1},  // -17
    {_IPC_MSG_ID_NTF_HOST_STATE_, {{Kind::kU32, 4}}, 1},
    {_IPC_MSG_ID_CTL_HOST_STATE_NTFY_, {{Kind::kU32, 0}}, 1},
    {_IPC_MSG_ID_RES_SET_LOG_, {{Kind::kU32, 0}}, 1},
    {_IPC_MSG_ID_NTF_TRACE_RTE_,
     {{Kind::kU32, 0}, {Kind::kWide, 8}, {Kind::kWide, 16}, {Kind::kU32, 24}, {Kind::kU32, 32}},
     5},
    {_IPC_MSG_ID_NTF_REM_RDM_STATE, {{Kind::kU32, 4}}, 1},
    {_IPC_MSG_ID_RES_RDM_CHN_, {{Kind::kU16, 0}, {Kind::kU16, 2}, {Kind::kU32, 4}}, 3},
    {_IPC_MSG_ID_REQ_RDM_CHN_,
     {{Kind::kU32, 0}, {Kind::kU16, 4}, {Kind::kNarrow, 8}, {Kind::kU32, 12}},
     4},
    {_IPC_MSG_ID_RES_AUTH_, {{Kind::kU32, 0}, {Kind::kU32, 4}, {Kind::kU32, 8}}, 3},
    {_IPC_MSG_ID_REQ_AUTH_,
     {{Kind::kU32, 0}, {Kind::kU32, 4}, {Kind::kU16, 8}, {Kind::kU32, 12}},
     4},
};

// The route-trace request: the destination list and the hop records are converted as far as
// their count bytes say, clamped to their arrays: the counts come from a peer.
constexpr uint32_t kTraceMaxDestOff = 6;
constexpr uint32_t kTraceNextHistOff = 7;
constexpr uint32_t kTraceDestOff = 16;
constexpr uint32_t kTraceHistOff = 80;
constexpr uint32_t kTraceHistLen = 32;
// The hop records end here: 80 + 64 * 32 = 2128.
constexpr uint32_t kTraceUserDataOff = 2128;

void convertTrace(char *body, uint32_t len, bool toNet) {
  convert(body, len, {Kind::kU32, 0}, toNet);
  convert(body, len, {Kind::kU32, 12}, toNet);
  // The counts are single bytes and read the same in either byte order, so one routine serves both
  // directions. The cast keeps a byte such as 0xFF at 255 instead of a sign-extended huge number.
  uint32_t dests = len > kTraceMaxDestOff ? static_cast<uint8_t>(body[kTraceMaxDestOff]) : 0;
  uint32_t hists = len > kTraceNextHistOff ? static_cast<uint8_t>(body[kTraceNextHistOff]) : 0;
  if (dests > IPC_TRACE_MAX_DEST) dests = IPC_TRACE_MAX_DEST;
  if (hists > IPC_TRACE_MAX_HISTORY) hists = IPC_TRACE_MAX_HISTORY;
  for (uint32_t k = 0; k < dests; k++)
    convert(body, len, {Kind::kU32, kTraceDestOff + 4 * k}, toNet);
  for (uint32_t k = 0; k < hists; k++) {
    // Record 2 starts at 80 + 2 * 32 = 144, with its fields at 144, 152, 160 and 168.
    uint32_t rec = kTraceHistOff + kTraceHistLen * k;
    convert(body, len, {Kind::kU32, rec}, toNet);
    convert(body, len, {Kind::kWide, rec + 8}, toNet);
    convert(body, len, {Kind::kWide, rec + 16}, toNet);
    convert(body, len, {Kind::kU32, rec + 24}, toNet);
  }
  convert(body, len, {Kind::kU32, kTraceUserDataOff}, toNet);
}

// The body of message id (host order), body length len.
void convertBody(IpcMsgID id, char *body, uint32_t len, bool toNet) {
  // Application bodies leave here untouched.
  if (!ipcIsInternalMsgID(id)) return;
  if (id == _IPC_MSG_ID_REQ_TRACE_RTE_) {
    convertTrace(body, len, toNet);
    return;
  }
  if (id == _IPC_MSG_ID_NTF_RDM_CHN_) {
    ULOG(LIBIPCA, WARN, "ipcConnHtoN : not defined structure _IPC_MSG_ID_NTF_RDM_CHN_");
    return;
  }
  // An internal id without a row falls out of the loop with its body unchanged.
  for (const Layout &l : kLayouts) {
    if (l.id != id) continue;
    for (unsigned k = 0; k < l.count; k++) convert(body, len, l.fields[k], toNet);
    return;
  }
}

void swapHead(char *buff, bool toNet) {
  for (uint32_t off = 0; off < IPC_MSG_HEAD_LEN; off += 4)
    convert(buff, IPC_MSG_HEAD_LEN, {Kind::kU32, off}, toNet);
}

// Reads the word as stored, without swapping; the caller has to know which order the head is in.
uint32_t word(const char *buff, uint32_t off) {
  uint32_t v;
  memcpy(&v, buff + off, 4);
  return v;
}

}  // namespace

// The body goes first because its id and length are read from the head. After swapHead on a
// little-endian host, a length of 8 would read as 0x08000000 and the id would match no layout.
void ipcConnHtoN(char *buff) {
  if (buff == nullptr) return;
  convertBody(word(buff, 0), buff + IPC_MSG_HEAD_LEN, word(buff, 20), true);
  swapHead(buff, true);
}

// The length taken from the head is the only bound on the body conversion, so the buffer must
// already hold that many bytes after the head.
void ipcConnNtoH(char *buff) {
  if (buff == nullptr) return;
  swapHead(buff, false);
  convertBody(word(buff, 0), buff + IPC_MSG_HEAD_LEN, word(buff, 20), false);
}

// The head is left unchanged, so ipcConnNtoH can still convert it later.
unsigned int ipcConnCTCPHandleHead(char *headBuff) { return ntohl(word(headBuff, 20)); }

// ---- dispatch

void IpcMsg::mMsgHandle(IpcEntity *entity, IpcConn *conn) {
  if (entity == nullptr || conn == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcMsg::mMsgHandle> Invalid NULL Input");
    return;
  }
  // Internal handling comes first, so a message it takes never reaches a registered row.
  if (ipcInternalMsgHandle(entity, conn, this) == uTrue) {
    ULOG(LIBIPCA, INFO, "<IpcMsg::mMsgHandle> internal message handled msg(0x%x)", mHead.mMsgID);
    return;
  }
  IpcMsgHandler *row = nullptr;
  if (entity->mFindMsgHandleFnFromHandleArray(mHead.mMsgID, &row) == uTrue && row != nullptr) {
    // A row without a function ends the dispatch; the message does not go on to the unknown
    // handler.
    if (row->mMsgHandleFn == nullptr) {
      ULOG(LIBIPCA, MIN, "<IpcMsg::mMsgHandle> recv header(%s) conn(%s) msghandler = NULL",
           ipcUtilMsgHead2Str(&mHead), conn->mPrintInfo());
      return;
    }
    ULOG(LIBIPCA, INFO, "<IpcMsg::mMsgHandle> recv header(%s) conn(%s) CB(%lx)",
         ipcUtilMsgHead2Str(&mHead), conn->mPrintInfo(),
         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(row->mMsgHandleFn)));
    row->mMsgHandleFn(entity, conn, this, row->mUserPtr);
    return;
  }
  if (entity->mUnknownMsgHandleFn != nullptr) {
    ULOG(LIBIPCA, INFO, "<IpcMsg::mMsgHandle> recv unknown msg header(%s) conn(%s)",
         ipcUtilMsgHead2Str(&mHead), conn->mPrintInfo());
    // Here the user pointer is the entity's, whereas a registered handler gets the one from its
    // row.
    entity->mUnknownMsgHandleFn(entity, conn, this, entity->mUserPtr);
    return;
  }
  ULOG(LIBIPCA, MIN, "mEntity->mMsgHandlerHash->lookup(0x%08x) Fail. err(%s)", mHead.mMsgID,
       errorData.string);
}
