# Mutated datagrams for the operator-log lab: each starts from one of the datagrams recorded
# (secrets-forms.py --record) or one of the SIP test messages given, and takes one to three
# mutations: octets flipped (any value, so ill-formed UTF-8 too), a cut, a splice of another
# datagram's piece, a header line repeated, a header value made long, ill-formed UTF-8 put into a
# value. The same seed gives the same datagrams. Each is sent to QALM's originating or terminating
# port and recorded as it was sent, with the time just before it was sent (the log's form and local
# time); QALM's requests to this socket are answered as a client would (sipmsg.answer_all).
#   python3 operator-log-mutate.py <seed> <count> <record> <lab-host> <message-file>...
import base64
import datetime
import os
import random
import socket
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import answer_all  # noqa: E402

seed, count, recordPath, host = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
files = sys.argv[5:]
rng = random.Random(seed)
sources = [base64.b64decode(line.split()[0]) for line in open(recordPath) if line.strip()]
for path in files:
    sources.append(open(path, "rb").read())
record = open(recordPath, "a")
ILL = [b"\xff", b"\xc0\x80", b"\x80", b"\xed\xa0\x80", b"\xf8\x88\x80\x80\x80", b"\xe2\x82",
       b"\xfe\xfe", b"\xc3"]


def lines(d):
    head, sep, body = d.partition(b"\r\n\r\n")
    return head.split(b"\r\n"), sep, body


def flip(d):
    d = bytearray(d)
    for _ in range(rng.randint(1, 8)):
        if d:
            d[rng.randrange(len(d))] = rng.randrange(256)
    return bytes(d)


def cut(d):
    return d[:rng.randrange(len(d) + 1)]


def splice(d):
    other = rng.choice(sources)
    a, b = sorted(rng.randrange(len(other) + 1) for _ in range(2))
    at = rng.randrange(len(d) + 1)
    if rng.random() < 0.5:
        return d[:at] + other[a:b] + d[at:]
    return d[:at] + other[a:]


def repeat(d):
    head, sep, body = lines(d)
    if len(head) < 2:
        return d
    i = rng.randrange(1, len(head))
    head[i + 1:i + 1] = [head[i]] * rng.choice((1, 2, 5, 30))
    return b"\r\n".join(head) + sep + body


def lengthen(d):
    head, sep, body = lines(d)
    if len(head) < 2:
        return d + b"x" * 3000
    i = rng.randrange(1, len(head))
    piece = head[i].partition(b":")[2][-40:] or b"v"
    head[i] += piece * (rng.choice((200, 1000, 4000)) // len(piece) + 1)
    return b"\r\n".join(head) + sep + body


def illFormed(d):
    head, sep, body = lines(d)
    i = rng.randrange(len(head))
    at = rng.randrange(len(head[i]) + 1)
    head[i] = head[i][:at] + rng.choice(ILL) + head[i][at:]
    return b"\r\n".join(head) + sep + body


MUTATIONS = [flip, cut, splice, repeat, lengthen, illFormed]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.setblocking(False)


def send(d, port):
    at = datetime.datetime.now().strftime("%Y%m%d %H:%M:%S.%f")[:-2]
    record.write(f"{base64.b64encode(d).decode()} {at}\n")
    record.flush()
    s.sendto(d, (host, port))
    time.sleep(0.01)
    answer_all(s)


for _ in range(count):
    d = rng.choice(sources)
    for m in rng.sample(MUTATIONS, rng.randint(1, 3)):
        d = m(d)
    send(d[:65000], rng.choice((5060, 5070)))
time.sleep(1)
answer_all(s)
record.close()
print(f"mutated: {count} datagrams sent (seed {seed}, {len(sources)} sources)")
