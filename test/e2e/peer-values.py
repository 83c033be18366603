"""Values as legal peers write them, at and past the sizes QALM's records hold (peer-values.sh):
user3 (its UA on port 5084) calls user4 (5086) through both sides of the S-CSCF. Each row of the
size table: an INVITE (or a MESSAGE) with a long Call-ID, a long From tag or many Record-Route
entries, or a callee answering (after ringing, in some rows) with a long To tag, a long To display
name or a large 2xx. A value within the limits makes the call work end to end (answer, ACK, BYE);
a request past one gets a final 4xx that names the header and the limit, sent once and answered
at once (a 500, a 480 or a 408 would come from a timer), and the callee sees nothing of it; a
callee's answer past one gets the caller a 502 naming it within 1 s and the callee its ACK and
BYE; a 180 past one is dropped, and the answer after it is handled.

    peer-values.py <trace-file>
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (Client, answer, cseq_num, first, header, headers, hop_request,  # noqa: E402
                    originating, register, request, response, sdp, uri_addr, via_addr)

out = open(sys.argv[1], "w")
ends = (Client(out, 5084), Client(out, 5086))
pid = os.getpid()
WAIT = 10  # seconds: generous; an answer due to a timer still shows by its code
failed = []


def code(text):
    return first(text).split()[1] if first(text).startswith("SIP/2.0 ") else ""


def final_to(client, cid, method, what):
    """The first final answer to method of call cid, with the time it took."""
    start = time.monotonic()
    got = client.expect(what, lambda t: response(method, cid)(t), wait=WAIT, must=False)
    return got, time.monotonic() - start


def rr_lines(n):
    return "".join(f"Record-Route: <sip:rr{i}.visited.test;lr>\r\n" for i in range(n))


def rr_host_line(n):
    """A Record-Route entry of a proxy on the caller's side whose host is n octets long."""
    return f"Record-Route: <sip:{'h' * (n - 13)}.visited.test;lr>\r\n"


def rr_entry_line(n):
    """A Record-Route entry of a proxy on the caller's side n octets long (a parameter fills it)."""
    head = "<sip:e.visited.test;lr;x="
    return f"Record-Route: {head}{'x' * (n - len(head) - 1)}>\r\n"


def callee_answer(req, status, ttag, dname_len=0, size=0, contact="user4@127.0.0.1:5086",
                  rr_host=0, rr_top=False):
    """The callee's answer to req: its To display name dname_len octets long, the whole text size
    octets long (a body fills it), its Record-Route ending with an entry whose host is rr_host
    octets long (rr_top: beginning with it, a proxy on the callee's side above QALM's)."""
    extra = f"Contact: <sip:{contact}>\r\n"
    if rr_host:
        routes = headers(req, "Record-Route")
        if rr_top:
            top = f"Record-Route: {routes[0]}\r\n"
            req = req.replace(top, rr_host_line(rr_host) + top, 1)
        else:
            last = f"Record-Route: {routes[-1]}\r\n"
            req = req.replace(last, last + rr_host_line(rr_host), 1)
    if dname_len:
        req = req.replace("\r\nTo: ", "\r\nTo: \"" + "d" * dname_len + "\" ", 1)
    text = answer(req, status, ttag, extra)
    if size:
        head = answer(req, status, ttag, extra + "Content-Type: text/plain\r\n", "x" * size)
        body = "x" * (size - (len(head) - size))
        text = answer(req, status, ttag, extra + "Content-Type: text/plain\r\n", body)
        assert len(text.encode()) == size, len(text)
    return text


def quoted_icid(n, inner_len):
    """An icid-value written as a quoted string of inner_len octets between its quotes, its
    quoted pairs (a quote's, a backslash's, a letter's) two octets each."""
    inner = f"pvq{n}-"
    pairs = ('\\"', '\\\\', '\\a')
    while len(inner) + 2 <= inner_len:
        inner += pairs[len(inner) % 3]
    if len(inner) < inner_len:
        inner += "b"
    assert len(inner) == inner_len
    return '"' + inner + '"'


