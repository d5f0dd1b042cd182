"""Our tileset pictures: pixel art painted in code, one function per picture. Each
returns a Sheet (the tiles, their margin and spacing) that gen_maps.py saves as PNG.
Deterministic: every tile has its own seeded random stream. Standard library only."""
import math
import random
import struct
import zlib


def write_png(path, width, height, pixels):
    """pixels: list of (r, g, b, a) tuples, row by row."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for p in pixels[y * width:(y + 1) * width]:
            raw += bytes(p)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(png)


def clamp(v):
    return max(0, min(255, int(round(v))))


def shade(c, k):
    return (clamp(c[0] * k), clamp(c[1] * k), clamp(c[2] * k), c[3] if len(c) > 3 else 255)


def mix(a, b, t):
    return tuple(clamp(a[i] + (b[i] - a[i]) * t) for i in range(3)) + (255,)


class Sheet:
    """A tileset picture: a grid of tiles with optional margin and spacing. The margin and
    spacing pixels are painted a loud magenta so a wrong cut shows at once."""

    def __init__(self, tile_w, tile_h, columns, rows, margin=0, spacing=0):
        self.tw, self.th, self.columns, self.rows = tile_w, tile_h, columns, rows
        self.margin, self.spacing = margin, spacing
        self.width = 2 * margin + columns * tile_w + (columns - 1) * spacing
        self.height = 2 * margin + rows * tile_h + (rows - 1) * spacing
        gap = (255, 0, 255, 255) if margin or spacing else (0, 0, 0, 0)
        self.px = [gap] * (self.width * self.height)
        self.painted = set()

    def paint(self, index, painter, seed):
        col, row = index % self.columns, index // self.columns
        ox = self.margin + col * (self.tw + self.spacing)
        oy = self.margin + row * (self.th + self.spacing)
        rng = random.Random(seed * 7919 + index)
        tile = [[(0, 0, 0, 0)] * self.tw for _ in range(self.th)]
        painter(tile, rng)
        for y in range(self.th):
            for x in range(self.tw):
                self.px[(oy + y) * self.width + ox + x] = tile[y][x]
        self.painted.add(index)

    def save(self, path):
        write_png(path, self.width, self.height, self.px)


def fill(tile, c):
    for row in tile:
        for x in range(len(row)):
            row[x] = c


def put(tile, x, y, c):
    if 0 <= y < len(tile) and 0 <= x < len(tile[0]):
        if len(c) > 3 and c[3] < 255 and tile[y][x][3] > 0:
            a = c[3] / 255
            b = tile[y][x]
            c = (clamp(b[0] + (c[0] - b[0]) * a), clamp(b[1] + (c[1] - b[1]) * a), clamp(b[2] + (c[2] - b[2]) * a), 255)
        tile[y][x] = c if len(c) > 3 else c + (255,)


def noise(tile, rng, amount):
    for row in tile:
        for x, c in enumerate(row):
            if c[3]:
                row[x] = shade(c, 1 + rng.uniform(-amount, amount))


def disc(tile, cx, cy, r, c, soft=False):
    for y in range(len(tile)):
        for x in range(len(tile[0])):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if d < r:
                if soft:
                    a = int(c[3] * (1 - d / r) ** 1.5)
                    put(tile, x, y, c[:3] + (a,))
                else:
                    put(tile, x, y, c)


# -- level 1: limbo, cold grey-blue stone, ash, old bones, a few embers

STONE = (74, 78, 92, 255)
GROUT = (34, 34, 44, 255)
WALL = (52, 50, 66, 255)
BONE = (214, 206, 180, 255)
EMBER = (255, 120, 30, 255)


def flagstones(offset_x, offset_y):
    def painter(t, rng):
        fill(t, STONE)
        for y in range(16):
            for x in range(16):
                sx, sy = (x + offset_x) % 8, (y + offset_y) % 8
                if sx == 0 or sy == 0:
                    t[y][x] = GROUT
                elif sx == 1 or sy == 1:
                    t[y][x] = shade(STONE, 1.18)
                elif sx == 7 or sy == 7:
                    t[y][x] = shade(STONE, 0.85)
        noise(t, rng, 0.08)
    return painter


def crack(base, colour, glow):
    def painter(t, rng):
        base(t, rng)
        x, y = rng.randrange(2, 6), 0
        while y < 16:
            put(t, x, y, colour)
            if glow:
                put(t, x - 1, y, colour[:3] + (90,))
                put(t, x + 1, y, colour[:3] + (90,))
            y += 1
            x = max(1, min(14, x + rng.choice((-1, 0, 1, 1))))
    return painter


def bones(base, skull):
    def painter(t, rng):
        base(t, rng)
        if skull:
            disc(t, 8, 7, 4.2, BONE)
            for x, y in ((6, 7), (10, 7), (8, 9)):
                put(t, x, y, GROUT)
            for x in range(6, 11):
                put(t, x, 11, BONE)
            put(t, 7, 11, GROUT)
            put(t, 9, 11, GROUT)
        else:
            for i in range(3, 13):
                put(t, i, 16 - i, BONE)
                put(t, i + 1, 16 - i, shade(BONE, 0.8))
            for (x, y) in ((2, 12), (3, 13), (12, 3), (13, 2)):
                put(t, x, y, BONE)
            for i in range(4, 12):
                put(t, i, i + 1, shade(BONE, 0.9))
    return painter


def wall_top(t, rng):
    fill(t, WALL)
    for y in range(16):
        for x in range(16):
            if (x + 3 * y) % 11 == 0:
                t[y][x] = shade(WALL, 0.8)
    for x in range(16):
        t[0][x] = shade(WALL, 1.35)
        t[15][x] = shade(WALL, 0.6)
    noise(t, rng, 0.07)


def wall_face(torch):
    def painter(t, rng):
        brick = (88, 80, 96, 255)
        fill(t, brick)
        for y in range(16):
            row = y // 4
            for x in range(16):
                if y % 4 == 0 or (x + (4 if row % 2 else 0)) % 8 == 0:
                    t[y][x] = (40, 36, 48, 255)
                elif y % 4 == 1:
                    t[y][x] = shade(brick, 1.15)
        for x in range(16):
            t[0][x] = shade(WALL, 1.35)
        noise(t, rng, 0.06)
        if torch:
            disc(t, 8, 6, 7, (255, 160, 60, 150), soft=True)
            for y in range(7, 13):
                put(t, 8, y, (90, 60, 30, 255))
            disc(t, 8, 5, 2.2, (255, 220, 120, 255))
            put(t, 8, 3, (255, 250, 200, 255))
    return painter


def portal(t, rng, cx=8, cy=8, radius=8):
    """A swirl of violet light centred at (cx, cy) in the tile's pixels; a centre outside
    the tile paints that tile's share of a portal standing on the edge between two cells."""
    flagstones(0, 0)(t, rng)
    disc(t, cx, cy, radius, (170, 120, 255, 255), soft=True)
    for k in range(40):
        a = k * 0.5
        r = (1 + k * 0.16) * radius / 8
        put(t, math.floor(cx + r * math.cos(a)), math.floor(cy + r * math.sin(a)), (240, 230, 255, 255))
    disc(t, cx, cy, 2, (255, 255, 255, 255))


