# Header access and message builders for the e2e scripts' own SIP text (they import it from
# $E2E). The UAs are on loopback, in the lab's home domain home.test.


def headers(text, *names):
    """The values of every header named (case-insensitive), in order."""
    names = [n.lower() for n in names]
    return [v.strip() for h in text.split("\r\n\r\n", 1)[0].split("\r\n")[1:]
            for n, _, v in [h.partition(":")] if n.strip().lower() in names]


def header(text, name):
    """The first header named, or ""."""
    found = headers(text, name)
    return found[0] if found else ""


def first(text):
    return text.split("\r\n", 1)[0]


def cseq_num(text):
    return int(header(text, "CSeq").split()[0])


def response(method, cid):
    """Whether a message is a final response to the request method of call cid."""
    def want(t):
        return (first(t).startswith("SIP/2.0 ") and not first(t).startswith("SIP/2.0 1")
                and header(t, "Call-ID") == cid and header(t, "CSeq").split()[-1] == method)
    return want


class Client:
    """A SIP client on a UDP socket of loopback, each message it sends and receives traced to
    out. What arrives while another message is awaited is kept for a later wait (a
    retransmission, a message that comes in another order than awaited)."""

    def __init__(self, out, port=0):
        import socket
        self.timeout = socket.timeout
        self.sock = udp(port)
        self.port = self.sock.getsockname()[1]
        self.out = out
        self.kept = []

    def fileno(self):
        return self.sock.fileno()

    def send(self, text, to):
        self.out.write(f"-> {to}\n{text}\n")
        self.sock.sendto(text.encode(), ("127.0.0.1", to))

    def receive(self, what, wait=10):
        """The next datagram, or None after wait seconds."""
        self.sock.settimeout(wait)
        try:
            data, _ = self.sock.recvfrom(65535)
        except self.timeout:
            return None
        text = data.decode(errors="replace")
        self.out.write(f"<- {what}\n{text}\n")
        return text

    def expect(self, what, want, wait=10, must=True):
        """The first message for which want(text) holds, kept or arriving with at most wait
        seconds between datagrams; without one the script fails (must) or None is returned."""
        for i, text in enumerate(self.kept):
            if want(text):
                return self.kept.pop(i)
        while True:
            text = self.receive(what, wait)
            if text is None:
                if must:
                    import sys
                    sys.exit(f"FAILED: no {what}")
                return None
            if want(text):
                return text
            self.kept.append(text)


# A flood's socket: room for the answers that come while the sender is busy sending.
FLOOD_RCVBUF = 4 << 20

# Real-time priorities of a tool's processes, below the lab's peers (50) and QALM: the
# legitimate users' UAs, then a flood's sender.
RT_USERS, RT_FLOOD = 40, 30


def realtime(priority):
    """This process real-time (FIFO) at priority, as a node of its own shares no cores with the
    test's load; False when that is refused (the process goes on at its priority)."""
    import os
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(priority))
        return True
    except OSError:
        return False


