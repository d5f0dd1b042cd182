#!/usr/bin/env python3
"""Writes the room fuzzer's seed of a room shared with other instances: fuzz/corpus/rooms/cluster_life,
and the Sentinel reader's seeds: fuzz/corpus/sentinel (a first byte 0: a reply in Redis's wire
format, 1: a +switch-master message, 2: a Sentinel list).

Records as the fuzzer reads them: [op][length][bytes]. The op's low two bits pick a session
(0-3 for sessions 1-4), bits 2-4 the kind: 0 a message from that session, 4 a message on the
instance's Redis channel, 5 an instance gone.
"""
import pathlib

MESSAGE, CHANNEL, GONE = 0, 4, 5


def record(kind, session, text):
    data = text.encode()
    assert len(data) < 256
    return bytes([(kind << 2) | session, len(data)]) + data


def main():
    seed = b"".join([
        record(MESSAGE, 0, '{"type": "create"}'),                     # session 1 creates AAAAAA
        record(CHANNEL, 0, "join 0123abcd 7 AAAAAA"),                 # a player of 0123abcd joins it
        record(MESSAGE, 0, '{"type": "relay", "payload": {"x": 1}}'),  # goes to the other instance
        record(CHANNEL, 0, 'relay 0123abcd 7 1\n{"kind": "pos", "x": 3}'),  # its payload comes back
        record(CHANNEL, 0, 'relay 0123abcd 7 1\n{"type": "peer_left"}'),    # still a relay for the player
        record(CHANNEL, 0, "left 0123abcd 7 1"),
        record(CHANNEL, 1, "joined 89efcdab 9 2 CCCCCC"),              # session 2 joins a room elsewhere
        record(CHANNEL, 2, "refused 89efcdab 3 DDDDDD"),
        record(GONE, 0, "89efcdab"),
    ])
    out = pathlib.Path(__file__).resolve().parent.parent / "corpus" / "rooms" / "cluster_life"
    out.write_bytes(seed)


def bulk(text):
    return b"$%d\r\n%s\r\n" % (len(text), text)


def sentinel_seeds():
    out = pathlib.Path(__file__).resolve().parent.parent / "corpus" / "sentinel"
    out.mkdir(exist_ok=True)
    seeds = {
        "master_addr": b"\x00*2\r\n" + bulk(b"127.0.0.1") + bulk(b"6380"),
        "master_addr_v6": b"\x00*2\r\n" + bulk(b"::1") + bulk(b"26379"),
        "unknown_master": b"\x00*-1\r\n",
        "error": b"\x00-NOAUTH Authentication required.\r\n",
        "role_master": b"\x00*3\r\n" + bulk(b"master") + b":42\r\n*1\r\n*3\r\n" + bulk(b"127.0.0.1") +
                       bulk(b"6381") + bulk(b"42"),
        "role_replica": b"\x00*5\r\n" + bulk(b"slave") + bulk(b"127.0.0.1") + b":6379\r\n" + bulk(b"connected") +
                        b":42\r\n",
        "switch": b"\x01korvel 127.0.0.1 6379 127.0.0.1 6380",
        "switch_other": b"\x01other 127.0.0.1 6379 10.1.2.3 6380",
        "list": b"\x02127.0.0.1:26379,[::1]:26380,sentinel-3.example:26381",
    }
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
    sentinel_seeds()