def portal_half(cx, cy, radius):
    return lambda t, rng: portal(t, rng, cx, cy, radius)


def rune(t, rng):
    flagstones(0, 0)(t, rng)
    for k in range(48):
        a = k * 2 * math.pi / 48
        put(t, int(8 + 5.5 * math.cos(a)), int(8 + 5.5 * math.sin(a)), (120, 160, 200, 200))
    for i in range(-3, 4):
        put(t, 8 + i, 8, (120, 160, 200, 200))
        put(t, 8, 8 + i, (120, 160, 200, 200))


def ash(t, rng):
    flagstones(4, 4)(t, rng)
    for _ in range(22):
        put(t, rng.randrange(16), rng.randrange(16), (120, 118, 124, 255))


def tileset_niveau_1():
    s = Sheet(16, 16, 8, 4)
    painters = [
        flagstones(0, 0), flagstones(4, 0), flagstones(0, 4), ash,                      # 0-3 floors
        crack(flagstones(0, 0), EMBER, True), crack(flagstones(4, 4), EMBER, True),      # 4-5 embers
        bones(flagstones(0, 0), False), bones(flagstones(4, 0), True),                  # 6-7 bones
        wall_top, wall_face(False), wall_face(True), portal, rune,                      # 8-12
        crack(wall_face(False), (20, 18, 26, 255), False), wall_face(False), wall_top,   # 13-15
    ]
    for i in range(32):
        s.paint(i, painters[i % len(painters)], 1 if i < 16 else 2)
    # Level 1's exit portal straddles two cells (the exit zone sits on their shared edge):
    # 16 is its left cell's share, 17 its right cell's. The centre is 1.33 px right of the
    # edge and 10 px down, where the exit zone's middle lies.
    s.paint(16, portal_half(16 + 4 / 3, 10, 6), 1)
    s.paint(17, portal_half(4 / 3, 10, 6), 1)
    return s


