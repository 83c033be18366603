// The provisioning side of the iFC store, as the Diameter-interface block keeps it: the store
// is laid out by the store's own creator form, on the configuration and HA segments of the
// process, so that its key, capacities, planes and table ids are those every reader computes.
// The configuration rows the store needs (its key, its capacities, the VEVE and PLSM blocks
// and their clusters) are written here too.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/Gss/GssEntity.h"
#include "sim/cfgwriter/CfgWriter.h"

class SimIfcStore {
 public:
  // What the configuration says of the store.
  struct Config {
    uint32_t mKey = 0;               // "CSCF_SSD_SHMKEY"; 0 leaves it out
    const char *mBindingNum = "40";  // "CSCF_BINDING_NUM"; null leaves it out
    const char *mIfcNum = "20";      // "CSCF_IFC_NUM"
    const char *mIfcChgNum = "30";   // "CSCF_IFCCHG_NUM"
  };
  static bool addConfig(SimCfgWriter &w, const Config &cfg);

  // Runs the creator form for blkName: lays the store out, or binds to the one an earlier run
  // left (then *existed is set). The process must have the configuration and HA clients open.
  static bool create(const char *blkName = "VEVE", bool *existed = nullptr,
                     GssEntity *gss = nullptr);
};
