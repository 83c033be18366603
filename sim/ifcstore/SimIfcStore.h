// The provisioning side of the iFC store, as the Diameter-interface block keeps it: the store
// is laid out by the store's own creator form, on the configuration and HA segments of the
// process, so that its key, capacities, planes and table ids are those every reader computes;
// profile rows (identities with their barring, charging addresses and iFC keys, iFCs with their
// triggers) go in through the store's own writers. The configuration rows the store needs (its
// key and capacities) are written here too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cscf/Ifc/IfcType.h"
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

  // A public identity of a profile.
  struct Identity {
    std::string mPuid;
    std::string mPrid;
    bool mBarred = false;
    IfcSvcDomType mDomain = IFC_BCN;
    std::string mPriCcf, mSecCcf, mPriEcf, mSecEcf;
    std::vector<IfcKey> mKeys;  // {priority, shared id}; at most 40 go into the record
  };
  // A service point trigger.
  struct Trigger {
    IfcSptType mType = IFC_REQUEST_URI;
    int mGroup = 0;
    bool mNegated = false;
    int mIdx = 0;
    std::string mText;     // Request-URI pattern, method, header name or SDP line
    std::string mContent;  // header content pattern or SDP content
    IfcHSSSessType mSessionCase = IFC_HSSSESS_MAX;
    int mRegiTypeCnt = 0;
    IfcRegisterType mRegiType = IFC_INIT_REG;
  };
  // An iFC.
  struct Criteria {
    int mPriority = 0;
    int mSharedId = 0;
    bool mCnf = false;
    std::string mServer;
    std::string mServiceInfo;
    IfcSessInfoType mHandling = IFC_SESS_CONTINUE;
    IfcProfIndType mPart = IFC_REGI;
    bool mIncludeRequest = false;
    bool mIncludeResponse = false;
    std::vector<Trigger> mTriggers;  // at most 40 go into the record
  };

  // The records of a row (texts cut to their fields).
  static void toRecord(const Identity &row, uint32_t vc, IfcPUIDdataType *rec);
  static void toRecord(const Trigger &row, IfcSPTdataType *rec);
  static void toRecord(const Criteria &row, IfcIFCdataType *rec);
  // Rows into the store of a cluster through the store's writers (with change entries when
  // chg is set and the store records changes).
  static bool addIdentity(uint32_t vc, const Identity &row, bool chg = true);
  static bool addCriteria(uint32_t vc, const Criteria &row, bool chg = true);
};
