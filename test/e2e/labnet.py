# The stand-ins of the e2e scripts that run a whole network in one process: named UDP sockets on
# loopback served by one loop, transaction-stateless proxies (RFC 3261 16.11) on some of them,
# and what the UAs get kept for the one waiting on it. They import it from $E2E with sipmsg.
import hashlib
import select
import time

from sipmsg import answer, first, header, headers, sent_by, udp, uri_addr


def status(text):
    """The status of a response, 0 for a request."""
    f = first(text)
    return int(f.split()[1]) if f.startswith("SIP/2.0 ") else 0


def method_of(text):
    """The method of a request, or of the request a response answers."""
    return header(text, "CSeq").split()[-1] if status(text) else first(text).split()[0]


def branch(via):
    for p in via.split(";")[1:]:
        k, _, v = p.strip().partition("=")
        if k == "branch":
            return v
    return ""


def split_list(values):
    """The entries of header values, a comma inside <> not splitting one."""
    out = []
    for v in values:
        depth, cur = 0, ""
        for ch in v:
            depth += ch == "<"
            depth -= ch == ">"
            if ch == "," and depth == 0:
                out.append(cur.strip())
                cur = ""
            else:
                cur += ch
        if cur.strip():
            out.append(cur.strip())
    return out


def set_headers(text, name, values):
    """text with every header name replaced by values, put where the first one was (or after
    the first line)."""
    head, sep, body = text.partition("\r\n\r\n")
    lines = head.split("\r\n")
    out, placed = [lines[0]], False
    new = [f"{name}: {v}" for v in values]
    for ln in lines[1:]:
        if ln.partition(":")[0].strip().lower() == name.lower():
            if not placed:
                out += new
                placed = True
            continue
        out.append(ln)
    if not placed:
        out[1:1] = new
    return "\r\n".join(out) + sep + body


class Proxy:
    """A transaction-stateless proxy: a request loses its own top Route entry (one naming an
    address of own) and goes to the next Route, else to where its INVITE went, else to the
    Request-URI, with a Via of its own whose branch is a hash of the one it received (so that a
    CANCEL or a non-2xx ACK takes its INVITE's); a response loses that Via and goes to the next
    one's sent-by. record_route(text) gives the Record-Route entries it puts on an initial
    INVITE; answers_register: it answers a REGISTER 200 itself (a third-party registration)."""

    def __init__(self, out, me, own, prefix, record_route=None, answers_register=False):
        self.out, self.me, self.own, self.prefix = out, me, own, prefix
        self.record_route = record_route or (lambda text: [])
        self.answers_register = answers_register
        self.sent_to = {}  # a branch of ours -> where its INVITE went

    def handle(self, net, text):
        vias = split_list(headers(text, "Via"))
        if status(text):
            if len(vias) > 1 and self.me in vias[0].split(";")[0]:
                net.send(self.out, set_headers(text, "Via", vias[1:]), sent_by(vias[1]))
            return
        m = first(text).split()[0]
        if m == "REGISTER" and self.answers_register:
            to = header(text, "To")
            to += "" if ";tag=" in to else ";tag=as1reg"
            contact = header(text, "Contact")
            net.send(self.out, answer(set_headers(text, "To", [to]), "200 OK", "",
                                      f"Contact: {contact}\r\n" if contact else ""),
                     sent_by(vias[0]))
            return
        routes = split_list(headers(text, "Route"))
        if routes and any(o in uri_addr_text(routes[0]) for o in self.own):
            routes = routes[1:]
        fwd = set_headers(text, "Route", routes)
        mf = header(text, "Max-Forwards")
        if mf:
            fwd = set_headers(fwd, "Max-Forwards", [str(int(mf) - 1)])
        b = self.prefix + hashlib.md5(branch(vias[0]).encode()).hexdigest()[:16]
        fwd = set_headers(fwd, "Via", [f"SIP/2.0/UDP {self.me};branch={b}"] + vias)
        if m == "INVITE" and ";tag=" not in header(text, "To"):
            rr = self.record_route(text)
            if rr:
                fwd = set_headers(fwd, "Record-Route", rr + headers(text, "Record-Route"))
        # Where the INVITE of a branch went, its CANCEL and ACK go when they name no route: the
        # same decision a stateless proxy makes again from the same request.
        if routes:
            dest = uri_addr(routes[0])
        else:
            dest = self.sent_to.get(b) or uri_addr(first(text).split()[1])
        if m == "INVITE":
            self.sent_to[b] = dest
        try:
            net.send(self.out, fwd, dest)
        except OSError as e:
            net.out.write(f"{self.out}: {m} not sent to {dest}: {e}\n")


def uri_addr_text(uri):
    h, p = uri_addr(uri)
    return f"{h}:{p}"


class Net:
    """Every socket of the stand-ins in one loop: a proxy's serve at once, what a UA's get is
    kept (with the time it came) for the one waiting on it. watch(who, text, src) hears every
    datagram first. Each message is traced to out, whole or (brief) by its first line."""

    def __init__(self, out, brief=False, watch=None):
        self.out, self.brief = out, brief
        self.watch = watch or (lambda who, text, src: None)
        self.t0 = time.monotonic()
        self.socks, self.proxies, self.inbox = {}, {}, {}
        self.arrived = 0.0  # when the message wait returned last came

    def bind(self, who, port, proxy=None):
        self.socks[who] = udp(port)
        if proxy is not None:
            self.proxies[who] = proxy
        else:
            self.inbox.setdefault(who, [])

    def unbind(self, who):
        self.socks.pop(who).close()

    def log(self, who, arrow, text):
        line = f"{time.monotonic() - self.t0:8.3f} {who} {arrow} {first(text)}\n"
        self.out.write(line if self.brief else f"{line}{text}\n")
        self.out.flush()

    def send(self, who, text, addr):
        self.log(who, f"-> {addr[1]}", text)
        self.socks[who].sendto(text.encode(), addr)

    def pump(self, until):
        """Serves the proxies and keeps what the UAs get until until, or until a UA got
        something."""
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select(list(self.socks.values()), [], [], left)
            kept = False
            for who, s in list(self.socks.items()):
                if s not in ready:
                    continue
                data, src = s.recvfrom(65535)
                text = data.decode("utf-8", "replace")
                self.log(who, f"<- {src[1]}", text)
                self.watch(who, text, src)
                if who in self.proxies:
                    self.proxies[who].handle(self, text)
                else:
                    self.inbox[who].append((time.monotonic(), text))
                    kept = True
            if kept:
                return

    def wait(self, who, want, seconds):
        """The first message of who's for which want holds, kept or arriving within seconds, or
        None."""
        until = time.monotonic() + seconds
        while True:
            for i, (at, t) in enumerate(self.inbox[who]):
                if want(t):
                    self.arrived = at
                    return self.inbox[who].pop(i)[1]
            if time.monotonic() >= until:
                return None
            self.pump(until)

    def settle(self, seconds):
        """Serves the proxies and keeps what the UAs get for seconds."""
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            self.pump(until)
