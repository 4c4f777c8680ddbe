"""A HiSLIP client written from IVI-6.1 for the gateway tests: the message
header, the two channels of a session, Data/DataEnd with MessageIDs, both
modes, locks, device clear, status queries and service requests. It keeps
to the standard, not to the gateway: what it sees on the wire is what any
client would."""
import socket
import struct
import time

(INITIALIZE, INITIALIZE_RESPONSE, FATAL_ERROR, ERROR, ASYNC_LOCK, ASYNC_LOCK_RESPONSE, DATA, DATA_END,
 DEVICE_CLEAR_COMPLETE, DEVICE_CLEAR_ACKNOWLEDGE, ASYNC_REMOTE_LOCAL_CONTROL, ASYNC_REMOTE_LOCAL_RESPONSE, TRIGGER,
 INTERRUPTED, ASYNC_INTERRUPTED, ASYNC_MAXIMUM_MESSAGE_SIZE, ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, ASYNC_INITIALIZE,
 ASYNC_INITIALIZE_RESPONSE, ASYNC_DEVICE_CLEAR, ASYNC_SERVICE_REQUEST, ASYNC_STATUS_QUERY, ASYNC_STATUS_RESPONSE,
 ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, ASYNC_LOCK_INFO, ASYNC_LOCK_INFO_RESPONSE) = range(26)
ASYNC_START_TLS = 29  # 2.0's; a server without encryption does not know it

FIRST_MESSAGE_ID = 0xFFFFFF00
HEADER = struct.Struct(">2sBBIQ")


def message(kind, control=0, parameter=0, payload=b""):
    return HEADER.pack(b"HS", kind, control, parameter, len(payload)) + payload


class ProtocolError(AssertionError):
    pass


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def recv_message(sock):
    """(type, control, parameter, payload)."""
    prologue, kind, control, parameter, length = HEADER.unpack(recv_exact(sock, HEADER.size))
    if prologue != b"HS":
        raise ProtocolError(f"prologue {prologue!r}")
    return kind, control, parameter, recv_exact(sock, length) if length else b""


