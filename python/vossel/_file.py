"""File objects (placeholder)."""


class VosselFile:
    pass


def open(*args, **kwargs):
    raise NotImplementedError
