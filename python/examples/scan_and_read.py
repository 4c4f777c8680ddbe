"""Lists every KX720 in the system and shows the input registers of the
first one, channel 1 first ("1" set, "." clear).

    python3 scan_and_read.py
"""

import kxcmp

for found in kxcmp.scan():
    print("%s  slot %d  logical address %d" % (found.resource, found.slot, found.logical_address))

with kxcmp.open() as kx:  # the first KX720 found, identity checked, not reset
    driver, firmware = kx.revision
    print("driver %s, firmware %s" % (driver, firmware))
    readout = kx.read()
    for name in ("raw", "conditioned", "latched"):
        bits = "".join("1" if bit else "." for bit in readout.bits(name))
        print("%-12s 0x%04X  %s" % (name, getattr(readout, name), bits))
