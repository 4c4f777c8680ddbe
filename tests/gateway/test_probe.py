"""The gateway against the C client on libtirpc (its own rpcgen stubs):
error codes, abort, service requests, load, and a client killed mid-read."""
import subprocess
import sys
import unittest

from gwtest import VXI11_PROBE, Gateway


def probe(port, *args, timeout=300):
    return subprocess.run([VXI11_PROBE, str(port), *args], capture_output=True, text=True, timeout=timeout)


class ProbeTest(unittest.TestCase):
    def check(self, result):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_error_codes(self):
        with Gateway("--max-links", "4", "--max-message", "4096") as gw:
            self.check(probe(gw.core_port, "errors"))
            self.assertTrue(gw.alive())
            gw.wait_log(r"create_link from .* refused: 4 links in use")

    def test_abort_ends_a_blocked_read(self):
        with Gateway() as gw:
            self.check(probe(gw.core_port, "abort"))

    def test_service_request_on_the_interrupt_channel(self):
        with Gateway() as gw:
            self.check(probe(gw.core_port, "srq"))

    def test_load_and_a_client_killed_mid_read(self):
        with Gateway("--max-links", "17") as gw:
            # A client that holds a lock on the multimeter and waits in a read...
            holder = subprocess.Popen([VXI11_PROBE, str(gw.core_port), "hold", "vxi0,32"], stdout=subprocess.PIPE,
                                      text=True)
            self.assertEqual(holder.stdout.readline().strip(), "holding")
            holder.stdout.close()
            load = subprocess.Popen([VXI11_PROBE, str(gw.core_port), "load", "16", "2000"], stderr=subprocess.PIPE,
                                    text=True)
            # ...is killed once every load client has its link.
            gw.wait_count(r" created: ", 17, 60)
            mark = len(gw.log())
            holder.kill()
            holder.wait()
            gw.wait_log(r"device vxi0,32, reason connection closed", 10, mark)
            _, errors = load.communicate(timeout=600)
            self.assertEqual(load.returncode, 0, errors)
            # Nothing is left: no link, no VISA session, and the lock is free.
            gw.wait_log(r"destroyed: .*; 0 links open, 0 VISA sessions", 10, mark)
            self.check(probe(gw.core_port, "bench", "10", "vxi0,32"))
            created = gw.wait_count(r" created: ", 18)
            destroyed = gw.wait_count(r" destroyed: ", 18)
            self.assertEqual(len(created), 18)
            self.assertEqual(len(destroyed), 18)
            self.assertTrue(destroyed[-1].endswith("0 links open, 0 VISA sessions"), destroyed[-1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
