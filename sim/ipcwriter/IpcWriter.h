// The IPC system manager's side of the IPC segment, for tests and the lab: creates and lays
// the segment out with the messaging library's own manager form, and writes host, relay-channel
// and block-instance rows under the tables' locks, as the IPC processes of a host do. Closing
// (or destroying) the writer removes the segment.
#pragma once

#include "platform/Ipc/IpcShm.h"

class SimIpcWriter {
 public:
  SimIpcWriter() = default;
  ~SimIpcWriter() { close(); }
  SimIpcWriter(const SimIpcWriter &) = delete;
  SimIpcWriter &operator=(const SimIpcWriter &) = delete;

  // Creates and lays out the segment under the key the configuration names ("IPC_SHMKEY",
  // else 0xF001), myHost being the manager's host.
  bool open(xHostID myHost);
  // Detaches and removes the segment.
  void close();
  IpcShm *shm() { return mShm; }

  // A row in use at its host id or channel (replacing what was there).
  bool setHost(const IpcHostInfo &row);
  bool setRdm(const IpcRdmInfo &row);
  // A block instance's row under its address (inserted, or written over the one there).
  bool setLBlk(const IpcLBlkInfo &row);
  bool setGBlk(const IpcGBlkInfo &row);
  bool removeLBlk(xBlockID blk, xInstID inst);
  bool removeGBlk(IpcPhysicalID phID);

  // Rows for a reachable block instance: ACTIVE, connected on channels 0 to channels - 1.
  static IpcLBlkInfo activeLBlk(IpcPhysicalID phID, uint16_t port, unsigned channels);
  static IpcGBlkInfo activeGBlk(IpcPhysicalID phID, uint16_t port, unsigned channels);

 private:
  IpcShm *mShm = nullptr;
};
