// One SIP message library behind the cases of the side-by-side benchmark: decode, the receive
// path's reads, every typed value read, encode, and the proxy's change (a Via on top, the To
// tag), each on the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cmpbench {

// What the receive path always reads; pointers stay valid until the next call on the same
// message or its release.
struct Reads {
  bool mRequest;
  const char *mMethod;  // requests
  int mStatus;          // responses
  const char *mBranch;
  const char *mViaHost;
  unsigned mViaPort;
  const char *mFromTag;
  const char *mToTag;
  const char *mCallId;
  uint32_t mCSeq;
};

// Start line and header values a library reads back, as text, for the gate's comparisons.
struct Snapshot {
  std::string mStartLine;  // method and Request-URI, or the status code
  unsigned mViaCount = 0;
  std::string mViaSentBy;  // host:port of the top Via
  std::string mBranch;
  std::string mFromTag;
  std::string mToTag;
  std::string mCallId;
  std::string mCSeq;  // number and method

  bool operator==(const Snapshot &o) const {
    return mStartLine == o.mStartLine && mViaCount == o.mViaCount && mViaSentBy == o.mViaSentBy &&
           mBranch == o.mBranch && mFromTag == o.mFromTag && mToTag == o.mToTag &&
           mCallId == o.mCallId && mCSeq == o.mCSeq;
  }
  std::string show() const;
};

// The values the change case writes.
constexpr char kNewViaHost[] = "scscf1.ims.example";
constexpr unsigned kNewViaPort = 5060;
constexpr char kNewBranch[] = "z9hG4bK5f0a.scscf1.1";
constexpr char kNewToTag[] = "as8d7f6e5";

class Library {
 public:
  virtual ~Library() = default;
  // One word: it names the benchmarks and the callgrind dumps.
  virtual const char *name() const = 0;
  // How encode makes its text: "regenerated" when every header is written from its structure
  // (the library told not to reuse a text it holds), else from the texts kept of the headers
  // left unchanged.
  virtual const char *encodeNote() const = 0;
  // A message from the text, or null when the library refuses it.
  virtual void *decode(const std::string &text) = 0;
  virtual void release(void *msg) = 0;
  virtual bool reads(void *msg, Reads *r) = 0;
  // Every header value the library has a structure for, and the Request-URI, parsed and read
  // (what a decode of libosip2 or sofia-sip has done already).
  virtual bool fullParse(void *msg) = 0;
  // Writes the message out from its parsed form; the length, 0 on failure. The text is copied
  // to keep only when it is not null (the gate), else dropped at once.
  virtual size_t encode(void *msg, std::string *keep) = 0;
  // A Via on top (kNewViaHost, kNewViaPort, kNewBranch) and the To tag set to kNewToTag.
  virtual bool modify(void *msg) = 0;
  virtual bool snapshot(void *msg, Snapshot *s) = 0;
};

Library *oursLibrary();
Library *osipLibrary();
// kept: sofia-sip keeping a copy of each header's text at the decode and writing a message out
// from the texts of the headers left unchanged.
Library *sofiaLibrary(bool kept = false);

}  // namespace cmpbench
