"""The module's VISA lock: KX720.lock() and the lock each call takes. A
second session of this process stands for another program (VISA keeps
sessions apart by their locks, whichever process holds them)."""

import os
from typing import Iterator

import pytest

import kxcmp
from conftest import KX720, Simulator

ME = "(pid %d)" % os.getpid()


@pytest.fixture
def other(sim: Simulator) -> Iterator[kxcmp.KX720]:
    with kxcmp.open(KX720, lock_timeout=0) as session:
        yield session


def refused(call) -> kxcmp.LockRefused:  # type: ignore[no-untyped-def]
    with pytest.raises(kxcmp.LockRefused) as raised:
        call()
    return raised.value


def test_a_block_keeps_every_other_session_out_and_nests(kx: kxcmp.KX720, other: kxcmp.KX720) -> None:
    with kx.lock() as key:
        assert key is None
        with kx.lock():
            kx.configure(1, threshold=5.0)
        error = refused(other.read)  # the inner block's end kept the outer lock
        assert error.holders.endswith(ME) and error.resource == KX720 and error.timeout == 0
        assert isinstance(error, kxcmp.Timeout) and isinstance(error, kxcmp.Error)
        assert "is in use by" in str(error) and ME in str(error)
        assert kx.channels[1].threshold == 5.0
        refused(lambda: kxcmp.open(KX720, lock_timeout=0))  # the open's interface clear is kept out too
    assert other.channels[1].threshold == 5.0
    other.lock_timeout = 500
    with other.lock():
        assert refused(kx.read).holders.endswith(ME)


def test_a_shared_lock_admits_the_sessions_with_its_key(kx: kxcmp.KX720, other: kxcmp.KX720) -> None:
    with kxcmp.open(KX720, lock_timeout=0) as third:
        with kx.lock(shared=True, key="bench") as key:
            assert key == "bench"
            with other.lock(shared=True, key=key):
                other.read()
                kx.read()
                refused(third.read)
            with kx.lock():  # exclusive inside the shared lock, given back to it at the end
                refused(lambda: other.lock(shared=True, key=key).__enter__())
            refused(third.read)
            kx.read()
        third.read()
        with kx.lock(shared=True) as made:
            assert made  # a key of the library's making
            with other.lock(shared=True, key=made):
                other.read()


def test_lock_arguments(kx: kxcmp.KX720) -> None:
    with kx.lock():
        with pytest.raises(ValueError, match="inside an exclusive"):
            kx.lock(shared=True).__enter__()
    with pytest.raises(ValueError, match="shared"):
        kx.lock(key="k").__enter__()
    with pytest.raises(ValueError):
        kx.lock_timeout = -1
    with pytest.raises(ValueError):
        kxcmp.open(KX720, lock_timeout=float("inf"))
    kx.close()
    with pytest.raises(kxcmp.Error) as raised:
        kx.lock().__enter__()
    assert raised.value.status == 0xBFFF000E
