# Every file of a lab directory but the database hosts' (which hold contacts as registered),
# searched for secrets: each part given, in the clear or as the hex digits of a dump (lower or
# upper case, across the blanks and line ends of the dump's layout).
#   python3 secrets-scan.py [--forms <forms-output>] <lab-dir> <mark> <part>...
# Prints the values of secrets-forms.py (the mark and their number) each file shows, each with the
# times it does ("012x3"), one line per file and part found with its times, and the counts of
# both pairs; exit 1 when a part is found (the mark is one). With --forms (what secrets-forms.py
# printed), also each form found: its files and times, by its values' numbers (and a short
# token's, Zb7Q<number>).
import os
import re
import sys

args = sys.argv[1:]
formsOut = None
if args[0] == "--forms":
    formsOut, args = args[1], args[2:]
lab, mark, parts = args[0], args[1], args[2:]
blank = re.compile(rb"[ \t\r\n]")
numbered = re.compile(re.escape(mark.encode()) + rb"([0-9]{3})")
hexMark = mark.encode().hex()
numberedHex = re.compile(hexMark.encode() + rb"((?:3[0-9]){3})")
pairs = []
shown = {}  # a value's number or a part: {file: times}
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
            times = data.count(p.encode()) + low.count(p.encode().hex().encode())
            if times:
                found.append(f"{p} ({times} times)")
                shown.setdefault(p, {})[path] = times
        values = {}
        for m in numbered.finditer(data):
            values[m.group(1).decode()] = values.get(m.group(1).decode(), 0) + 1
        for m in numberedHex.finditer(low):
            value = bytes.fromhex(m.group(1).decode()).decode()
            values[value] = values.get(value, 0) + 1
        rel = os.path.relpath(path, lab)
        pairs += [f"{rel}:{p}" for p in found]
        valuePairs += len(values)
        for k, times in values.items():
            shown.setdefault(int(k), {})[path] = times
        if values:
            print(f"{rel}: values {' '.join(f'{k}x{values[k]}' for k in sorted(values))}")
for p in pairs:
    print(f"secret in {p}")
if formsOut:
    for line in open(formsOut, encoding="latin-1"):
        m = re.search(r"[\[(]values ([0-9]+)-([0-9]+)[\])]", line)
        if not m:
            continue
        keys = list(range(int(m.group(1)), int(m.group(2)) + 1))
        token = re.search(r"short token \(number ([0-9]+)\)", line)
        keys += [f"Zb7Q{int(token.group(1)):02d}"] if token else []
        where = {}
        for k in keys:
            for path, times in shown.get(k, {}).items():
                where[path] = where.get(path, 0) + times
        if where:
            name = line.split(" [values")[0] if " [values" in line else line.rsplit(": ", 1)[0]
            print(f"form {name.strip()}: "
                  f"{len(where)} files, {sum(where.values())} times")
print(f"scan: {files} files, {len(pairs)} file-and-part pairs, "
      f"{valuePairs} file-and-value pairs of the forms")
sys.exit(1 if pairs else 0)
