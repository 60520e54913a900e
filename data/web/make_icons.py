#!/usr/bin/env python3
"""Draws the web interface's icons (PNG, animated GIF, favicon.ico) into a directory.

The build runs it into the built resource directory; the pictures are made here from
shapes, so the repository holds no image files. Usage: make_icons.py OUTPUT_DIR
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # sub-samples per pixel side, for smooth edges


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]

    def fill(self, inside, color):
        """Paints `color` (r, g, b[, a] in 0..255) where inside(x, y) holds, in a 16-unit space."""
        r, g, b = color[0] / 255.0, color[1] / 255.0, color[2] / 255.0
        alpha = (color[3] / 255.0) if len(color) > 3 else 1.0
        unit = 16.0 / self.size
        step = 1.0 / SAMPLES
        for py in range(self.size):
            for px in range(self.size):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        x = (px + (sx + 0.5) * step) * unit
                        y = (py + (sy + 0.5) * step) * unit
                        if inside(x, y):
                            hits += 1
                if hits == 0:
                    continue
                a = alpha * hits / (SAMPLES * SAMPLES)
                dr, dg, db, da = self.px[py][px]
                out = a + da * (1 - a)
                if out <= 0:
                    continue
                mix = lambda s, d: (s * a + d * da * (1 - a)) / out
                self.px[py][px] = (mix(r, dr), mix(g, dg), mix(b, db), out)

    def rgba(self):
        return [[tuple(int(round(c * 255)) for c in p) for p in row] for row in self.px]


# ---- shapes, in the 16-unit space ----
def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r1, r2, start=0.0, end=360.0):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if d < r1 or d > r2:
            return False
        angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return start <= angle <= end
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def line(points, width):
    """A thick polyline through `points`."""
    half = width / 2.0

    def near(x, y, a, b):
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        t = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) <= half
    return lambda x, y: any(near(x, y, points[i], points[i + 1]) for i in range(len(points) - 1))


def arc_points(cx, cy, r, start, end, count=12):
    return [(cx + r * math.cos(math.radians(start + (end - start) * i / count)),
             cy + r * math.sin(math.radians(start + (end - start) * i / count))) for i in range(count + 1)]


RED, GREEN, BLUE, AMBER, GREY = (204, 51, 51), (46, 158, 76), (47, 111, 184), (230, 150, 30), (140, 146, 156)
WHITE, DARK, YELLOW = (255, 255, 255), (52, 58, 64), (242, 196, 48)


def badge(color, mark):
    def draw(c):
        c.fill(circle(8, 8, 7.3), color)
        mark(c)
    return draw


def cross_mark(c):
    c.fill(line([(5, 5), (11, 11)], 2.2), WHITE)
    c.fill(line([(11, 5), (5, 11)], 2.2), WHITE)


def check_mark(c):
    c.fill(line([(4.3, 8.3), (7, 11), (11.8, 5.2)], 2.2), WHITE)


def question_mark(c):
    c.fill(line(arc_points(8, 6.2, 2.6, 180, 400) + [(8, 9.6)], 2.0), WHITE)
    c.fill(circle(8, 12.3, 1.2), WHITE)


def logo(c):
    c.fill(ring(8, 8, 4.2, 6.6, 200, 340), BLUE)
    c.fill(ring(8, 8, 4.2, 6.6, 20, 160), GREEN)
    c.fill(polygon([(14.8, 5.2), (11.2, 8.6), (15.6, 9.4)]), GREEN)
    c.fill(polygon([(1.2, 10.8), (4.8, 7.4), (0.4, 6.6)]), BLUE)


def gear(c):
    def inside(x, y):
        d = math.hypot(x - 8, y - 8)
        angle = math.atan2(y - 8, x - 8)
        outer = 7.2 if math.cos(8 * angle) > 0.2 else 5.6
        return 2.4 <= d <= outer
    c.fill(inside, GREY)


def clock(c):
    c.fill(circle(8, 8, 7.3), DARK)
    c.fill(circle(8, 8, 6.0), WHITE)
    c.fill(line([(8, 8), (8, 3.8)], 1.5), DARK)
    c.fill(line([(8, 8), (11, 9.6)], 1.5), DARK)


def warning(c):
    c.fill(polygon([(8, 0.8), (15.4, 14.6), (0.6, 14.6)]), YELLOW)
    c.fill(line([(8, 5.2), (8, 9.6)], 2.0), DARK)
    c.fill(circle(8, 12.2, 1.1), DARK)


def monitor(c):
    c.fill(rect(1, 2, 15, 12), DARK)
    c.fill(rect(2.4, 3.4, 13.6, 10.6), (226, 240, 230))
    c.fill(line([(3, 7.5), (5.6, 7.5), (7, 4.6), (8.8, 10), (10.2, 7.5), (13, 7.5)], 1.3), GREEN)
    c.fill(rect(6, 12, 10, 14.6), DARK)


def folder(color):
    def draw(c):
        c.fill(polygon([(1, 3), (6, 3), (7.5, 4.6), (15, 4.6), (15, 13.5), (1, 13.5)]), color)
    return draw


def exclude(c):
    folder(YELLOW)(c)
    c.fill(circle(11, 11, 4.6), WHITE)
    c.fill(ring(11, 11, 2.7, 4.2), RED)
    c.fill(line([(8.4, 13.6), (13.6, 8.4)], 1.4), RED)


def console(c):
    c.fill(rect(0.8, 2, 15.2, 14), DARK)
    c.fill(line([(3.6, 5.4), (6.6, 8), (3.6, 10.6)], 1.5), (120, 220, 140))
    c.fill(rect(8, 10, 12.4, 11.4), (120, 220, 140))


def actions(c):
    for y in (4, 8, 12):
        c.fill(circle(3, y, 1.4), BLUE)
        c.fill(rect(5.6, y - 0.8, 14.6, y + 0.8), DARK)


def person(c):
    c.fill(circle(8, 5, 3.3), BLUE)
    c.fill(lambda x, y: y >= 9 and ((x - 8) / 6.4) ** 2 + ((y - 15.5) / 6.2) ** 2 <= 1, BLUE)


def ports(c):
    c.fill(line([(4, 4), (12, 4), (8, 12), (4, 4)], 1.3), GREY)
    for x, y in ((4, 4), (12, 4), (8, 12)):
        c.fill(rect(x - 2.4, y - 2.4, x + 2.4, y + 2.4), BLUE)


def email(c):
    c.fill(rect(1, 3.5, 15, 12.5), DARK)
    c.fill(rect(2, 4.5, 14, 11.5), WHITE)
    c.fill(line([(2.2, 4.8), (8, 9), (13.8, 4.8)], 1.2), DARK)


def spinner(color, frame, frames):
    def draw(c):
        for i in range(8):
            angle = math.radians(i * 45 - 90)
            age = (frame - i) % frames
            shade = max(0.2, 1.0 - age * 0.11)
            c.fill(circle(8 + 5.2 * math.cos(angle), 8 + 5.2 * math.sin(angle), 1.6),
                   color + (int(255 * shade),))
    return draw


def pending64(frame, frames):
    def draw(c):
        c.fill(circle(8, 8, 7.4), AMBER)
        c.fill(circle(8, 8, 6.2), WHITE)
        angle = math.radians(frame * 360.0 / frames - 90)
        c.fill(line([(8, 8), (8 + 4.6 * math.cos(angle), 8 + 4.6 * math.sin(angle))], 1.0), AMBER)
        c.fill(line([(8, 8), (8, 4.8)], 1.0), DARK)
        c.fill(circle(8, 8, 0.9), DARK)
    return draw


# name -> (size, drawing); the statuses and tools named by the pages.
PNG_ICONS = {
    "error_16px.png": (16, badge(RED, cross_mark)),
    "ready_16px.png": (16, badge(GREEN, check_mark)),
    "idle_16px.png": (16, badge(GREY, lambda c: c.fill(rect(4.5, 7, 11.5, 9), WHITE))),
    "pending_16px.png": (16, badge(AMBER, lambda c: [c.fill(circle(x, 8, 1.2), WHITE) for x in (4.6, 8, 11.4)])),
    "warning_16px.png": (16, warning),
    "time_16px.png": (16, clock),
    "monitor_16px.png": (16, monitor),
    "ask_16px.png": (16, badge(BLUE, question_mark)),
    "start_16px.png": (16, lambda c: c.fill(polygon([(4, 2), (14, 8), (4, 14)]), GREEN)),
    "stop_16px.png": (16, lambda c: c.fill(rect(3, 3, 13, 13), RED)),
    "options_16px.png": (16, gear),
    "delete_16px.png": (16, lambda c: (c.fill(line([(3.5, 3.5), (12.5, 12.5)], 2.6), RED),
                                       c.fill(line([(12.5, 3.5), (3.5, 12.5)], 2.6), RED))),
    "exclude_16px.png": (16, exclude),
    "console_16px.png": (16, console),
    "actions_16px.png": (16, actions),
    "corvantile_16px.png": (16, logo),
    "corvantile_64px.png": (64, logo),
    "login_16px.png": (16, person),
    "ports_16px.png": (16, ports),
    "email_16px.png": (16, email),
    "bullet_16px.png": (16, lambda c: c.fill(circle(8, 8, 3), BLUE)),
}

GIF_FRAMES = 8
GIF_ICONS = {
    "active_16px.gif": (16, lambda f: spinner(BLUE, f, GIF_FRAMES)),
    "active_64px.gif": (64, lambda f: spinner(BLUE, f, GIF_FRAMES)),
    "pending_64px.gif": (64, lambda f: pending64(f, GIF_FRAMES)),
}


def render(size, draw):
    canvas = Canvas(size)
    draw(canvas)
    return canvas.rgba()


def png_bytes(pixels):
    size = len(pixels)
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


# ---- GIF: the frames' own colours (over white, rounded until they fit) plus one transparent entry ----
def over_white(pixel):
    r, g, b, a = pixel
    return tuple(int(round((v * a + 255 * (255 - a)) / 255.0)) for v in (r, g, b))


def gif_palette(frames):
    """The colours of the visible pixels (alpha 64 and more), each channel rounded to a step that
    makes them fit in 255 entries; entry 255 is the transparent one."""
    visible = [over_white(p) for pixels in frames for row in pixels for p in row if p[3] >= 64]
    step = 1
    while True:
        rounded = sorted({tuple(min(255, v // step * step) for v in c) for c in visible})
        if len(rounded) <= 255:
            return rounded, step
        step *= 2


def gif_index(pixel, lookup, step):
    if pixel[3] < 64:
        return 255
    return lookup[tuple(min(255, v // step * step) for v in over_white(pixel))]


def lzw(indices, min_size=8):
    clear, end = 1 << min_size, (1 << min_size) + 1
    table = {bytes([i]): i for i in range(clear)}
    size, next_code = min_size + 1, end + 1
    bits, count, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, count
        bits |= code << count
        count += size
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    emit(clear)
    word = b""
    for i in indices:
        candidate = word + bytes([i])
        if candidate in table:
            word = candidate
            continue
        emit(table[word])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {bytes([k]): k for k in range(clear)}
            size, next_code = min_size + 1, end + 1
        word = bytes([i])
    if word:
        emit(table[word])
    emit(end)
    if count:
        out.append(bits & 0xFF)
    return bytes(out)


def gif_bytes(frames, delay_cs=10):
    size = len(frames[0])
    colours, step = gif_palette(frames)
    lookup = {c: i for i, c in enumerate(colours)}
    palette = b"".join(bytes(c) for c in colours) + b"\xff\xff\xff" * (256 - len(colours))
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", size, size, 0xF7, 255, 0) + palette)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for pixels in frames:
        out += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 255, 0)
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        data = lzw([gif_index(p, lookup, step) for row in pixels for p in row])
        out += b"\x08" + b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
        out += b"\x00"
    return bytes(out + b"\x3b")


def ico_bytes(images):
    """An icon file holding PNG images (each a (size, png) pair)."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def write(directory, name, data):
    path = os.path.join(directory, name)
    temp = path + ".tmp"
    with open(temp, "wb") as f:
        f.write(data)
    os.replace(temp, path)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("Usage: make_icons.py OUTPUT_DIR\n")
        return 2
    directory = argv[1]
    os.makedirs(directory, exist_ok=True)
    for name, (size, draw) in PNG_ICONS.items():
        write(directory, name, png_bytes(render(size, draw)))
    for name, (size, frame) in GIF_ICONS.items():
        write(directory, name, gif_bytes([render(size, frame(f)) for f in range(GIF_FRAMES)]))
    write(directory, "favicon.ico", ico_bytes([(16, png_bytes(render(16, logo))), (32, png_bytes(render(32, logo)))]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
