#!/usr/bin/env python3
"""Makes our two maps, their tilesets and the tileset pictures, and checks that level 1 is
a real labyrinth. Deterministic: the same files every run. Python standard library only.

Writes, under the repository root:
  Jeux/assets/tilesets/  the five tileset pictures (our own pixel art)
  Maps/                  the five TSX tilesets, map1.tmx and map2.tmx
  fuzz/corpus/tmx/       seeds for the TMX reader's fuzzer (our maps and tilesets)

Level 1 is a maze of 16-pixel cells (96 world pixels at the game's zoom 6). The game puts
the player's 20 x 20 hit box at world (1000, 1900) and the exit zone at world
(1054, 630, 20, 20); the generator searches the hit box's positions against the walls it
wrote into the "limites" layer and fails loudly unless the exit is reachable, the walk is
at least three times the straight distance, and ignoring the walls makes it shorter.

Usage: tools/gen_maps.py [repository root]
"""
import base64
import gzip
import heapq
import math
import random
import struct
import sys
import zlib
from pathlib import Path
from xml.sax.saxutils import quoteattr

from map_art import chateau, limites_sheet, map2_sheet, sous_map, tileset_niveau_1

ZOOM = 6
TILE = 16
HITBOX = 20
START1 = (1000, 1900)
EXIT1 = (1054, 630, 20, 20)
START2 = (200, 200)

IMAGES = "Jeux/assets/tilesets"

# ---------------------------------------------------------------- TMX / TSX writing

def tsx(name, image_rel, sheet):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<tileset version="1.8" tiledversion="1.8.2" name={quoteattr(name)} tilewidth="{sheet.tw}" '
        f'tileheight="{sheet.th}" spacing="{sheet.spacing}" margin="{sheet.margin}" '
        f'tilecount="{sheet.columns * sheet.rows}" columns="{sheet.columns}">\n'
        f' <image source={quoteattr(image_rel)} width="{sheet.width}" height="{sheet.height}"/>\n'
        '</tileset>\n')


def encode_layer(gids, width, encoding):
    if encoding == "csv":
        rows = [",".join(str(g) for g in gids[i:i + width]) for i in range(0, len(gids), width)]
        return '<data encoding="csv">\n' + ",\n".join(rows) + "\n</data>"
    raw = b"".join(struct.pack("<I", g) for g in gids)
    if encoding == "zlib":
        data = zlib.compress(raw, 9)
    elif encoding == "gzip":
        data = gzip.compress(raw, 9, mtime=0)
    else:
        data = raw
    attr = ' compression="%s"' % encoding if encoding in ("zlib", "gzip") else ""
    return f'<data encoding="base64"{attr}>\n   {base64.b64encode(data).decode()}\n  </data>'


def fmt(v):
    return ("%.4f" % v).rstrip("0").rstrip(".")


