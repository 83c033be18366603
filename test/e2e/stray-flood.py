"""1,000 forged 200s to INVITE that match no transaction and no dialog, sent to QALM in a burst
from one socket: 100 carry a Record-Route entry of the form QALM writes (its address and port,
lr, a user part of cluster 1 and instance 0), 400 an entry with QALM's address and another user
part, 300 another node's entry of QALM's form, 200 no Record-Route. Then what QALM sends to the
socket for 5 s: nothing for any, for none names a call QALM took over at a switch-over (the
real stray after one is test/e2e/switchover.sh ringing's).
Then 1,000 repeats of one 200 of QALM's form and 1,000 486s (with 302s and 603s) to INVITE,
each half from the socket and half from a forged source (127.0.0.2): nothing sent to either.
    stray-flood.py <trace-file> [--report]   (--report: the figures only, no check)"""
import socket
import sys
import time

sys.path.insert(0, __import__("os").path.dirname(__file__))
from sipmsg import FLOOD_RCVBUF, first, header, request, udp  # noqa: E402

trace = open(sys.argv[1], "w")
check = "--report" not in sys.argv
sock = udp(0, FLOOD_RCVBUF)
port = sock.getsockname()[1]


def own_user(i):
    # The context id: type, instance 0, cluster 1, a time field and a uid.
    cid = (1 << 60) | (0 << 57) | (1 << 49) | (1234 << 32) | (1000 + i)
    return "v01i00ORIG%016x00" % cid


def forged(i):
    kind = ("own" if i % 10 == 0 else "host" if i % 10 <= 4 else "other" if i % 10 <= 7
            else "none")
    rr = {"own": f"<sip:{own_user(i)}@127.0.0.1:5060;lr>",
          "host": f"<sip:scscf{i}@127.0.0.1:5060;lr>",
          "other": f"<sip:{own_user(i)}@192.0.2.9:5060;lr>",
          "none": None}[kind]
    cid = f"forged-{kind}-{i}@198.51.100.7"
    text = (f"SIP/2.0 200 OK\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKforged{i}\r\n"
            + (f"Record-Route: {rr}\r\n" if rr else "") +
            f"From: <sip:user1@home.test>;tag=f{i}\r\n"
            f"To: <sip:user2@home.test>;tag=t{i}\r\n"
            f"Call-ID: {cid}\r\n"
            f"CSeq: 1 INVITE\r\n"
            f"Contact: <sip:user2@127.0.0.1:{port}>\r\n"
            f"Content-Length: 0\r\n\r\n")
    return kind, cid, text


kinds = {}
sent_bytes = 0
start = time.monotonic()
for i in range(1000):
    kind, cid, text = forged(i)
    kinds[cid] = kind
    sock.sendto(text.encode(), ("127.0.0.1", 5060))
    sent_bytes += len(text)
    if i % 100 == 99:
        time.sleep(0.01)
burst = time.monotonic() - start

got = []
sock.settimeout(0.5)
end = time.monotonic() + 5
while time.monotonic() < end:
    try:
        data, _ = sock.recvfrom(65535)
    except socket.timeout:
        continue
    text = data.decode(errors="replace")
    trace.write(f"<-\n{text}\n")
    got.append(text)

by_kind = {}
byes, acks = set(), set()
for t in got:
    cid = header(t, "Call-ID")
    by_kind.setdefault(kinds.get(cid, "unknown"), []).append(t)
    if first(t).startswith("BYE "):
        byes.add(cid)
    if first(t).startswith("ACK "):
        acks.add(cid)
out_bytes = sum(len(t) for t in got)
print(f"stray flood: 1000 forged 200s ({sent_bytes} B) in {burst:.2f} s; in 5 s QALM sent "
      f"{len(got)} messages ({out_bytes} B): {len(acks)} ACKs, {len(byes)} BYE transactions; "
      + ", ".join(f"{k}: {len(v)}" for k, v in sorted(by_kind.items())))
if check and got:
    sys.exit(f"FAILED: QALM sent {len(got)} messages for forged strays: {sorted(by_kind)}")


def flood(name, texts):
    """Each text sent 1,000 times in all, half from the socket and half from a forged source on
    another loopback address; what reaches either in 3 s."""
    spoof = udp(0, FLOOD_RCVBUF, host="127.0.0.2")
    for i in range(1000):
        text = texts[i % len(texts)]
        (spoof if i % 2 else sock).sendto(text.encode(), ("127.0.0.1", 5060))
        if i % 100 == 99:
            time.sleep(0.01)
    seen = {sock: [], spoof: []}
    end = time.monotonic() + 3
    for s in (sock, spoof):
        s.settimeout(0.2)
    while time.monotonic() < end:
        for s in (sock, spoof):
            try:
                data, _ = s.recvfrom(65535)
            except socket.timeout:
                continue
            text = data.decode(errors="replace")
            trace.write(f"<- ({name})\n{text}\n")
            seen[s].append(first(text))
    acks = [sum(t.startswith("ACK ") for t in seen[s]) for s in (sock, spoof)]
    print(f"stray flood: {name}, half from 127.0.0.2: QALM sent {len(seen[sock])} messages "
          f"({acks[0]} ACKs) to the source, {len(seen[spoof])} ({acks[1]} ACKs) to the victim")
    if check and (seen[sock] or seen[spoof]):
        one = (seen[sock] or seen[spoof])[0]
        sys.exit(f"FAILED: {name} drew {len(seen[sock])} messages at the source and "
                 f"{len(seen[spoof])} at the victim: {one}")
    # The forged source is one QALM answers: a BYE matching nothing from it gets its 481 there.
    sport = spoof.getsockname()[1]
    probe = request("BYE", "sip:user2@127.0.0.1",
                    f"SIP/2.0/UDP 127.0.0.2:{sport};branch=z9hG4bKprobe{len(name)}", [],
                    "<sip:user1@home.test>;tag=p1", "<sip:user2@home.test>;tag=p2",
                    f"probe-{len(name)}@127.0.0.2", 1)
    spoof.sendto(probe.encode(), ("127.0.0.1", 5060))
    spoof.settimeout(3)
    try:
        back = first(spoof.recvfrom(65535)[0].decode(errors="replace"))
    except socket.timeout:
        back = ""
    if check and not back.startswith("SIP/2.0 481"):
        sys.exit(f"FAILED: a BYE from 127.0.0.2 drew {back or 'nothing'}, want 481")


# One 200 of QALM's own form repeated: it names no call taken over, so none of its repeats is
# one of a stray QALM ended.
flood("1000 repeats of one 200 of QALM's form", [forged(0)[2]])


def final(code, reason):
    text = forged(0)[2].replace("SIP/2.0 200 OK", f"SIP/2.0 {code} {reason}")
    return text.replace("Call-ID: forged-own-0@", f"Call-ID: final-{code}@")


flood("1000 486s, 302s and 603s to INVITE",
      [final(486, "Busy Here"), final(302, "Moved Temporarily"), final(603, "Decline")])
