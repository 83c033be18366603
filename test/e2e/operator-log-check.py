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
#     holds URIs, never its password (the user info runs to the last '@' before any '?'; the ':'
#     before a password counts with the user), parameters or headers;
#   - an IPv4 address with its port in a header's value.
# Which datagram a line may come from. A line that shows the Call-ID of one or more datagrams (of 8
# octets or more, not only as a part of a longer one it shows, and held by no datagram as other
# text: a secret or a URI that reads the same is no tie) is tied to those datagrams: QALM prints a
# Call-ID only as the id of what it is about. Any other line is tied to every datagram sent
# before it was written (the send time in the record, the line's own time, 1 s of slack for the
# clocks' rounding; a datagram recorded without a time counts as sent first). Timing ties no
# tighter: QALM may read a datagram late on a loaded machine, a timer or a peer's answer writes a
# line later still, so a line written between two sends may belong to any earlier datagram. A run
# is counted when a datagram sent before the line holds it outside its safe fields (whichever
# datagram the line is tied to: a line may show what an earlier one left, a binding's contact), and
# excused only when it lies in a safe field of a datagram the line is tied to: another datagram's
# Call-ID does not excuse a secret that happens to read the same.
# QALM's own text: a run wholly inside a number QALM prints under its own label (BcsmId(40000000b),
# T-Leg(..), RegID(..), fd(..)) is not counted: the labels are read from the printers in src/, those
# that put a number (%d, %u, %x, ...) in "label(...)" and never a text (%s). Unless a datagram sent
# before the line holds that labelled number's text outside its safe fields: a secret may read as
# one. A run of few distinct octets elsewhere is counted like any other.
# Prints each line that breaks the rule with the run found; exit 1 when there is one.
# --since: lines written before that time (QALM's start) are not read.
#   python3 operator-log-check.py [--since 'YYYYmmdd HH:MM:SS'] <record> <log-file>...
# <record>: a datagram a line, in base64, then optionally when it was sent ('YYYYmmdd
# HH:MM:SS.ffff', local time as the log's).
import base64
import datetime
import functools
import os
import re
import sys

RUN = 8
SLACK = datetime.timedelta(seconds=1)
FIRST = datetime.datetime.min
LAST = datetime.datetime.max


def when(text):
    """A 'YYYYmmdd HH:MM:SS.f' time, or None."""
    try:
        return datetime.datetime.strptime(text[:22].decode(), "%Y%m%d %H:%M:%S.%f")
    except ValueError:
        return None


args = sys.argv[1:]
since = b""
if args[:1] == ["--since"]:
    since, args = args[1].encode(), args[2:]
records, sent = [], []
for x in open(args[0], "rb"):
    if x.strip():
        gram, _, at = x.strip().partition(b" ")
        records.append(base64.b64decode(gram))
        sent.append(when(at) or FIRST)
head = re.compile(rb"^(?:\[\d+\] )?[\d ]*\d\d:\d\d:\d\d\.\d+ +-?\d+ \([^,]*, *\d+\) (\w{3}) ")
entries = []  # (level tag, message octets, the line as written, read, written at)
for path in args[1:]:
    try:
        data = open(path, "rb").read()
    except FileNotFoundError:
        continue
    for line in data.split(b"\n"):
        m = head.match(line)
        if m:
            entries.append([m.group(1), line[m.end():], line, line[:len(since)] >= since,
                            when(line) or LAST])
        elif entries:
            entries[-1][1] += b"\n" + line
            entries[-1][2] += b"\n" + line
kept = [e for e in entries if e[0] in (b"WAR", b"MAJ", b"CRI") and e[3]]