class Session:
    """One session: sync and async channels to `sub_address` on port."""

    def __init__(self, port, sub_address="hislip0", version=0x0101, vendor=b"TC", host="127.0.0.1", timeout=10):
        self.port, self.host = port, host
        self.sync = socket.create_connection((host, port), timeout=timeout)
        self.sync.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sync.sendall(message(INITIALIZE, 0, (version << 16) | struct.unpack(">H", vendor)[0],
                                  sub_address.encode()))
        kind, control, parameter, payload = recv_message(self.sync)
        if kind == FATAL_ERROR:
            self.sync.close()
            raise ProtocolError(f"FatalError {control}: {payload.decode(errors='replace')}")
        assert kind == INITIALIZE_RESPONSE, kind
        self.overlapped = bool(control & 1)
        self.version, self.session_id = parameter >> 16, parameter & 0xFFFF
        self.async_ = socket.create_connection((host, port), timeout=timeout)
        self.async_.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.async_.sendall(message(ASYNC_INITIALIZE, 0, self.session_id))
        kind, _, self.server_vendor, _ = recv_message(self.async_)
        assert kind == ASYNC_INITIALIZE_RESPONSE, kind
        self.message_id = FIRST_MESSAGE_ID
        self.max_message = None
        # Asynchronous messages the server sends on its own (service
        # requests, AsyncInterrupted) are set aside by async_call.
        self.srq = []
        self.async_interrupted = []

    # ------------------------------------------------------------ sync
    def write(self, data, end=True, chunk=None, rmt_delivered=False):
        """Sends a device message in Data messages and a DataEnd; returns the
        MessageID of the DataEnd. rmt_delivered: the first message says that
        the last reply was taken whole."""
        if isinstance(data, str):
            data = data.encode()
        chunk = chunk or len(data) or 1
        pieces = [data[i:i + chunk] for i in range(0, len(data), chunk)] or [b""]
        out = b""
        for i, piece in enumerate(pieces):
            kind = DATA_END if end and i == len(pieces) - 1 else DATA
            out += message(kind, 1 if rmt_delivered and i == 0 else 0, self.message_id, piece)
            last = self.message_id
            self.message_id = (self.message_id + 2) & 0xFFFFFFFF
        self.sync.sendall(out)
        return last

    def read(self):
        """The next reply: (payload, MessageID). Raises on Error,
        FatalError or Interrupted."""
        data = b""
        while True:
            kind, control, parameter, payload = recv_message(self.sync)
            if kind in (DATA, DATA_END):
                data += payload
                if kind == DATA_END:
                    return data, parameter
            elif kind == INTERRUPTED:
                raise Interrupted(parameter)
            elif kind in (ERROR, FATAL_ERROR):
                raise ServerError(kind, control, payload)
            else:
                raise ProtocolError(f"unexpected message type {kind} on the synchronous channel")

    def query(self, text):
        message_id = self.write(text if text.endswith("\n") else text + "\n")
        data, reply_id = self.read()
        if reply_id != message_id:
            raise ProtocolError(f"reply to MessageID {reply_id:#x}, asked {message_id:#x}")
        return data.decode()

    def trigger(self):
        self.sync.sendall(message(TRIGGER, 0, self.message_id))
        self.message_id = (self.message_id + 2) & 0xFFFFFFFF

    # ----------------------------------------------------------- async
    def async_call(self, kind, control=0, parameter=0, payload=b"", expect=None, timeout=10):
        self.async_.sendall(message(kind, control, parameter, payload))
        return self.async_expect(expect, timeout)

    def async_expect(self, expect, timeout=10):
        self.async_.settimeout(timeout)
        try:
            while True:
                got = recv_message(self.async_)
                if got[0] == ASYNC_SERVICE_REQUEST:
                    self.srq.append(got[1])
                    if expect == ASYNC_SERVICE_REQUEST:
                        return got
                    continue
                if got[0] == ASYNC_INTERRUPTED:
                    self.async_interrupted.append(got[2])
                    if expect == ASYNC_INTERRUPTED:
                        return got
                    continue
                if expect is not None and got[0] != expect:
                    raise ProtocolError(f"asynchronous channel: type {got[0]} ({got[3]!r}), expected {expect}")
                return got
        finally:
            self.async_.settimeout(None)

    def lock(self, timeout_ms=0, key=b""):
        return self.async_call(ASYNC_LOCK, 1, timeout_ms, key, ASYNC_LOCK_RESPONSE)[1]

    def unlock(self):
        last_sent = (self.message_id - 2) & 0xFFFFFFFF
        return self.async_call(ASYNC_LOCK, 0, last_sent, b"", ASYNC_LOCK_RESPONSE)[1]

    def lock_info(self):
        _, exclusive, holders, _ = self.async_call(ASYNC_LOCK_INFO, expect=ASYNC_LOCK_INFO_RESPONSE)
        return exclusive, holders

    def status(self, rmt_delivered=False):
        return self.async_call(ASYNC_STATUS_QUERY, 1 if rmt_delivered else 0, self.message_id,
                               expect=ASYNC_STATUS_RESPONSE)[1]

    def set_max_message(self, size):
        _, _, _, payload = self.async_call(ASYNC_MAXIMUM_MESSAGE_SIZE, 0, 0, struct.pack(">Q", size),
                                           ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE)
        self.max_message = struct.unpack(">Q", payload)[0]
        return self.max_message

    def device_clear(self, overlapped=False):
        """The whole clear: AsyncDeviceClear, its acknowledgement, then
        DeviceClearComplete with the mode asked for; returns the mode the
        server set. Whatever the server sent on the synchronous channel
        before it is dropped."""
        _, preferred, _, _ = self.async_call(ASYNC_DEVICE_CLEAR, expect=ASYNC_DEVICE_CLEAR_ACKNOWLEDGE)
        self.sync.sendall(message(DEVICE_CLEAR_COMPLETE, 1 if overlapped else 0))
        while True:
            kind, control, _, _ = recv_message(self.sync)
            if kind == DEVICE_CLEAR_ACKNOWLEDGE:
                break
        self.message_id = FIRST_MESSAGE_ID
        self.overlapped = bool(control & 1)
        return self.overlapped

    def close(self):
        for s in (self.sync, self.async_):
            try:
                s.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Interrupted(Exception):
    pass


class ServerError(Exception):
    def __init__(self, kind, code, text):
        super().__init__(f"{'FatalError' if kind == FATAL_ERROR else 'Error'} {code}: {text!r}")
        self.kind, self.code, self.text = kind, code, text


def wait_for(predicate, timeout=10, what="condition"):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.01)
