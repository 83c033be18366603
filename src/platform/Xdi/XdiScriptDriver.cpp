/*
 * Plays a database by looking up statement texts in a list of rules. The driver holds the hosts
 * that are up, the rules and the event list; sessions and statements keep pointers back to it and
 * have no script of their own. A call on a session or statement, except closing a cursor, writes
 * its event first, so attempts on a host that is down are recorded too. Most calls then check the
 * host and take the first matching rule, or succeed when there is none. The driver must outlive
 * its sessions, and a session its statements.
 */
#include "platform/Xdi/XdiScriptDriver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class ScriptSession;

// Keeps only the text and looks for a rule at each execute or open, so one prepared statement can
// get different answers from run to run.
class ScriptStmt : public XdiSqlStmt {
 public:
  ScriptStmt(ScriptSession *session, const std::string &text) : mSession(session), mText(text) {}
  int32_t mExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) override;
  int32_t mOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) override;
  int32_t mFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st) override;
  // Writes no event, so tests cannot see a close in the list. A fetch after it gets 24000.
  void mClose() override {
    mIsOpen = false;
    mRows.clear();
  }

 private:
  ScriptSession *mSession;
  std::string mText;
  bool mIsOpen = false;
  std::vector<std::vector<std::string>> mRows;
  // Index of the next row to hand out, and so also the number of rows taken since the open.
  size_t mNext = 0;
};

class ScriptSession : public XdiSqlSession {
 public:
  ScriptSession(XdiScriptDriver *driver, const std::string &host) : mDriver(driver), mHost(host) {}
  // Deleting the session is what counts as the disconnect. The event goes to the driver, which
  // must still exist.
  ~ScriptSession() override { mEvent("DISCONNECT", ""); }

  int32_t mExecImmediate(const char *text, XdiSqlStatus *st) override {
    mEvent("EXEC", text);
    return mRun(text, st);
  }
  XdiSqlStmt *mPrepare(const char *text, XdiSqlStatus *st) override {
    mEvent("PREPARE", text);
    // Only the host is checked. No rule is tried or used up here, so a scripted failure of this
    // text shows at the execute or open.
    if (mCheck(st) != XDI_SQL_SUCCESS) return nullptr;
    xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
    return new ScriptStmt(this, text);
  }
  int32_t mSetAutocommit(Boolean on, XdiSqlStatus *st) override {
    mEvent("AUTOCOMMIT", on ? "ON" : "OFF");
    // Rules see this call as the text "AUTOCOMMIT ON" or "AUTOCOMMIT OFF". As matching is by
    // substring, a rule for "COMMIT" matches it as well.
    return mCheck(st) != XDI_SQL_SUCCESS ? st->mCode
                                         : mRun(on ? "AUTOCOMMIT ON" : "AUTOCOMMIT OFF", st);
  }
  int32_t mCommit(XdiSqlStatus *st) override {
    mEvent("COMMIT", "");
    return mRun("COMMIT", st);
  }
  int32_t mRollback(XdiSqlStatus *st) override {
    mEvent("ROLLBACK", "");
    return mRun("ROLLBACK", st);
  }
  void mSetCallTimeout(uint32_t ms) override { mEvent("CALL_TIMEOUT", std::to_string(ms)); }

  // Asks the driver anew on each call, so a host set down between two calls fails sessions already
  // connected. When the host is up st is left as it was, and the caller has to fill it.
  int32_t mCheck(XdiSqlStatus *st) {
    if (!mDriver->mIsHostUp(mHost))
      return xdiSqlSetStatus(st, XDI_SQL_ERROR, "08S01", "host %s is down", mHost.c_str());
    return XDI_SQL_SUCCESS;
  }
  // The scripted answer of a statement, success when nothing matches.
  int32_t mRun(const std::string &text, XdiSqlStatus *st,
               std::vector<std::vector<std::string>> *rows = nullptr) {
    if (mCheck(st) != XDI_SQL_SUCCESS) return st->mCode;
    const XdiScriptDriver::Answer *a = mDriver->mMatch(mHost, text);
    if (a == nullptr) return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
    // The answer is copied at once, since a points into the driver's rule list, which may move
    // when a rule is added. Only mOpen passes rows; elsewhere scripted rows are ignored.
    if (rows != nullptr) *rows = a->mRows;
    return xdiSqlSetStatus(st, a->mCode, a->mState.c_str(), "%s", a->mMessage.c_str());
  }
  void mEvent(const char *what, const std::string &detail) {
    std::string e = std::string(what) + " " + mHost;
    // An empty detail adds no trailing blank: "COMMIT db1", but "CALL_TIMEOUT db1 500".
    if (!detail.empty()) e += " " + detail;
    mDriver->mEvents.push_back(e);
  }

 private:
  XdiScriptDriver *mDriver;
  std::string mHost;
};

