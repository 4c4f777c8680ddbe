"""The channels of a KX720 as objects: kx.channels[n]."""

from typing import TYPE_CHECKING, Iterator, Mapping

from . import _codes as c
from ._types import Polarity, Range

if TYPE_CHECKING:
    from ._instrument import KX720


class Channel:
    """One channel of a KX720 (kx.channels[n], n = 1..16). Every property is
    read from the module when asked and sent to it when set."""

    def __init__(self, instrument: "KX720", number: int) -> None:
        self._instrument = instrument
        self.number = number

    def __repr__(self) -> str:
        return "<Channel %d of %s %s>" % (self.number, self._instrument.resource, self._settings_text())

    def _settings_text(self) -> str:
        """The settings as one line, read from the module; what stands in
        for them when they cannot be read."""
        from ._errors import Error  # the instrument module imports this one
        if not self._instrument.session:
            return "(closed)"
        try:
            enabled, threshold, polarity, input_range = self._instrument._channel_params(self.number)
        except Error as error:
            return "(settings unreadable: 0x%08X)" % error.status
        return "threshold %g V, %s, %s, %s" % (threshold, polarity.name, input_range.name,
                                               "enabled" if enabled else "disabled")

    @property
    def enabled(self) -> bool:
        """True while the channel is enabled (unmasked); set with a bool."""
        return self._instrument._channel_params(self.number)[0]

    @enabled.setter
    def enabled(self, value: bool) -> None:
        if not isinstance(value, bool):
            raise TypeError("enabled must be a bool, not %s" % type(value).__name__)
        if value:
            self._instrument.enable(self.number)
        else:
            self._instrument.disable(self.number)

    @property
    def threshold(self) -> float:
        """Threshold in volts, -10.0..9.96 in either range, as the module
        stores it (steps of 0.04 V: -2.5 reads back -2.48)."""
        return self._instrument._channel_params(self.number)[1]

    @threshold.setter
    def threshold(self, volts: float) -> None:
        self._instrument.configure(self.number, threshold=volts)

    @property
    def polarity(self) -> Polarity:
        """Polarity.NORMAL or Polarity.INVERTED."""
        return self._instrument._channel_params(self.number)[2]

    @polarity.setter
    def polarity(self, value: Polarity) -> None:
        self._instrument.configure(self.number, polarity=value)

    @property
    def range(self) -> Range:
        """Range.V10 or Range.V100."""
        return self._instrument._channel_params(self.number)[3]

    @range.setter
    def range(self, value: Range) -> None:
        self._instrument.configure(self.number, range=value)


class ChannelMap(Mapping[int, Channel]):
    """The 16 channels by their numbers, 1..16; any other key is a KeyError."""

    def __init__(self, instrument: "KX720") -> None:
        self._instrument = instrument
        self._channels = {n: Channel(instrument, n) for n in range(1, c.NUM_CHANNELS + 1)}

    def __repr__(self) -> str:
        """One line per channel with its settings, as read from the module."""
        lines = ["%2d  %s" % (n, channel._settings_text()) for n, channel in self._channels.items()]
        return "<ChannelMap of %s\n%s>" % (self._instrument.resource, "\n".join(lines))

    def __getitem__(self, number: int) -> Channel:
        if isinstance(number, bool) or not isinstance(number, int) or number not in self._channels:
            raise KeyError(number)
        return self._channels[number]

    def __iter__(self) -> Iterator[int]:
        return iter(self._channels)

    def __len__(self) -> int:
        return len(self._channels)