class TmxMap:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.tilesets = []  # (firstgid, tsx file name)
        self.items = []     # XML of layers in order
        self.next_layer = 1
        self.next_object = 1

    def tileset(self, tsx_name, count):
        first = 1 + sum(c for _, _, c in self.tilesets)
        self.tilesets.append((first, tsx_name, count))
        return first

    def tile_layer(self, name, gids, encoding, visible=True):
        assert len(gids) == self.width * self.height
        vis = "" if visible else ' visible="0"'
        self.items.append(f' <layer id="{self.next_layer}" name={quoteattr(name)} width="{self.width}" '
                          f'height="{self.height}"{vis}>\n  {encode_layer(gids, self.width, encoding)}\n </layer>')
        self.next_layer += 1

    def object_layer(self, name, objects, visible=True):
        """objects: dicts with kind 'rect'/'polygon'/'point'/'ellipse', x, y, [w, h], [points], [name]."""
        vis = "" if visible else ' visible="0"'
        lines = [f' <objectgroup id="{self.next_layer}" name={quoteattr(name)}{vis}>']
        self.next_layer += 1
        for o in objects:
            attrs = f'id="{self.next_object}"'
            self.next_object += 1
            if o.get("name"):
                attrs += f' name={quoteattr(o["name"])}'
            attrs += f' x="{fmt(o["x"])}" y="{fmt(o["y"])}"'
            if o["kind"] in ("rect", "ellipse"):
                attrs += f' width="{fmt(o["w"])}" height="{fmt(o["h"])}"'
            if o["kind"] == "rect":
                lines.append(f'  <object {attrs}/>')
            elif o["kind"] == "ellipse":
                lines.append(f'  <object {attrs}>\n   <ellipse/>\n  </object>')
            elif o["kind"] == "point":
                lines.append(f'  <object {attrs}>\n   <point/>\n  </object>')
            else:
                pts = " ".join(f"{fmt(px)},{fmt(py)}" for px, py in o["points"])
                lines.append(f'  <object {attrs}>\n   <polygon points="{pts}"/>\n  </object>')
        lines.append(" </objectgroup>")
        self.items.append("\n".join(lines))

    def xml(self):
        head = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                f'<map version="1.8" tiledversion="1.8.2" orientation="orthogonal" renderorder="right-down" '
                f'width="{self.width}" height="{self.height}" tilewidth="{TILE}" tileheight="{TILE}" infinite="0" '
                f'nextlayerid="{self.next_layer}" nextobjectid="{self.next_object}">\n')
        sets = "".join(f' <tileset firstgid="{f}" source={quoteattr(n)}/>\n' for f, n, _ in self.tilesets)
        return head + sets + "\n".join(self.items) + "\n</map>\n"


def wall_objects(solid, width, height, polygon_every):
    """Covers the solid cells with rectangles: horizontal runs first, then runs of equal
    span stacked downward. Every `polygon_every`-th shape is written as a polygon (its
    bounding rectangle is the same block), the rest as rectangle objects."""
    used = [[False] * width for _ in range(height)]
    shapes = []
    for y in range(height):
        x = 0
        while x < width:
            if not solid[y][x] or used[y][x]:
                x += 1
                continue
            x1 = x
            while x1 < width and solid[y][x1] and not used[y][x1]:
                x1 += 1
            y1 = y + 1
            while y1 < height and all(solid[y1][i] and not used[y1][i] for i in range(x, x1)):
                y1 += 1
            for yy in range(y, y1):
                for xx in range(x, x1):
                    used[yy][xx] = True
            shapes.append((x, y, x1 - x, y1 - y))
            x = x1
    objects = []
    for i, (x, y, w, h) in enumerate(shapes):
        if polygon_every and i % polygon_every == polygon_every - 1:
            # A wall block outlined with a notch on its top edge: the same bounding box.
            W, H = w * TILE, h * TILE
            pts = [(0, 0), (W / 2 - 3, 0), (W / 2, 3), (W / 2 + 3, 0), (W, 0), (W, H), (0, H)]
            objects.append({"kind": "polygon", "x": x * TILE, "y": y * TILE, "points": pts})
        else:
            objects.append({"kind": "rect", "x": x * TILE, "y": y * TILE, "w": w * TILE, "h": h * TILE})
    return objects


# ---------------------------------------------------------------- the hit box search

def world_shapes(objects):
    """The blocking rectangles in world pixels, as the game derives them from "limites"."""
    rects = []
    for o in objects:
        if o["kind"] in ("rect", "ellipse") and o["w"] > 0 and o["h"] > 0:
            rects.append((int(o["x"] * ZOOM), int(o["y"] * ZOOM), int(o["w"] * ZOOM), int(o["h"] * ZOOM)))
        elif o["kind"] == "polygon":
            xs = [(o["x"] + px) * ZOOM for px, _ in o["points"]]
            ys = [(o["y"] + py) * ZOOM for _, py in o["points"]]
            rects.append((int(min(xs)), int(min(ys)), int(max(xs) - min(xs)), int(max(ys) - min(ys))))
    return rects