def row(name, method="INVITE", cid_len=0, ftag_len=0, rr=0, ttag_len=0, dname_len=0, size=0,
        ring=None, final="200 OK", want="", src=None, dst=None, routes_in=None, icid_len=0,
        fdname_len=0, to_len=0, icid_quoted=0, rr_host=0, rsp_rr_host=0, rsp_rr_top=False,
        bye_flaw=None, bye_want="", rr_entry=0, copy=None, in_dialog=None):
    """One row: want is the status line's tail a 4xx or 502 must have ("" : the call works). The
    callee's answer (final) has a To tag of ttag_len octets, a To display name of dname_len
    octets, size octets in all; ring, when given, is the callee's 180 before it: the same keys in
    a dict. src and dst: the (user, client) of the caller and the callee, user3 and user4 unless
    given; routes_in: the Route values the INVITE must reach the callee with, byte for byte;
    icid_len: the caller's P-Charging-Vector has an icid-value that long, which the callee must
    get whole; icid_quoted: the same with an icid-value written as a quoted string with escapes
    that long between its quotes, which the callee must get byte for byte; fdname_len: the
    caller's From has a display name that long; to_len: its To's URI is that long (a parameter
    fills it); rr_host: the caller's INVITE has a Record-Route entry whose host is that long;
    rsp_rr_host: the callee's final answer ends its Record-Route with one (ring's "rr_host" its
    180's), or begins it with one when rsp_rr_top; bye_flaw: the callee's 200 to the caller's BYE
    as it writes it (a function of the 200), bye_want the tail of the status line the caller must
    get for it within 1 s ("": 200); rr_entry: the caller's INVITE has a Record-Route entry
    that long; copy: for a call that works, what the far end must have of the value, byte for
    byte: a function of the texts ({"req", "reached", "answer", "got"}: the INVITE sent, as the
    callee got it, the callee's final answer, as the caller got it), its fault or None;
    in_dialog: requests sent inside the call once it is answered, each way, before the BYE
    (see mid_call)."""
    src_user, caller = src or ("user3", ends[0])
    dst_user, callee = dst or ("user4", ends[1])
    contact = f"{dst_user}@127.0.0.1:{callee.port}"
    n = len(row.names)
    row.names.append(name)
    # At most 4 calls a second: each passes the overload control's 10 INVITEs a second twice.
    time.sleep(max(0.0, row.last + 0.25 - time.monotonic()))
    row.last = time.monotonic()
    cid = f"pv{n}-{pid}@127.0.0.1"
    if cid_len:
        cid = (cid + "x" * cid_len)[:cid_len]
    ftag = (f"pvf{n}-" + "f" * ftag_len)[:ftag_len] if ftag_len else f"pvf{n}"
    ttag = (f"pvt{n}-" + "t" * ttag_len)[:ttag_len] if ttag_len else f"pvt{n}"
    body = sdp("user3") if method == "INVITE" else "hello"
    ctype = "application/sdp" if method == "INVITE" else "text/plain"
    # QALM writes a token as a quoted string (the same value); a quoted one goes on as written.
    icid = (f"pvi{n}-" + "i" * icid_len)[:icid_len]
    icid_sent, icid_want = icid, f'"{icid}"'
    if icid_quoted:
        icid_sent = icid_want = quoted_icid(n, icid_quoted)
    extra = rr_lines(rr) + (rr_host_line(rr_host) if rr_host else "")
    extra += rr_entry_line(rr_entry) if rr_entry else ""
    if icid_len or icid_quoted:
        extra += f"P-Charging-Vector: icid-value={icid_sent};orig-ioi=visited.test\r\n"
    req = originating(method, src_user, dst_user, caller.port, f"z9hG4bKpv{n}x{pid}", ftag, cid,
                      body, ctype, extra=extra)
    if to_len:
        head = f"sip:{dst_user}@home.test"
        long_to = head + ";x=" + "o" * (to_len - len(head) - 3)
        req = req.replace(f"\r\nTo: <{head}>", f"\r\nTo: <{long_to}>", 1)
    if fdname_len:
        req = req.replace("\r\nFrom: ", "\r\nFrom: \"" + "n" * fdname_len + "\" ", 1)
    caller.send(req, 5060)
    start = time.monotonic()
    reached = None
    final_sent = ""
    flawed = bool(ttag_len or dname_len or size or rsp_rr_host)
    if want == "" or flawed:
        # The callee answers what reaches it, at once.
        reached = callee.expect(f"the {method} of {name} at the callee",
                                lambda t: first(t).startswith(method + " ")
                                and header(t, "Call-ID") == cid, wait=WAIT, must=False)
        if reached is not None and (icid_len or icid_quoted):
            pcv = header(reached, "P-Charging-Vector") or ""
            if f'icid-value={icid_want};' not in pcv + ";":
                failed.append(f"{name}: the callee's P-Charging-Vector {pcv!r}, "
                              f"not icid {icid_want}")
        if reached is not None and method != "INVITE":
            callee.send(answer(reached, "200 OK", ttag), via_addr(reached)[1])
        elif reached is not None:
            if routes_in is not None and headers(reached, "Route") != routes_in:
                failed.append(f"{name}: the callee's Route {headers(reached, 'Route')}, "
                              f"not {routes_in}")
            if ring is not None:
                rtag = ttag
                if ring.get("ttag_len"):
                    rtag = (f"pvt{n}-" + "t" * ring["ttag_len"])[:ring["ttag_len"]]
                callee.send(callee_answer(reached, "180 Ringing", rtag, ring.get("dname_len", 0),
                                          ring.get("size", 0), contact, ring.get("rr_host", 0)),
                            via_addr(reached)[1])
                time.sleep(0.2)
            start = time.monotonic()
            final_sent = callee_answer(reached, final, ttag, dname_len, size, contact,
                                       rsp_rr_host, rsp_rr_top)
            callee.send(final_sent, via_addr(reached)[1])
    got, _ = final_to(caller, cid, method, f"the answer to {name}")
    took = time.monotonic() - start
    status = first(got) if got else "no answer"
    print(f"{name}: {status} in {took:.2f} s", flush=True)
    if got is None:
        failed.append(f"{name}: no final answer in {WAIT} s")
        return
    if want:
        if not first(got).startswith("SIP/2.0 ") or first(got)[8:] != want:
            failed.append(f"{name}: {first(got)}, not {want}")
        elif took >= 1:
            failed.append(f"{name}: {first(got)} after {took:.2f} s, not within 1 s")
        if method == "INVITE":
            caller.send(hop_request("ACK", req, header(got, "To"), route_after="CSeq"), 5060)
        if reached is not None and flawed:
            # The callee of a 2xx QALM cannot hold: ACKed and sent a BYE at once.
            # A failure gets its transaction's ACK alone.
            for m in ("ACK", "BYE") if final.startswith("2") else ("ACK",):
                at = callee.expect(f"the {m} of {name} at the callee",
                                   lambda t, m=m: first(t).startswith(m + " ")
                                   and header(t, "Call-ID") == cid, wait=WAIT, must=False)
                if at is None:
                    failed.append(f"{name}: no {m} at the callee")
                elif m == "BYE":
                    callee.send(answer(at, "200 OK"), via_addr(at)[1])
        if reached is None and not flawed:
            # Nothing of it reaches the callee.
            leak = callee.expect("nothing at the callee", lambda t: header(t, "Call-ID") == cid,
                                 wait=0.3, must=False)
            if leak is not None:
                failed.append(f"{name}: the callee got {first(leak)}")
        return
    if code(got) != "200":
        failed.append(f"{name}: {first(got)}, not 200")
        return
    if copy is not None:
        fault = copy({"req": req, "reached": reached or "", "answer": final_sent, "got": got})
        if fault:
            failed.append(f"{name}: {fault}")
    if method != "INVITE":
        return
    # The call works: ACK and BYE through the route set, the callee sees both.
    to = header(got, "To")
    target = header(got, "Contact").strip().lstrip("<").split(">")[0]
    # The entries of the proxies the caller named before QALM's are theirs to consume: what
    # reaches QALM routes through QALM's own.
    routes = [r for r in reversed(headers(got, "Record-Route")) if "visited.test" not in r]
    frm = header(req, "From")
    for num, m in ((1, "ACK"), (2 + len(in_dialog or ()), "BYE")):
        if m == "BYE" and in_dialog:
            back = [r for r in headers(reached, "Record-Route") if "visited.test" not in r]
            mid_call(name, in_dialog, cid,
                     (caller, callee, target, routes, frm, to),
                     (callee, caller, header(reached, "Contact").strip().lstrip("<").split(">")[0],
                      back, to, frm))
        via = f"SIP/2.0/UDP 127.0.0.1:{caller.port};branch=z9hG4bKpv{m}{n}x{pid}"
        caller.send(request(m, target, via, routes, frm, to, cid, num, route_after="Max-Forwards"),
                    uri_addr(routes[0])[1] if routes else 5060)
        at = callee.expect(f"the {m} of {name} at the callee",
                           lambda t, m=m: first(t).startswith(m + " ")
                           and header(t, "Call-ID") == cid, wait=WAIT, must=False)
        if at is None:
            failed.append(f"{name}: no {m} at the callee")
            return
        if m == "BYE":
            ok = answer(at, "200 OK")
            callee.send(bye_flaw(ok) if bye_flaw else ok, via_addr(at)[1])
            got, took = final_to(caller, cid, "BYE", f"the answer to the BYE of {name}")
            if got is None or (first(got)[8:] != bye_want if bye_want else code(got) != "200"):
                failed.append(f"{name}: BYE answered {first(got) if got else 'nothing'}")
            elif bye_want and took >= 1:
                failed.append(f"{name}: BYE answered {first(got)} after {took:.2f} s")



