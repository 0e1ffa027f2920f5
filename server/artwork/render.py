#!/usr/bin/python3
"""Draws the web folder's pictures from the drawings in this folder.

The pages name their pictures by fixed file names and formats (a PNG logo,
a BMP icon for the desktop heading, a PNG close button, a GIF padlock), so
the drawings are kept here as SVG and turned into those files by headless
Chromium: each drawing is painted on a canvas at the size wanted (three
times the size shown, for sharp phone screens) and its pixels are written
in the file's format. Run it after changing a drawing:

  unshare -n sh -c 'ip link set lo up && server/artwork/render.py [--out DIR]'

(in a network namespace of its own, as root, so that the browser reaches
nothing). Needs chromium, chromium-driver and python3-selenium, as the
browser test.
"""

import argparse
import base64
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WHITE = (255, 255, 255)

# file name, drawing, canvas size, where the drawing goes on the canvas
PICTURES = [
    # 42 by 36 on the phone header: the square logo centred in that shape.
    ("VelmoraLogo1.png", "logo.svg", (126, 108), (9, 0, 108, 108)),
    # 50 by 50 in the desktop heading, which is white: no alpha in a BMP.
    ("VelmoraIco5.bmp", "logo.svg", (150, 150), (0, 0, 150, 150)),
    # 32 by 32 in both headers.
    ("close.png", "close.svg", (96, 96), (0, 0, 96, 96)),
    # 20 by 20 in a result row, which is white; GIF keeps one transparent colour.
    ("padlock.gif", "padlock.svg", (40, 40), (0, 0, 40, 40)),
]

PAINT = """
const [svg, width, height, x, y, w, h, done] = arguments;
const img = new Image();
img.onload = () => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  g.drawImage(img, x, y, w, h);
  const data = g.getImageData(0, 0, width, height).data;
  let raw = '';
  for (let i = 0; i < data.length; i += 8192) {
    raw += String.fromCharCode.apply(null, data.subarray(i, i + 8192));
  }
  done({rgba: btoa(raw), png: canvas.toDataURL('image/png').split(',')[1]});
};
img.onerror = () => done({error: 'the drawing did not load'});
img.src = 'data:image/svg+xml;base64,' + svg;
"""


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


def over_matte(rgba, matte):
    """RGBA bytes to (r, g, b, a) pixels with colour laid over the matte."""
    pixels = []
    for i in range(0, len(rgba), 4):
        r, g, b, a = rgba[i:i + 4]
        pixels.append(tuple((c * a + m * (255 - a) + 127) // 255 for c, m in zip((r, g, b), matte)) + (a,))
    return pixels


def bmp(pixels, width, height):
    """A 24-bit Windows bitmap, rows bottom up, each padded to 4 bytes."""
    row_size = (width * 3 + 3) & ~3
    body = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for r, g, b, _ in pixels[y * width:(y + 1) * width]:
            row += bytes((b, g, r))
        body += row + bytes(row_size - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    return header + info + bytes(body)


def lzw(indices, min_size):
    """GIF's LZW code stream: variable code width, growing exactly as the
    decoder's table grows (it adds one entry for every code after the first
    that follows a clear code)."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    acc = 0
    nbits = 0
    state = {}

    def reset():
        state["table"] = {bytes([i]): i for i in range(clear)}
        state["next"] = end + 1  # the encoder's next free code
        state["avail"] = end + 1  # the decoder's
        state["size"] = min_size + 1
        state["first"] = True

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += state["size"]
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def emit_data(code):
        emit(code)
        if not state["first"] and state["avail"] < 4096:
            state["avail"] += 1
            if state["avail"] == 1 << state["size"] and state["size"] < 12:
                state["size"] += 1
        state["first"] = False

    reset()
    emit(clear)
    w = b""
    for index in indices:
        wc = w + bytes([index])
        if wc in state["table"]:
            w = wc
            continue
        emit_data(state["table"][w])
        if state["next"] < 4096:
            state["table"][wc] = state["next"]
            state["next"] += 1
        else:
            emit(clear)
            reset()
        w = bytes([index])
    if w:
        emit_data(state["table"][w])
    emit(end)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif(pixels, width, height):
    """A GIF89a picture: pixels less than half covered become the one
    transparent colour, the others keep their colour over the matte."""
    colours = [(0, 0, 0)]  # index 0: transparent
    index_of = {}
    indices = []
    for r, g, b, a in pixels:
        if a < 128:
            indices.append(0)
            continue
        key = (r, g, b)
        if key not in index_of:
            if len(colours) == 256:
                raise ValueError("more than 255 colours: simplify the drawing")
            index_of[key] = len(colours)
            colours.append(key)
        indices.append(index_of[key])
    bits = max(2, (len(colours) - 1).bit_length())
    palette = b"".join(bytes(c) for c in colours) + bytes(3 * ((1 << bits) - len(colours)))
    data = lzw(indices, bits)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | 0x70 | (bits - 1), 0, 0) + palette +
            b"\x21\xf9\x04\x01\x00\x00\x00\x00" +  # graphic control: colour 0 is transparent
            b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([bits]) + blocks + b"\x00" +
            b"\x3b")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=os.path.join(HERE, "..", "www", "images"))
    args = parser.parse_args()
    driver = browser()
    try:
        driver.get("about:blank")
        for name, drawing, (width, height), place in PICTURES:
            with open(os.path.join(HERE, drawing), "rb") as f:
                svg = base64.b64encode(f.read()).decode("ascii")
            painted = driver.execute_async_script(PAINT, svg, width, height, *place)
            if "error" in painted:
                sys.exit("%s: %s" % (drawing, painted["error"]))
            if name.endswith(".png"):
                content = base64.b64decode(painted["png"])
            else:
                pixels = over_matte(base64.b64decode(painted["rgba"]), WHITE)
                content = bmp(pixels, width, height) if name.endswith(".bmp") else gif(pixels, width, height)
            with open(os.path.join(args.out, name), "wb") as f:
                f.write(content)
            print("%s: %d by %d, %d bytes" % (name, width, height, len(content)))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
