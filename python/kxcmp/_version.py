"""The release of the driver this package belongs to."""

__version__ = "1.3.0"