def mid_call(name, forms, cid, *ways):
    """Requests inside the answered call of Call-ID cid, each way (sender, receiver, target,
    route set, From, To): for each (what, mutate, want, check), an INFO as the sender writes it
    through mutate; want "" : the receiver gets it, check(sent, got) finds nothing amiss, and its
    200 comes back; else the sender gets the 400 of want's phrase at once."""
    for w, (sender, receiver, target, routes, frm, to) in enumerate(ways):
        side = ("the caller's", "the callee's")[w]
        for i, (what, mutate, want, check) in enumerate(forms):
            label = f"{name}: {side} INFO with {what}"
            via = f"SIP/2.0/UDP 127.0.0.1:{sender.port};branch=z9hG4bKpvi{w}x{i}x{pid}"
            # Each way's branches its own: two UAs of one host sharing a branch would be one
            # transaction's (its key holds the sent-by host, not the port).
            sent = mutate(request("INFO", target, via, routes, frm, to, cid, 2 + i,
                                  route_after="Max-Forwards")).replace("z9hG4bKpvid",
                                                                       f"z9hG4bKpv{w}d")
            sender.send(sent, uri_addr(routes[0])[1] if routes else 5060)
            start = time.monotonic()
            if want:
                got, took = final_to(sender, cid, "INFO", label)
                if got is None or first(got)[8:] != want or took > 1:
                    failed.append(f"{label}: {first(got) if got else 'nothing'}, not {want} at "
                                  "once")
                continue
            at = receiver.expect(label, lambda t, i=i: first(t).startswith("INFO ")
                                 and header(t, "Call-ID") == cid and cseq_num(t) == 2 + i,
                                 wait=WAIT, must=False)
            if at is None:
                failed.append(f"{label}: not at the far end")
                continue
            fault = check(sent, at) if check else None
            if fault:
                failed.append(f"{label}: {fault}")
            receiver.send(answer(at, "200 OK"), via_addr(at)[1])
            got, took = final_to(sender, cid, "INFO", label)
            if got is None or code(got) != "200":
                failed.append(f"{label}: answered {first(got) if got else 'nothing'}")
    print(f"{name}: {len(forms)} requests each way inside the call", flush=True)