def sous_map():
    """Ground details of level 1's sub-map: moss, rubble, puddles, chains. Transparent
    backgrounds (drawn over the floor); margin 1 and spacing 1."""
    s = Sheet(16, 16, 6, 2, margin=1, spacing=1)

    def moss(t, rng):
        for _ in range(30):
            x, y = rng.randrange(16), rng.randrange(16)
            put(t, x, y, (60 + rng.randrange(30), 100 + rng.randrange(40), 60, 255))

    def rubble(t, rng):
        for _ in range(4):
            cx, cy = rng.uniform(3, 13), rng.uniform(3, 13)
            disc(t, cx, cy, rng.uniform(1.5, 3), shade(STONE, rng.uniform(0.9, 1.3)))

    def puddle(t, rng):
        disc(t, 8, 9, 6, (30, 40, 70, 200))
        disc(t, 6, 7, 2, (90, 110, 150, 160))

    def chain(t, rng):
        for y in range(0, 16, 3):
            put(t, 7, y, (110, 110, 120, 255))
            put(t, 8, y + 1, (150, 150, 160, 255))
            put(t, 7, y + 2, (110, 110, 120, 255))

    def ember_glow(t, rng):
        disc(t, 8, 8, 7, (255, 100, 20, 120), soft=True)
        for _ in range(5):
            put(t, rng.randrange(4, 12), rng.randrange(4, 12), EMBER)

    def shadow(t, rng):
        for y in range(6):
            for x in range(16):
                put(t, x, y, (0, 0, 0, 110 - 18 * y))

    for i, p in enumerate([moss, rubble, puddle, chain, ember_glow, shadow] * 2):
        s.paint(i, p, 3)
    return s


def limites_sheet():
    """The walls marker tileset: 8-pixel tiles (half a map cell; the game scales each tile
    into one cell). Red hatching for the editor's hidden marker layer, and petals."""
    s = Sheet(8, 8, 4, 2)

    def hatch(t, rng):
        for y in range(8):
            for x in range(8):
                if (x + y) % 4 == 0:
                    t[y][x] = (230, 40, 40, 180)

    def frame(t, rng):
        for i in range(8):
            for (x, y) in ((i, 0), (i, 7), (0, i), (7, i)):
                t[y][x] = (230, 40, 40, 220)

    def petals(colour):
        def painter(t, rng):
            for _ in range(3):
                x, y = rng.randrange(1, 7), rng.randrange(1, 7)
                put(t, x, y, colour)
                put(t, x + 1, y, shade(colour, 0.8))
        return painter

    def sparkle(t, rng):
        put(t, 4, 2, (255, 240, 250, 255))
        put(t, 4, 4, (255, 240, 250, 255))
        put(t, 3, 3, (255, 240, 250, 255))
        put(t, 5, 3, (255, 240, 250, 255))
        put(t, 4, 3, (255, 255, 255, 255))

    for i, p in enumerate([hatch, frame, petals((230, 60, 120, 255)), petals((250, 140, 180, 255)),
                           sparkle, petals((200, 30, 90, 255)), hatch, frame]):
        s.paint(i, p, 4)
    return s


# -- level 2: the palace of lust, warm rose marble, velvet, a glowing gate

ROSE = (150, 70, 100, 255)
MARBLE = (196, 150, 170, 255)
GOLD = (230, 180, 70, 255)


