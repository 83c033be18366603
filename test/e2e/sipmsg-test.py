#!/usr/bin/env python3
"""The message builders the lab's clients share (sipmsg.py): what a peer relies on in each; and
the stateless proxy of the labs that run their own (labnet.py)."""
import os
import select
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (answer, datagrams, first, header, headers, hop_request,  # noqa: E402
                    originating, register, request, sent_by, udp, uri_addr, via_addr)

# An INVITE as it reaches the callee through two proxies (after RFC 3261 24.2 F7, with
# Record-Route entries, a Via list in one header and a compact one).
INVITE = ("INVITE sip:bob@192.0.2.4 SIP/2.0\r\n"
          "Via: SIP/2.0/UDP server10.biloxi.com;branch=z9hG4bK4b43c2ff8.1\r\n"
          "v: SIP/2.0/UDP bigbox3.site3.atlanta.com;branch=z9hG4bK77ef4c2312983.1"
          ";received=192.0.2.2, SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKnashds8\r\n"
          "Record-Route: <sip:server10.biloxi.com;lr>\r\n"
          "Record-Route: <sip:bigbox3.site3.atlanta.com;lr>\r\n"
          "Route: <sip:127.0.0.1:5060;lr;orig>\r\n"
          "Max-Forwards: 68\r\n"
          "To: Bob <sip:bob@biloxi.com>\r\n"
          "From: Alice <sip:alice@atlanta.com>;tag=1928301774\r\n"
          "Call-ID: a84b4c76e66710\r\n"
          "CSeq: 314159 INVITE\r\n"
          "Contact: <sip:alice@pc33.atlanta.com>\r\n"
          "Content-Length: 0\r\n\r\n")
TAGGED = INVITE.replace("To: Bob <sip:bob@biloxi.com>", "To: Bob <sip:bob@biloxi.com>;tag=a6c85cf")


def content_length_holds(test, text):
    head, _, body = text.partition("\r\n\r\n")
    test.assertEqual(int(header(text, "Content-Length")), len(body.encode()))


class Answer(unittest.TestCase):
    def test_copies_the_request(self):
        for req, tag, to in ((INVITE, "a6c85cf", "Bob <sip:bob@biloxi.com>;tag=a6c85cf"),
                             (TAGGED, "other", "Bob <sip:bob@biloxi.com>;tag=a6c85cf"),
                             (INVITE, "", "Bob <sip:bob@biloxi.com>")):
            with self.subTest(to=to, tag=tag):
                rsp = answer(req, "180 Ringing", tag, "Contact: <sip:bob@192.0.2.4>\r\n", "x=1")
                self.assertEqual(first(rsp), "SIP/2.0 180 Ringing")
                self.assertEqual(headers(rsp, "Via"), headers(req, "Via", "v"))
                self.assertEqual(headers(rsp, "Record-Route"), headers(req, "Record-Route"))
                for name in ("From", "Call-ID", "CSeq"):
                    self.assertEqual(header(rsp, name), header(req, name))
                self.assertEqual(header(rsp, "To"), to)
                self.assertEqual(header(rsp, "Contact"), "<sip:bob@192.0.2.4>")
                self.assertEqual(headers(rsp, "Route", "Max-Forwards"), [])
                content_length_holds(self, rsp)

    def test_goes_to_the_top_via(self):
        self.assertEqual(via_addr(INVITE), ("server10.biloxi.com", 5060))
        for via, addr in (("SIP/2.0/UDP 127.0.0.1:5086;branch=z9hG4bKa", ("127.0.0.1", 5086)),
                          ("SIP/2.0/UDP h.test;rport;branch=z9hG4bKa", ("h.test", 5060)),
                          ("SIP/2.0/UDP h.test:5070;received=192.0.2.7;rport=40000",
                           ("192.0.2.7", 40000)),
                          ("SIP/2.0/UDP a.test:5062;branch=1, SIP/2.0/UDP b.test:5064",
                           ("a.test", 5062))):
            with self.subTest(via=via):
                self.assertEqual(sent_by(via), addr)
                self.assertEqual(via_addr(f"OPTIONS sip:x SIP/2.0\r\nv: {via}\r\n\r\n"), addr)

    def test_uri_addr(self):
        for uri, addr in (("<sip:a@127.0.0.1:5070;lr>", ("127.0.0.1", 5070)),
                          ("sip:user2@127.0.0.1:5082", ("127.0.0.1", 5082)),
                          ("<sip:server10.biloxi.com;lr>", ("server10.biloxi.com", 5060)),
                          ("<sip:as1@192.0.2.9:5090;lr;maddr=127.0.0.1>", ("127.0.0.1", 5090)),
                          ("sip:user2@192.0.2.9:5082;MADDR=127.0.0.2;transport=udp",
                           ("127.0.0.2", 5082)),
                          ("<sip:192.0.2.9;maddr=127.0.0.1;lr>", ("127.0.0.1", 5060))):
            with self.subTest(uri=uri):
                self.assertEqual(uri_addr(uri), addr)