// The text of a host variable as it appears in events. Floating values use %g with six significant
// digits, so 1234567.0 is written as 1.23457e+06, and tests must compare with that form.
std::string sValue(const XdiHostVar &hv) {
  char buf[64];
  switch (hv.mKind) {
    case xdiHv_I16:
      return std::to_string(*static_cast<int16_t *>(hv.mAddr));
    case xdiHv_U16:
      return std::to_string(*static_cast<uint16_t *>(hv.mAddr));
    case xdiHv_I32:
      return std::to_string(*static_cast<int32_t *>(hv.mAddr));
    case xdiHv_U32:
      return std::to_string(*static_cast<uint32_t *>(hv.mAddr));
    case xdiHv_I64:
      return std::to_string(*static_cast<int64_t *>(hv.mAddr));
    case xdiHv_U64:
      return std::to_string(*static_cast<uint64_t *>(hv.mAddr));
    case xdiHv_F32:
      snprintf(buf, sizeof(buf), "%g", static_cast<double>(*static_cast<float *>(hv.mAddr)));
      return buf;
    case xdiHv_F64:
      snprintf(buf, sizeof(buf), "%g", *static_cast<double *>(hv.mAddr));
      return buf;
    case xdiHv_Text:
      // strnlen stops at mMaxLen, as a full buffer may have no terminator.
      return std::string(static_cast<const char *>(hv.mAddr),
                         strnlen(static_cast<const char *>(hv.mAddr), hv.mMaxLen));
    case xdiHv_VarChar:
      // The stored length counts only when it lies in 0..mMaxLen; otherwise the text runs to its
      // terminator or to mMaxLen.
      if (hv.mLen != nullptr && *hv.mLen >= 0 && *hv.mLen <= hv.mMaxLen)
        return std::string(static_cast<const char *>(hv.mAddr), *hv.mLen);
      return std::string(static_cast<const char *>(hv.mAddr),
                         strnlen(static_cast<const char *>(hv.mAddr), hv.mMaxLen));
  }
  return "?";
}

// The reverse of sValue: turns a scripted text into the type of the host variable. Text without a
// leading number is stored as 0 in the numeric kinds, with no error.
void sStore(const XdiHostVar &hv, const std::string &v) {
  const char *t = v.c_str();
  switch (hv.mKind) {
    case xdiHv_I16:
      *static_cast<int16_t *>(hv.mAddr) = static_cast<int16_t>(strtol(t, nullptr, 10));
      break;
    // The cast keeps the low 16 bits: "70000" is stored as 4464.
    case xdiHv_U16:
      *static_cast<uint16_t *>(hv.mAddr) = static_cast<uint16_t>(strtoul(t, nullptr, 10));
      break;
    case xdiHv_I32:
      *static_cast<int32_t *>(hv.mAddr) = static_cast<int32_t>(strtol(t, nullptr, 10));
      break;
    case xdiHv_U32:
      *static_cast<uint32_t *>(hv.mAddr) = static_cast<uint32_t>(strtoul(t, nullptr, 10));
      break;
    case xdiHv_I64:
      *static_cast<int64_t *>(hv.mAddr) = strtoll(t, nullptr, 10);
      break;
    case xdiHv_U64:
      *static_cast<uint64_t *>(hv.mAddr) = strtoull(t, nullptr, 10);
      break;
    case xdiHv_F32:
      *static_cast<float *>(hv.mAddr) = strtof(t, nullptr);
      break;
    case xdiHv_F64:
      *static_cast<double *>(hv.mAddr) = strtod(t, nullptr);
      break;
    case xdiHv_Text:
    case xdiHv_VarChar: {
      // One byte is kept for the terminator: "ABCDE" into mMaxLen 4 stores "ABC" and the length 3.
      // The cut is not reported.
      size_t n = std::min(v.size(), static_cast<size_t>(hv.mMaxLen > 0 ? hv.mMaxLen - 1 : 0));
      memcpy(hv.mAddr, t, n);
      static_cast<char *>(hv.mAddr)[n] = '\0';
      if (hv.mLen != nullptr) *hv.mLen = static_cast<int32_t>(n);
      break;
    }
  }
}

int32_t ScriptStmt::mExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  std::string e = mText;
  // Values go into the event only, as in "EXECUTE db1 <text> [7,abc]"; without values there are no
  // brackets. The rule is matched on mText alone, so it cannot depend on them.
  for (int32_t i = 0; i < nIn; i++) e += (i == 0 ? " [" : ",") + sValue(in[i]);
  if (nIn > 0) e += "]";
  mSession->mEvent("EXECUTE", e);
  return mSession->mRun(mText, st);
}

