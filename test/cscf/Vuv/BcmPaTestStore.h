// The announcement table of the context tests, laid out over a buffer of the process rather
// than a segment.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cscf/Vuv/BcmPa.h"

namespace bcmpatest {

// A table of `slots` contexts in cluster clust over *area (sized here; it must outlive the
// table); null when the table refused to open.
inline std::unique_ptr<BcmPaMgr> openPaStore(std::vector<uint64_t> *area, uint32_t clust,
                                             uint32_t slots) {
  const size_t size = BcmPaMgr::mGetRequiredSize(1, slots);
  area->assign(size / 8 + 1, 0);
  auto mgr = std::make_unique<BcmPaMgr>(area->data(), 0);
  if (mgr->mInit(size, 1, slots, nullptr, nullptr, nullptr, static_cast<uint32_t>(-1), 1, &clust,
                 nullptr) != uTrue)
    return nullptr;
  return mgr;
}

}  // namespace bcmpatest