row.names = []
row.last = 0.0
# Within the limits: the call works end to end.
row("a Call-ID of 127 octets", cid_len=127)
row("a From tag of 63 octets", ftag_len=63)
row("the callee's To tag of 63 octets", ttag_len=63)
row("an INVITE with 8 Record-Route entries", rr=8)
row("an icid-value of 127 octets", icid_len=127)
row("a MESSAGE's icid-value of 127 octets", method="MESSAGE", icid_len=127)
# A quoted icid-value with escapes goes on byte for byte, measured between its quotes as written.
row("a quoted icid-value with escapes of 127 octets", icid_quoted=127)
row("a MESSAGE's quoted icid-value with escapes of 126 octets", method="MESSAGE", icid_quoted=126)
row("a From display name of 128 octets", fdname_len=128)
row("a To URI of 127 octets", to_len=127)
# Past them: a 4xx that names the header and the limit, at once.
row("an icid-value of 128 octets", icid_len=128,
    want="400 P-Charging-Vector icid-value Too Long (127 octets at most)")
row("a MESSAGE's icid-value of 300 octets", method="MESSAGE", icid_len=300,
    want="400 P-Charging-Vector icid-value Too Long (127 octets at most)")
row("a quoted icid-value with escapes of 128 octets", icid_quoted=128,
    want="400 P-Charging-Vector icid-value Too Long (127 octets at most)")
row("a From display name of 129 octets", fdname_len=129,
    want="400 From Display Name Too Long (128 octets at most)")
row("a To URI of 128 octets", to_len=128, want="400 To URI Too Long (127 octets at most)")
row("a Call-ID of 128 octets", cid_len=128, want="400 Call-ID Too Long (127 octets at most)")
row("a Call-ID of 255 octets", cid_len=255, want="400 Call-ID Too Long (127 octets at most)")
row("a From tag of 64 octets", ftag_len=64, want="400 From Tag Too Long (63 octets at most)")
row("an INVITE with 10 Record-Route entries", rr=10,
    want="400 Too Many Record-Route Entries (9 at most)")
row("an INVITE with 11 Record-Route entries", rr=11,
    want="400 Too Many Record-Route Entries (9 at most)")
row("a MESSAGE with 11 Record-Route entries", method="MESSAGE", rr=11,
    want="400 Too Many Record-Route Entries (9 at most)")
row("the callee's To tag of 64 octets", ttag_len=64,
    want="502 To Tag Too Long (63 octets at most)")
# A callee that rings first and then answers past a limit: 502 within 1 s, ACK and BYE.
row("a 180, then the callee's To tag of 64 octets", ttag_len=64, ring={},
    want="502 To Tag Too Long (63 octets at most)")
row("a 180, then a To display name of 129 octets", dname_len=129, ring={},
    want="502 To Display Name Too Long (128 octets at most)")
row("a 180, then a 200 of 18,000 octets", size=18000, ring={},
    want="502 Response Too Large (17408 octets at most)")
row("a 200 of 18,000 octets", size=18000, want="502 Response Too Large (17408 octets at most)")
row("a 180, then a 486 with a To tag of 64 octets", ttag_len=64, ring={}, final="486 Busy Here",
    want="502 To Tag Too Long (63 octets at most)")
# A 180 past a limit is dropped: the answer after it is handled as it comes.
row("a 180 with a To tag of 64 octets, then the 200 with it", ttag_len=64,
    ring={"ttag_len": 64}, want="502 To Tag Too Long (63 octets at most)")
row("a 180 of 18,000 octets, then a 200 that fits", ring={"size": 18000})
row("a 180 with a To display name of 129 octets, then a 200 that fits",
    ring={"dname_len": 129})
# Within the limits after a 180: the call works.
row("a 180, then a To display name of 128 octets", dname_len=128, ring={})
# The 200 passes QALM twice too: its terminating side adds its charging headers before the
# originating side measures it.
row("a 180, then a 200 of 17,000 octets", size=17000, ring={})
# A Record-Route entry is read as a URI: its host must fit the URI's record (64 octets), in the
# caller's INVITE and in the callee's answers alike.
row("an INVITE with a Record-Route host of 64 octets", rr_host=64)
row("an INVITE with a Record-Route host of 65 octets", rr_host=65,
    want="400 Record-Route Host Too Long (64 octets at most)")
row("an INVITE with a Record-Route host of 118 octets (an entry of 127)", rr_host=118,
    want="400 Record-Route Host Too Long (64 octets at most)")
row("a 180, then a 200 with a Record-Route host of 64 octets", rsp_rr_host=64, ring={})
row("a 180, then a 200 with a Record-Route host of 65 octets", rsp_rr_host=65, ring={},
    want="502 Record-Route Host Too Long (64 octets at most)")
row("a 200 with a Record-Route host of 118 octets", rsp_rr_host=118,
    want="502 Record-Route Host Too Long (64 octets at most)")
# A proxy on the callee's side, above QALM's entries: the callee's ACK and BYE go back the way
# its 200 came, their Route that entry whole.
row("a 180, then a 200 with a Record-Route host of 65 octets above QALM's", rsp_rr_host=65,
    rsp_rr_top=True, ring={}, want="502 Record-Route Host Too Long (64 octets at most)")
row("a 180 with a Record-Route host of 65 octets, then a 200 that fits", ring={"rr_host": 65})
# An answer inside the call past a limit reaches the request's sender as a 502 naming it, at once.


def with_value(header_name, value):
    return lambda t: t.replace(f"\r\n{header_name}: {header(t, header_name)}\r\n",
                               f"\r\n{header_name}: {value}\r\n", 1)


def with_tag(header_name, n):
    def flaw(t):
        v = header(t, header_name)
        return with_value(header_name, v[:v.index(";tag=") + 5] + "t" * n)(t)
    return flaw


