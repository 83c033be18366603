#!/bin/sh
# Reg-event as a watcher sees it, its own small client (RFC 3680, RFC 6665): user1 registers.
# A fetch (SUBSCRIBE with Expires 0) gets its 200, then one NOTIFY with the whole reginfo
# document (the contact active) and Subscription-State terminated, carrying the Contact of the
# 200 (RFC 6665 4.4.3, 8.1); its answer ends the fetch and no other NOTIFY follows. A
# subscription of 600 s then gets its first NOTIFY and, once unsubscribed, its final one, each
# with that Contact. The first lines of each exchange are printed.
set -eu
. "$E2E/sipp.sh"
python3 - "$T" <<'PY' || fail "reg-event fetch and NOTIFY Contact"
import os, socket, sys, time
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.environ["E2E"])
from sipmsg import first, header, headers
out = open(sys.argv[1] + "/reg-fetch.msg", "w")

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
user = "user1"
aor = f"sip:{user}@home.test"
contact = f"sip:{user}@127.0.0.1:{port}"

def send(text):
    out.write(f"-> 5070\n{text}\n")
    s.sendto(text.encode(), ("127.0.0.1", 5070))

def show(arrow, text):
    line = first(text)
    extra = [f"{h}: {header(text, h)}" for h in ("Subscription-State", "Contact", "Expires")
             if header(text, h) and (line.startswith(("NOTIFY", "SUBSCRIBE"))
                                     or line.startswith("SIP/2.0 2"))]
    print(f"  {arrow} {line}" + (f" ({', '.join(extra)})" if extra else ""))

# What arrived and no wait has taken yet: messages that come in another order than awaited
# (a NOTIFY may overtake the 200 it follows) stay here.
backlog = []

def expect(what, want, wait=10):
    for i, text in enumerate(backlog):
        if want(text):
            return backlog.pop(i)
    s.settimeout(wait)
    while True:
        try:
            data, _ = s.recvfrom(65535)
        except socket.timeout:
            sys.exit(f"FAILED: no {what}")
        text = data.decode(errors="replace")
        out.write(f"<- {what}\n{text}\n")
        if want(text):
            return text
        backlog.append(text)

def response(method, cid):
    def want(t):
        return (first(t).startswith("SIP/2.0 ") and not first(t).startswith("SIP/2.0 1")
                and header(t, "Call-ID") == cid and header(t, "CSeq").split()[-1] == method)
    return want

def notify(cid, seen=()):
    return lambda t: (first(t).startswith("NOTIFY ") and header(t, "Call-ID") == cid
                      and header(t, "CSeq") not in seen)

def answer(req):
    send("SIP/2.0 200 OK\r\n" + "".join(f"Via: {v}\r\n" for v in headers(req, "Via", "v")) +
         f"From: {header(req, 'From')}\r\nTo: {header(req, 'To')}\r\n"
         f"Call-ID: {header(req, 'Call-ID')}\r\nCSeq: {header(req, 'CSeq')}\r\n"
         "Content-Length: 0\r\n\r\n")
    show("->", "SIP/2.0 200 OK")

def body(t):
    return t.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in t else ""

def register(expires):
    cid = f"reg-fetch-{user}@127.0.0.1"
    send(f"REGISTER sip:home.test SIP/2.0\r\n"
         f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bKfetchreg{expires}\r\n"
         "Max-Forwards: 70\r\n"
         f"From: <{aor}>;tag=fetchreg\r\nTo: <{aor}>\r\nCall-ID: {cid}\r\n"
         f"CSeq: {2 if expires == 0 else 1} REGISTER\r\n"
         f"Contact: <{contact}>\r\nExpires: {expires}\r\n"
         f"Authorization: Digest username=\"{user}@home.test\", realm=\"home.test\", "
         "nonce=\"\", uri=\"sip:home.test\", response=\"\"\r\n"
         f"Path: <sip:term@127.0.0.1:{port};lr>\r\n"
         "P-Visited-Network-ID: home.test\r\n"
         f"P-Charging-Vector: icid-value=fetch-{expires};orig-ioi=home.test\r\n"
         "Content-Length: 0\r\n\r\n")
    got = expect("the REGISTER's answer", response("REGISTER", cid))
    if not got.startswith("SIP/2.0 200"):
        sys.exit(f"FAILED: REGISTER: {first(got)}")

