#!/usr/bin/env python3
"""Writes the first seeds of the fast readers' fuzz targets, one small input per branch worth
reaching: fuzz/corpus/messages, requests, utf8 and channel. What the long runs find is merged
in beside them (README, "Fuzzing"), under libFuzzer's own names."""
import json
import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def text(value):
    return json.dumps(value).encode()


def nested(levels):
    return b'{"type": "relay", "payload": ' + b"[" * (levels - 1) + b"]" * (levels - 1) + b"}"


MESSAGES = {
    "created": text({"type": "created", "code": "K7Q2ZD", "player_id": 1}),
    "joined_odd": b'{"type":"joined","code":[],"player_id":{"a":[1.5,-0.0]}}',
    "relay_pos": text({"type": "relay", "payload": {"kind": "pos", "x": 1000, "y": 1900.5}}),
    "relay_x_only": text({"type": "relay", "payload": {"kind": "pos", "x": 1e308}}),
    "relay_empty": b'{"type": "relay", "payload": ""}',
    "net_error": text({"type": "net_error", "message": "\u00e9\U0001F600"}),
    "escapes": b'{"type": "error", "message": "\\u00E9\\/\\ud83d\\ude00\\"\\\\ [{"}',
    "numbers": b'[-0, 9e15, 1E2, 1.50, -0.0, 1e-400, 18446744073709551616, -9223372036854775809]',
    "repeats": b'{"type": "start", "type": "peer_left", "x": 1, "x": 2}',
    "nesting_at_limit": nested(32),
    "nesting_past_limit": nested(33),
    "not_json": b"{\"type\": \"start\"",
    "nul_after_message": b'{"type": "start"}\x00[[[',
}

REQUESTS = {
    "create": text({"type": "create"}),
    "join": text({"type": "join", "code": "AAAAAA"}),
    "join_no_code": text({"type": "join", "code": 7}),
    "leave": text({"type": "leave"}),
    "relay": text({"type": "relay", "payload": {"kind": "pos", "x": 1000, "y": 1900}}),
    "relay_no_payload": text({"type": "relay"}),
    "relay_odd": b'{"payload":{"x":1,"y":[1,2,{}]},\n"type":"relay","junk":[null,true,false]}',
    "relay_escapes": b'{"type": "relay", "payload": "\\u00E9\\/\\u0041\\ud83d\\ude00\\u001f\\t"}',
    "nesting_at_limit": nested(32),
    "nesting_past_limit": nested(33),
    "other": text({"type": "hello"}),
    "nul_after_message": b'{"type": "relay", "payload": 1}\x00, "x": 2}',
}

UTF8 = {
    "ascii": b"K7Q2ZD \"\\\x00\x1f\x7f",
    "each_length": "é’\U0001F600\U0010FFFF".encode(),
    "overlong": b"\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf",
    "surrogate": b"\xed\xa0\x80\xed\xbf\xbf",
    "past_max": b"\xf4\x90\x80\x80\xf5\x80",
    "cut": b"a\xe2\x80",
    "lone_continuations": b"\x80\xbf\xc3(",
}

CHANNEL = {
    "join": b"join 0123abcdef456789 7 0 AAAAAA",
    "joined": b"joined 0123abcdef456789 9 2 AAAAAA",
    "relay": b'relay 0123abcdef456789 7 1\n{"type": "relay", "payload": {}}',
    "left": b"left 0123abcdef456789 7 1",
    "big_ids": b"left 0123abcdef456789 18446744073709551615 18446744073709551616",
    "too_many_fields": b"join a 1 2 AAAAAA extra",
}


def main():
    for folder, seeds in (("messages", MESSAGES), ("requests", REQUESTS), ("utf8", UTF8), ("channel", CHANNEL)):
        out = CORPUS / folder
        out.mkdir(exist_ok=True)
        for name, data in seeds.items():
            (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
