/*
 * Rewrites the dialling prefix of a telephone number in either direction. Both conversions run the
 * same path: begin() checks the input, fetches the codes and filters the number, the conversion
 * swaps the prefix, and finish() writes the result and compares it with the input. No state is
 * kept between calls, and the codes are fetched anew on each one.
 */
#include "cscf/CscfCom/CcNumNorm.h"

#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcSysParaShm.h"

namespace {

// A provisioned code holds at most 10 characters.
constexpr size_t kCodeMax = 10;

struct Codes {
  std::string mCountry, mToll, mIntl, mVideo;
};

// Bounded by max because a field filled to its full width may carry no terminator.
std::string field(const char *f, size_t max) { return std::string(f, strnlen(f, max)); }

// An empty p matches every s, so an empty provisioned code takes its branch for any number.
bool startsWith(const std::string &s, const std::string &p) {
  return s.compare(0, p.size(), p) == 0;
}

// The steps both directions share: the input checked, the codes and the number filtered down
// to digits, '#', '*' and '+'. False when there is nothing to convert.
bool begin(const char *fn, const T_addrInfo *oAddr, const T_addrInfo *iAddr, Codes *codes,
           std::string *num, std::string *in) {
  if (oAddr == nullptr || iAddr == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, oAddr == nullptr ? "oAddr" : "iAddr");
    return false;
  }
  if (iAddr->mDomain[0] != '\0') {
    ULOG(APP, DEB3, "<%s> Input mCdAddr->mDomain is NOTNULL,", fn);
    return false;
  }
  if (iAddr->mUserInfo[0] == '\0') {
    ULOG(APP, DEB3, "<%s> Input mCdAddr->mUserInfo is NULL", fn);
    return false;
  }
  const R_CSCF_NUM_PLAN *plan = cscfDHGetNumPlan(1);
  if (plan == nullptr) {
    *codes = {"82", "0", "00", "*"};
    ULOG(APP, MIN, "<%s> NUMBERING PLAN is Not Accessable !!!", fn);
    ULOG(APP, MIN, "<%s> default local::local::%s %s %s %s ", fn, codes->mCountry.c_str(),
         codes->mToll.c_str(), codes->mIntl.c_str(), codes->mVideo.c_str());
  } else {
    *codes = {field(plan->C_COUNTRY_CODE, kCodeMax), field(plan->C_TOLL_ACCESS_CODE, kCodeMax),
              field(plan->C_INTL_ACCESS_CODE, kCodeMax),
              field(plan->C_VIDEO_ACCESS_CODE, kCodeMax)};
  }
  *in = field(iAddr->mUserInfo, sizeof(iAddr->mUserInfo));
  // A plus sign is kept wherever it stands: "+82-10-1234" becomes "+82101234".
  num->clear();
  for (char c : *in)
    if ((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+') num->push_back(c);
  return !num->empty();
}

// The result into the output's user part (and phone-context when given), or nothing when it
// does not fit; then the comparison with the input.
int finish(const char *fn, const char *arrow, T_addrInfo *oAddr, const std::string &in,
           const std::string &out, const std::string *phoneContext) {
  // Equality is refused too, since the terminator needs a byte; the test comes before any write to
  // oAddr.
  if (out.size() >= sizeof(oAddr->mUserInfo)) {
    ULOG(APP, MIN, "<%s> mCdAddr(%s) result of %zu characters does not fit %zu. not converted", fn,
         in.c_str(), out.size(), sizeof(oAddr->mUserInfo) - 1);
    return 0;
  }
  // in and out are copies, so oAddr and iAddr may be the same object.
  memcpy(oAddr->mUserInfo, out.c_str(), out.size() + 1);
  if (phoneContext != nullptr)
    memcpy(oAddr->mPhoneContext, phoneContext->c_str(), phoneContext->size() + 1);
  ULOG(APP, DEB0, "<%s> mCdAddr(%s)%s mChgCdAddr(%s)", fn, in.c_str(), arrow, out.c_str());
  // Compared with the unfiltered input: dropping a separator alone already counts as a change.
  if (out != in) return 1;
  ULOG(APP, MIN, "<%s> mCdAddr and mChgCdAddr are equal!", fn);
  return 0;
}

}  // namespace

int ccNumberNormalize_Global2Local(T_addrInfo *oAddr, T_addrInfo *iAddr) {
  const char *fn = "ccNumberNormalize_Global2Local";
  Codes c;
  std::string num, in;
  if (!begin(fn, oAddr, iAddr, &c, &num, &in)) return 0;
  std::string prefix = "+" + c.mCountry;
  // Without a plus sign the number counts as local already and is only filtered.
  if (num[0] != '+') return finish(fn, "-->", oAddr, in, num, nullptr);
  if (startsWith(num, prefix)) {
    // With the built-in codes "+821012345678" becomes "01012345678".
    std::string out = c.mToll + num.substr(prefix.size());
    std::string tollVideo = c.mToll + c.mVideo;
    // The video code goes in front of the toll code: "+82*1012345678" is "0*1012345678" at this
    // point and becomes "*01012345678".
    if (startsWith(out, tollVideo)) out = c.mVideo + c.mToll + out.substr(tollVideo.size());
    // The phone-context is at most 11 characters: it always fits.
    return finish(fn, "-->", oAddr, in, out, &prefix);
  }
  // Another country's number keeps its country code: "+12025550100" becomes "0012025550100".
  return finish(fn, "-->", oAddr, in, c.mIntl + num.substr(1), nullptr);
}

int ccNumberNormalize_Local2Global(T_addrInfo *oAddr, T_addrInfo *iAddr) {
  const char *fn = "ccNumberNormalize_Local2Global";
  Codes c;
  std::string num, in;
  if (!begin(fn, oAddr, iAddr, &c, &num, &in)) return 0;
  std::string out;
  // Tested before the toll code, because "00" also begins with "0": the other way round "001202"
  // would become "+8201202" instead of "+1202".
  if (startsWith(num, c.mIntl)) {
    out = "+" + num.substr(c.mIntl.size());
  } else if (startsWith(num, c.mToll)) {
    out = "+" + c.mCountry + num.substr(c.mToll.size());
  } else if (startsWith(num, c.mVideo + c.mIntl)) {
    // A video call abroad has no global form.
    ULOG(APP, MIN, "<%s> mCdAddr(%s) video and international access codes: no global form", fn,
         in.c_str());
    // oAddr is still untouched here. This case precedes the next for the same reason: "*00" also
    // begins with "*0".
    return 0;
  } else if (startsWith(num, c.mVideo + c.mToll)) {
    // The video code stays behind the country code, "*01012345678" becoming "+82*1012345678", the
    // form Global2Local turns back.
    out = "+" + c.mCountry + c.mVideo + num.substr(c.mVideo.size() + c.mToll.size());
  } else {
    // No access code in front, as in "+8210" or "15881234": only the filtering applies.
    out = num;
  }
  return finish(fn, " -->", oAddr, in, out, nullptr);
}