def collides(a, b):
    return (a[2] > 0 and a[3] > 0 and b[2] > 0 and b[3] > 0 and
            a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3])


def walk_length(rects, world_w, world_h, start, goal, step=4):
    """Shortest walk of the hit box's top-left corner on a grid of `step` pixels, moving in
    the 8 directions, from `start` to any position whose box touches `goal`; None when
    unreachable. The map's outer edge is not a wall: only `rects` block."""
    nx, ny = (world_w + 200) // step, (world_h + 200) // step
    ox, oy = -100, -100  # a margin around the map, so "no walls" may also leave it
    blocked = bytearray(nx * ny)
    for (l, t, w, h) in rects:
        # Box at p collides when l - HITBOX < p < l + w (and the same vertically).
        x0 = max(0, (l - HITBOX - ox) // step + 1)
        x1 = min(nx - 1, (l + w - 1 - ox) // step)
        y0 = max(0, (t - HITBOX - oy) // step + 1)
        y1 = min(ny - 1, (t + h - 1 - oy) // step)
        for gy in range(y0, y1 + 1):
            base = gy * nx
            for gx in range(x0, x1 + 1):
                px, py = ox + gx * step, oy + gy * step
                if collides((px, py, HITBOX, HITBOX), (l, t, w, h)):
                    blocked[base + gx] = 1
    sx, sy = (start[0] - ox) // step, (start[1] - oy) // step
    assert ox + sx * step == start[0] and oy + sy * step == start[1]
    if blocked[sy * nx + sx]:
        raise SystemExit(f"the start {start} lies in a wall")
    dist = {sy * nx + sx: 0.0}
    heap = [(0.0, sx, sy)]
    diag = math.sqrt(2) * step
    while heap:
        d, x, y = heapq.heappop(heap)
        if d > dist[y * nx + x]:
            continue
        if collides((ox + x * step, oy + y * step, HITBOX, HITBOX), goal):
            return d
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1), (1, 1), (1, -1), (-1, 1), (-1, -1)):
            x2, y2 = x + dx, y + dy
            if not (0 <= x2 < nx and 0 <= y2 < ny) or blocked[y2 * nx + x2]:
                continue
            if dx and dy and (blocked[y * nx + x2] or blocked[y2 * nx + x]):
                continue  # no cutting corners
            nd = d + (diag if dx and dy else step)
            k = y2 * nx + x2
            if nd < dist.get(k, 1e18):
                dist[k] = nd
                heapq.heappush(heap, (nd, x2, y2))
    return None


# ---------------------------------------------------------------- level 1

W1, H1 = 25, 23


def cell_of(world):
    return int(world / ZOOM) // TILE


def make_maze(seed):
    """A perfect maze: rooms at even columns 2..22 and odd rows 1..21; walls between."""
    rng = random.Random(seed)
    solid = [[True] * W1 for _ in range(H1)]
    rooms = [(x, y) for x in range(2, W1 - 2, 2) for y in range(1, H1 - 1, 2)]
    for (x, y) in rooms:
        solid[y][x] = False
    start = (10, 19)
    seen = {start}
    stack = [start]
    while stack:
        x, y = stack[-1]
        nbrs = [(x + dx, y + dy) for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2))
                if (x + dx, y + dy) in rooms and (x + dx, y + dy) not in seen]
        if not nbrs:
            stack.pop()
            continue
        nx_, ny_ = rng.choice(nbrs)
        solid[(y + ny_) // 2][(x + nx_) // 2] = False
        seen.add((nx_, ny_))
        stack.append((nx_, ny_))
    return solid


def cell_path(solid, a, b):
    from collections import deque
    prev = {a: None}
    q = deque([a])
    while q:
        c = q.popleft()
        if c == b:
            break
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            n = (c[0] + dx, c[1] + dy)
            if 0 <= n[0] < W1 and 0 <= n[1] < H1 and not solid[n[1]][n[0]] and n not in prev:
                prev[n] = c
                q.append(n)
    path, c = [], b
    while c is not None:
        path.append(c)
        c = prev.get(c)
    return path[::-1]


def dead_ends(solid):
    out = []
    for y in range(H1):
        for x in range(W1):
            if not solid[y][x]:
                open_n = sum(not solid[y + dy][x + dx] for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                if open_n == 1:
                    out.append((x, y))
    return out


def zone_cells(zone):
    """The cells a world rectangle touches, row by row."""
    x0, y0 = cell_of(zone[0]), cell_of(zone[1])
    x1, y1 = cell_of(zone[0] + zone[2] - 1), cell_of(zone[1] + zone[3] - 1)
    return [(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)]


def build_map1(root, first):
    start_cell = (cell_of(START1[0]), cell_of(START1[1]))
    # The exit zone straddles two cells on row 6: 2 px of column 10 (a passage of the maze)
    # and 18 px of column 11 (where the maze's walls cross). Both must be floor, so the
    # crossing is opened into an alcove off the passage, and the portal is drawn across them.
    exit_cells = zone_cells(EXIT1)
    exit_cell, alcove = exit_cells
    assert start_cell == (10, 19) and exit_cells == [(10, 6), (11, 6)], (start_cell, exit_cells)
    straight_cells = math.dist(start_cell, exit_cell)
    # Pick the first maze whose exit lies on an open passage, whose alcove only opens onto
    # that passage (no loop, no shortcut) and whose path winds enough.
    for seed in range(1, 500):
        solid = make_maze(seed)
        if solid[exit_cell[1]][exit_cell[0]]:
            continue
        ax, ay = alcove
        if not (solid[ay - 1][ax] and solid[ay + 1][ax] and solid[ay][ax + 1]):
            continue
        solid[ay][ax] = False
        path = cell_path(solid, start_cell, exit_cell)
        if len(path) - 1 >= 4.0 * straight_cells and len(path) - 1 <= 90:
            break
    else:
        raise SystemExit("no maze seed gives a winding enough path")

    rng = random.Random(seed * 31)
    tl1, sous, lim = first["niveau1"], first["sous"], first["limites"]
    ends = dead_ends(solid)
    on_path = set(path)
    sol, murs, details, marker = [], [], [], []
    for y in range(H1):
        for x in range(W1):
            floor = tl1 + rng.choice((0, 0, 0, 1, 2, 3))
            wall, detail = 0, 0
            if solid[y][x]:
                below_open = y + 1 < H1 and not solid[y + 1][x]
                if below_open:
                    wall = tl1 + (10 if rng.random() < 0.18 else rng.choice((9, 9, 13)))
                else:
                    wall = tl1 + rng.choice((8, 8, 15))
            else:
                if (x, y) in exit_cells:
                    floor = tl1 + 16 + exit_cells.index((x, y))  # the portal's two halves
                elif (x, y) == start_cell:
                    floor = tl1 + 12
                elif (x, y) in ends:
                    floor = tl1 + rng.choice((6, 7))
                elif (x, y) not in on_path and rng.random() < 0.12:
                    floor = tl1 + rng.choice((4, 5))
                if y > 0 and solid[y - 1][x] and (x, y) not in exit_cells:
                    detail = sous + 5  # the wall's shadow
                elif rng.random() < 0.10 and (x, y) not in exit_cells and (x, y) != start_cell:
                    detail = sous + rng.choice((0, 1, 2, 3, 4))
            sol.append(floor)
            murs.append(wall)
            details.append(detail)
            marker.append(lim if solid[y][x] else 0)
    m = TmxMap(W1, H1)
    for key, name, count in (("niveau1", "tile set niveau 1.tsx", 32), ("sous", "sous-map1.tsx", 12),
                             ("limites", "limites.tsx", 8)):
        assert m.tileset(name, count) == first[key]
    m.tile_layer("sol", sol, "csv")
    m.tile_layer("murs", murs, "zlib")
    m.tile_layer("details", details, "gzip")
    m.tile_layer("repère des murs", marker, "base64", visible=False)
    walls = wall_objects(solid, W1, H1, polygon_every=7)
    m.object_layer("limites", walls)
    m.object_layer("repères", [
        {"kind": "point", "name": "départ", "x": START1[0] / ZOOM, "y": START1[1] / ZOOM},
        {"kind": "rect", "name": "sortie", "x": EXIT1[0] / ZOOM, "y": EXIT1[1] / ZOOM,
         "w": EXIT1[2] / ZOOM, "h": EXIT1[3] / ZOOM},
    ], visible=False)
    (root / "Maps" / "map1.tmx").write_text(m.xml(), encoding="utf-8")

    # The exit zone, and the player's box standing on it, must meet no wall at all.
    rects = world_shapes(walls)
    for cell in exit_cells:
        if solid[cell[1]][cell[0]]:
            raise SystemExit(f"map1: the exit zone touches the wall cell {cell}")
    for box in (EXIT1, (EXIT1[0], EXIT1[1], HITBOX, HITBOX)):
        hit = [r for r in rects if collides(box, r)]
        if hit:
            raise SystemExit(f"map1: the box {box} on the exit zone meets the walls {hit}")
    if any(collides((START1[0], START1[1], HITBOX, HITBOX), r) for r in rects):
        raise SystemExit("map1: the start lies in a wall")

    # The proof that the level can be won, and only by walking the maze.
    ww, wh = W1 * TILE * ZOOM, H1 * TILE * ZOOM
    straight = math.dist(START1, EXIT1[:2])
    walk = walk_length(rects, ww, wh, START1, EXIT1)
    if walk is None:
        raise SystemExit("map1: the exit cannot be reached from the start")
    free = walk_length([], ww, wh, START1, EXIT1)
    # The 8-direction grid walk is at most 8.3 % longer than the true shortest walk.
    ratio = walk / 1.0824 / straight
    if ratio < 3:
        raise SystemExit(f"map1: the walk is only {ratio:.2f} times the straight distance")
    if not free < walk:
        raise SystemExit("map1: the walls do not lengthen the walk")
    # Side passages leave the way at its forks; in a perfect maze each one ends blind.
    forks = [c for c in path[1:-1]
             if sum(not solid[c[1] + dy][c[0] + dx] for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))) > 2]
    if not forks:
        raise SystemExit("map1: the way to the exit has no side passage to a dead end")
    print(f"map1: {W1}x{H1} cells of {TILE} px, maze seed {seed}, {len(ends)} dead ends, "
          f"{len(forks)} forks on the {len(path) - 1}-cell way, "
          f"{len(walls)} wall shapes ({sum(o['kind'] == 'polygon' for o in walls)} polygons)")
    print(f"map1: start cell {start_cell}, exit zone free on cells {exit_cells}, straight {straight:.0f} px, "
          f"walk {walk:.0f} px (>= {walk / 1.0824:.0f}), ratio >= {ratio:.2f}; without walls {free:.0f} px")


