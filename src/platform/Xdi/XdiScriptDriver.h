// A driver that plays a database from a script, for tests of the access layer and its users:
// hosts go up and down, chosen statements fail with a given code and SQLSTATE or answer with
// given rows, and every call is written to an event list that tests compare.
#pragma once

#include <string>
#include <vector>

#include "platform/Xdi/XdiSql.h"

class XdiScriptDriver : public XdiSqlDriver {
 public:
  struct Answer {
    int32_t mCode = XDI_SQL_SUCCESS;
    std::string mState = "00000";
    std::string mMessage;
    std::vector<std::vector<std::string>> mRows;  // the rows of a query, values as texts
  };

  // A host is down until it is set up. Connects to a host that is down fail with 08001;
  // statements of a session whose host went down fail with 08S01.
  void mSetHostUp(const std::string &host, bool up);
  bool mIsHostUp(const std::string &host) const;

  // The next `times` statements (-1: every one) on host (empty: any host) whose text contains
  // match get the answer. Rules are tried in the order they were given. Connects are matched
  // as the text "CONNECT <user>".
  void mAnswer(const std::string &host, const std::string &match, const Answer &answer,
               int times = 1);
  void mFail(const std::string &host, const std::string &match, const std::string &state,
             int times = 1);
  void mRows(const std::string &host, const std::string &match,
             const std::vector<std::vector<std::string>> &rows, int times = 1);

  // "<WHAT> <host> <detail>": CONNECT, DISCONNECT, AUTOCOMMIT ON|OFF, EXEC <text>,
  // PREPARE <text>, EXECUTE <text>, OPEN <text>, FETCH, COMMIT, ROLLBACK, CALL_TIMEOUT <ms>.
  std::vector<std::string> mEvents;
  // The events that begin with prefix.
  std::vector<std::string> mEventsLike(const std::string &prefix) const;

  XdiSqlSession *mConnect(const XdiSqlConnInfo &info, XdiSqlStatus *st) override;

  // For the sessions: the answer of the first matching rule, null when none matches.
  const Answer *mMatch(const std::string &host, const std::string &text);

 private:
  struct Rule {
    std::string mHost, mMatch;
    Answer mAnswer;
    int mTimes;
  };
  std::vector<std::string> mUp;
  std::vector<Rule> mRules;
};