row("the callee's 200 to the BYE with a Call-ID of 128 octets",
    bye_flaw=with_value("Call-ID", "c" * 128), bye_want="502 Call-ID Too Long (127 octets at most)")
row("the callee's 200 to the BYE with a To tag of 64 octets", bye_flaw=with_tag("To", 64),
    bye_want="502 To Tag Too Long (63 octets at most)")
row("the callee's 200 to the BYE with a From tag of 64 octets", bye_flaw=with_tag("From", 64),
    bye_want="502 From Tag Too Long (63 octets at most)")
# The INVITE passes QALM twice, its originating side and its terminating side, each adding an
# entry: with 9 it arrives at the second with 10.
row("an INVITE with 9 Record-Route entries", rr=9,
    want="400 Too Many Record-Route Entries (9 at most)")


def limits_table():
    """The limits table's rows as OPERATIONS lists them (the code's own table, row for row, which
    test/docs checks): (header, what is measured, its limit, the paths, the reason phrase)."""
    here = os.path.dirname(os.path.abspath(__file__))
    rows = []
    with open(os.path.join(here, "..", "..", "docs", "OPERATIONS.md")) as doc:
        for line in doc:
            cols = [c.strip() for c in line.strip().strip("|").split("|")]
            if not line.startswith("| `") or len(cols) != 6 or ": " not in cols[3]:
                continue
            name, what = cols[3].split(": ", 1)
            rows.append((name, what, int(cols[2].split()[0]),
                         [p.strip() for p in cols[4].split(",")], cols[5]))
    return rows


def tag_of(value):
    return (value or "").split(";tag=", 1)[-1].split(";")[0]


def same(what, mine, theirs):
    return None if mine == theirs else f"the far end's {what} {theirs!r}, not {mine!r}"


def entry_of(line):
    return line[len("Record-Route: "):-2]


# The rows of the table a call between two users of QALM can fill, generated: for each, the
# INVITE (or the callee's final answer) with a value of its limit less one, of its limit and one
# past it, on each path the row lists that is one of these. Within the limit the call works and
# the far end has the value byte for byte; past it the 4xx (the 502 for an answer) naming the row.
FORMS = {
    ("Call-ID", "the first value, without the blanks around it", "request"):
        lambda n: ({"cid_len": n}, lambda t: same("Call-ID", header(t["req"], "Call-ID"),
                                                   header(t["reached"], "Call-ID"))),
    ("From", "its tag parameter", "request"):
        lambda n: ({"ftag_len": n}, lambda t: same("From tag", tag_of(header(t["req"], "From")),
                                                    tag_of(header(t["reached"], "From")))),
    ("To", "its tag parameter", "final response"):
        lambda n: ({"ttag_len": n}, lambda t: same("To tag", tag_of(header(t["answer"], "To")),
                                                    tag_of(header(t["got"], "To")))),
    ("Record-Route", "each value, without the blanks around it", "request"):
        lambda n: ({"rr_entry": n}, lambda t: None if entry_of(rr_entry_line(n))
                   in headers(t["reached"], "Record-Route") else "the entry not at the callee"),
    ("Record-Route", "each value's URI's host as written, the longest", "request"):
        lambda n: ({"rr_host": n}, lambda t: None if entry_of(rr_host_line(n))
                   in headers(t["reached"], "Record-Route") else "the entry not at the callee"),
    ("Record-Route", "each value's URI's host as written, the longest", "final response"):
        lambda n: ({"rsp_rr_host": n, "ring": {}}, lambda t: None if entry_of(rr_host_line(n))
                   in headers(t["got"], "Record-Route") else "the entry not at the caller"),
    ("P-Charging-Vector icid-value", "the parameter's value, between its quotes as written",
     "request"): lambda n: ({"icid_len": n}, None),
}
generated = 0
for name, what, limit, paths, phrase in limits_table():
    for path in paths:
        form = FORMS.get((name, what, path))
        if form is None:
            continue
        for n in (limit - 1, limit, limit + 1):
            kw, check = form(n)
            past = n > limit
            side = "the callee's answer" if path == "final response" else "an INVITE"
            want = ("502 " if path == "final response" else "400 ") + phrase if past else ""
            row(f"{side} with {name} ({what}) of {n}", want=want, copy=None if past else check,
                **kw)
            generated += 1
# Every form is one of the table's rows: a row renamed or gone leaves its form unused.
if generated != 3 * len(FORMS):
    failed.append(f"{generated} generated rows, not {3 * len(FORMS)}: a form matches no row")


def reg_row(name, user, client, want="", path=None, contact=None, expires=600):
    """A REGISTER of user from client, as a P-CSCF passes it on: want is the status line's tail
    a 4xx must have, within 1 s ("" : 200, its Contact and Path holding ours byte for byte)."""
    n = len(row.names)
    row.names.append(name)
    cid = f"pvr{n}-{pid}@127.0.0.1"
    lines = register(user, client.port, f"z9hG4bKpvr{n}x{pid}", f"pvrt{n}", cid, f"pvicid{n}",
                     expires=expires).split("\r\n")
    if contact is not None:
        lines = [f"Contact: {contact}" if x.startswith("Contact:") else x for x in lines]
    if path is not None:
        lines = [x for x in lines if not x.startswith("Path:")]
        lines[-3:-3] = [f"Path: {p}" for p in path]
    client.send("\r\n".join(lines), 5070)
    start = time.monotonic()
    got = client.expect(f"the answer to {name}", response("REGISTER", cid), wait=WAIT,
                        must=False)
    took = time.monotonic() - start
    print(f"{name}: {first(got) if got else 'no answer'} in {took:.2f} s", flush=True)
    if got is None:
        failed.append(f"{name}: no final answer in {WAIT} s")
    elif want:
        if first(got)[8:] != want or took > 1:
            failed.append(f"{name}: {first(got)} in {took:.2f} s, not {want} at once")
    elif code(got) != "200":
        failed.append(f"{name}: {first(got)}, not 200")
    else:
        if contact is not None and expires and f"Contact: {contact};expires=" not in got:
            failed.append(f"{name}: the 200 does not list the Contact whole")
        if path is not None and ", ".join(headers(got, "Path")) != ", ".join(path):
            failed.append(f"{name}: the 200's Path {headers(got, 'Path')}, not {path}")


