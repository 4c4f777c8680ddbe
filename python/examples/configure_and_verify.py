"""Resets the first KX720, configures six channels, reads every setting
back from the module and checks it. Exits with status 1 when a setting
did not take.

    python3 configure_and_verify.py
"""

import sys

import kxcmp
from kxcmp import Polarity, Range

# channel: (threshold in volts, polarity, range)
WANTED = {
    1: (2.0, Polarity.NORMAL, Range.V10),
    2: (2.0, Polarity.NORMAL, Range.V10),
    3: (-1.0, Polarity.INVERTED, Range.V10),
    4: (-1.0, Polarity.INVERTED, Range.V10),
    5: (5.0, Polarity.NORMAL, Range.V100),
    6: (5.0, Polarity.NORMAL, Range.V100),
}
DEBOUNCE = 0.001  # seconds

with kxcmp.open(reset=True) as kx:
    channels = list(WANTED)
    kx.configure(channels, threshold=[w[0] for w in WANTED.values()], polarity=[w[1] for w in WANTED.values()],
                 range=[w[2] for w in WANTED.values()])
    kx.enable(channels)
    kx.debounce = DEBOUNCE

    wrong = 0
    for n, (threshold, polarity, input_range) in WANTED.items():
        channel = kx.channels[n]
        got = (channel.enabled, channel.threshold, channel.polarity, channel.range)
        # The module stores thresholds in steps of 0.04 V from -10 V.
        ok = got[0] and abs(got[1] - threshold) <= 0.0201 and got[2:] == (polarity, input_range)
        wrong += not ok
        print("channel %2d  %-8s %+7.2f V  %-8s %-4s  %s" % (n, "enabled" if got[0] else "disabled", got[1],
                                                            got[2].name, got[3].name, "ok" if ok else "WRONG"))
    # Debounce is kept in steps of 9.6 us.
    ok = abs(kx.debounce - DEBOUNCE) <= 4.8e-6
    wrong += not ok
    print("debounce    %.7f s  %s" % (kx.debounce, "ok" if ok else "WRONG"))
    for code, text in kx.errors():
        print("module error %d, %s" % (code, text))
        wrong += 1

print("all settings verified" if wrong == 0 else "%d settings wrong" % wrong)
sys.exit(1 if wrong else 0)
