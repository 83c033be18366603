# Header access for the e2e scripts' own SIP text (they import it from $E2E).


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
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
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
