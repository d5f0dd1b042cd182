#!/usr/bin/env python3
"""Writes the PROXY header fuzzer's seeds: fuzz/corpus/proxy_header/.

One header per file, each followed by the first bytes of a TLS ClientHello, as a proxy sends
them: version 1 lines (TCP4, TCP6, UNKNOWN) and version 2 headers (TCP over IPv4 and IPv6,
LOCAL, one with TLVs after the addresses).
"""
import ipaddress
import pathlib
import struct

SIGNATURE = b"\r\n\r\n\x00\r\nQUIT\n"
TLS = b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"


def v2(command, family, block):
    return SIGNATURE + bytes([command, family]) + struct.pack(">H", len(block)) + block


def tcp_block(source, destination, sport, dport):
    return (ipaddress.ip_address(source).packed + ipaddress.ip_address(destination).packed +
            struct.pack(">HH", sport, dport))


def main():
    seeds = {
        "v1_tcp4": b"PROXY TCP4 203.0.113.7 192.0.2.1 56324 443\r\n",
        "v1_tcp6": b"PROXY TCP6 2001:db8::7 2001:db8::1 56324 443\r\n",
        "v1_unknown": b"PROXY UNKNOWN\r\n",
        "v2_tcp4": v2(0x21, 0x11, tcp_block("203.0.113.7", "192.0.2.1", 56324, 443)),
        "v2_tcp6": v2(0x21, 0x21, tcp_block("2001:db8::7", "2001:db8::1", 56324, 443)),
        "v2_local": v2(0x20, 0x00, b""),
        "v2_tlvs": v2(0x21, 0x11, tcp_block("198.51.100.9", "192.0.2.1", 1, 8443) +
                      b"\x04\x00\x03pad" + b"\x05\x00\x04uid1"),
    }
    out = pathlib.Path(__file__).resolve().parent.parent / "corpus" / "proxy_header"
    out.mkdir(exist_ok=True)
    for name, header in seeds.items():
        (out / name).write_bytes(header + TLS)


if __name__ == "__main__":
    main()
