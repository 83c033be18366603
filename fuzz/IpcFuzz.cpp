// Inter-block messages from a peer on arbitrary bytes. The input is a stream: each message is
// the 24-byte head and as many body bytes as the head announces (as the stream transport frames
// them, at most 65,000 bytes in all), held in a buffer of exactly its length. Each one is
// converted to host order, checked as an authentication request by an accepting connection and
// as an answer by an opening one, dispatched as an authenticated connection dispatches it, and
// converted back to network order and again to host order, which must give the same head.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcInternal.h"
#include "platform/Ipc/IpcMsg.h"

namespace {

void ignore(IpcEntity *, IpcConn *, IpcMsg *, void *) {}
void ignoreState(IpcEntity *, xHostID, IpcHostState) {}

// An entity that never started: no world, no transport, no topology; just what the read path
// reads.
struct Env {
  IpcInitOpt opt = {};
  IpcEntity entity{nullptr, nullptr, 0, nullptr, nullptr, opt, IpcEntityChoice_App, uFalse};
  IpcConn server, client;
  Env() {
    g_logLev = 0;
    entity.mMyPhID = ipcMakePhID(1, 7, 2);
    entity.mBlkIdIPCRDM = 3;
    entity.mBlkIdIPCSM = 2;
    entity.mRdmConnMaxNum = 3;
    entity.mMsgHandlerArray = new IpcMsgHandlerArray(IPC_HANDLER_ARRAY_NUM, IPC_HANDLER_ARRAY_NUM);
    ipcInternalAddInternalAppMsgHandler(&entity);
    entity.mUnknownMsgHandleFn = ignore;
    entity.mNotifyHostStateFn = ignoreState;
  }
  void reset() {
    server = IpcConn();
    server.mEntity = &entity;
    server.mPrimitive.u.mClass = IpcConnClass_GClient;
    server.mSetWith(IpcConnWith_NotDetermined);
    server.mSetState(IpcConnState_AUTH_ING);
    client = IpcConn();
    client.mEntity = &entity;
    client.mPrimitive.u.mClass = IpcConnClass_Client;
    client.mSetWith(IpcConnWith_IPCRDM);
    client.mSetState(IpcConnState_AUTH_ING);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Env env;
  size_t at = 0;
  while (size - at >= IPC_MSG_HEAD_LEN) {
    uint32_t bodyLen;
    memcpy(&bodyLen, data + at + 20, 4);
    bodyLen = ntohl(bodyLen);
    if (bodyLen > IPC_MSG_STREAM_MAX_BODY || bodyLen > size - at - IPC_MSG_HEAD_LEN) break;
    uint32_t len = IPC_MSG_HEAD_LEN + bodyLen;
    std::vector<char> msg(data + at, data + at + len);
    at += len;

    ipcConnNtoH(msg.data());
    IpcMsgHead head;
    memcpy(&head, msg.data(), sizeof(head));
    env.reset();
    env.server.mCheckAuthReq(msg.data(), len);
    env.client.mCheckAuthRes(msg.data(), len);
    env.server.mSetState(IpcConnState_CONNECTED);
    reinterpret_cast<IpcMsg *>(msg.data())->mMsgHandle(&env.entity, &env.server);

    memcpy(msg.data(), &head, sizeof(head));
    ipcConnHtoN(msg.data());
    ipcConnNtoH(msg.data());
    if (memcmp(msg.data(), &head, sizeof(head)) != 0) abort();
  }
  return 0;
}
