/*
 * Sends a message to a block instance by packing choice, id, block and instance into one 32-bit
 * address and calling the messaging layer's send for that kind of address. The sends to a virtual
 * server or cluster also pass a source address, read from g_IpcEntity on each call; the physical
 * send and the answer pass none. Each wrapper ends in sent(), which reduces the result code to a
 * Boolean.
 */
#include "cscf/CscfCom/CcIpc.h"

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcEntity.h"

namespace {

// Choice in the high nibble, relay channel 15, then id, block and instance, each from the low
// bits of its argument.
uint32_t addrOf(uint32_t choice, uint32_t id, uint32_t blkId, uint32_t instId) {
  // Id, block and instance must fit 8 bits: choice 1, id 0x105, block 0x12 and instance 255 give
  // 0x1F0512FF, the same address as id 0x05.
  return (choice & 0xF) << 28 | IPC_RDM_NOT_SPEC << 24 | (id & 0xFF) << 16 | (blkId & 0xFF) << 8 |
         (instId & 0xFF);
}

// The entity's own address as a source; the default address without an entity, whose send
// the messaging layer then refuses.
uint32_t myAddr() { return g_IpcEntity != nullptr ? g_IpcEntity->mMyPhID.value : IPC_ADDR_DEFAULT; }

// Any code but success becomes uFalse, so a caller cannot tell why a send failed.
Boolean sent(IpcRtn r) { return r == ipcRtn_SUCCESS ? uTrue : uFalse; }

}  // namespace

Boolean ipcAppSend2Phy(uint32_t msgId, uint16_t msgSize, uint32_t hostId, uint32_t blkId,
                       uint32_t instId, int *ipcRdmId, IpcMsg *msg, int seqNo) {
  // Logged before addrOf masks the parts, so a host above 255 shows here in full.
  ULOG(APP, DEB2, "%s: host(0x%4x)blk(0x%4x)inst(0x%x)msg(0x%08x)", "ipcAppSend2Phy", hostId, blkId,
       instId, msgId);
  IpcPhysicalID dest(addrOf(IpcAddrChoice_Physical, hostId, blkId, instId));
  return sent(
      ipcSend2Phy(msgId, msgSize, dest, ipcRdmId, msg, static_cast<uint32_t>(seqNo), nullptr));
}

Boolean ipcAppSend2VS(uint32_t msgId, uint16_t msgSize, uint32_t vsId, uint32_t blkId,
                      uint32_t instId, int *ipcRdmId, IpcMsg *msg, int seqNo) {
  ULOG(APP, DEB2, "ipcAppVSSend: VS(0x%4x) blk(0x%4x) inst(0x%x) msg(0x%08x)", vsId, blkId, instId,
       msgId);
  IpcVirServerID dest(addrOf(IpcAddrChoice_VirServer, vsId, blkId, instId));
  return sent(ipcSend2VS(msgId, msgSize, dest, IpcVirServerID(myAddr()), ipcRdmId, msg,
                         static_cast<uint32_t>(seqNo), nullptr));
}

Boolean ipcAppSend2VC(uint32_t msgId, uint16_t msgSize, uint32_t vcId, uint32_t blkId,
                      uint32_t instId, EnumIpcAddrChoice choice, int *ipcRdmId, IpcMsg *msg,
                      int seqNo) {
  ULOG(APP, DEB2, "ipcSend2VC: VC(0x%4x) blk(0x%4x) inst(0x%x) msg(0x%08x)", vcId, blkId, instId,
       msgId);
  ULOG(APP, DEB2, "ipcSend2VC: vc = %u blk = %u instId = %u", vcId, blkId, instId);
  IpcVirClustID dest(addrOf(choice, vcId, blkId, instId));
  return sent(ipcSend2VC(msgId, msgSize, dest, IpcVirClustID(myAddr()), ipcRdmId, msg,
                         static_cast<uint32_t>(seqNo), nullptr));
}

Boolean ipcAppResp(IpcPhysicalID src, uint32_t msgId, uint16_t msgSize, int *ipcRdmId, IpcMsg *msg,
                   int seqNo) {
  // src is the destination as received, so nothing is packed or masked here.
  return sent(
      ipcSend2Phy(msgId, msgSize, src, ipcRdmId, msg, static_cast<uint32_t>(seqNo), nullptr));
}