def flood_options(rate, calls, seconds=20):
    """The options of a flood tool: --rate requests a second for --seconds, with --calls calls of
    load0's to load1 set up before the flood; the tool adds its own."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", type=int, default=rate)
    ap.add_argument("--seconds", type=float, default=seconds)
    ap.add_argument("--calls", type=int, default=calls)
    return ap


def datagrams(socks, wait):
    """Once one of the non-blocking sockets has something (at most wait seconds), every datagram
    waiting on each: (socket, text)."""
    import select
    ready, _, _ = select.select(socks, [], [], wait)
    for s in ready:
        while True:
            try:
                data, _ = s.recvfrom(65535)
            except BlockingIOError:
                break
            yield s, data.decode(errors="replace")

class Retransmit:
    """A UA's retransmissions of its requests over UDP (RFC 3261 17.1.1.2, 17.1.2.2): each
    request is sent again T1, 2*T1, ... after it (a non-INVITE's interval at most T2, and T2 once
    it has a provisional answer; an INVITE's not after a provisional one) until its final
    answer, and given up 64*T1 after it was first sent. A legitimate user's request lost by a
    busy receiver is found again as a real UA's is. A UAS's 2xx to an INVITE is sent again the
    same way (method "2xx", interval at most T2) until its ACK (RFC 3261 13.3.1.4)."""
    T1, T2 = 0.5, 4.0

    def __init__(self):
        import time
        self.clock = time.monotonic
        self.pending = {}  # (Call-ID, method): [sock, text, to, next, interval, give_up]

    def send(self, sock, text, to, method, call_id):
        now = self.clock()
        sock.sendto(text.encode(), to)
        self.pending[(call_id, method)] = [sock, text, to, now + self.T1, self.T1,
                                           now + 64 * self.T1]

    def answered(self, call_id, method, code):
        """An answer to the request: a final one ends its retransmissions."""
        p = self.pending.get((call_id, method))
        if p is None:
            return
        if code >= 200:
            del self.pending[(call_id, method)]
        elif method == "INVITE":
            p[3] = float("inf")
        else:
            p[4] = self.T2
            p[3] = self.clock() + self.T2

    def due(self, now):
        """Sends again what is due; drops what was given up."""
        for key, p in list(self.pending.items()):
            if now >= p[5]:
                del self.pending[key]
            elif now >= p[3]:
                p[0].sendto(p[1].encode(), p[2])
                p[4] = p[4] * 2 if key[1] == "INVITE" else min(p[4] * 2, self.T2)
                p[3] = now + p[4]


def register_users(users, server, tag, to=("127.0.0.1", 5070), give_up=15):
    """Registers each (user, port, sock) of users in turn as through its P-CSCF (sent to to,
    QALM's terminating side), on a Call-ID of tag's, answering 200 the third-party REGISTERs that
    reach the application server's non-blocking socket server meanwhile. The user whose REGISTER
    got no 2xx within give_up seconds, else None."""
    import time
    for user, port, sock in users:
        cid = f"{tag}-{user}"
        text = register(user, port, f"z9hG4bK-{cid}", f"r{user}", f"{cid}@127.0.0.1", cid)
        retx = Retransmit()
        retx.send(sock, text, to, "REGISTER", cid)
        stop = time.monotonic() + give_up
        done = False
        while not done:
            if time.monotonic() > stop:
                return user
            retx.due(time.monotonic())
            for s, text in datagrams([sock, server], 0.1):
                if s is server and first(text).startswith("REGISTER "):
                    server.sendto(answer(text, "200 OK", "as1").encode(), via_addr(text))
                elif s is sock and first(text).startswith("SIP/2.0 "):
                    code = int(first(text).split()[1])
                    retx.answered(cid, "REGISTER", code)
                    done = 200 <= code < 300
    return None


SDP = ("v=0\r\no={u} 53655765 2353687637 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
       "t=0 0\r\nm=audio {p} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")


def sdp(user, port=6000):
    """A UA's offer or answer: one audio stream, PCMU, to port."""
    return SDP.format(u=user, p=port)


def udp(port=0, rcvbuf=0, blocking=True, host="127.0.0.1"):
    """A UDP socket on port of loopback (any port when 0; host another loopback address, as a
    forged source's), with a receive buffer of rcvbuf bytes when given."""
    import socket
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((host, port))
    s.setblocking(blocking)
    return s


def sent_by(via):
    """Where a response to the hop of via goes: its received and rport when they have values,
    else its sent-by (RFC 3261 18.2.2, RFC 3581 4)."""
    parts = via.split(",")[0].split(";")
    host, _, port = parts[0].split()[1].partition(":")
    for p in parts[1:]:
        k, _, v = p.strip().partition("=")
        if k == "received" and v:
            host = v
        if k == "rport" and v:
            port = v
    return host, int(port or 5060)


def via_addr(text):
    """Where a response to the request text goes: its top Via's."""
    return sent_by(headers(text, "Via", "v")[0])


def uri_addr(uri):
    """host, port of a SIP URI, with or without <>; a maddr parameter names the host to send to
    (RFC 3261 19.1.1), the port kept."""
    u = uri.strip()
    if "<" in u:
        u = u[u.index("<") + 1:u.index(">")]
    u = u.split(":", 1)[1].split("?")[0]
    hostport, *params = u.split(";")
    host, _, port = hostport.split("@")[-1].partition(":")
    for p in params:
        k, _, v = p.partition("=")
        if k.strip().lower() == "maddr" and v:
            host = v.strip()
    return host, int(port or 5060)


def answer(req, status, to_tag="", extra="", body=""):
    """The response status ("180 Ringing") to req as its UAS sends it (RFC 3261 8.2.6): every
    Via and Record-Route, From, To (given to_tag unless it has a tag), Call-ID and CSeq of req;
    then extra (whole header lines) and body."""
    to = header(req, "To")
    if to_tag and ";tag=" not in to:
        to += f";tag={to_tag}"
    lines = [f"SIP/2.0 {status}"] + [f"Via: {v}" for v in headers(req, "Via", "v")]
    lines += [f"Record-Route: {v}" for v in headers(req, "Record-Route")]
    lines += [f"From: {header(req, 'From')}", f"To: {to}", f"Call-ID: {header(req, 'Call-ID')}",
              f"CSeq: {header(req, 'CSeq')}"]
    return "\r\n".join(lines) + "\r\n" + extra + f"Content-Length: {len(body)}\r\n\r\n" + body


def answer_all(sock):
    """Every request waiting on the non-blocking sock answered as a client would, 486 (INVITE)
    or 200 with its Via, From, To, Call-ID and CSeq as they came (octets, whatever they hold);
    answers and ACKs are read and let go."""
    while True:
        try:
            got, peer = sock.recvfrom(65535)
        except BlockingIOError:
            return
        head = got.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
        if head[0].startswith((b"SIP/", b"ACK ")):
            continue
        code = b"486 Busy Here" if head[0].startswith(b"INVITE ") else b"200 OK"
        keep = [h for h in head[1:] if h.split(b":", 1)[0].strip().lower() in
                (b"via", b"v", b"from", b"f", b"to", b"t", b"call-id", b"i", b"cseq")]
        sock.sendto(b"SIP/2.0 " + code + b"\r\n" + b"\r\n".join(keep) +
                    b"\r\nContent-Length: 0\r\n\r\n", peer)


def request(method, uri, via, routes, frm, to, call_id, cseq, extra="", route_after="Via"):
    """A request without a body: Via, Max-Forwards, From, To, Call-ID and CSeq (cseq's number
    and method), the Route entries routes after the header route_after ("Via", "Max-Forwards"
    or "CSeq"), then extra (whole header lines)."""
    lines = [f"{method} {uri} SIP/2.0"]
    for name, value in (("Via", via), ("Max-Forwards", "70"), ("From", frm), ("To", to),
                        ("Call-ID", call_id), ("CSeq", f"{cseq} {method}")):
        lines.append(f"{name}: {value}")
        if name == route_after:
            lines += [f"Route: {r}" for r in routes]
    return "\r\n".join(lines) + "\r\n" + extra + "Content-Length: 0\r\n\r\n"


def hop_request(method, inv, to="", route_after="Via"):
    """The CANCEL of the INVITE inv, or the ACK of a non-2xx final answer whose To is to: the
    INVITE's Request-URI, top Via, Route, From, Call-ID and CSeq number (RFC 3261 9.1,
    17.1.1.3)."""
    return request(method, first(inv).split()[1], headers(inv, "Via")[0], headers(inv, "Route"),
                   header(inv, "From"), to or header(inv, "To"), header(inv, "Call-ID"),
                   cseq_num(inv), route_after=route_after)


def originating(method, caller, callee, port, branch, tag, call_id, body, ctype,
                route="127.0.0.1:5060", orig=True, contact=True, extra=""):
    """An out-of-dialog request of user caller (its UA on port) to user callee, routed to the
    S-CSCF at route, its originating side when orig; then extra (whole header lines) and a
    body of type ctype."""
    lines = [f"{method} sip:{callee}@home.test SIP/2.0",
             f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch={branch}", "Max-Forwards: 70",
             f"From: <sip:{caller}@home.test>;tag={tag}", f"To: <sip:{callee}@home.test>",
             f"Call-ID: {call_id}", f"CSeq: 1 {method}"]
    if contact:
        lines.append(f"Contact: <sip:{caller}@127.0.0.1:{port}>")
    lines += [f"Route: <sip:{route};lr{';orig' if orig else ''}>",
              f"P-Asserted-Identity: <sip:{caller}@home.test>"]
    return ("\r\n".join(lines) + "\r\n" + extra
            + f"Content-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n{body}")


def register(user, port, branch, tag, call_id, icid, expires=600, host="127.0.0.1",
             algorithm=True):
    """A REGISTER of user's UA at host:port as a P-CSCF passes it on: its Path, the visited
    network, the private identity in an Authorization without credentials."""
    auth = (f'Digest username="{user}@home.test", realm="home.test", nonce="", '
            f'uri="sip:home.test", response=""' + (", algorithm=MD5" if algorithm else ""))
    return (f"REGISTER sip:home.test SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP {host}:{port};branch={branch}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:{user}@home.test>;tag={tag}\r\n"
            f"To: <sip:{user}@home.test>\r\n"
            f"Call-ID: {call_id}\r\n"
            "CSeq: 1 REGISTER\r\n"
            f"Contact: <sip:{user}@{host}:{port}>\r\n"
            f"Expires: {expires}\r\n"
            f"Authorization: {auth}\r\n"
            f"Path: <sip:term@{host}:{port};lr>\r\n"
            "P-Visited-Network-ID: home.test\r\n"
            f"P-Charging-Vector: icid-value={icid};orig-ioi=home.test\r\n"
            "Content-Length: 0\r\n\r\n")
