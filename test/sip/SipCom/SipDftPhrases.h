/*
 * Pairs response codes with the reason phrases expected of the stack entity, as data that a test
 * can include. The entity test walks codes 100 to 699, compares each listed one with the entity's
 * own table and expects an empty phrase for the rest. A spelling corrected only here makes that
 * test fail.
 */
#pragma once

// The 52 default reason phrases as the stack sends them, misspellings and all: peers have always
// received them so.
namespace sipcomtest {

struct DftPhrase {
  unsigned short mCode;
  const char *mPhrase;
};

// Each code should appear once and lie between 100 and 699: the test keeps the last match for a
// code and looks at none outside that range. It also asserts the count of 52, so adding or
// removing an entry means changing that number too.
inline constexpr DftPhrase kDftPhrases[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {181, "Call Is Being Forwarded"},
    {182, "Queued"},
    {183, "Session Progress"},
    {200, "OK"},
    {202, "Accepted"},
    {300, "Multiple Choice"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {305, "Use Proxy"},
    {380, "Alternative Service"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {410, "Gone"},
    {413, "Request Entity To Large"},
    {414, "Request-URI To Long"},
    {415, "Unsupported Media Type"},
    {416, "Unsupported URI Scheme"},
    {420, "Bad Extension"},
    {421, "Extension Required"},
    {422, "Session Interval Too Small"},
    {423, "Interval Too Brief"},
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exist"},
    {482, "Loop Detected"},
    {483, "Too Many Hops"},
    {484, "Address Incomplete"},
    {485, "Ambiguous"},
    {486, "Busy Here"},
    {487, "Request Terminated"},
    {488, "Not Acceptable Here"},
    {489, "Bad Event"},
    {491, "Request Pending"},
    {493, "Undecipherable"},
    {500, "Server Internal Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Server Time-out"},
    {513, "Message Too Large"},
    {600, "Busy Everywhere"},
    {603, "Decline"},
    {604, "Dose Not Exist Anywhere"},
    {606, "Not Accetable"},
};

}  // namespace sipcomtest
