"""Registration with fsspec (placeholder until the fsspec work lands)."""


def register():
    pass