def subscribe(cid, cseq, expires, to_tag=""):
    text = (f"SUBSCRIBE {aor} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK{cid}{cseq}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <{aor}>;tag=w{cid}\r\n"
            f"To: <{aor}>" + (f";tag={to_tag}" if to_tag else "") + "\r\n"
            f"Call-ID: {cid}\r\nCSeq: {cseq} SUBSCRIBE\r\n"
            f"Contact: <{contact}>\r\n"
            f"P-Asserted-Identity: <{aor}>\r\n"
            "Event: reg\r\nAccept: application/reginfo+xml\r\n"
            f"Expires: {expires}\r\nContent-Length: 0\r\n\r\n")
    show("->", text)
    send(text)
    ok = expect(f"answer to SUBSCRIBE {cseq} of {cid}", response("SUBSCRIBE", cid))
    show("<-", ok)
    if not ok.startswith("SIP/2.0 200"):
        sys.exit(f"FAILED: SUBSCRIBE {cid}: {first(ok)}")
    return ok

failed = 0

def check(label, ok, detail=""):
    global failed
    print(f"{label}: {'passed' if ok else 'FAILED'}{' (' + detail + ')' if detail else ''}")
    failed += not ok

def uri(value):
    """The URI of a Contact value, with or without its angle brackets."""
    if value.startswith("<"):
        return value[1:].split(">", 1)[0]
    return value.split(";", 1)[0]

def check_notify(label, n, ok, state):
    check(f"{label}: Subscription-State {state}",
          header(n, "Subscription-State").startswith(state), header(n, "Subscription-State"))
    want = header(ok, "Contact")
    check(f"{label}: Contact as the 200's", want != "" and uri(header(n, "Contact")) == uri(want),
          f"NOTIFY {header(n, 'Contact') or 'none'}, 200 {want or 'none'}")

register(600)

# The fetch.
print("fetch:")
ok = subscribe("fetch1", 1, 0)
check("fetch: the 200's Expires 0", header(ok, "Expires") == "0", header(ok, "Expires"))
n = expect("NOTIFY of the fetch", notify("fetch1"))
show("<-", n)
check_notify("fetch", n, ok, "terminated")
doc = body(n)
whole = 'state="full"' in doc and f"<uri>{contact}</uri>" in doc and 'state="active"' in doc
check("fetch: the whole document, the contact active", whole, "" if whole else doc)
answer(n)
# Nothing more on the fetch: its NOTIFY again (the same CSeq, our 200 lost) at most.
deadline = time.time() + 3
seen = {header(n, "CSeq")}
while time.time() < deadline:
    try:
        more = expect("", notify("fetch1", seen), wait=max(0.1, deadline - time.time()))
    except SystemExit:
        break
    show("<-", more)
    check("fetch: no second NOTIFY", False, first(more))
    answer(more)
    seen.add(header(more, "CSeq"))

# A subscription and its unsubscription.
print("subscription:")
ok = subscribe("subs1", 1, 600)
tag = header(ok, "To").partition(";tag=")[2].split(";")[0]
n = expect("first NOTIFY of the subscription", notify("subs1"))
show("<-", n)
check_notify("subscription: first NOTIFY", n, ok, "active")
answer(n)
ok2 = subscribe("subs1", 2, 0, tag)
n2 = expect("final NOTIFY of the subscription", notify("subs1", {header(n, "CSeq")}))
show("<-", n2)
check_notify("subscription: final NOTIFY", n2, ok, "terminated")
answer(n2)
register(0)
sys.exit(1 if failed else 0)
PY
echo "reg-fetch: a fetch gets one final NOTIFY with the whole state; every NOTIFY carries the Contact of the 200"
