// The owner block's side of the system-parameter segment, for tests and the lab's provisioning:
// the creator form of the process's own holder (one layout): creates the segment, sets the
// initialisation mark at once, lays the eight tables out for the planes the reader will find,
// writes rows into every plane, clears the mark when told, and can leave the segment behind
// when it goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "cscf/CscfCom/CcSysParaShm.h"

class SimSysParaWriter {
 public:
  SimSysParaWriter() = default;
  ~SimSysParaWriter() { close(); }
  SimSysParaWriter(const SimSysParaWriter &) = delete;
  SimSysParaWriter &operator=(const SimSysParaWriter &) = delete;

  // Creates and lays out the segment, the mark set: planes as the reader finds them (the
  // clusters of LCDH on this host, through the HA client), or the clusters given.
  bool create(key_t key);
  bool create(key_t key, std::initializer_list<uint32_t> clusters);
  // Deletes the holder: detaches and, unless kept, removes the segment.
  void close();

  // Rows, written into every plane.
  bool setSystemInfo(uint32_t type, const char *value);
  bool setLdInfo(const R_CSCF_LD_INFO &row);
  bool addHomeDomain(const char *domain, uint16_t idx, uint32_t defAuthType = 0);
  // What the process needs to start: the S-CSCF's load-distribution row (IPv4 address and
  // ports), the default home domain (system information 1) and its home-domain row, and the
  // announcement prefix (system information 20).
  bool setStartRows(const char *ip = "127.0.0.1", uint32_t port = 5060,
                    const char *domain = "ims.example.net");

  // Clears the initialisation mark: readers go on.
  void complete();
  // The segment stays when the writer goes.
  void keep();

  T_SysParaShm *holder() { return mHolder.get(); }

  // The 66-byte key of a home-domain row.
  static void homeDomainKey(const char *domain, uint16_t idx, char key[66]);

 private:
  bool layOut();
  std::unique_ptr<T_SysParaShm> mHolder;
};
