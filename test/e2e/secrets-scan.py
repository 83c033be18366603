# Every file of a lab directory but the database hosts' (which hold contacts as registered),
# searched for secrets: each part given, in the clear or as the hex digits of a dump (lower or
# upper case, across the blanks and line ends of the dump's layout).
#   python3 secrets-scan.py <lab-dir> <mark> <part>...
# Prints the values of secrets-forms.py (the mark and their number) each file shows, one line per
# file and part found, and the counts of both pairs; exit 1 when a part is found (the mark is
# one).
import os
import re
import sys

lab, mark, parts = sys.argv[1], sys.argv[2], sys.argv[3:]
blank = re.compile(rb"[ \t\r\n]")
numbered = re.compile(re.escape(mark.encode()) + rb"([0-9]{3})")
hexMark = mark.encode().hex()
numberedHex = re.compile(hexMark.encode() + rb"((?:3[0-9]){3})")
pairs = []
valuePairs = 0
files = 0
for root, dirs, names in os.walk(lab):
    if os.path.abspath(root) == os.path.abspath(os.path.join(lab, "db")):
        dirs[:] = []
        continue
    for name in names:
        path = os.path.join(root, name)
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        files += 1
        data = open(path, "rb").read()
        flat = blank.sub(b"", data)
        low = flat.lower()
        found = []
        for p in parts:
            h = p.encode().hex().encode()
            if p.encode() in data or h in low:
                found.append(p)
        values = sorted({m.group(1).decode() for m in numbered.finditer(data)} |
                        {bytes.fromhex(m.group(1).decode()).decode()
                         for m in numberedHex.finditer(low)})
        rel = os.path.relpath(path, lab)
        pairs += [f"{rel}:{p}" for p in found]
        valuePairs += len(values)
        if values:
            print(f"{rel}: values {' '.join(values)}")
for p in pairs:
    print(f"secret in {p}")
print(f"scan: {files} files, {len(pairs)} file-and-part pairs, "
      f"{valuePairs} file-and-value pairs of the forms")
sys.exit(1 if pairs else 0)