class Requests(unittest.TestCase):
    def test_cancel_and_ack_stay_in_the_invite_transaction(self):
        inv = originating("INVITE", "user1", "user2", 5080, "z9hG4bK-t", "t1", "c1@127.0.0.1",
                          "v=0\r\n", "application/sdp")
        final = "SIP/2.0 486 Busy Here\r\nTo: <sip:user2@home.test>;tag=b\r\n\r\n"
        for method, to in (("CANCEL", "<sip:user2@home.test>"),
                           ("ACK", "<sip:user2@home.test>;tag=b")):
            with self.subTest(method=method):
                req = hop_request(method, inv, "" if method == "CANCEL" else header(final, "To"))
                self.assertEqual(first(req), f"{method} sip:user2@home.test SIP/2.0")
                self.assertEqual(headers(req, "Via"),
                                 ["SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-t"])
                self.assertEqual(headers(req, "Route"), ["<sip:127.0.0.1:5060;lr;orig>"])
                for name in ("From", "Call-ID"):
                    self.assertEqual(header(req, name), header(inv, name))
                self.assertEqual(header(req, "To"), to)
                self.assertEqual(header(req, "CSeq"), f"1 {method}")
                self.assertEqual(header(req, "Content-Length"), "0")

    def test_routes_where_asked(self):
        routes = ["<sip:p1.test;lr>", "<sip:p2.test;lr>"]
        for after, names in (("Via", ["Via", "Route", "Route", "Max-Forwards"]),
                             ("Max-Forwards", ["Via", "Max-Forwards", "Route", "Route", "From"]),
                             ("CSeq", ["CSeq", "Route", "Route", "RAck", "Content-Length"])):
            with self.subTest(after=after):
                req = request("PRACK", "sip:bob@192.0.2.4", "SIP/2.0/UDP h.test;branch=z9hG4bKp",
                              routes, "<sip:a@h.test>;tag=1", "<sip:b@h.test>;tag=2", "c", 2,
                              "RAck: 1 1 INVITE\r\n", route_after=after)
                lines = [h.partition(":")[0] for h in req.split("\r\n")[1:] if h]
                start = lines.index(names[0])
                self.assertEqual(lines[start:start + len(names)], names)
                self.assertEqual(headers(req, "Route"), routes)
                self.assertEqual(header(req, "CSeq"), "2 PRACK")

    def test_out_of_dialog(self):
        for kw, contact, route in (({}, "<sip:user3@127.0.0.1:5086>",
                                    "<sip:127.0.0.1:5060;lr;orig>"),
                                   ({"orig": False, "contact": False}, "",
                                    "<sip:127.0.0.1:5060;lr>")):
            with self.subTest(kw=kw):
                req = originating("MESSAGE", "user3", "user4", 5086, "z9hG4bKm", "m1", "c2",
                                  "hello", "text/plain", **kw)
                self.assertEqual(first(req), "MESSAGE sip:user4@home.test SIP/2.0")
                self.assertEqual(header(req, "CSeq"), "1 MESSAGE")
                self.assertEqual(header(req, "Contact"), contact)
                self.assertEqual(header(req, "Route"), route)
                self.assertEqual(req.partition("\r\n\r\n")[2], "hello")
                content_length_holds(self, req)

    def test_register(self):
        for algorithm, tail in ((True, 'response="", algorithm=MD5'), (False, 'response=""')):
            with self.subTest(algorithm=algorithm):
                req = register("load0", 5092, "z9hG4bKr", "r1", "c3", "i3", expires=3600,
                               algorithm=algorithm)
                self.assertEqual(header(req, "Contact"), "<sip:load0@127.0.0.1:5092>")
                self.assertEqual(header(req, "Path"), "<sip:term@127.0.0.1:5092;lr>")
                self.assertEqual(header(req, "Expires"), "3600")
                self.assertTrue(header(req, "Authorization").endswith(tail))
                self.assertIn('username="load0@home.test"', header(req, "Authorization"))
                content_length_holds(self, req)