def ownLabels():
    """The labels under which QALM's printers put a number and never a text."""
    conversion = re.compile(rb"\((?:0x)?%([^()%\n]{0,24})\)")
    label = re.compile(rb"[A-Za-z][A-Za-z0-9_-]*\Z")
    number = re.compile(rb'[-#0-9]*(?:hh|h|ll|l|z)?[diuxX]\Z|" *PRI[diuxX](?:8|16|32|64) *"\Z')
    text = re.compile(rb"[-0-9.*]*s\Z")
    numbers, texts = set(), set()
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
    for top, _, files in os.walk(src):
        for name in files:
            if name.endswith((".cpp", ".h")):
                code = open(os.path.join(top, name), "rb").read()
                for m in conversion.finditer(code):
                    k = label.search(code, max(0, m.start() - 64), m.start())
                    if k and number.match(m.group(1)):
                        numbers.add(k.group(0))
                    elif k and text.match(m.group(1)):
                        texts.add(k.group(0))
    return numbers - texts


METHODS = {b"INVITE", b"ACK", b"BYE", b"CANCEL", b"REGISTER", b"OPTIONS", b"INFO", b"PRACK",
           b"UPDATE", b"SUBSCRIBE", b"NOTIFY", b"MESSAGE", b"REFER", b"PUBLISH"}
STATUS = re.compile(rb"SIP/2\.0 [0-9]{3}")
REQUEST = re.compile(rb"([A-Z]+) ([^ \r\n]+) (SIP/2\.0)\r?\Z")
HEADER = re.compile(rb"([!-9;-~]+)[ \t]*:")
VIA = re.compile(rb"[ \t]*SIP[ \t]*/[ \t]*2\.0[ \t]*/[ \t]*[A-Za-z]+[ \t]+[A-Za-z0-9.:\[\]-]+",
                 re.I)
CSEQ = re.compile(rb"[ \t]*([0-9]+[ \t]+[!-~]+)")
# A URI's user info runs to its last '@' before any '?' (a password may hold ',', ';' or a raw
# '@'), as QALM's key printer reads it; its host and port follow.
URI = re.compile(rb"sips?:(?:([^\s<>\"?]*)@)?([A-Za-z0-9.\[\]-]+(?::[0-9]{1,5})?)", re.I)
ADDR = re.compile(rb"[0-9]{1,3}(?:\.[0-9]{1,3}){3}(?::[0-9]{1,5})?")
URI_HEADERS = {b"from", b"f", b"to", b"t", b"contact", b"m", b"route", b"record-route", b"path",
               b"service-route", b"p-asserted-identity", b"p-preferred-identity",
               b"p-called-party-id", b"p-associated-uri", b"history-info", b"diversion",
               b"refer-to", b"r", b"referred-by", b"b", b"reply-to"}


def uriSpans(d, start, end):
    """Each SIP URI in d[start:end] from its scheme to its host and port, or, where it holds a
    password, its scheme and user with the ':' (the password shown as "***" keeps it), and its
    '@' host and port."""
    spans = []
    for m in URI.finditer(d, start, end):
        if m.group(1) is None or b":" not in m.group(1):
            spans.append((m.start(0), m.end(2)))
            continue
        user = m.group(1).split(b":", 1)[0]
        spans += [(m.start(0), m.start(1) + len(user) + 1), (m.end(1), m.end(2))]
    return spans


def safeSpans(d):
    """The (start, end) of each safe field of a datagram, the start line and the header section
    only, each field's rule on its own headers; and its Call-IDs."""
    cut = [x for x in (d.find(b"\r\n\r\n"), d.find(b"\n\n")) if x >= 0]
    headEnd = min(cut) if cut else len(d)
    lines, pos = [], 0
    while pos < headEnd:
        nl = d.find(b"\n", pos, headEnd)
        nl = headEnd if nl < 0 else nl
        lines.append((pos, nl))
        pos = nl + 1
    spans, callIds = [], []
    if not lines:
        return spans, callIds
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
            callIds.append(spans[-1])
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
    return spans, callIds


spansOf, callIdsOf = zip(*map(safeSpans, records)) if records else ((), ())


def limitOf(at):
    """The latest send time of a datagram a line written at 'at' may show."""
    return at + SLACK if at < LAST - SLACK else LAST


