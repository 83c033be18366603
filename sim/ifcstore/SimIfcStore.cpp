#include "sim/ifcstore/SimIfcStore.h"

#include "cscf/Ifc/IfcShm.h"

bool SimIfcStore::addConfig(SimCfgWriter &w, const Config &cfg) {
  if (cfg.mKey != 0 && !w.addShmKey("CSCF_SSD_SHMKEY", cfg.mKey)) return false;
  const struct {
    const char *name;
    const char *value;
  } params[] = {{"CSCF_BINDING_NUM", cfg.mBindingNum},
                {"CSCF_IFC_NUM", cfg.mIfcNum},
                {"CSCF_IFCCHG_NUM", cfg.mIfcChgNum}};
  for (const auto &p : params) {
    if (p.value != nullptr && !w.addSysParam(p.name, p.value)) return false;
  }
  return true;
}

bool SimIfcStore::create(const char *blkName, bool *existed, GssEntity *gss) {
  Boolean exist = uFalse;
  Boolean ok = FnShmInit(blkName, gss, &exist);
  if (existed != nullptr) *existed = exist == uTrue;
  return ok == uTrue;
}
