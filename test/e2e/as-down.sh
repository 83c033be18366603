#!/bin/sh
# The application server down: user1's REGISTER iFC (default handling "continue") names as1
# (127.0.0.1:5090), where nothing listens. QALM answers user1's REGISTER 200 within its bound on
# the wait for the third-party REGISTER's answer (CSCF_3RD_REG_WAIT_MS, 4000 ms unless the lab
# file says otherwise) plus 1 s, where it used to wait for the third-party transaction's end
# (32 s), and the binding has its row. Then the server is back (a UDP endpoint answering 200 to
# every REGISTER, as sim/lab/sipp/as-accept.xml): the next registration's (user2's) third-party
# REGISTER reaches it and user2 gets its 200; user1's third-party REGISTER, still retransmitted,
# reaches it too, and its late answer changes nothing: user1 keeps its binding and its row.
set -eu
. "$E2E/sipp.sh"
bound=$(labValue params CSCF_3RD_REG_WAIT_MS)
bound=${bound:-4000}
python3 - "$T" "$bound" <<'PY' || fail "registrations with the application server down and back"
import os, select, sys, time
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.environ["E2E"])
from sipmsg import header, register as registration, udp

out = open(sys.argv[1] + "/as-down.msg", "w")
bound = int(sys.argv[2]) / 1000.0


def register(user, port):
    cid = f"asdown-{user}-{os.getpid()}"
    return registration(user, port, f"z9hG4bK-{cid}", f"asdown-{user}", cid, f"asdown-{user}")


def answer(req, code):
    vias = [l for l in req.split("\r\n\r\n", 1)[0].split("\r\n") if l.lower().startswith("via:")]
    return (
        f"SIP/2.0 {code} OK\r\n" + "".join(v + "\r\n" for v in vias)
        + f"From: {header(req, 'From')}\r\nTo: {header(req, 'To')};tag=as-back\r\n"
        + f"Call-ID: {header(req, 'Call-ID')}\r\nCSeq: {header(req, 'CSeq')}\r\n"
        + f"Contact: {header(req, 'Contact')}\r\nContent-Length: 0\r\n\r\n"
    )


def serveAs(s, seen):
    # The server back: every REGISTER is answered 200 and its To kept.
    data, peer = s.recvfrom(65535)
    req = data.decode(errors="replace")
    out.write(f"<- as {peer}\n{req}\n")
    if req.startswith("REGISTER "):
        seen.append(header(req, "To"))
        s.sendto(answer(req, 200).encode(), peer)


# The UE's REGISTER, retransmitted as a UDP client does (T1 500 ms, doubling to 4 s) until its
# final answer; the answer and its delay from the first sending. The server, when given, is
# served meanwhile.
def registerUe(user, port, limit, asSock=None, seen=None):
    s = udp(port)
    text = register(user, port)
    start = time.monotonic()
    nextSend, interval = start, 0.5
    while True:
        now = time.monotonic()
        if now - start > limit:
            sys.exit(f"FAILED: no final answer to {user}'s REGISTER in {limit} s")
        if now >= nextSend:
            out.write(f"-> {user} +{now - start:.3f}\n{text}\n")
            s.sendto(text.encode(), ("127.0.0.1", 5070))
            nextSend, interval = nextSend + interval, min(interval * 2, 4.0)
        socks = [s] + ([asSock] if asSock else [])
        ready, _, _ = select.select(socks, [], [], max(0.0, min(nextSend - now, 0.05)))
        if asSock in ready:
            serveAs(asSock, seen)
        if s in ready:
            data, _ = s.recvfrom(65535)
            rsp = data.decode(errors="replace")
            delay = time.monotonic() - start
            out.write(f"<- {user} +{delay:.3f}\n{rsp}\n")
            code = int(rsp.split(" ", 2)[1])
            if code >= 200:
                s.close()
                return code, delay


# The server down: nothing on its port.
code, delay = registerUe("user1", 5080, 40)
print(f"as-down: user1's {code} after {delay * 1000:.0f} ms, the application server down "
      f"(bound {bound * 1000:.0f} ms)")
if code != 200:
    sys.exit(f"FAILED: user1 got {code}")
if delay > bound + 1.0:
    sys.exit(f"FAILED: user1's 200 after {delay:.3f} s, past the bound plus 1 s")

# The server back: user2's third-party REGISTER reaches it.
asSock = udp(5090)
seen = []
code, delay = registerUe("user2", 5082, 40, asSock, seen)
print(f"as-down: user2's {code} after {delay * 1000:.0f} ms, the application server back")
if code != 200:
    sys.exit(f"FAILED: user2 got {code}")
end = time.monotonic() + 10
while not any("user2@home.test" in t for t in seen) and time.monotonic() < end:
    if select.select([asSock], [], [], 0.1)[0]:
        serveAs(asSock, seen)
if not any("user2@home.test" in t for t in seen):
    sys.exit(f"FAILED: no third-party REGISTER for user2 at the server back: {seen}")
# user1's third-party REGISTER is retransmitted until its transaction ends (32 s; every 4 s at
# most): the server back answers it too, and that late answer changes nothing for user1.
end = time.monotonic() + 12
while not any("user1@home.test" in t for t in seen) and time.monotonic() < end:
    if select.select([asSock], [], [], 0.1)[0]:
        serveAs(asSock, seen)
if not any("user1@home.test" in t for t in seen):
    sys.exit(f"FAILED: user1's third-party REGISTER not retransmitted to the server back: {seen}")
print(f"as-down: third-party REGISTERs at the server back for {sorted(set(seen))}")
PY
rows=$(ctl bindings)
echo "$rows" | grep -qi " aor=sip:user1@home.test " || fail "user1's row: $rows"
echo "$rows" | grep -qi " aor=sip:user2@home.test " || fail "user2's row: $rows"
echo "as-down: both registrations have their rows"
