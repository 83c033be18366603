# operator-log-check.py against small records and one-line logs: outside text that is no safe
# field is found wherever the datagram holds it, and a safe field passes.
#   python3 operator-log-check-test.py
import base64
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "operator-log-check.py")
REQ = b"MESSAGE sip:bob@home.test SIP/2.0\r\n"
cases = [  # (name, datagram, text of a MAJ line, the line breaks the rule)
    ("a password holding ','", b"REGISTER sip:home.test SIP/2.0\r\n"
     b"Contact: <sip:alice:Pw7,x9@home.test>\r\n\r\n", b"aor[sip:alice:Pw7]", True),
    ("a Subject beginning with sip:", REQ + b"Subject: sip:ConfidentialBoardMinutes\r\n\r\n",
     b"subject ConfidentialBoardMinutes", True),
    ("a body line that looks like a header", REQ + b"Content-Type: text/plain\r\n\r\n"
     b"TopSecretPassphrase: go\r\n", b"body TopSecretPassphrase", True),
    ("a Via's form in a body", REQ + b"\r\nnote SIP/2.0/UDP Private-Diagnosis-Text\r\n",
     b"text Private-Diagnosis-Text", True),
    ("the first word of a datagram no request", b"MyPrivateTokenValue1 x\r\n\r\n",
     b"method MyPrivateTokenValue1", True),
    ("an extension header's value", REQ + b"X-Note: NotSafeAtAllText\r\n\r\n",
     b"x NotSafeAtAllText", True),
    ("a run of one id's zeros", REQ + b"X-Pad: 4000000000000\r\n\r\n",
     b"CRIT BcsmId(3f6140000000b)", False),
    ("a hexadecimal secret", REQ + b"X-Key: 9c1fa0e2d4\r\n\r\n", b"key(9c1fa0e2d4)", True),
    ("the Call-ID, CRLF line ends", REQ + b"Call-ID: lab-call-0123456789@h\r\n\r\n",
     b"call lab-call-0123456789@h", False),
]
bad = 0
with tempfile.TemporaryDirectory() as d:
    rec, log = os.path.join(d, "rec"), os.path.join(d, "log")
    for name, gram, line, breaks in cases:
        with open(rec, "w") as f:
            f.write(base64.b64encode(gram).decode() + "\n")
        with open(log, "wb") as f:
            f.write(b"20261217 14:00:00.0000 0 (X.cpp, 12) MAJ " + line + b"\n")
        rc = subprocess.run([sys.executable, CHECK, rec, log], capture_output=True).returncode
        if (rc == 1) != breaks:
            bad += 1
            print(f"FAIL {name}: exit {rc}, {'a break' if breaks else 'a safe field'} expected")
print(f"{len(cases) - bad} of {len(cases)} cases as expected")
sys.exit(1 if bad else 0)
