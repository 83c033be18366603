// What the OAM interface tests share: a record of what the user's callbacks were told, and
// block addresses.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/Oam/OaIf.h"

namespace oaiftest {

struct Heard {
  std::vector<std::pair<uint32_t, OaIfEvent>> events;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packs;
  std::vector<uint32_t> msgIds;
};
// The record of the test running; its fixture sets it.
inline Heard *gHeard = nullptr;

inline OaRtn onEvent(OaConnId *id, OaIfEvent e, void *) {
  gHeard->events.emplace_back(id->mValue, e);
  return oaRtnSuccess;
}
inline OaRtn onRecv(OaConnId *id, uint32_t msgId, uint8_t *buff, uint32_t len, void *) {
  gHeard->packs.emplace_back(id->mValue, std::vector<uint8_t>(buff, buff + len));
  gHeard->msgIds.push_back(msgId);
  return oaRtnSuccess;
}

inline OaBlkPhy phy(uint8_t host, uint8_t blk, uint8_t inst, uint8_t sys) {
  OaBlkPhy p;
  p.mHostId = host;
  p.mBlkId = blk;
  p.mInstId = inst;
  p.mSysId = sys;
  return p;
}

}  // namespace oaiftest
