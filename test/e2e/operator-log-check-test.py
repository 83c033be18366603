# operator-log-check.py against small records and one-line logs: outside text that is no safe
# field is found wherever the datagram holds it, a safe field passes only for the datagram the line
# can be tied to, and only QALM's own labelled numbers are read as its own. Then
# operator-log-markers.py against a shown marker and small logs.
#   python3 operator-log-check-test.py
import base64
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "operator-log-check.py")
REQ = b"MESSAGE sip:bob@home.test SIP/2.0\r\n"
AT = "20261217 14:00:00.0000"  # when the line is written
LATER = "20261217 14:00:05.0000"
# A's Call-ID and Request-URI user are what B sends as its secret.
A = b"MESSAGE sip:Secret-Bob-77@home.test SIP/2.0\r\nCall-ID: Bob-Secret-Token-77\r\n\r\n"
B = REQ + b"Call-ID: call-b-0123456789\r\nX-Key: Bob-Secret-Token-77;Secret-Bob-77\r\n\r\n"
cases = [  # (name, datagrams (each alone or with when it was sent), text of a MAJ line, breaks)
    ("a password holding ','", [b"REGISTER sip:home.test SIP/2.0\r\n"
     b"Contact: <sip:alice:Pw7,x9@home.test>\r\n\r\n"], b"aor[sip:alice:Pw7]", True),
    ("a Subject beginning with sip:", [REQ + b"Subject: sip:ConfidentialBoardMinutes\r\n\r\n"],
     b"subject ConfidentialBoardMinutes", True),
    ("a body line that looks like a header", [REQ + b"Content-Type: text/plain\r\n\r\n"
     b"TopSecretPassphrase: go\r\n"], b"body TopSecretPassphrase", True),
    ("a Via's form in a body", [REQ + b"\r\nnote SIP/2.0/UDP Private-Diagnosis-Text\r\n"],
     b"text Private-Diagnosis-Text", True),
    ("the first word of a datagram no request", [b"MyPrivateTokenValue1 x\r\n\r\n"],
     b"method MyPrivateTokenValue1", True),
    ("an extension header's value", [REQ + b"X-Note: NotSafeAtAllText\r\n\r\n"],
     b"x NotSafeAtAllText", True),
    ("a hexadecimal secret", [REQ + b"X-Key: 9c1fa0e2d4\r\n\r\n"], b"key(9c1fa0e2d4)", True),
    ("the Call-ID, CRLF line ends", [REQ + b"Call-ID: lab-call-0123456789@h\r\n\r\n"],
     b"call lab-call-0123456789@h", False),
    ("a URI without a password, whole", [b"REGISTER sip:home.test SIP/2.0\r\n"
     b"From: <sip:user3@home.test>\r\nContact: <sip:user3@127.0.0.1:5081>\r\n\r\n"],
     b"FAIL sipRegInitBindCtx(aor[sip:user3@home.test] canContact[sip:user3@127.0.0.1:5081])",
     False),
    ("a password shown as ***", [b"REGISTER sip:home.test SIP/2.0\r\n"
     b"Contact: <sip:user3:Pw7x9q@127.0.0.1:5081>\r\n\r\n"],
     b"canContact[sip:user3:***@127.0.0.1:5081]", False),
    # Few distinct octets are no excuse: only a number QALM prints under its own label is its own.
    ("a password of one octet", [b"REGISTER sip:home.test SIP/2.0\r\n"
     b"Contact: <sip:alice:aaaaaaaaaaaaaaaa@home.test>\r\n\r\n"],
     b"contact aaaaaaaaaaaaaaaa", True),
    ("a password of two octets", [REQ + b"Authorization: Basic 00000000ffffffff\r\n\r\n"],
     b"FAIL auth(00000000ffffffff)", True),
    ("QALM's own hexadecimal ids", [REQ + b"X-Pad: 4000000000000\r\n\r\n"],
     b"<f> : BcsmId(3f6140000000b) O-Leg(0) T-Leg(1003f6140000000b) RegID(0)", False),
    ("the same digits under a label QALM has not", [REQ + b"X-Pad: 4000000000000\r\n\r\n"],
     b"pad(3f6140000000b)", True),
    ("the same digits past QALM's id", [REQ + b"X-Pad: 4000000000000\r\n\r\n"],
     b"BcsmId(3f61) 40000000000", True),
    ("a datagram's own text reading as one of QALM's labelled numbers",
     [REQ + b"Authorization: Bearer RegID(9c1fa0e2d4c3b7a5)\r\n\r\n"],
     b"auth:RegID(9c1fa0e2d4c3b7a5)", True),
    ("a raw '@' in a URI's password: the part after it is no host",
     [b"REGISTER sip:home.test SIP/2.0\r\nContact: <sip:alice:p@Ssw0rd-2026@home.test>\r\n\r\n"],
     b"pw Ssw0rd-2026", True),
    ("a raw '@' in a URI's password: the host is after the last '@'",
     [b"REGISTER sip:home.test SIP/2.0\r\nContact: <sip:alice:p@Ssw0rd-2026@home.test>\r\n\r\n"],
     b"canContact[sip:alice:***@home.test]", False),
    # A safe field excuses a run only in a line that may come from its datagram.
    ("a line with B's Call-ID, B's secret safe in A", [A, B],
     b"call call-b-0123456789 key Bob-Secret-Token-77", True),
    ("a line with A's Call-ID", [A, B], b"call Bob-Secret-Token-77", False),
    ("a Call-ID inside B's, B's secret safe in its datagram",
     [b"MESSAGE sip:Secret-Bob-77@home.test SIP/2.0\r\nCall-ID: call-b-0123456789\r\n\r\n",
      REQ + b"Call-ID: x-call-b-0123456789\r\nX-Key:Secret-Bob-77\r\n\r\n"],
     b"call x-call-b-0123456789 pw:Secret-Bob-77", True),
    ("a Call-ID that reads as another datagram's URI ties nothing",
     [b"REGISTER sip:home.test SIP/2.0\r\nCall-ID: reg-0123456789\r\n"
      b"From: <sip:user3@home.test>\r\nContact: <sip:user3@127.0.0.1:5081>\r\n\r\n",
      REQ + b"Call-ID: sip:user3@home.test\r\n\r\nnote sip:user3@127.0.0.1:5081\r\n"],
     b"FAIL sipRegInitBindCtx(aor[sip:user3@home.test] canContact[sip:user3@127.0.0.1:5081])",
     False),
    ("a line tied to none, B's secret safe in A sent after it", [B, (A, LATER)],
     b"key Bob-Secret-Token-77", True),
    ("outside text sent only after the line", [(REQ + b"X-Note: NotSafeAtAllText\r\n\r\n", LATER)],
     b"x NotSafeAtAllText", False),
]
bad = 0
with tempfile.TemporaryDirectory() as d:
    rec, log = os.path.join(d, "rec"), os.path.join(d, "log")
    for name, grams, line, breaks in cases:
        with open(rec, "w") as f:
            for gram in grams:
                gram, when = gram if isinstance(gram, tuple) else (gram, None)
                f.write(base64.b64encode(gram).decode() + (f" {when}" if when else "") + "\n")
        with open(log, "wb") as f:
            f.write(AT.encode() + b" 0 (X.cpp, 12) MAJ " + line + b"\n")
        got = subprocess.run([sys.executable, CHECK, rec, log], capture_output=True)
        if (got.returncode == 1) != breaks or got.returncode not in (0, 1):
            bad += 1
            print(f"FAIL {name}: exit {got.returncode}, "
                  f"{'a break' if breaks else 'a safe field'} expected\n{got.stdout.decode()}"
                  f"{got.stderr.decode()}")
