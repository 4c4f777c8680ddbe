"""A local program that holds a VISA lock on a module of a served chassis,
on the simulator's VISA library through ctypes, for the gateway's lock
tests. Commands on stdin, one a line, each answered on stdout with the VISA
status in hex once it is done:

    lock [TIMEOUT_MS]          an exclusive lock
    shared KEY [TIMEOUT_MS]    a shared lock under the access key KEY
    unlock                     the innermost lock
    query TEXT                 TEXT sent, the reply read: "0x00000000 REPLY"

It ends at the end of its input (its session closed, so its locks go).

    python3 visa_holder.py LIBRARY RESOURCE"""
import ctypes
import sys

VI_EXCLUSIVE_LOCK, VI_SHARED_LOCK = 1, 2


def main():
    visa = ctypes.CDLL(sys.argv[1])
    rm, vi = ctypes.c_uint32(), ctypes.c_uint32()
    status = visa.viOpenDefaultRM(ctypes.byref(rm))
    if status >= 0:
        status = visa.viOpen(rm, sys.argv[2].encode(), 0, 0, ctypes.byref(vi))
    print(f"0x{status & 0xFFFFFFFF:08X}", flush=True)
    if status < 0:
        return 1
    visa.viLock.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p]
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        extra = ""
        if words[0] == "lock":
            status = visa.viLock(vi, VI_EXCLUSIVE_LOCK, int(words[1]) if len(words) > 1 else 0, None, None)
        elif words[0] == "shared":
            key = ctypes.create_string_buffer(256)
            status = visa.viLock(vi, VI_SHARED_LOCK, int(words[2]) if len(words) > 2 else 0, words[1].encode(), key)
        elif words[0] == "unlock":
            status = visa.viUnlock(vi)
        elif words[0] == "query":
            text = line.split(None, 1)[1].rstrip("\n").encode() + b"\n"
            count = ctypes.c_uint32()
            status = visa.viWrite(vi, text, len(text), ctypes.byref(count))
            if status >= 0:
                reply = ctypes.create_string_buffer(1024)
                status = visa.viRead(vi, reply, 1024, ctypes.byref(count))
                extra = " " + reply.raw[:count.value].decode(errors="replace").strip()
        else:
            status = -1
        print(f"0x{status & 0xFFFFFFFF:08X}{extra}", flush=True)
    visa.viClose(rm)
    return 0


if __name__ == "__main__":
    sys.exit(main())
