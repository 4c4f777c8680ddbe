"""Device names on other chassis: KX720s by manufacturer and model code in
scan order across interfaces, gpib-vxi names, and a module of the same maker
but another model that is no instN."""
import os
import socket
import struct
import unittest

from gwtest import Gateway
from test_bad_input import CORE, call, record, recv_record, xdr_string

CHASSIS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "chassis")


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.xid = 0

    def call(self, proc, args):
        self.xid += 1
        self.sock.sendall(record(call(self.xid, CORE, 1, proc, args)))
        reply = recv_record(self.sock)
        assert struct.unpack(">II", reply[:8]) == (self.xid, 1) and reply[20:24] == b"\0\0\0\0", reply
        return reply[24:]

    def link(self, device):
        error, lid = struct.unpack(">ii", self.call(10, struct.pack(">iII", 1, 0, 0) + xdr_string(device))[:8])
        return error, lid

    def idn(self, lid):
        data = b"*IDN?"
        self.call(11, struct.pack(">iIIiI", lid, 2000, 0, 8, len(data)) + data + b"\0" * (-len(data) % 4))
        result = self.call(12, struct.pack(">iIIIii", lid, 1024, 2000, 0, 0, 0))
        error, _reason, length = struct.unpack(">iiI", result[:12])
        assert error == 0, error
        return result[12:12 + length].decode().strip()

    def close(self):
        self.sock.close()


class NamesTest(unittest.TestCase):
    def served(self, chassis, expected):
        with Gateway(env={"KXSIM_CHASSIS": os.path.join(CHASSIS, chassis)}) as gw:
            client = Client(gw.core_port)
            for device, idn in expected:
                with self.subTest(chassis=chassis, device=device):
                    error, lid = client.link(device)
                    if idn is None:
                        self.assertEqual(error, 3)
                        continue
                    self.assertEqual(error, 0)
                    self.assertIn(idn, client.idn(lid))
            client.close()

    def test_two_interfaces(self):
        self.served("two-interfaces.chassis", [
            ("inst0", "KX720,0720024"), ("inst1", "KX720,0720016"), ("vxi1,16", "KX720,0720016"),
            ("vxi1,48", "Another Model"), ("inst2", None), ("vxi0,16", None), ("gpib-vxi1,16", None),
        ])

    def test_gpib_vxi(self):
        self.served("gpib-vxi.chassis", [
            ("inst0", "KX720,0720024"), ("GPIB-VXI0,24", "KX720,0720024"), ("gpib-vxi0,32", "Multimeter"),
            ("vxi0,24", None), ("inst1", None),
        ])


if __name__ == "__main__":
    unittest.main(verbosity=2)
