#!/usr/bin/env python3
"""Registers users, or asks which of them the S-CSCF serves, as their own UAs.

    rows-check.py register --to 127.0.0.1:5070 USER...
    rows-check.py check --to 127.0.0.1:5070 USER...
    rows-check.py refresh --to 127.0.0.1:5070 --port P --cid C --cseq N [--expires E] USER

register: one REGISTER of each user (Expires 600, as through a P-CSCF); prints "<user>
<status>" for each and fails unless every one is answered 200. check: each user subscribes to
its own registration state (reg-event); prints "<user> <status> expires <n>", n the expiry of
its active contact in the first NOTIFY's reginfo (- when answered other than 200). A 503 (a
host taking over, still reading its bindings) is asked again after its Retry-After, for 90 s
at most, as a UE does; an unanswered request is sent again up to four times. refresh: the
user's REGISTER again (the Call-ID and port of its registration, --cseq), sent again every 4 s
while unanswered, for 90 s at most; prints "<user> <status> retry-after <value>" of its first
final answer ("none" without one), whatever it is; --expires 0 makes it the user's
de-registration.
"""
import argparse
import os
import re
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import Client, answer, first, header, register, response  # noqa: E402


def subscribe(user, port, branch, tag, call_id):
    return (f"SUBSCRIBE sip:{user}@home.test SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch={branch}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:{user}@home.test>;tag={tag}\r\n"
            f"To: <sip:{user}@home.test>\r\n"
            f"Call-ID: {call_id}\r\n"
            "CSeq: 1 SUBSCRIBE\r\n"
            f"Contact: <sip:{user}@127.0.0.1:{port}>\r\n"
            f"P-Asserted-Identity: <sip:{user}@home.test>\r\n"
            "Event: reg\r\n"
            "Accept: application/reginfo+xml\r\n"
            "Expires: 600\r\n"
            "Content-Length: 0\r\n\r\n")


def ask(c, dest, build, method, cid):
    """The final answer to the request build(try) makes: sent again when unanswered, asked
    again after a 503's Retry-After; None when nothing came."""
    until = time.monotonic() + 90
    n = 0
    while time.monotonic() < until:
        n += 1
        for _ in range(5):
            c.send(build(n), dest)
            text = c.expect(f"answer to {method}", response(method, cid), wait=4, must=False)
            if text is not None:
                break
        if text is None:
            return None
        if not first(text).startswith("SIP/2.0 503"):
            return text
        time.sleep(min(int(header(text, "Retry-After").split(";")[0] or 1), 5))
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["register", "check", "refresh"])
    ap.add_argument("--to", required=True)
    ap.add_argument("--port", type=int, default=0, help="the UAs' port (0: one of their own)")
    ap.add_argument("--cid", default="", help="the Call-IDs' middle (a new one each run)")
    ap.add_argument("--cseq", type=int, default=1)
    ap.add_argument("--expires", type=int, default=600, help="refresh: its Expires")
    ap.add_argument("users", nargs="+")
    a = ap.parse_args()
    host, port = a.to.rsplit(":", 1)
    out = open(os.devnull, "w")
    pid = os.getpid()
    ok = True
    c = None
    for user in a.users:
        if c is not None:
            c.sock.close()  # a fixed port is the next user's
        c = Client(out, a.port)
        dest = int(port)
        cid = f"rows-{a.cid}-{user}" if a.cid else f"rows-{a.what}-{pid}-{user}"
        if a.what == "refresh":
            text = register(user, c.port, f"z9hG4bKrf{pid}{user}", "rr", cid, f"rf-{pid}",
                            expires=a.expires)
            text = text.replace("CSeq: 1 REGISTER", f"CSeq: {a.cseq} REGISTER")
            final = None
            until = time.monotonic() + 90
            while final is None and time.monotonic() < until:
                c.send(text, dest)
                final = c.expect("answer to REGISTER", response("REGISTER", cid), wait=4, must=False)
            status = first(final).split()[1] if final else "none"
            retry = header(final, "Retry-After") if final else ""
            print(f"{user} {status} retry-after {retry or '-'}", flush=True)
            continue
        if a.what == "register":
            text = ask(c, dest, lambda n: register(user, c.port, f"z9hG4bKrr{pid}{user}{n}", "rr",
                                                   cid, f"rr-{pid}"), "REGISTER", cid)
            status = first(text).split()[1] if text else "none"
            print(f"{user} {status}", flush=True)
            ok = ok and status == "200"
            continue
        text = ask(c, dest, lambda n: subscribe(user, c.port, f"z9hG4bKrc{pid}{user}{n}", "rc", cid),
                   "SUBSCRIBE", cid)
        status = first(text).split()[1] if text else "none"
        expires = "-"
        if status == "200":
            notify = c.expect("NOTIFY", lambda t: first(t).startswith("NOTIFY ")
                              and header(t, "Call-ID") == cid, wait=10, must=False)
            if notify is None:
                expires = "no-notify"
            else:
                c.send(answer(notify, "200 OK"), dest)
                m = re.search(r'<contact [^>]*state="active"[^>]*expires="(\d+)"', notify)
                expires = m.group(1) if m else "none"
        print(f"{user} {status} expires {expires}", flush=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
