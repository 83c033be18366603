# Below the operator's level, the markers operator-log-fields.py put into every field: no secret
# field's marker in any file of the lab (in the clear or as the hex digits of a dump, across the
# dump's layout), and no shown field's marker masked in QALM's text entries: each shown marker of
# a request that a listing in QALM's logs shows (its X-Olf header) stands there whole.
#   python3 operator-log-markers.py <markers> <lab-dir> <skip-dir> <log-file>...
# <skip-dir>: the lab's own records of what was sent (they hold every marker).
# Prints each marker that breaks the rule, with its field and mutation, and the counts; exit 1
# when there is one.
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
shownIn = set(re.findall(re.escape(SHOWN) + rb"[0-9]{8}", text))
listed = set(re.findall(rb"X-Olf: ([0-9]+-[0-9]+)", text))

bad = []
secrets = shown = seen = 0
for marker, kind, field, mutation in markers:
    if kind == "secret":
        secrets += 1
        if marker in secretIn:
            bad.append(f"secret shown: {marker} ({field}, {mutation}) in {', '.join(secretIn[marker])}")
        continue
    shown += 1
    # A listing of the request shows its X-Olf header (<sender>-<n>, the marker's digits).
    if b"%d-%d" % (int(marker[4:9]), int(marker[9:])) not in listed:
        continue
    seen += 1
    if marker.encode() not in shownIn:
        bad.append(f"shown field masked: {marker} ({field}, {mutation}): its request is listed "
                   f"in the log, the marker is not")
for b in bad:
    print(b)
print(f"markers: {secrets} secret, {sum(b.startswith('secret') for b in bad)} of them shown; "
      f"{shown} shown, {seen} of their requests listed in the log, "
      f"{sum(b.startswith('shown') for b in bad)} of those masked")
sys.exit(1 if bad else 0)
