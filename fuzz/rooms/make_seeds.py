#!/usr/bin/env python3
"""Writes the room fuzzer's seed of a room shared with other instances: fuzz/corpus/rooms/cluster_life.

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


if __name__ == "__main__":
    main()
