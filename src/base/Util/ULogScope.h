// Trace lines around a scope: one where it begins, one where it ends, whichever way it ends.
#pragma once

#include <tuple>
#include <utility>

#include "base/Util/ULog.h"

namespace ulog {

// Calls its function with true when made and with false when its scope ends.
template <typename F>
class ScopeTrace {
 public:
  explicit ScopeTrace(F f) : mF(std::move(f)) { mF(true); }
  ~ScopeTrace() { mF(false); }
  ScopeTrace(const ScopeTrace &) = delete;
  ScopeTrace &operator=(const ScopeTrace &) = delete;

 private:
  F mF;
};

}  // namespace ulog

// ULOG_SCOPE(mod, lev, "begin format", "end format", args...): the begin line now and the end
// line when the enclosing scope ends, both with the arguments as they are now and under the
// caller's file name. The formats stay literals, so that both lines are checked like any ULOG.
#define ULOG_SCOPE(mod, lev, beginFmt, endFmt, ...)                           \
  const ulog::ScopeTrace uLogScope_(                                          \
      [uLogScopeArgs_ = std::make_tuple(__VA_ARGS__)](bool uLogScopeBegin_) { \
        std::apply(                                                           \
            [uLogScopeBegin_](auto... uLogScopeArg_) {                        \
              if (uLogScopeBegin_)                                            \
                ULOG(mod, lev, beginFmt, uLogScopeArg_...);                   \
              else                                                            \
                ULOG(mod, lev, endFmt, uLogScopeArg_...);                     \
            },                                                                \
            uLogScopeArgs_);                                                  \
      })
