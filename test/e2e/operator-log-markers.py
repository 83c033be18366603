# Below the operator's level, the markers operator-log-fields.py put into every field: no secret
# field's marker in any file of the lab (in the clear or as the hex digits of a dump, across the
# dump's layout), and no shown field's marker masked in QALM's text entries: every listing QALM
# wrote of the datagram that holds a shown marker as it received it (an entry whose first line
# names the sender's port as its source and whose text holds the datagram's X-Olf header, or its
# whole text where it has none) shows the marker's line up to the marker's end whole, where it
# stood, and there is at least one such listing.
#   python3 operator-log-markers.py <markers> <lab-dir> <skip-dir> <log-file>...
# <skip-dir>: the lab's own records of what was sent (they hold every marker).
# Prints each marker that breaks the rule, with its field and mutation, and the counts; exit 1
# when there is one.
import base64
import os
import re
import sys

SECRET, SHOWN = b"Zs9q", b"Nv4w"  # the markers' heads, as operator-log-fields.py writes them
markersPath, lab, skip = sys.argv[1:4]
logs = sys.argv[4:]
markers = [line.split() for line in open(markersPath) if line.strip()]
blank = re.compile(rb"[ \t\r\n]")

# Every marker of that head (4 letters, then 8 digits) a file shows, in the clear or as the hex
# digits of a dump (lower or upper case, across the blanks and line ends of its layout).
def found(head, data):
    clear = set(re.findall(re.escape(head) + rb"[0-9]{8}", data))
    hexHead = head.hex().encode()
    flat = blank.sub(b"", data).lower()
    for h in re.findall(re.escape(hexHead) + rb"(?:3[0-9]){8}", flat):
        clear.add(bytes.fromhex(h.decode()))
    return clear


# Every file of the lab but the database hosts' (they hold contacts as registered) and the records.
secretIn = {}  # a secret field's marker -> the files that show it
for root, dirs, names in os.walk(lab):
    if os.path.abspath(root) in (os.path.abspath(os.path.join(lab, "db")), os.path.abspath(skip)):
        dirs[:] = []
        continue
    for name in names:
        path = os.path.join(root, name)
        if os.path.isfile(path) and not os.path.islink(path):
            for m in found(SECRET, open(path, "rb").read()):
                secretIn.setdefault(m.decode(), []).append(path)
text = b"".join(open(p, "rb").read() for p in logs if os.path.exists(p))
# The log's entries, each from its date and time to the next's; those that list a datagram as
# QALM received it, by the port of its source.
# (a date of 8 digits, or of 4 on QALM's standard output at its built-in level).
entryHead = re.compile(rb"(?m)^(?:\[[0-9]+\] )?(?:[0-9]{4}){1,2} [0-9:]{8}\.[0-9]+ ")
starts = [m.start() for m in entryHead.finditer(text)]
received = {}
for a, b in zip(starts, starts[1:] + [len(text)]):
    entry = text[a:b]
    src = re.search(rb"[Ss]rc\(127\.0\.0\.1[/,]([0-9]+)\)", entry.split(b"\n", 1)[0])
    if src:
        received.setdefault(int(src.group(1)), []).append(entry)


def stands(line, entry):
    """Whether the line (a datagram's, to its marker's end) begins a line of the entry, and so
    stands in it whole where it stood."""
    return re.search(rb"(?:^|\n)" + re.escape(line), entry) is not None


bad = []
secrets = shown = 0
for marker, kind, field, mutation, olf, sender, line in markers:
    if kind == "secret":
        secrets += 1
        if marker in secretIn:
            bad.append(f"secret shown: {marker} ({field}, {mutation}) in {', '.join(secretIn[marker])}")
        continue
    shown += 1
    line = base64.b64decode(line)
    key = re.compile(rb"\nX-Olf: " + re.escape(olf.encode()) + rb"\r?\n") if olf != "-" else None
    listings = [e for e in received.get(int(sender), [])
                if (key.search(e) if key else stands(line, e))]
    if not listings:
        bad.append(f"shown field not listed: {marker} ({field}, {mutation}): no listing of its "
                   f"datagram as received from port {sender}")
        continue
    for e in listings:
        if not stands(line, e):
            head = e.split(b"\n", 1)[0][:100]
            bad.append(f"shown field masked: {marker} ({field}, {mutation}): a listing of its "
                       f"datagram lacks its line {line!r}: {head!r}")
            break
for b in bad:
    print(b)
print(f"markers: {secrets} secret, {sum(b.startswith('secret') for b in bad)} of them shown; "
      f"{shown} shown, {sum(b.startswith('shown field masked') for b in bad)} of them masked in "
      f"a listing, {sum(b.startswith('shown field not listed') for b in bad)} not listed")
sys.exit(1 if bad else 0)
