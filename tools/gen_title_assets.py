#!/usr/bin/env python3
"""Makes the title background (Jeux/assets/fond.png), the looping music
(Jeux/assets/niveau1.wav) and the application icon at the sizes desktops ask for
(packaging/icons/hicolor/<N>x<N>/apps/korvel.png; the game's window shows the same picture).
Deterministic: the same files every run.

Usage: tools/gen_title_assets.py [repository root]
"""
import math
import random
import struct
import sys
import wave
import zlib
from pathlib import Path


def write_png(path, width, height, rows):
    """rows: list of bytes objects, RGB, width*3 long each."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    path.write_bytes(png)


def background(path):
    """A dark funnel of rings sinking toward a glowing pit: the circles of the descent."""
    w, h = 640, 360
    cx, cy = w * 0.62, h * 0.70
    rng = random.Random(9)
    embers = [(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(0.6, 2.2)) for _ in range(140)]
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            dx, dy = (x - cx) / 1.6, (y - cy)
            d = math.hypot(dx, dy)
            # Sky: near black at the top, warming toward the pit.
            t = y / h
            r, g, b = 12 + 40 * t, 4 + 6 * t, 8 + 4 * t
            # Terraces: nine rings, narrower and hotter as they sink.
            ring = math.sin(d / 9.0 - 1.3)
            terrace = max(0.0, ring) ** 6
            glow = max(0.0, 1.0 - d / 260.0) ** 2.2
            r += 170 * glow + 55 * terrace * (1 - glow)
            g += 55 * glow ** 2 + 10 * terrace
            b += 10 * glow
            # The pit itself.
            if d < 26:
                k = 1 - d / 26
                r, g, b = r + 80 * k, g + 90 * k * k, b + 20 * k
            row += bytes((min(255, int(r)), min(255, int(g)), min(255, int(b))))
        rows.append(row)
    for ex, ey, rad in embers:
        for y in range(int(ey - 3), int(ey + 4)):
            for x in range(int(ex - 3), int(ex + 4)):
                if 0 <= x < w and 0 <= y < h:
                    k = max(0.0, 1 - math.hypot(x - ex, y - ey) / (rad + 0.5))
                    if k > 0:
                        i = x * 3
                        px = rows[y]
                        px[i] = min(255, int(px[i] + 200 * k))
                        px[i + 1] = min(255, int(px[i + 1] + 90 * k))
    write_png(path, w, h, rows)


def music(path):
    """A slow drone in D minor with a tolling bell. Every partial completes a whole number
    of cycles over the loop and every envelope a whole number of periods, so the end meets
    the start sample for sample and the loop does not click."""
    rate = 22050
    seconds = 32
    n = rate * seconds
    # Frequencies rounded to multiples of 1/seconds Hz so each fits the loop exactly.
    def fit(f):
        return round(f * seconds) / seconds
    drone = [fit(73.42), fit(110.0), fit(146.83)]          # D2, A2, D3
    bell_notes = [fit(293.66), fit(349.23), fit(440.0), fit(349.23)]  # D4 F4 A4 F4
    bell_every = seconds / 8   # eight tolls per loop
    frames = bytearray()
    for i in range(n):
        t = i / rate
        v = 0.0
        swell = 0.55 + 0.45 * math.sin(2 * math.pi * t / seconds)  # one swell per loop
        for k, f in enumerate(drone):
            v += 0.16 * swell * math.sin(2 * math.pi * f * t + k)
        # Slow beating pad a fifth above.
        v += 0.05 * math.sin(2 * math.pi * fit(220.0) * t) * (0.5 + 0.5 * math.sin(2 * math.pi * t / 8))
        # Bell: a decaying partial stack; the decay ends well before the next toll.
        since = t % bell_every
        note = bell_notes[int(t / bell_every) % len(bell_notes)]
        env = math.exp(-since * 1.6) * min(1.0, since * 200)
        if since < bell_every - 0.05:
            v += 0.22 * env * (math.sin(2 * math.pi * note * t) + 0.4 * math.sin(2 * math.pi * 2.76 * note * t))
        else:
            v += 0.0
        s = max(-1.0, min(1.0, v * 0.8))
        frames += struct.pack("<h", int(s * 32000))
    with wave.open(str(path), "wb") as wf:
        wf.setnchannels(1)
        wf.setsampwidth(2)
        wf.setframerate(rate)
        wf.writeframes(bytes(frames))


# The icon is drawn on a 64-pixel grid; the other sizes are the same picture sampled finer or
# averaged over several samples per pixel, so that small sizes stay smooth.
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def icon_colour(x, y):
    """The colour at (x, y) on the 64-pixel grid: a small pit of glowing rings on black."""
    d = math.hypot(x - 31.5, (y - 36) * 1.25)
    ring = max(0.0, math.sin(d / 3.2)) ** 4 if d < 30 else 0.0
    glow = max(0.0, 1 - d / 14) ** 1.5
    r = 20 + 200 * glow + 150 * ring * (1 - glow)
    g = 4 + 90 * glow ** 2 + 20 * ring
    b = 8 + 20 * glow
    return r, g, b


def icon(path, size):
    scale = 64 / size
    samples = max(1, math.ceil(scale))
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            total = [0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    # Sample centres spread evenly over the pixel's square on the 64 grid
                    # (at 64 pixels, one sample on the grid point itself).
                    u = (x + (sx + 0.5) / samples) * scale - 0.5
                    v = (y + (sy + 0.5) / samples) * scale - 0.5
                    for i, c in enumerate(icon_colour(u, v)):
                        total[i] += min(255, int(c))
            n = samples * samples
            row += bytes(round(t / n) for t in total)
        rows.append(row)
    path.parent.mkdir(parents=True, exist_ok=True)
    write_png(path, size, size, rows)


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    assets = root / "Jeux" / "assets"
    assets.mkdir(parents=True, exist_ok=True)
    background(assets / "fond.png")
    music(assets / "niveau1.wav")
    for size in ICON_SIZES:
        icon(root / "packaging" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / "korvel.png", size)


if __name__ == "__main__":
    main()