int32_t ScriptStmt::mOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  std::string e = mText;
  for (int32_t i = 0; i < nIn; i++) e += (i == 0 ? " [" : ",") + sValue(in[i]);
  if (nIn > 0) e += "]";
  mSession->mEvent("OPEN", e);
  // Opening again without a close starts over: old rows go and reading begins at the first row of
  // the new answer.
  mRows.clear();
  mNext = 0;
  int32_t code = mSession->mRun(mText, st, &mRows);
  // An answer with a code other than XDI_SQL_SUCCESS leaves the cursor closed, even if it carried
  // rows.
  mIsOpen = code == XDI_SQL_SUCCESS;
  return code;
}

int32_t ScriptStmt::mFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st) {
  mSession->mEvent("FETCH", "");
  // The host comes before the cursor state, so a host lost in mid-read gives 08S01 although rows
  // are still held here.
  if (mSession->mCheck(st) != XDI_SQL_SUCCESS) return st->mCode;
  if (!mIsOpen) return xdiSqlSetStatus(st, XDI_SQL_ERROR, "24000", "cursor is not open");
  if (mNext >= mRows.size()) {
    // The end of the rows closes the run: the first fetch past the end gives 02000, the next one
    // 24000.
    mClose();
    return xdiSqlSetStatus(st, XDI_SQL_NO_DATA, "02000", "%s", "no rows");
  }
  // The row is consumed before its columns are counted, so a mismatch (07002) still moves on to
  // the next row.
  const std::vector<std::string> &row = mRows[mNext++];
  if (static_cast<size_t>(nOut) != row.size())
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "07002", "row has %zu columns, %d host variables",
                           row.size(), nOut);
  for (int32_t i = 0; i < nOut; i++) sStore(out[i], row[i]);
  xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  // Set after xdiSqlSetStatus, which clears mRows. The second row fetched reports 2.
  st->mRows = static_cast<int64_t>(mNext);
  return XDI_SQL_SUCCESS;
}

}  // namespace

void XdiScriptDriver::mSetHostUp(const std::string &host, bool up) {
  // A host is listed at most once, so setting it up twice and down once leaves it down.
  auto it = std::find(mUp.begin(), mUp.end(), host);
  if (up && it == mUp.end()) mUp.push_back(host);
  if (!up && it != mUp.end()) mUp.erase(it);
}

bool XdiScriptDriver::mIsHostUp(const std::string &host) const {
  return std::find(mUp.begin(), mUp.end(), host) != mUp.end();
}

void XdiScriptDriver::mAnswer(const std::string &host, const std::string &match,
                              const Answer &answer, int times) {
  // Appended at the end, which makes it the last to be tried: an earlier unlimited rule that
  // matches the same text hides it.
  mRules.push_back({host, match, answer, times});
}

void XdiScriptDriver::mFail(const std::string &host, const std::string &match,
                            const std::string &state, int times) {
  Answer a;
  a.mCode = XDI_SQL_ERROR;
  a.mState = state;
  a.mMessage = "scripted failure " + state;
  mAnswer(host, match, a, times);
}

void XdiScriptDriver::mRows(const std::string &host, const std::string &match,
                            const std::vector<std::vector<std::string>> &rows, int times) {
  Answer a;
  a.mRows = rows;
  mAnswer(host, match, a, times);
}

std::vector<std::string> XdiScriptDriver::mEventsLike(const std::string &prefix) const {
  std::vector<std::string> out;
  // A plain prefix test: "CONNECT" also selects "CONNECT-FAIL db1", while "CONNECT " with the
  // blank does not.
  for (const std::string &e : mEvents)
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  return out;
}

const XdiScriptDriver::Answer *XdiScriptDriver::mMatch(const std::string &host,
                                                       const std::string &text) {
  for (Rule &r : mRules) {
    // A used-up rule stays in the list but is skipped, so the next matching one takes over. With
    // times 2 the count goes 2, 1, 0; -1 is not counted down and does not run out.
    if (r.mTimes == 0) continue;
    if (!r.mHost.empty() && r.mHost != host) continue;
    if (text.find(r.mMatch) == std::string::npos) continue;
    if (r.mTimes > 0) r.mTimes--;
    return &r.mAnswer;
  }
  return nullptr;
}

XdiSqlSession *XdiScriptDriver::mConnect(const XdiSqlConnInfo &info, XdiSqlStatus *st) {
  std::string host = info.mHost;
  if (!mIsHostUp(host)) {
    mEvents.push_back("CONNECT-FAIL " + host);
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "08001", "host %s is down", host.c_str());
    return nullptr;
  }
  // A connect uses up a matching rule even when its answer is a success; only the code, state and
  // message of a failure have an effect.
  const Answer *a = mMatch(host, std::string("CONNECT ") + info.mUser);
  if (a != nullptr && a->mCode != XDI_SQL_SUCCESS) {
    mEvents.push_back("CONNECT-FAIL " + host);
    xdiSqlSetStatus(st, a->mCode, a->mState.c_str(), "%s", a->mMessage.c_str());
    return nullptr;
  }
  mEvents.push_back("CONNECT " + host + " " + info.mUser);
  xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  return new ScriptSession(this, host);
}