# Served users registered with values at their limits make and receive calls; one past a limit
# is refused at its REGISTER, naming it.
edge = Client(out, 5092)
path2 = ["<sip:pcscf@127.0.0.1:5092;lr>", "<sip:edge.visited.test;lr>"]
reg_row("a Path of two entries", "load17", edge, path=path2)
row("a call to a user behind two Path entries, ringing first", dst=("load17", edge), ring={},
    routes_in=path2)
row("a call from a user behind two Path entries", src=("load17", edge))
reg_row("a Path entry of 128 octets", "load16", edge,
        path=["<sip:" + "p" * 119 + ";lr>"], want="400 Path Entry Too Long (127 octets at most)")
reg_row("a Path of 256 octets", "load16", edge,
        path=["<sip:" + "p" * 118 + ";lr>", "<sip:" + "q" * 118 + ";lr>"],
        want="400 Path Too Long (255 octets at most)")
# A Path entry's host is read as a URI's for the next hop: 64 octets held, 65 refused.
path64 = ["<sip:pcscf@127.0.0.1:5092;lr>", "<sip:" + "e" * 51 + ".visited.test;lr>"]
reg_row("a Path host of 65 octets", "load16", edge,
        path=[path64[0], path64[1].replace("<sip:", "<sip:e")],
        want="400 Path Host Too Long (64 octets at most)")
reg_row("a Path host of 64 octets", "load16", edge, path=path64)
row("a call to a user behind a Path host of 64 octets", dst=("load16", edge), routes_in=path64)
long63 = "long" + "u" * 59
far = Client(out, 5094)
reg_row("a user part of 63 octets", long63, far)
row("a call to a user part of 63 octets", dst=(long63, far), ring={})
row("a call from a user part of 63 octets", src=(long63, far))
reg_row("a user part of 64 octets", long63 + "v", far,
        want="400 To User Too Long (63 octets at most)")
row("a call to an unknown user part of 64 octets", dst=(long63 + "v", far),
    want="400 Request-URI User Too Long (63 octets at most)")
# The binding's Contact: 1,023 octets held whole, 1,024 refused and no binding made.
head = "<sip:load15@127.0.0.1:5094;x="
within = head + "c" * (1023 - len(head) - 1) + ">"
reg_row("a Contact of 1,023 octets", "load15", far, contact=within)
reg_row("a Contact of 1,024 octets", "load14", far,
        contact=within.replace("load15", "load14").replace(";x=", ";x=c"),
        want="400 Contact Too Long (1023 octets at most)")
for user, client in (("load17", edge), ("load16", edge), (long63, far), ("load15", far)):
    reg_row(f"the removal of {user}", user, client, expires=0,
            contact=within if user == "load15" else None)


def set_header(text, name, value):
    """text with the first header name's value replaced by value."""
    return text.replace(f"\r\n{name}: {header(text, name)}\r\n", f"\r\n{name}: {value}\r\n", 1)


def add_lines(text, lines):
    """text with whole header lines added before its Content-Length."""
    return text.replace("\r\nContent-Length:", "\r\n" + "".join(lines).rstrip("\r\n")
                        + "\r\nContent-Length:", 1)


def filled(head, n, tail=""):
    """head, x octets and tail, n octets in all."""
    return head + "x" * (n - len(head) - len(tail)) + tail


def path_of(n, count=None):
    """Path entries of at most 127 octets (hosts of 19) joined by ", " into n octets, or count
    short entries."""
    if count is not None:
        return [f"<sip:p{i}.t;lr>" for i in range(count)]
    entries, left = [], n
    while left > 127:
        entries.append(filled("<sip:p.visited.test;lr;x=", 100, ">"))
        left -= 102
    entries.append(filled("<sip:p.visited.test;lr;x=", left, ">"))
    return entries


def entries_at(lines):
    """A check that the far end got the Record-Route entries of lines, in their order."""
    mine = [entry_of(x) for x in lines]

    def check(sent, got):
        theirs = [r for r in headers(got, "Record-Route") if r in mine]
        return None if theirs == mine else f"the far end's entries {theirs}, not {mine}"
    return check


def same_at(name):
    """A check that the far end got the header name as sent, byte for byte."""
    return lambda sent, got: same(name, header(sent, name), header(got, name))


def via_at(sent, got):
    mine = header(sent, "Via")
    return None if any(v.split(";received=")[0] == mine for v in headers(got, "Via")) \
        else "the sender's Via not at the far end"


