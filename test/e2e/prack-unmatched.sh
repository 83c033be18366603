#!/bin/sh
# A PRACK that matches no reliable provisional response (RFC 3262 3): user3 calls user4 through
# both sides of the S-CSCF with 100rel; user4's contact rings reliably (RSeq 1). In the early
# dialog the caller sends a PRACK whose RAck names RSeq 99, then the right one; once the call is
# answered and acknowledged, a PRACK naming RSeq 99 again, then BYE. Both stray PRACKs must be
# answered 481 by the S-CSCF (the callee never sees them); the right one reaches the callee.
# Small UDP clients of the script's own; the first line of each message is printed.
set -eu
. "$E2E/sipp.sh"
register user3 5084
register user4 5086
python3 - "$T" <<'PY' || fail "PRACK that matches nothing"
import os, sys
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.environ["E2E"])
from sipmsg import (Client, answer, first, header, headers, originating, request, response,
                    uri_addr, via_addr)

out = open(sys.argv[1] + "/prack-unmatched.msg", "w")
# On the ports the users registered their contacts from.
caller, callee = Client(out, 5084), Client(out, 5086)

cid = f"prack-unmatched-{os.getpid()}@127.0.0.1"
ftag = f"pu{os.getpid()}"
SDP = ("v=0\r\no=user3 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio 6000 RTP/AVP 0\r\n")

def show(who, arrow, text):
    print(f"  {who} {arrow} {first(text)}", flush=True)

def request_of(text):
    return lambda t: first(t).startswith(text)

inv = originating("INVITE", "user3", "user4", 5084, f"z9hG4bKpuinv{os.getpid()}", ftag, cid, SDP,
                  "application/sdp", extra="Supported: 100rel\r\n")
caller.send(inv, 5060)
show("caller", "->", inv)

# The callee rings reliably.
got = callee.expect("the INVITE at the callee", request_of("INVITE "))
show("callee", "<-", got)
ttag = f"pt{os.getpid()}"
def reply(req, status, extra="", body=""):
    text = answer(req, status, ttag, extra, body)
    callee.send(text, via_addr(req)[1])
    show("callee", "->", text)
callee_inv = got
reply(callee_inv, "180 Ringing",
      "Contact: <sip:user4@127.0.0.1:5086>\r\nRequire: 100rel\r\nRSeq: 1\r\n")

ring = caller.expect("the reliable 180", lambda t: first(t).startswith("SIP/2.0 180"))
show("caller", "<-", ring)
rseq = header(ring, "RSeq")
if not rseq or "100rel" not in header(ring, "Require"):
    sys.exit(f"FAILED: the 180 is not reliable: RSeq {rseq!r}, Require {header(ring, 'Require')!r}")
to = header(ring, "To")
target = header(ring, "Contact").strip("<>").split(">")[0]
routes = list(reversed(headers(ring, "Record-Route")))

cseq = [1]
def in_dialog(method, extra="", num=None):
    if num is None:
        cseq[0] += 1
        num = cseq[0]
    text = request(method, target,
                   f"SIP/2.0/UDP 127.0.0.1:5084;branch=z9hG4bKpu{method.lower()}{num}{os.getpid()}",
                   routes, f"<sip:user3@home.test>;tag={ftag}", to, cid, num, extra,
                   route_after="Max-Forwards")
    caller.send(text, uri_addr(routes[0])[1] if routes else 5060)
    show("caller", "->", text)
    return num

failed = []
def stray_prack(label):
    num = in_dialog("PRACK", "RAck: 99 1 INVITE\r\n")
    got = caller.expect(f"the answer to the {label} PRACK",
                        lambda t: response("PRACK", cid)(t) and header(t, "CSeq").startswith(f"{num} "))
    show("caller", "<-", got)
    status = first(got).split()[1]
    print(f"{label} PRACK, RAck 99: {status}")
    if status != "481":
        failed.append(f"{label} PRACK answered {first(got)}")

stray_prack("early")
num = in_dialog("PRACK", f"RAck: {rseq} 1 INVITE\r\n")
pr = callee.expect("the PRACK at the callee", request_of("PRACK "))
show("callee", "<-", pr)
if header(pr, "RAck") != f"{rseq} 1 INVITE":
    failed.append(f"the callee got a PRACK with RAck {header(pr, 'RAck')!r}")
reply(pr, "200 OK")
got = caller.expect("the answer to the right PRACK",
                    lambda t: response("PRACK", cid)(t) and header(t, "CSeq").startswith(f"{num} "))
show("caller", "<-", got)
if not first(got).startswith("SIP/2.0 200"):
    failed.append(f"the right PRACK answered {first(got)}")

reply(callee_inv, "200 OK", "Contact: <sip:user4@127.0.0.1:5086>\r\nContent-Type: application/sdp\r\n",
      SDP.replace("user3", "user4"))
ok = caller.expect("the 200 to the INVITE", response("INVITE", cid))
show("caller", "<-", ok)
if not first(ok).startswith("SIP/2.0 200"):
    sys.exit(f"FAILED: the INVITE answered {first(ok)}")
to = header(ok, "To")
in_dialog("ACK", num=1)
callee.expect("the ACK at the callee", request_of("ACK "))

stray_prack("established")
num = in_dialog("BYE")
bye = callee.expect("the BYE at the callee", request_of("BYE "))
reply(bye, "200 OK")
got = caller.expect("the answer to BYE", response("BYE", cid))
show("caller", "<-", got)
if sum(first(t).startswith("PRACK ") for t in callee.kept) > 0:
    failed.append("a stray PRACK reached the callee")
if failed:
    sys.exit("FAILED: " + "; ".join(failed))
print("prack-unmatched: both stray PRACKs 481, the right one reached the callee")
PY
deregister user4 5086
deregister user3 5084
