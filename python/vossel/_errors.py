"""The exceptions, and the statuses of the codec they stand for."""
from . import _vossel as _c

__all__ = ["BadStreamError"]


class BadStreamError(OSError):
    """The data is not a stream of this format, or holds an invalid code.

    decoded is how many bytes of output the data gave before the error (a
    file object has delivered them all before it raises), consumed how
    many bytes of the stream were read up to it.
    """

    def __init__(self, message, decoded=0, consumed=0):
        super().__init__(message)
        self.decoded = decoded
        self.consumed = consumed

    def __reduce__(self):
        return (type(self), (self.args[0], self.decoded, self.consumed))


def _message(status):
    text = _c.describe(status)
    return text[0].upper() + text[1:]


def error(status, decoded=0, consumed=0):
    """The exception for a status that ends a conversion."""
    if status == _c.BAD_TOKEN:
        return BadStreamError(
            f"Invalid code in the compressed data, after {decoded} bytes of output",
            decoded, consumed)
    if status in (_c.NOT_COMPRESSED, _c.TOO_MANY_BITS):
        return BadStreamError(_message(status), decoded, consumed)
    if status == _c.TRUNCATED:
        e = EOFError("Compressed data ended before the end of the stream: it was cut short")
        e.decoded = decoded
        return e
    if status == _c.BAD_SETTINGS:
        return ValueError(_message(status))
    if status == _c.NO_MEMORY:
        return MemoryError(_message(status))
    return OSError(_message(status))
