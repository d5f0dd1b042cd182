#!/usr/bin/env python3
"""Turns what the fast fuzz targets found into seeds for the whole-flow targets.

    flow_seeds.py FLOW_TARGET OUT_DIR FAST_TARGET=CORPUS_DIR...

Each fast target feeds one reader alone, so its corpus is a set of inputs that reach deep into
that reader. Wrapped in the whole-flow target's input format, with the set-up that puts the
reader's caller in the state where those inputs matter (a started room, a shared run), they
carry that depth into the slow targets, which would take hours to grow it by themselves.

OUT_DIR is emptied and filled with one file per seed, named after the fast input it came from.
Inputs a whole-flow format cannot carry (a record holds at most 255 bytes) are left out.
"""
import hashlib
import pathlib
import sys

# korvel_rooms_fuzz: records of [op][length][bytes]; the op's low two bits pick session 1-4,
# bits 2-4 the kind. Its code source gives AAAAAA to the first room created.
ROOMS_MESSAGE, ROOMS_CHANNEL = 0, 4


def rooms_record(kind, session, data):
    if len(data) > 255:
        return None
    return bytes([(kind << 2) | (session - 1), len(data)]) + data


def rooms_started(*records):
    """Session 1 creates AAAAAA and session 2 joins it, then the records."""
    if any(r is None for r in records):
        return None
    return b"".join([
        rooms_record(ROOMS_MESSAGE, 1, b'{"type": "create"}'),
        rooms_record(ROOMS_MESSAGE, 2, b'{"type": "join", "code": "AAAAAA"}'),
        *records,
    ])


def rooms_from_request(data):
    # The request from each member of the started room in turn.
    yield rooms_started(rooms_record(ROOMS_MESSAGE, 1, data), rooms_record(ROOMS_MESSAGE, 2, data))


def rooms_from_channel(data):
    yield rooms_started(rooms_record(ROOMS_CHANNEL, 1, data))


# korvel_multijoueur_messages_fuzz: frames, one per line, from the multiplayer menu on.
def one_line(data):
    # A raw line break is white space in JSON outside a string, and ill-formed inside one.
    return data.replace(b"\n", b" ")


def json_text_bytes(data):
    """The bytes as the inside of a JSON string, escaping only what JSON demands, so that
    ill-formed UTF-8 stays ill-formed."""
    out = bytearray()
    for b in data:
        if b in (0x22, 0x5C):
            out += b"\\" + bytes([b])
        elif b < 0x20:
            out += b"\\u%04x" % b
        else:
            out.append(b)
    return bytes(out)


SHARED_RUN = b'{"type": "created", "code": "AAAAAA", "player_id": 1}\n{"type": "start"}\n'


def multijoueur_from_message(data):
    line = one_line(data)
    yield line                # on the multiplayer menu
    yield SHARED_RUN + line   # in a shared run, where relays move the other marker


def multijoueur_from_text(data):
    # The texts the screens draw: a room code and a network error's description.
    text = json_text_bytes(data)
    yield b'{"type": "created", "code": "' + text + b'", "player_id": 1}'
    yield b'{"type": "net_error", "message": "' + text + b'"}'


CONVERSIONS = {
    "korvel_rooms_fuzz": {
        "korvel_requests_fuzz": rooms_from_request,
        "korvel_relay_fuzz": rooms_from_request,
        "korvel_channel_fuzz": rooms_from_channel,
    },
    "korvel_multijoueur_messages_fuzz": {
        "korvel_messages_fuzz": multijoueur_from_message,
        "korvel_utf8_fuzz": multijoueur_from_text,
    },
}


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    flow, out = argv[1], pathlib.Path(argv[2])
    conversions = CONVERSIONS.get(flow)
    if conversions is None:
        sys.exit(f"flow_seeds.py: no conversion into {flow}")
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        old.unlink()
    written = 0
    for entry in argv[3:]:
        fast, _, corpus = entry.partition("=")
        if fast not in conversions:
            sys.exit(f"flow_seeds.py: no conversion from {fast} into {flow}")
        for path in sorted(pathlib.Path(corpus).iterdir()):
            if not path.is_file():
                continue
            for n, seed in enumerate(conversions[fast](path.read_bytes())):
                if seed is None:
                    continue
                digest = hashlib.sha1(seed).hexdigest()[:12]
                (out / f"{fast}-{path.name[:40]}-{n}-{digest}").write_bytes(seed)
                written += 1
    print(f"flow_seeds.py: {written} seeds for {flow} in {out}")


if __name__ == "__main__":
    main(sys.argv)
