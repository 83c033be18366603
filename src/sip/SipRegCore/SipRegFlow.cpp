/*
 * Reads the instance id and reg-id out of a Contact value and finds the binding that carries the
 * same pair. sipRegContactFlow first locates where the parameters begin, then walks them one by
 * one up to the comma that ends the value. sipRegFindBindByFlow parses each stored Contact of the
 * address of record in the same way, so no flow is kept in the binding itself.
 */
#include "sip/SipRegCore/SipRegFlow.h"

#include <strings.h>

#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past a quoted string starting at p (its opening quote); end when it is not closed.
size_t pastQuoted(const char *s, size_t len, size_t p) {
  for (++p; p < len; ++p) {
    if (s[p] == '\\') {
      // The escaped character is stepped over, so in "a\"b" the inner quote does not end the
      // string and the result is 6.
      ++p;
    } else if (s[p] == '"') {
      return p + 1;
    }
  }
  return len;
}

}  // namespace

bool sipRegContactFlow(const char *text, size_t len, SipRegFlow *out) {
  if (text == nullptr || out == nullptr) return false;
  memset(out, 0, sizeof(*out));
  // The parameters of the value begin after its name-addr's ">" (a display name may hold any
  // of ";<>,"), or at the first ";" of an addr-spec (RFC 3261 20.10: its parameters are the
  // header's).
  size_t p = 0;
  bool angle = false;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '"') {
      // Less one because the loop's own increment follows.
      i = pastQuoted(text, len, i) - 1;
    } else if (text[i] == '<') {
      const char *close = static_cast<const char *>(memchr(text + i, '>', len - i));
      if (close == nullptr) return false;
      p = static_cast<size_t>(close - text) + 1;
      angle = true;
      break;
    } else if (text[i] == ';' || text[i] == ',') {
      break;
    }
  }
  // Without angle brackets the first semicolon starts the parameters; with none, p is len and the
  // walk below does not run.
  if (!angle) {
    const char *semi = static_cast<const char *>(memchr(text, ';', len));
    p = semi == nullptr ? len : static_cast<size_t>(semi - text);
  }
  bool haveInstance = false;
  while (p < len && text[p] != ',') {
    if (text[p] != ';') {
      ++p;
      continue;
    }
    ++p;
    while (p < len && isBlank(text[p])) ++p;
    const size_t name = p;
    while (p < len && text[p] != '=' && text[p] != ';' && text[p] != ',' && !isBlank(text[p])) ++p;
    const size_t nameLen = p - name;
    while (p < len && isBlank(text[p])) ++p;
    size_t value = p, valueLen = 0;
    bool quoted = false;
    if (p < len && text[p] == '=') {
      ++p;
      while (p < len && isBlank(text[p])) ++p;
      value = p;
      if (p < len && text[p] == '"') {
        quoted = true;
        p = pastQuoted(text, len, p);
        value += 1;
        // value is past the opening quote and p past the closing one: for "ab" opening at 10,
        // value is 11, p is 14 and the length 2.
        valueLen = p > value ? p - value - 1 : 0;
      } else {
        while (p < len && text[p] != ';' && text[p] != ',' && !isBlank(text[p])) ++p;
        valueLen = p - value;
      }
    }
    if (nameLen == 13 && strncasecmp(text + name, "+sip.instance", 13) == 0 && quoted &&
        valueLen > 0) {
      // One octet is kept for the terminator, so 127 is the longest that fits; cutting it could
      // make two devices look alike.
      if (valueLen >= sizeof(out->mInstance)) return false;
      memcpy(out->mInstance, text + value, valueLen);
      out->mInstance[valueLen] = '\0';
      haveInstance = true;
    } else if (nameLen == 6 && strncasecmp(text + name, "reg-id", 6) == 0 && !quoted &&
               valueLen > 0 && valueLen <= 9) {
      // 1*DIGIT (RFC 5626 13): another value names no flow.
      uint32_t id = 0;
      // At most nine digits get here, so id cannot overflow: 999999999 is below the 32-bit limit.
      size_t i = 0;
      for (; i < valueLen && text[value + i] >= '0' && text[value + i] <= '9'; ++i)
        id = id * 10 + static_cast<uint32_t>(text[value + i] - '0');
      if (i == valueLen) {
        out->mHasRegId = true;
        out->mRegId = id;
      }
    }
  }
  // A reg-id alone names no flow, since it only tells apart the flows of one instance.
  return haveInstance;
}

bool sipRegSameFlow(const SipRegFlow &a, const SipRegFlow &b) {
  return strcasecmp(a.mInstance, b.mInstance) == 0 && a.mHasRegId == b.mHasRegId &&
         (!a.mHasRegId || a.mRegId == b.mRegId);
}

SipRegBindCtx *sipRegFindBindByFlow(uint8_t clustId, const char *aor, const SipRegFlow &flow) {
  SipRegAor2Bind *held = nullptr;
  if (aor == nullptr || aor[0] == '\0' || sipRegGetAor2Bind(aor, clustId, &held) != uTrue ||
      held == nullptr)
    return nullptr;
  // Free places in the list hold 0, and an id whose binding is no longer found is passed over too.
  for (SipRegBindId id : held->mBindList) {
    SipRegBindCtx *ctx = nullptr;
    if (id == 0 || sipRegFindBindCtx(id, &ctx) != uTrue || ctx == nullptr) continue;
    SipRegFlow its;
    if (sipRegContactFlow(ctx->contact, strnlen(ctx->contact, sizeof(ctx->contact)), &its) &&
        sipRegSameFlow(its, flow))
      return ctx;
  }
  return nullptr;
}