class Datagrams(unittest.TestCase):
    def test_every_waiting_datagram_of_every_socket(self):
        a, b, src = udp(blocking=False), udp(blocking=False), udp()
        try:
            for sock, text in ((a, "one"), (b, "two"), (a, "three")):
                src.sendto(text.encode(), sock.getsockname())
            for _ in range(50):
                if len(select.select([a, b], [], [], 0.1)[0]) == 2:
                    break
            got = [(s is a, t) for s, t in datagrams([a, b], 1)]
            self.assertEqual(sorted(got), [(False, "two"), (True, "one"), (True, "three")])
            self.assertEqual([t for s, t in got if s], ["one", "three"])
            self.assertEqual(list(datagrams([a, b], 0)), [])
        finally:
            for s in (a, b, src):
                s.close()


class StatelessProxy(unittest.TestCase):
    """labnet's proxy, which the tables' as1 and edge proxy are (RFC 3261 16.11, 16.6)."""

    def test_request_response_and_cancel_through_the_proxy(self):
        import io
        import labnet
        net = labnet.Net(io.StringIO(), brief=True)
        net.bind("a", 0)
        net.bind("b", 0)
        bport = net.socks["b"].getsockname()[1]
        # Its own address is known once bound.
        proxy = labnet.Proxy("p", "", [], "z9hG4bK-p-", lambda t: ["<sip:rr.test;lr>"])
        net.bind("p", 0, proxy)
        try:
            pport = net.socks["p"].getsockname()[1]
            proxy.me = f"127.0.0.1:{pport}"
            proxy.own = [proxy.me]
            inv = TAGGED.replace(";tag=a6c85cf", "").replace(
                "Route: <sip:127.0.0.1:5060;lr;orig>",
                f"Route: <sip:127.0.0.1:{pport};lr>\r\nRoute: <sip:127.0.0.1:{bport};lr>")
            net.send("a", inv, ("127.0.0.1", pport))
            got = net.wait("b", lambda t: t.startswith("INVITE "), 5)
            self.assertIsNotNone(got)
            self.assertEqual(headers(got, "Route"), [f"<sip:127.0.0.1:{bport};lr>"])
            self.assertEqual(header(got, "Max-Forwards"), "67")
            self.assertEqual(headers(got, "Record-Route")[0], "<sip:rr.test;lr>")
            vias = labnet.split_list(headers(got, "Via", "v"))
            self.assertTrue(vias[0].startswith(f"SIP/2.0/UDP 127.0.0.1:{pport};branch=z9hG4bK-p-"))
            self.assertEqual(len(vias), 4)
            # Its answer loses the proxy's Via and goes to the next one's sent-by.
            a = net.socks["a"].getsockname()[1]
            rsp = answer(got, "180 Ringing", "b1").replace("server10.biloxi.com",
                                                            f"127.0.0.1:{a}", 1)
            rsp = labnet.set_headers(rsp, "Via", [vias[0], f"SIP/2.0/UDP 127.0.0.1:{a};branch=x"])
            net.send("b", rsp, ("127.0.0.1", pport))
            back = net.wait("a", lambda t: t.startswith("SIP/2.0 180"), 5)
            self.assertIsNotNone(back)
            self.assertEqual(labnet.split_list(headers(back, "Via")),
                             [f"SIP/2.0/UDP 127.0.0.1:{a};branch=x"])
            # A CANCEL without the Route takes its INVITE's branch and destination.
            cancel = inv.replace("INVITE sip:", "CANCEL sip:").replace("314159 INVITE",
                                                                      "314159 CANCEL")
            cancel = labnet.set_headers(cancel, "Route", [])
            net.send("a", cancel, ("127.0.0.1", pport))
            c = net.wait("b", lambda t: t.startswith("CANCEL "), 5)
            self.assertIsNotNone(c)
            self.assertEqual(labnet.branch(labnet.split_list(headers(c, "Via"))[0]),
                             labnet.branch(vias[0]))
        finally:
            for who in list(net.socks):
                net.unbind(who)


if __name__ == "__main__":
    unittest.main()