# The rows of the table a request inside a call fills, generated: one call, and inside it an
# INFO each way for each row at its limit less one, at it and one past it. Within the limit the
# far end gets it, the value byte for byte, and its 200 comes back; past it the sender gets the
# 400 naming the row. The dialog's own keys (Call-ID, tags) and the URIs the dialog routes by
# have no form here: another value is another dialog, or another target.
ID_FORMS = {
    ("Record-Route", "how many values"):
        lambda n: (lambda t: add_lines(t, rr_lines(n)),
                   entries_at(x + "\r\n" for x in rr_lines(n).split("\r\n") if x)),
    ("Record-Route", "each value, without the blanks around it"):
        lambda n: (lambda t: add_lines(t, [rr_entry_line(n)]), entries_at([rr_entry_line(n)])),
    ("Record-Route", "each value's URI's host as written, the longest"):
        lambda n: (lambda t: add_lines(t, [rr_host_line(n)]), entries_at([rr_host_line(n)])),
    ("Via branch", "the parameter's value, between its quotes as written"):
        lambda n: (lambda t: set_header(t, "Via", header(t, "Via").split(";branch=")[0]
                                        + ";branch=" + filled("z9hG4bKpvid", n)), via_at),
    ("From", "the display name, inside its quotes or its words"):
        lambda n: (lambda t: set_header(t, "From", '"' + "d" * n + '"' + header(t, "From")),
                   same_at("From")),
    ("To", "the display name, inside its quotes or its words"):
        lambda n: (lambda t: set_header(t, "To", '"' + "d" * n + '"' + header(t, "To")),
                   same_at("To")),
    ("Contact", "the display name, inside its quotes or its words"):
        lambda n: (lambda t: add_lines(t, [f'Contact: "{"d" * n}"<sip:pv@127.0.0.1:5084>\r\n']),
                   same_at("Contact")),
}
in_dialog = []
id_used = set()
for name, what, limit, paths, phrase in limits_table():
    form = ID_FORMS.get((name, what))
    if "in-dialog" not in paths or form is None:
        continue
    id_used.add((name, what))
    for n in (limit - 1, limit, limit + 1):
        mutate, check = form(n)
        in_dialog.append((f"{name} ({what}) of {n}", mutate,
                          "400 " + phrase if n > limit else "", check))
if id_used != set(ID_FORMS):
    failed.append(f"in-dialog forms matching no row: {sorted(set(ID_FORMS) - id_used)}")
row("a call with requests inside it at the limits", in_dialog=in_dialog)
print(f"peer-values: {len(in_dialog)} in-dialog rows generated, each way", flush=True)


def echoed(*names):
    """A check that the 200 carries the REGISTER's values of names byte for byte."""
    def check(sent, got):
        for name in names:
            mine, theirs = header(sent, name), header(got, name)
            # The registrar adds its tag to the To and the source to the top Via.
            if name == "To":
                theirs = theirs.split(";tag=")[0]
            if name == "Via":
                theirs = theirs.split(";received=")[0]
            if mine != theirs:
                return f"the 200's {name} {theirs!r}, not {mine!r}"
        return None
    return check


def listed(name, values):
    """A check that the 200 lists values (a function of the REGISTER) as its name values."""
    def check(sent, got):
        want = ", ".join(values(sent))
        have = ", ".join(headers(got, name))
        return None if have.startswith(want) else f"the 200's {name} {have!r}, not {want!r}"
    return check


def contact_is(sent, got):
    mine = header(sent, "Contact")
    return None if any(c.startswith(mine + ";expires=") or c == mine
                       for c in headers(got, "Contact")) else "the 200 does not list the Contact"


