"""Counts the interrupts of the first KX720 for ten seconds and shows the
latched register after each. The module raises interrupts while its
register interface is in force with the mask on; on the demonstration
chassis (KXSIM_CHASSIS=sim/chassis/demo.chassis) it is, and its inputs
swing across their thresholds.

    python3 count_interrupts.py
"""

import time

import kxcmp

SECONDS = 10.0

with kxcmp.open() as kx:
    kx.enable("all")
    count = 0
    start = time.monotonic()
    deadline = start + SECONDS
    while time.monotonic() < deadline:
        try:
            # A quiet half second ends one wait; the next begins while time is left.
            for irq in kx.interrupts(timeout=0.5):
                count += 1
                print("%4d  %6.3f s  status/ID 0x%04X  latched 0x%04X"
                      % (count, time.monotonic() - start, irq.status_id, irq.readout.latched))
                if time.monotonic() >= deadline:
                    break
        except kxcmp.Timeout:
            pass

print("%d interrupts in %g s" % (count, SECONDS))
