// The first OAM process of a host, for tests and the lab's provisioning: creates the OAM
// common semaphore set and segment with the creation path's own code (stopping after any step
// when asked, which leaves a half-built segment), adds profile rows from code under the
// semaphore, writes the two profile files in their syntax, and removes set and segment when
// it closes. The keys come from the configuration, as for every OAM process.
#pragma once

#include <string>
#include <vector>

#include "platform/Oam/OamShm.h"

class SimOamShmWriter {
 public:
  SimOamShmWriter() = default;
  ~SimOamShmWriter() { close(); }
  SimOamShmWriter(const SimOamShmWriter &) = delete;
  SimOamShmWriter &operator=(const SimOamShmWriter &) = delete;

  // Creates (or attaches) the segment; with last before oamShmStepRegInfo the creation stops
  // after that step and the handle's table addresses stay null.
  bool open(OamShmStep last = oamShmStepRegInfo);
  // Detaches, then removes the segment and the semaphore set.
  void close();

  // Rows added as the loader would add them (next free id), under the semaphore.
  bool addProfile(const ProfileTYPE &row);
  bool addEventPf(const EventPfTYPE &row);
  // Rows of the other two tables as another OAM process would write them (any bytes).
  bool addAlarm(const OamaAlarmTYPE &row);
  bool addRegInfo(const RegInfoTYPE &row);

  // The files in their syntax (default separators): "<dir>/FLT_THRESHOLD_PROFILE.data" ...
  // A text must not be empty: the syntax has no empty field, the fields after it would move.
  static bool writeThresholdFile(const std::string &dir, const std::vector<ProfileTYPE> &rows);
  static bool writeEventFile(const std::string &dir, const std::vector<EventPfTYPE> &rows);
  static std::string thresholdLine(const ProfileTYPE &p);
  static std::string eventLine(const EventPfTYPE &e);

  BaseTYPE mBase = {};
};
