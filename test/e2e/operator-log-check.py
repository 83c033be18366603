# QALM's log at the operator's level against every datagram the lab sent: no run of 8 octets of
# a datagram may appear in a WARN, MAJ or CRIT line (continuation lines count with the line they
# follow) unless it lies wholly inside one of the datagram's safe fields, read in its start line and
# header section only, each rule on its own headers:
#   - the method of a request (a known method token), the protocol name and version, a
#     response's status code;
#   - a header's name;
#   - the Call-ID's value (the id an operator looks a call up by), LF or CRLF line ends;
#   - a Via's transport and sent-by address and port, CSeq's number and method;
#   - the scheme, user and host and port of a SIP or SIPS URI in the Request-URI or a header that
#     holds URIs, never its password (the user info runs to its '@'), parameters or headers;
#   - an IPv4 address with its port in a header's value.
# A run that is a safe field in any datagram counts as that field (the log does not say which
# datagram a line came from). A run of fewer than 3 distinct octets (0000000c, 40000000) tells
# nothing and is read as QALM's own: its hexadecimal ids hold such runs by chance. Prints each line that breaks the rule with the run found; exit 1
# when there is one.
# --since: lines written before that time (QALM's start) are not read.
#   python3 operator-log-check.py [--since 'YYYYmmdd HH:MM:SS'] <record> <log-file>...
import base64
import re
import sys

RUN = 8
args = sys.argv[1:]
since = b""
if args[:1] == ["--since"]:
    since, args = args[1].encode(), args[2:]
records = [base64.b64decode(x) for x in open(args[0]) if x.strip()]
head = re.compile(rb"^(?:\[\d+\] )?[\d ]*\d\d:\d\d:\d\d\.\d+ +-?\d+ \([^,]*, *\d+\) (\w{3}) ")
entries = []  # (level tag, message octets, the line as written)
for path in args[1:]:
    try:
        data = open(path, "rb").read()
    except FileNotFoundError:
        continue
    for line in data.split(b"\n"):
        m = head.match(line)
        if m:
            entries.append([m.group(1), line[m.end():], line, line[:len(since)] >= since])
        elif entries:
            entries[-1][1] += b"\n" + line
            entries[-1][2] += b"\n" + line
kept = [e[:3] for e in entries if e[0] in (b"WAR", b"MAJ", b"CRI") and e[3]]
grams = {}
for i, (_, text, _) in enumerate(kept):
    for k in range(len(text) - RUN + 1):
        grams.setdefault(text[k:k + RUN], set()).add(i)

METHODS = {b"INVITE", b"ACK", b"BYE", b"CANCEL", b"REGISTER", b"OPTIONS", b"INFO", b"PRACK",
           b"UPDATE", b"SUBSCRIBE", b"NOTIFY", b"MESSAGE", b"REFER", b"PUBLISH"}
STATUS = re.compile(rb"SIP/2\.0 [0-9]{3}")
REQUEST = re.compile(rb"([A-Z]+) ([^ \r\n]+) (SIP/2\.0)\r?\Z")
HEADER = re.compile(rb"([!-9;-~]+)[ \t]*:")
VIA = re.compile(rb"[ \t]*SIP[ \t]*/[ \t]*2\.0[ \t]*/[ \t]*[A-Za-z]+[ \t]+[A-Za-z0-9.:\[\]-]+",
                 re.I)
CSEQ = re.compile(rb"[ \t]*([0-9]+[ \t]+[!-~]+)")
# A URI's user info runs to its '@' (a password may hold ',' or ';'); its host and port follow.
URI = re.compile(rb"sips?:(?:([^\s<>\"@]*)@)?([A-Za-z0-9.\[\]-]+(?::[0-9]{1,5})?)", re.I)
ADDR = re.compile(rb"[0-9]{1,3}(?:\.[0-9]{1,3}){3}(?::[0-9]{1,5})?")
URI_HEADERS = {b"from", b"f", b"to", b"t", b"contact", b"m", b"route", b"record-route", b"path",
               b"service-route", b"p-asserted-identity", b"p-preferred-identity",
               b"p-called-party-id", b"p-associated-uri", b"history-info", b"diversion",
               b"refer-to", b"r", b"referred-by", b"b", b"reply-to"}


def uriSpans(d, start, end):
    """The scheme and user, and the host and port, of each SIP URI in d[start:end]."""
    spans = []
    for m in URI.finditer(d, start, end):
        if m.group(1) is None:
            spans.append((m.start(0), m.end(2)))
            continue
        user = m.group(1).split(b":", 1)[0]
        spans += [(m.start(0), m.start(1) + len(user)), (m.end(1), m.end(2))]
    return spans


def safeSpans(d):
    """The (start, end) of each safe field of a datagram: the start line and the header section
    only, each field's rule on its own headers."""
    cut = [x for x in (d.find(b"\r\n\r\n"), d.find(b"\n\n")) if x >= 0]
    headEnd = min(cut) if cut else len(d)
    lines, pos = [], 0
    while pos < headEnd:
        nl = d.find(b"\n", pos, headEnd)
        nl = headEnd if nl < 0 else nl
        lines.append((pos, nl))
        pos = nl + 1
    spans = []
    if not lines:
        return spans
    s0, e0 = lines[0]
    m = STATUS.match(d, s0, e0)
    if m:
        spans.append(m.span(0))
    else:
        m = REQUEST.match(d, s0, e0)
        if m and m.group(1) in METHODS:
            spans += [m.span(1), m.span(3)] + uriSpans(d, *m.span(2))
    name = None
    for s, e in lines[1:]:
        if d[s:s + 1] in (b" ", b"\t") and name is not None:
            vs = s  # folding: the header above goes on
        else:
            m = HEADER.match(d, s, e)
            if not m:
                name = None
                continue
            name, vs = m.group(1).lower(), m.end(0)
            spans.append(m.span(1))
        ve = e - 1 if d[e - 1:e] == b"\r" else e
        if name in (b"call-id", b"i"):
            spans.append((vs, vs + len(d[vs:ve].rstrip(b" \t"))))  # blanks before it too
        elif name in (b"via", b"v"):
            m = VIA.match(d, vs, ve)
            if m:
                spans.append(m.span(0))
        elif name == b"cseq":
            m = CSEQ.match(d, vs, ve)
            if m:
                spans.append(m.span(1))
        elif name in URI_HEADERS:
            spans += uriSpans(d, vs, ve)
        spans += [m.span(0) for m in ADDR.finditer(d, vs, ve)]
    return spans


safe, unsafe = set(), {}
for n, d in enumerate(records):
    spans = safeSpans(d)
    for k in range(len(d) - RUN + 1):
        g = d[k:k + RUN]
        if g not in grams or len(set(g)) < 3:
            continue
        if any(a <= k and k + RUN <= b for a, b in spans):
            safe.add(g)
        else:
            unsafe.setdefault(g, (n, k))
bad = {}
for g, where in unsafe.items():
    if g in safe:
        continue
    for i in grams[g]:
        bad.setdefault(i, []).append((g, where))
for i in sorted(bad):
    level, text, line = kept[i]
    runs = sorted({g for g, _ in bad[i]}, key=text.find)
    n, k = bad[i][0][1]
    shown = line[:400].decode("latin-1").encode("unicode_escape").decode()
    print(f"outside text at {level.decode()}: {len(runs)} runs, first {runs[0]!r} "
          f"(datagram {n} at {k}): {shown}")
print(f"operator log: {len(kept)} WARN/MAJ/CRIT lines of {len(entries)} read, {len(records)} datagrams, "
      f"{len(bad)} lines with outside text")
sys.exit(1 if bad else 0)