print(f"{len(cases) - bad} of {len(cases)} cases as expected")

# The markers' check below the operator's level, on one shown marker of port 5086's datagram
# "X-Olf: 9-1" and a one-entry log: the marker's line must stand whole in every listing of that
# datagram as received from that port, and there must be one; it may not stand elsewhere only.
MARKERS = os.path.join(os.path.dirname(CHECK), "operator-log-markers.py")
M = b"Nv4w00009001"
LINE = base64.b64encode(b"Subject: " + M).decode()
HEAD = AT.encode() + b" 0 (SldMsg.cpp, 170) DB3 in src(127.0.0.1/%d) dest(127.0.0.1/5060)\n"
LISTED = b"MESSAGE sip:u@h SIP/2.0\r\nX-Olf: 9-1\r\nSubject: %s\r\n\r\n"
markerCases = [  # (name, the log, whether the check fails)
    ("its line whole in its listing", HEAD % 5086 + LISTED % M, False),
    # QALM's standard output at its built-in level: a date of 4 digits.
    ("its line whole in a listing on standard output", HEAD[4:] % 5086 + LISTED % M, False),
    ("masked in a listing on standard output", HEAD[4:] % 5086 + LISTED % b"***", True),
    ("its line masked", HEAD % 5086 + LISTED % b"***", True),
    ("masked in its listing, whole elsewhere",
     HEAD % 5086 + LISTED % b"***" + AT.encode() + b" 0 (X.cpp, 1) DB3 value " + M + b"\n", True),
    ("masked in one of two listings", HEAD % 5086 + LISTED % M + HEAD % 5086 + LISTED % b"***",
     True),
    ("moved out of its line", HEAD % 5086 + LISTED % b"x" + M + b"\n", True),
    ("listed only as from another port", HEAD % 5087 + LISTED % M, True),
    ("not listed", AT.encode() + b" 0 (X.cpp, 1) DB3 Subject: " + M + b"\n", True),
]
mbad = 0
with tempfile.TemporaryDirectory() as d:
    markers, log = os.path.join(d, "markers"), os.path.join(d, "QALM_0.log")
    with open(markers, "w") as f:
        f.write(f"{M.decode()} shown subject as-is 9-1 5086 {LINE}\n")
    for name, text, breaks in markerCases:
        with open(log, "wb") as f:
            f.write(text)
        got = subprocess.run([sys.executable, MARKERS, markers, d, d, log], capture_output=True)
        if (got.returncode == 1) != breaks or got.returncode not in (0, 1):
            mbad += 1
            print(f"FAIL markers, {name}: exit {got.returncode}\n{got.stdout.decode()}"
                  f"{got.stderr.decode()}")
print(f"{len(markerCases) - mbad} of {len(markerCases)} marker cases as expected")
sys.exit(1 if bad or mbad else 0)
