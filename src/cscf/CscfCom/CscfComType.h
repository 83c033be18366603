// Records of the CSCF common code that other libraries fill.
#pragma once

#include <type_traits>

// The charging function addresses of a subscriber, each NUL-terminated.
struct CscfChrgAddr {
  char mPriEvtChrgFnc[128];   // primary event charging function
  char mSecEvtChrgFnc[128];   // secondary event charging function
  char mPriChrgCollFnc[128];  // primary charging collection function
  char mSecChrgCollFnc[128];  // secondary charging collection function
};

static_assert(sizeof(CscfChrgAddr) == 512 && std::is_trivially_copyable<CscfChrgAddr>::value,
              "CscfChrgAddr layout");
