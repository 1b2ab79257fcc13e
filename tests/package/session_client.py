# One pupil's session of kvizor-web through a WebSocket of its own, as the page opens
# it: the launcher's title, test 10 answered to its end and its tune, and the launcher
# asking again. Prints each step reached; exits non-zero at the first that is not.
#
#   python3 session_client.py PORT TOKEN
import base64
import os
import socket
import sys

port, token = int(sys.argv[1]), sys.argv[2]
host = "127.0.0.1"
connection = socket.create_connection((host, port), timeout=15)
key = base64.b64encode(os.urandom(16)).decode()
connection.sendall(
    (
        f"GET /session?token={token} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
        f"Origin: http://{host}:{port}\r\n\r\n"
    ).encode()
)
received = b""
while b"\r\n\r\n" not in received:
    chunk = connection.recv(4096)
    if not chunk:
        sys.exit("the server closed the connection before the upgrade")
    received += chunk
head, received = received.split(b"\r\n\r\n", 1)
if not head.startswith(b"HTTP/1.1 101"):
    sys.exit("no WebSocket: " + head.decode(errors="replace").splitlines()[0])


def send(message):
    """A binary message of the page's, masked as a client's must be."""
    mask = os.urandom(4)
    masked = bytes(byte ^ mask[i % 4] for i, byte in enumerate(message))
    connection.sendall(bytes([0x82, 0x80 | len(message)]) + mask + masked)


def need(count):
    global received
    while len(received) < count:
        chunk = connection.recv(65536)
        if not chunk:
            sys.exit("the server closed the connection")
        received += chunk


terminal = b""  # everything the programs wrote
seen = 0  # how far the steps so far have read it


def until(text):
    """Reads the server's frames until the terminal shows text after what was seen."""
    global received, terminal, seen
    wanted = text.encode()
    while wanted not in terminal[seen:]:
        need(2)
        length, start = received[1] & 0x7F, 2
        if length == 126:
            need(4)
            length, start = int.from_bytes(received[2:4], "big"), 4
        elif length == 127:
            need(10)
            length, start = int.from_bytes(received[2:10], "big"), 10
        need(start + length)
        opcode, payload = received[0] & 0x0F, received[start : start + length]
        received = received[start + length :]
        if opcode == 8:
            sys.exit("the session was closed: " + payload[2:].decode(errors="replace"))
        if opcode == 2:
            terminal += payload
    seen = terminal.index(wanted, seen) + len(wanted)


# The page names its pupil first, then its size.
send(b"hname=%D0%98%D0%B2%D0%B0%D0%BD&class=7%D0%91")
send(b"r" + (80).to_bytes(2, "big") + (25).to_bytes(2, "big"))
until("Для вызова теста введите его номер N=")
print("the launcher's title screen")
send(b"i10\r")
until("Вопрос №1.")
print("test 10's first question")
for question in range(1, 6):
    until("Введите номер правильного ответа: N=")
    send(b"i1\r")
    if question < 5:
        until("Для перехода к следующему вопросу введите число 1.")
        send(b"i1\r")
until("\x1b]5379;tone;")
print("the tune, told to the page")
until("Для выхода из программы введите число 1.")
send(b"i1\r")
until("Для вызова теста введите его номер N=")
print("the launcher asking again")
