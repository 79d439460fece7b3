"""UDP traffic for the line's check (tests/netns/check_line.sh), run inside the link's namespaces.

    probe.py receive PORT OUT        keeps each numbered datagram's number, in the order they came, until an end
                                     mark comes; then writes them to OUT, one a line (echoes "ping" datagrams)
    probe.py send ADDRESS PORT N PACE_MS OUT
                                     once the receiver of OUT is ready, sends datagrams 0..N-1 (PACE_MS apart, 0:
                                     back to back), then end marks until the receiver's OUT exists; prints how long
                                     the N took to send
    probe.py ping ADDRESS PORT N OUT
                                     once the receiver of OUT is ready, N round trips one after the other; prints
                                     the shortest in whole milliseconds
Every wait is bounded (minutes), so a broken link fails the check instead of hanging it.
"""
import os
import socket
import sys
import time

BOUND_S = 240


def receive(port, out):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # Room for every datagram of a run: losses here would pass for the line's.
    s.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE
    s.bind(("0.0.0.0", port))
    s.settimeout(BOUND_S)
    # The sender starts only once this stands: datagrams before the bind would count as the line's losses.
    open(out + ".ready", "w").close()
    got = []
    while True:
        data, sender = s.recvfrom(2048)
        if data == b"end":
            break
        if data.startswith(b"ping"):
            s.sendto(data, sender)
            continue
        got.append(int(data.split()[1]))
    with open(out + ".part", "w") as f:
        f.write("".join("%d\n" % n for n in got))
    os.rename(out + ".part", out)


def wait_ready(out):
    deadline = time.monotonic() + BOUND_S
    while not os.path.exists(out + ".ready"):
        if time.monotonic() > deadline:
            sys.exit("probe: the receiver never got ready")
        time.sleep(0.02)


def send(address, port, count, pace_ms, out):
    wait_ready(out)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    for n in range(count):
        s.sendto(b"d %d" % n, (address, port))
        if pace_ms > 0:
            time.sleep(pace_ms / 1000.0)
    took = time.monotonic() - start
    deadline = time.monotonic() + BOUND_S
    while not os.path.exists(out):
        if time.monotonic() > deadline:
            sys.exit("probe: the receiver never finished")
        s.sendto(b"end", (address, port))
        time.sleep(0.05)
    print("sent %d in %d ms" % (count, int(took * 1000)))


def ping(address, port, count, out):
    wait_ready(out)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    shortest = None
    done = 0
    deadline = time.monotonic() + BOUND_S
    n = 0
    while done < count:
        if time.monotonic() > deadline:
            sys.exit("probe: %d of %d round trips within %d s" % (done, count, BOUND_S))
        n += 1
        mark = b"ping %d" % n
        start = time.monotonic()
        s.sendto(mark, (address, port))
        try:
            while True:
                data, _ = s.recvfrom(2048)
                if data == mark:
                    break
        except socket.timeout:
            continue
        took = time.monotonic() - start
        shortest = took if shortest is None else min(shortest, took)
        done += 1
    print(int(shortest * 1000))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "receive":
        receive(int(sys.argv[2]), sys.argv[3])
    elif mode == "send":
        send(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6])
    elif mode == "ping":
        ping(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        sys.exit("probe: unknown mode " + mode)