# ---------------------------------------------------------------- level 2

W2, H2 = 36, 24


def build_map2(root, first):
    rng = random.Random(22)
    ch, m2, lim = first["chateau"], first["map2"], first["limites"]
    solid = [[x in (0, W2 - 1) or y in (0, H2 - 1) for x in range(W2)] for y in range(H2)]
    sol, murs, ornements, lueur = [], [], [], []
    # Light spilling from the gate (cells 7..8, 1..2) onto the floor around it, each tile
    # lit from the side that faces the gate.
    halo = {(6, 1): 5, (6, 2): 16, (9, 1): 18, (9, 2): 19, (6, 3): 20, (9, 3): 21, (7, 3): 22, (8, 3): 23}
    gate = {(7, 1): 6, (8, 1): 7, (7, 2): 8, (8, 2): 9}   # the glowing gate, framed in gold
    fountain = {(20, 12): 12, (21, 12): 13, (20, 13): 14, (21, 13): 15}
    columns = {(x, y) for x in (12, 26) for y in (3, 4, 10, 11)} | {(x, y) for x in (8, 18, 28) for y in (16, 17)}
    for c in columns:
        solid[c[1]][c[0]] = True
    for (x, y) in fountain:
        solid[y][x] = True
    start_cell = (cell_of(START2[0]), cell_of(START2[1]))
    for y in range(H2):
        for x in range(W2):
            # Marble inside, a rose garden in the lower half, a glowing carpet from the
            # start to the gate, then on toward the fountain: the path begs to be walked.
            if y >= 15 and 3 <= x <= W2 - 4 and not (15 <= y <= 16):
                floor = m2 + rng.choice((0, 0, 3, 10))
            else:
                floor = ch + rng.choice((5, 13, 21, 29))  # marble tiles of the castle sheet
            on_path = (y == 2 and 3 <= x <= 6) or (x == 4 and 3 <= y <= 12) or (y == 12 and 4 <= x <= 19)
            if 14 <= x <= 24 and 3 <= y <= 11:
                floor = m2 + (4 if (x + y) % 3 else 17)  # a velvet hall between the columns
            if on_path:
                floor = m2 + (2 if (x + y) % 2 == 0 else 11)
            if (x, y) in gate:
                floor = m2 + gate[(x, y)]
            if (x, y) in fountain:
                floor = m2 + fountain[(x, y)]
            wall = 0
            if x in (0, W2 - 1) or y in (0, H2 - 1):
                if y == 0:
                    wall = ch + (2 if x % 2 else 0)
                elif y == H2 - 1:
                    wall = ch + 1
                else:
                    wall = ch + 7
                if y == 0 and (x, 1) in gate:
                    wall = ch + 3  # a window above the gate
            elif (x, y) in columns:
                wall = ch + 6 if (x, y - 1) in columns else ch + 14  # a capital on top
            orn = 0
            if not solid[y][x] and not on_path and (x, y) not in gate and (x, y) != start_cell:
                if rng.random() < 0.16:
                    orn = lim + rng.choice((2, 3, 5))
            if on_path and rng.random() < 0.5:
                orn = lim + 4  # sparkles along the carpet
            sol.append(floor)
            murs.append(wall)
            ornements.append(orn)
            lueur.append(m2 + halo[(x, y)] if (x, y) in halo else 0)
    assert not solid[start_cell[1]][start_cell[0]]
    m = TmxMap(W2, H2)
    for key, name, count in (("chateau", "tileset chateau.tsx", 64), ("map2", "MAP_2.tsx", 24),
                             ("limites", "limites.tsx", 8)):
        assert m.tileset(name, count) == first[key]
    m.tile_layer("sol", sol, "gzip")
    m.tile_layer("murs", murs, "zlib")
    m.tile_layer("ornements", ornements, "csv")
    m.tile_layer("lueur", lueur, "base64")
    walls = wall_objects(solid, W2, H2, polygon_every=0)
    # The fountain's basin blocks as its bounding box; a polygon for the round rim.
    walls = [o for o in walls if not (20 * TILE <= o["x"] < 22 * TILE and 12 * TILE <= o["y"] < 14 * TILE)]
    walls.append({"kind": "polygon", "x": 20 * TILE, "y": 12 * TILE,
                  "points": [(8, 0), (24, 0), (32, 8), (32, 24), (24, 32), (8, 32), (0, 24), (0, 8)]})
    m.object_layer("limites", walls)
    m.object_layer("repères", [{"kind": "point", "name": "départ", "x": START2[0] / ZOOM, "y": START2[1] / ZOOM}], visible=False)
    (root / "Maps" / "map2.tmx").write_text(m.xml(), encoding="utf-8")
    box = (START2[0], START2[1], HITBOX, HITBOX)
    if any(collides(box, r) for r in world_shapes(walls)):
        raise SystemExit("map2: the start lies in a wall")
    print(f"map2: {W2}x{H2} cells of {TILE} px, start cell {start_cell} free, gate at cells (7..8, 1..2)")


