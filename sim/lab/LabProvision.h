// The lab's provisioning: from a lab file that has been read, writes every segment the peers of
// the process own, each with its creator form (configuration, HA, IPC, CSCF system parameters,
// fail codes, overload, the iFC store with the subscribers' profiles, the OAM common segment),
// and the lab directory: the two database host files and QEL_HOME with the OAM files. A failure
// half-way removes what was written. Segments are removed when the object goes, unless kept
// (the program keeps them for the processes of the lab).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "sim/lab/LabFile.h"

class SimCfgWriter;
class SimHaDaemon;
class SimIpcWriter;
class SimSysParaWriter;
class SimFailCodeWriter;
class SimOvldWriter;
class SimOamShmWriter;

class LabProvision {
 public:
  // Keys of the CSCF segments; 0: the lab file's [shmkeys] entry, else the system's default.
  struct Keys {
    key_t mSysPara = 0;
    key_t mFailCode = 0;
    key_t mOvld = 0;
  };

  LabProvision();
  ~LabProvision();
  LabProvision(const LabProvision &) = delete;
  LabProvision &operator=(const LabProvision &) = delete;

  // Writes the lab under dir (created when missing). False with *err; nothing is left then.
  bool run(const LabFile &f, const std::string &dir, const Keys &keys, std::string *err);
  // Segments stay when the object goes.
  void keep() { mKept = true; }
  // Removes what was written (segments, and the files made here).
  void remove();

  // Paths of the lab directory.
  static std::string dbDir(const std::string &dir) { return dir + "/db"; }
  static std::string home(const std::string &dir) { return dir + "/home"; }
  // The key a CSCF segment is written under.
  static key_t keyOf(const LabFile &f, const char *name, key_t given, key_t def);

 private:
  bool config(const LabFile &f, std::string *err);
  bool segments(const LabFile &f, const Keys &keys, std::string *err);
  bool profiles(const LabFile &f, std::string *err);
  bool files(const LabFile &f, const std::string &dir, std::string *err);

  std::unique_ptr<SimCfgWriter> mCfg;
  std::unique_ptr<SimHaDaemon> mHa;
  std::unique_ptr<SimIpcWriter> mIpc;
  std::unique_ptr<SimSysParaWriter> mPara;
  std::unique_ptr<SimFailCodeWriter> mFc;
  std::unique_ptr<SimOvldWriter> mOvld;
  std::unique_ptr<SimOamShmWriter> mOam;
  bool mClientsOpen = false;
  bool mStore = false;
  bool mKept = false;
  std::vector<std::string> mMadeFiles;
};