@functools.lru_cache(maxsize=None)
def firstOutside(t):
    """When the first datagram that holds the text t not wholly inside one of its safe fields was
    sent; None when none holds it so."""
    first = None
    for n, d in enumerate(records):
        at = d.find(t)
        while at >= 0 and (first is None or sent[n] < first):
            if not any(a <= at and at + len(t) <= b for a, b in spansOf[n]):
                first = sent[n]
            at = d.find(t, at + 1)
    return first


OWN = ownLabels()
OWN_FIELD = re.compile(rb"([A-Za-z][A-Za-z0-9_-]*)\((?:0x)?-?[0-9A-Fa-f]+\)")
grams = {}  # a run outside QALM's own fields -> the lines holding it
for i, e in enumerate(kept):
    text = e[1]
    # A labelled number is QALM's own unless a datagram sent before the line holds that text
    # outside its safe fields: a secret may read as one.
    own = [m.span(0) for m in OWN_FIELD.finditer(text) if m.group(1) in OWN and
           (firstOutside(m.group(0)) is None or firstOutside(m.group(0)) > limitOf(e[4]))]
    for k in range(len(text) - RUN + 1):
        if not any(a <= k and k + RUN <= b for a, b in own):
            grams.setdefault(text[k:k + RUN], set()).add(i)

safeIn, unsafe = {}, {}  # a run -> the datagrams holding it in a safe field; where one holds it outside
byCallId = {}  # a Call-ID -> the datagrams it is the Call-ID of
for n, d in enumerate(records):
    spans, callIds = spansOf[n], callIdsOf[n]
    for a, b in callIds:
        c = d[a:b].strip(b" \t")
        if len(c) >= RUN:
            byCallId.setdefault(c, set()).add(n)
    for k in range(len(d) - RUN + 1):
        g = d[k:k + RUN]
        if g not in grams:
            continue
        if any(a <= k and k + RUN <= b for a, b in spans):
            safeIn.setdefault(g, set()).add(n)
        elif g not in unsafe or sent[n] < sent[unsafe[g][0]]:
            unsafe[g] = (n, k)  # the first sent


@functools.lru_cache(maxsize=None)
def onlyCallId(c):
    """Whether every datagram that holds the text c holds it as its Call-ID."""
    for n, d in enumerate(records):
        at = d.find(c)
        while at >= 0:
            if not any(a <= at and at + len(c) <= b for a, b in callIdsOf[n]):
                return False
            at = d.find(c, at + 1)
    return True


def tiedTo(text):
    """The datagrams whose Call-ID the line shows, not only inside a longer one it shows; None
    when it shows none. A Call-ID that a datagram holds as other text (a secret, a URI) may be
    that text: it ties nothing."""
    found = {}
    for c in byCallId:
        at = text.find(c)
        while at >= 0:
            found.setdefault(c, []).append(at)
            at = text.find(c, at + 1)
    tied = None
    for c, ats in found.items():
        if all(any(len(o) > len(c) and p <= a and a + len(c) <= p + len(o)
                   for o, ps in found.items() for p in ps) for a in ats) or not onlyCallId(c):
            continue
        tied = (tied or set()) | byCallId[c]
    return tied


bad, ties = {}, 0
for i, (level, text, line, _, at) in enumerate(kept):
    tied = tiedTo(text)
    ties += tied is not None
    limit = limitOf(at)
    for g in sorted(g for g in grams if i in grams[g] and g in unsafe):
        if sent[unsafe[g][0]] <= limit and not any(sent[n] <= limit and (tied is None or n in tied) for n in safeIn.get(g, ())):
            bad.setdefault(i, []).append(g)
for i in sorted(bad):
    level, text, line = kept[i][:3]
    runs = sorted(bad[i], key=text.find)
    n, k = unsafe[runs[0]]
    shown = line[:400].decode("latin-1").encode("unicode_escape").decode()
    print(f"outside text at {level.decode()}: {len(runs)} runs, first {runs[0]!r} "
          f"(datagram {n} at {k}): {shown}")
print(f"operator log: {len(kept)} WARN/MAJ/CRIT lines of {len(entries)} read ({ties} tied to a "
      f"datagram by its Call-ID), {len(records)} datagrams, {len(bad)} lines with outside text")
sys.exit(1 if bad else 0)