# ---------------------------------------------------------------- all files

def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    (root / "Maps").mkdir(parents=True, exist_ok=True)
    sheets = {
        "niveau1": ("tile set niveau 1.tsx", "tileset_niveau_1", "tileset_niveau_1.png", tileset_niveau_1()),
        "sous": ("sous-map1.tsx", "sous-map1", "sous - map.PNG", sous_map()),
        "limites": ("limites.tsx", "limites", "Untitled 02-09-2026 07-25-07.PNG", limites_sheet()),
        "chateau": ("tileset chateau.tsx", "château", "château 128x128.PNG", chateau()),
        "map2": ("MAP_2.tsx", "MAP_2", "MAP_2.PNG", map2_sheet()),
    }
    for tsx_name, name, image, sheet in sheets.values():
        sheet.save(root / IMAGES / image)
        (root / "Maps" / tsx_name).write_text(tsx(name, "../" + IMAGES + "/" + image, sheet), encoding="utf-8")
    first1 = {"niveau1": 1, "sous": 33, "limites": 45}
    first2 = {"chateau": 1, "map2": 65, "limites": 89}
    build_map1(root, first1)
    build_map2(root, first2)

    # Seeds for the reader's fuzzer: our maps, our tilesets (a leading "T" marks a TSX) and
    # one small map per encoding.
    corpus = root / "fuzz" / "corpus" / "tmx"
    corpus.mkdir(parents=True, exist_ok=True)
    for name in ("map1.tmx", "map2.tmx"):
        (corpus / name).write_bytes((root / "Maps" / name).read_bytes())
    for tsx_name, _, _, _ in sheets.values():
        (corpus / ("tsx_" + tsx_name.replace(" ", "_"))).write_bytes(b"T" + (root / "Maps" / tsx_name).read_bytes())
    small = [5, 2147483649, 0, 1, 3, 1073741826]
    for enc in ("csv", "base64", "zlib", "gzip", "xml"):
        m = TmxMap(3, 2)
        m.tileset("tile set niveau 1.tsx", 32)
        if enc == "xml":
            data = "<data>" + "".join(f'<tile gid="{g}"/>' if g else "<tile/>" for g in small) + "</data>"
            m.items.append(f' <layer id="1" name="sol" width="3" height="2">\n  {data}\n </layer>')
        else:
            m.tile_layer("sol", small, enc)
        m.object_layer("limites", [
            {"kind": "rect", "x": 10.5, "y": 20, "w": 2.25, "h": 8},
            {"kind": "ellipse", "x": 1, "y": 2, "w": 3, "h": 4},
            {"kind": "point", "x": 5, "y": 6},
            {"kind": "polygon", "x": 100, "y": 50, "points": [(0, 0), (10, 0), (10, 5.5)]},
        ])
        (corpus / f"small_{enc}.tmx").write_text(m.xml(), encoding="utf-8")
    # zstd is not in Python's standard library: this layer was packed once with the zstd
    # command line (the same 4 x 3 layer as the reader's tests).
    m = TmxMap(4, 3)
    m.tileset("tile set niveau 1.tsx", 32)
    m.items.append(' <layer id="1" name="sol" width="4" height="3">\n  <data encoding="base64" compression="zstd">'
                   'KLUv/QBYLQEA2AEAAAACAAAAAwAEAAAAAQAAgAIDAAAABAAAQAMAoICVcQaABA==</data>\n </layer>')
    (corpus / "small_zstd.tmx").write_text(m.xml(), encoding="utf-8")


if __name__ == "__main__":
    main()
