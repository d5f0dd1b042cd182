#!/usr/bin/env python3
"""Writes fuzz/corpus/relay: seeds for the relay reader's fuzz target, client messages that
reach each of its branches (the game's relay, other spacing, escapes, number forms, repeated
members, nesting at the limit and past it)."""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "corpus", "relay")

SEEDS = {
    "game": json.dumps({"type": "relay", "payload": {"kind": "pos", "x": 1000, "y": 1900}}),
    "bench": json.dumps({"type": "relay", "payload": {"kind": "pos", "x": 7, "y": 0, "t": 1765800000123456}}),
    "compact": '{"payload":{"x":1,"y":[1,2,{}]},\n"type":"relay","junk":[null,true,false]}',
    "escapes": '{"type": "relay", "payload": "\\u00E9\\/\\u0041\\ud83d\\ude00\\u001f\\t\\"\\\\"}',
    "utf8": '{"type": "relay", "payload": "\u00e9\U0001F600\x7f"}',
    "numbers": '{"type": "relay", "payload": [-0, 9e15, 1E2, 1.50, -0.0, 1e-400, 18446744073709551616, 1e400]}',
    "repeats": '{"type": "create", "type": "relay", "payload": {"x": 1, "x": 2}, "payload": 3}',
    "nested": '{"type": "relay", "payload": ' + "[" * 31 + "]" * 31 + "}",
    "too_deep": '{"type": "relay", "payload": ' + "[" * 32 + "]" * 32 + "}",
    "join": '{"type": "join", "code": "K7Q2ZD"}',
}

os.makedirs(OUT, exist_ok=True)
for name, text in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(text.encode("utf-8"))
