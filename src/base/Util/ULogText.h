// The form in which a text that came from outside - a refused message, a value that did not
// parse - goes into a log line: bounded, so that a flood of bad input cannot grow the log
// faster than a line per refusal, and without the secrets a SIP text may carry.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kULogTextCut = 512;  // octets of the text a line shows at most
// Room for the cut text, the length behind it and the terminator.
constexpr size_t kULogTextBufLen = kULogTextCut + 32;

// The first kULogTextCut octets of the text with the password of every URI user info and the
// value of every digest response, rspauth, nonce, cnonce, nextnonce, ck and ik parameter shown
// as "***" and control octets other than CR, LF and TAB as '.'; a longer text ends in
// " ...(%u octets)" with its whole length. Written into out (outLen bytes, cut to them and
// always terminated), which is returned.
char *uLogText(const char *text, size_t len, char *out, size_t outLen);
// The same masks and filter over a whole log line, in place and not cut: a secret shows as up
// to three '*', so the text never grows. Returns its new length.
size_t uLogScrub(char *text, size_t len);