def chateau():
    """Castle bricks, 8 x 8 tiles of 16 pixels on a 128 x 128 picture."""
    s = Sheet(16, 16, 8, 8)

    def bricks(base):
        def painter(t, rng):
            fill(t, base)
            for y in range(16):
                for x in range(16):
                    if y % 5 == 4 or (x + (5 if (y // 5) % 2 else 0)) % 10 == 9:
                        t[y][x] = shade(base, 0.55)
                    elif y % 5 == 0:
                        t[y][x] = shade(base, 1.15)
            noise(t, rng, 0.06)
        return painter

    def battlement(base):
        def painter(t, rng):
            bricks(base)(t, rng)
            for y in range(5):
                for x in range(16):
                    if (x // 4) % 2:
                        t[y][x] = (26, 8, 24, 255)  # the night sky between merlons
        return painter

    def window(t, rng):
        bricks((120, 60, 80, 255))(t, rng)
        for y in range(3, 13):
            for x in range(5, 11):
                if y > 5 or abs(x - 7.5) < y - 1:
                    t[y][x] = (255, 190, 120, 255) if y > 7 else (255, 220, 170, 255)

    def carpet(t, rng):
        fill(t, (150, 20, 50, 255))
        for y in range(16):
            t[y][1] = GOLD
            t[y][14] = GOLD
            if y % 4 == 2:
                put(t, 7, y, GOLD)
                put(t, 8, y, GOLD)
        noise(t, rng, 0.05)

    def marble(t, rng):
        fill(t, MARBLE)
        x = rng.uniform(0, 16)
        for y in range(16):
            x += rng.uniform(-0.8, 0.8)
            if rng.random() < 0.7:
                put(t, int(x) % 16, y, (214, 176, 192, 255))
        for i in range(16):
            t[0][i] = shade(MARBLE, 0.9)
            t[i][0] = shade(MARBLE, 0.9)
        noise(t, rng, 0.03)

    def column(t, rng):
        marble(t, rng)
        for y in range(16):
            for x in range(3, 13):
                t[y][x] = shade((235, 220, 225, 255), 1.1 - abs(x - 8) * 0.06)

    painters = [bricks((120, 60, 80, 255)), bricks((100, 50, 70, 255)), battlement((120, 60, 80, 255)), window,
                carpet, marble, column, bricks((140, 80, 90, 255))]
    for i in range(64):
        s.paint(i, painters[i % len(painters)], 5 + i)
    return s


def map2_sheet():
    """Level 2's own tiles; margin 2 and spacing 2: rose paths, the glowing gate, roses,
    the fountain."""
    s = Sheet(16, 16, 6, 4, margin=2, spacing=2)

    def garden(t, rng):
        fill(t, (60, 90, 60, 255))
        for _ in range(50):
            put(t, rng.randrange(16), rng.randrange(16), (70 + rng.randrange(40), 120 + rng.randrange(50), 70, 255))

    def path(glow):
        def painter(t, rng):
            fill(t, (225, 170, 190, 255))
            for y in range(16):
                for x in range(16):
                    if (x // 4 + y // 4) % 2:
                        t[y][x] = (210, 150, 175, 255)
            if glow:
                disc(t, 8, 8, 11, (255, 230, 250, 120), soft=True)
            noise(t, rng, 0.04)
        return painter

    def gate(part):
        def painter(t, rng):
            fill(t, (40, 10, 30, 255))
            disc(t, 8 if part % 2 == 0 else 8, 16 if part < 2 else 0, 18, (255, 120, 220, 255), soft=True)
            for y in range(16):
                for x in range(16):
                    edge = (part % 2 == 0 and x < 3) or (part % 2 == 1 and x > 12) or (part < 2 and y < 3)
                    if edge:
                        t[y][x] = GOLD if (x + y) % 3 else shade(GOLD, 0.7)
        return painter

    def rose(t, rng):
        garden(t, rng)
        for _ in range(3):
            cx, cy = rng.uniform(4, 12), rng.uniform(4, 12)
            disc(t, cx, cy, 2.3, (220, 30, 70, 255))
            put(t, int(cx), int(cy), (255, 120, 150, 255))

    def fountain(part):
        def painter(t, rng):
            path(False)(t, rng)
            cx, cy = (16 if part % 2 == 0 else 0), (16 if part < 2 else 0)
            disc(t, cx, cy, 15, (200, 200, 215, 255))
            disc(t, cx, cy, 12, (70, 130, 210, 255))
            disc(t, cx, cy, 5, (170, 220, 255, 255), soft=True)
        return painter

    def velvet(t, rng):
        fill(t, (90, 10, 40, 255))
        for y in range(16):
            for x in range(16):
                if (x + y) % 8 == 0:
                    t[y][x] = (120, 20, 60, 255)

    def halo(cx, cy):
        # A see-through pink light around the gate, drawn over the floor; (cx, cy) is the
        # gate's centre seen from this tile, so neighbouring tiles join without a seam.
        def painter(t, rng):
            disc(t, cx, cy, 40, (255, 120, 220, 170), soft=True)
        return painter

    # Halo tiles for the cells left of (5, 16), right of (18, 19), below-left (20),
    # below-right (21) and below (22, 23) the gate.
    painters = [garden, path(False), path(True), rose, velvet, halo(32, 16),
                gate(0), gate(1), gate(2), gate(3), rose, path(True),
                fountain(0), fountain(1), fountain(2), fountain(3), halo(32, 0), velvet,
                halo(-16, 16), halo(-16, 0), halo(32, -16), halo(-16, -16), halo(16, -16), halo(0, -16)]
    for i in range(24):
        s.paint(i, painters[i], 6)
    return s