UA = "<sip:reg@127.0.0.1:5094>"
# The rows of the table a REGISTER fills, generated as the call's are: a plain user's REGISTER
# (no third-party REGISTER to wait for) with the value of its limit less one, of its limit and
# one past it. Within the limit 200 at once, the value in the 200 byte for byte where the 200
# carries it, and the binding removed; past it the 400 naming the row at once. Each form: the
# REGISTER with the value n octets (or n of them), and the check of the 200.
REG_FORMS = {
    ("Call-ID", "the first value, without the blanks around it"):
        (lambda t, n: set_header(t, "Call-ID", filled(header(t, "Call-ID") + "-", n)),
         echoed("Call-ID")),
    ("From", "its tag parameter"):
        (lambda t, n: set_header(t, "From", header(t, "From").split(";tag=")[0] + ";tag="
                                 + "f" * n), echoed("From")),
    ("Record-Route", "how many values"):
        (lambda t, n: add_lines(t, rr_lines(n)), None),
    ("Record-Route", "each value, without the blanks around it"):
        (lambda t, n: add_lines(t, [rr_entry_line(n)]), None),
    ("Record-Route", "each value's URI's host as written, the longest"):
        (lambda t, n: add_lines(t, [rr_host_line(n)]), None),
    ("Contact", "the first value, without the blanks around it"):
        (lambda t, n: set_header(t, "Contact", filled("<sip:reg@127.0.0.1:5094;x=", n, ">")),
         contact_is),
    ("Contact", "the URI's scheme, user info, host and port"):
        (lambda t, n: set_header(t, "Contact", "<" + "sip:" + "c" * (n - 19) + "@127.0.0.1:5094>"),
         contact_is),
    ("Contact", "the display name, inside its quotes or its words"):
        (lambda t, n: set_header(t, "Contact", '"' + "d" * n + '" ' + UA), contact_is),
    ("Contact", "the URI's host as written"):
        (lambda t, n: set_header(t, "Contact", "<sip:reg@" + filled("", n - 13) + ".visited.test>"),
         contact_is),
    ("Contact +sip.instance", "the header parameter's value after each value's URI, the "
     "longest, between its quotes as written"):
        (lambda t, n: set_header(t, "Contact", UA + ';+sip.instance="'
                                 + filled("<urn:x-pv:", n, ">") + '"'), contact_is),
    ("From", "the display name, inside its quotes or its words"):
        (lambda t, n: set_header(t, "From", '"' + "d" * n + '"' + header(t, "From")),
         echoed("From")),
    # The registrar writes a quoted display name back with no blank before the '<' (the same
    # value, RFC 3261 20.20): the REGISTER has none.
    ("To", "the display name, inside its quotes or its words"):
        (lambda t, n: set_header(t, "To", '"' + "d" * n + '"' + header(t, "To")), echoed("To")),
    ("Path", "the values joined by \", \""):
        (lambda t, n: set_header(t, "Path", ", ".join(path_of(n))),
         listed("Path", lambda t: headers(t, "Path"))),
    ("Path", "each value, without the blanks around it"):
        (lambda t, n: set_header(t, "Path", filled("<sip:p.visited.test;lr;x=", n, ">")),
         listed("Path", lambda t: headers(t, "Path"))),
    ("Path", "each value's URI's host as written, the longest"):
        (lambda t, n: set_header(t, "Path", "<sip:" + filled("", n - 13) + ".visited.test;lr>"),
         listed("Path", lambda t: headers(t, "Path"))),
    ("Path", "how many values"):
        (lambda t, n: set_header(t, "Path", ", ".join(path_of(0, n))),
         listed("Path", lambda t: headers(t, "Path"))),
    ("P-Charging-Vector icid-value", "the parameter's value, between its quotes as written"):
        (lambda t, n: set_header(t, "P-Charging-Vector", "icid-value=" + filled("pvreg", n)
                                 + ";orig-ioi=home.test"), None),
    ("Via branch", "the parameter's value, between its quotes as written"):
        (lambda t, n: set_header(t, "Via", header(t, "Via").split(";branch=")[0] + ";branch="
                                 + filled("z9hG4bKpvreg", n)), echoed("Via")),
}


def reg_gen(name, text, client, want, check):
    """One generated REGISTER row: text sent from client; then, for a 200, the same REGISTER
    with Expires 0 removes the binding it made."""
    row.names.append(name)
    cid = header(text, "Call-ID")
    client.send(text, 5070)
    start = time.monotonic()
    got = client.expect(f"the answer to {name}", response("REGISTER", cid), wait=WAIT, must=False)
    took = time.monotonic() - start
    print(f"{name}: {first(got) if got else 'no answer'} in {took:.2f} s", flush=True)
    if got is None:
        failed.append(f"{name}: no final answer in {WAIT} s")
        return
    if want:
        if first(got)[8:] != want or took > 1:
            failed.append(f"{name}: {first(got)} in {took:.2f} s, not {want} at once")
        return
    if code(got) != "200" or took > 1:
        failed.append(f"{name}: {first(got)} in {took:.2f} s, not 200 at once")
        return
    fault = check(text, got) if check else None
    if fault:
        failed.append(f"{name}: {fault}")
    removal = set_header(set_header(text, "Expires", "0"), "CSeq", "2 REGISTER")
    via = header(removal, "Via")
    removal = set_header(removal, "Via", via[:-1] + ("r" if via[-1] != "r" else "s"))
    client.send(removal, 5070)
    got = client.expect(f"the removal after {name}", lambda t: response("REGISTER", cid)(t)
                     and header(t, "CSeq") == "2 REGISTER", wait=WAIT, must=False)
    if got is None or code(got) != "200":
        failed.append(f"{name}: its removal answered {first(got) if got else 'nothing'}")


REG_USERS = (("user3", ends[0]), ("user4", ends[1]), (long63, far))
reg_last = {}
reg_generated = 0
reg_used = set()
for name, what, limit, paths, phrase in limits_table():
    form = REG_FORMS.get((name, what))
    if "REGISTER" not in paths or form is None:
        continue
    reg_used.add((name, what))
    make, check = form
    for n in (limit - 1, limit, limit + 1):
        k = len(row.names)
        # The plain users in turn, each within its share of the REGISTER limit (3 a second).
        # Each REGISTER of a new Call-ID takes the place of the user's binding (a new boot
        # cycle of its private identity): these rows come after every call.
        user, client = REG_USERS[reg_generated % len(REG_USERS)]
        time.sleep(max(0.0, reg_last.get(user, 0.0) + 0.4 - time.monotonic()))
        reg_last[user] = time.monotonic()
        text = register(user, client.port, f"z9hG4bKpvg{k}x{pid}", f"pvgt{k}",
                        f"pvg{k}-{pid}@127.0.0.1", f"pvgicid{k}")
        reg_gen(f"a REGISTER with {name} ({what}) of {n}", make(text, n), client,
                "400 " + phrase if n > limit else "", check)
        reg_generated += 1
# Every form is one of the table's REGISTER rows (two rows measure its Call-ID alike: each is
# generated).
if reg_used != set(REG_FORMS):
    failed.append(f"REGISTER forms matching no row: {sorted(set(REG_FORMS) - reg_used)}")
print(f"peer-values: {generated} call rows and {reg_generated} REGISTER rows generated",
      flush=True)


if failed:
    sys.exit("FAILED: " + "; ".join(failed))
print("peer-values: every row answered at once as its size asks")
