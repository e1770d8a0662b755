# A stand-in for Ferrylink, written from the pipe's record layout with Python's struct, so the
# bridge client can be shown damaged streams and exits that the real bridge never produces.
# Scenario in FAKE_FERRYLINK_SCENARIO; what it received goes as JSON to FAKE_FERRYLINK_REPORT.
#   records  junk, a pong, records split across writes, then serves until the shutdown record
#   exit1    takes the client, then exits with code 1
import json
import os
import socket
import struct
import sys
import time

MAGIC = 0x46524C59


def frame(ident, data, extended=0, stamp=0):
    return struct.pack('<IBBBBI8sQ', MAGIC, 1, extended, 0, len(data), ident,
                       data.ljust(8, b'\0'), stamp)


def control(command):
    return struct.pack('<IBBH', MAGIC, 2, command, 0)


def serve(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    server.settimeout(10)
    client, _ = server.accept()
    server.close()
    os.unlink(path)
    return client


def records(client, report_path):
    first = frame(0x123, b'\x01\x02\x03', stamp=0x1234)
    second = frame(0x1ABCDE, b'\xAA' * 8, extended=1, stamp=0x55)
    third = frame(0x7FF, b'', stamp=0x2FF)
    client.sendall(b'\x01\x02\x03' + control(2) + first[:4])  # junk, a pong, a lone magic
    time.sleep(0.3)
    client.sendall(first[4:] + second[:10])
    time.sleep(0.3)
    client.sendall(second[10:] + struct.pack('<IB', MAGIC, 7) + third)  # a bad kind between

    received = {'pings': 0, 'pingTimes': [], 'frames': [], 'shutdown': False}
    buffer = b''
    client.settimeout(15)
    while not received['shutdown']:
        chunk = client.recv(4096)
        if not chunk:
            break
        buffer += chunk
        while len(buffer) >= 8:
            magic, kind, command = struct.unpack_from('<IBB', buffer)
            if magic != MAGIC:
                buffer = buffer[1:]
                continue
            if kind == 2:
                if command == 1:
                    received['pings'] += 1
                    received['pingTimes'].append(time.monotonic())
                elif command == 0xFF:
                    received['shutdown'] = True
                buffer = buffer[8:]
            elif kind == 1:
                if len(buffer) < 28:
                    break
                _, _, ext, remote, dlc, ident, data, stamp = struct.unpack_from('<IBBBBI8sQ',
                                                                                buffer)
                received['frames'].append({'id': ident, 'extended': ext, 'remote': remote,
                                           'dlc': dlc, 'data': data.hex(), 'stamp': stamp})
                buffer = buffer[28:]
            else:
                buffer = buffer[1:]
    with open(report_path, 'w') as f:
        json.dump(received, f)
    return 0


def main():
    scenario = os.environ.get('FAKE_FERRYLINK_SCENARIO', 'records')
    print('fake Ferrylink starting:', ' '.join(sys.argv[1:]), file=sys.stderr, flush=True)
    client = serve(os.environ['QUAYSIGHT_FERRYLINK_PIPE'])
    if scenario == 'exit1':
        time.sleep(0.2)
        return 1
    return records(client, os.environ['FAKE_FERRYLINK_REPORT'])


if __name__ == '__main__':
    sys.exit(main())
