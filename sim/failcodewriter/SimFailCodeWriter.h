// The owner block's side of the fail-code segment, for tests and the lab's provisioning: the
// creator form of the process's own holder (one layout, the start-up's own steps): creates the
// segment, sets the initialisation mark at once, lays the four tables out for the planes the
// reader will find, writes rows through the holder's accessors (the first cluster's plane, as
// every reader sees it), clears the mark when told, and can leave the segment behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "cscf/CscfCom/CcFailCodeShm.h"

class SimFailCodeWriter {
 public:
  SimFailCodeWriter() = default;
  ~SimFailCodeWriter() { close(); }
  SimFailCodeWriter(const SimFailCodeWriter &) = delete;
  SimFailCodeWriter &operator=(const SimFailCodeWriter &) = delete;

  // Creates and lays out the segment, the mark set: planes as the reader finds them (the
  // clusters of LCDH on this host, through the HA client), or the clusters given.
  bool create(key_t key = CC_FAIL_CODE_SHMKEY_DEF);
  bool create(key_t key, std::initializer_list<uint32_t> clusters);
  // Deletes the holder: detaches and, unless kept, removes the segment.
  void close();

  // Rows of the first cluster; a row present is changed.
  bool setFailCode(B_failCode fc, B_q850Cause q850, B_sipStatusCode sip, const char *annmId = "");
  bool setQ850Cause(B_q850Cause q850, B_failCode fc, B_sipStatusCode sip = SC_undefined);
  bool setSipStatusCode(B_sipStatusCode sip, B_failCode fc, B_q850Cause q850 = CS_UNDEFINED_CAUSE);
  bool setAnnmCode(const char *annmId, const char *mrfId, B_annmLangType lang1,
                   B_annmLangType lang2, uint32_t iteration, uint32_t interval,
                   const char *desc = "");

  // Clears the initialisation mark: readers go on.
  void complete();
  // The segment stays when the writer goes.
  void keep();

  T_FailCodeShm *holder() { return mHolder.get(); }

 private:
  bool layOut();
  std::unique_ptr<T_FailCodeShm> mHolder;
};
