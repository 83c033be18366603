# QALM's log at the operator's level against every datagram the lab sent: no run of 8 octets of
# a datagram may appear in a WARN, MAJ or CRIT line (continuation lines count with the line they
# follow) unless it lies wholly inside one of the datagram's safe fields:
#   - the method of a request, the protocol name and version, a response's status code;
#   - a header's name;
#   - the Call-ID's value (the id an operator looks a call up by);
#   - a Via's transport and sent-by address and port, CSeq's number and method;
#   - a SIP or SIPS URI's scheme, user and host and port, never its password, parameters or
#     headers;
#   - an IPv4 address with its port.
# A run that is a safe field in any datagram counts as that field (the log does not say which
# datagram a line came from). Prints each line that breaks the rule with the run found; exit 1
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

METHOD = re.compile(rb"\A([!-~]+) ")
STATUS = re.compile(rb"\ASIP/2\.0 [0-9]{3}")
NAME = re.compile(rb"^([!-9;-~]+)[ \t]*:", re.M)
CALLID = re.compile(rb"^(?:call-id|i)[ \t]*:[ \t]*([^\r\n]*?)[ \t]*$", re.I | re.M)
VIA = re.compile(rb"SIP[ \t]*/[ \t]*2\.0[ \t]*/[ \t]*[A-Za-z]+[ \t]+[A-Za-z0-9.:\[\]-]+", re.I)
CSEQ = re.compile(rb"^cseq[ \t]*:[ \t]*([0-9]+[ \t]+[!-~]+)", re.I | re.M)
URI = re.compile(rb"sips?:[^\s<>\"?,;]+", re.I)
ADDR = re.compile(rb"[0-9]{1,3}(?:\.[0-9]{1,3}){3}(?::[0-9]{1,5})?")
PROTO = re.compile(rb"SIP/2\.0")


def safeSpans(d):
    """The (start, end) of each safe field of a datagram."""
    spans = []
    m = STATUS.match(d) or METHOD.match(d)
    if m:
        spans.append(m.span(0) if m.re is STATUS else m.span(1))
    spans += [m.span(1) for m in NAME.finditer(d)]
    spans += [m.span(1) for m in CALLID.finditer(d)]
    spans += [m.span(0) for m in VIA.finditer(d)]
    spans += [m.span(1) for m in CSEQ.finditer(d)]
    spans += [m.span(0) for m in ADDR.finditer(d)]
    spans += [m.span(0) for m in PROTO.finditer(d)]
    for m in URI.finditer(d):
        start, end = m.span(0)
        at = d.rfind(b"@", start, end)
        colon = d.find(b":", d.find(b":", start) + 1, at) if at > 0 else -1
        if colon > 0:  # user:password@host: the scheme and user, then the host and port
            spans += [(start, colon), (at, end)]
        else:
            spans.append((start, end))
    return spans


safe, unsafe = set(), {}
for n, d in enumerate(records):
    spans = safeSpans(d)
    for k in range(len(d) - RUN + 1):
        g = d[k:k + RUN]
        if g not in grams:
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
