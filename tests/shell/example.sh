#!/bin/sh
# The bundled example as `make run` runs it, in a copy of its folder: its plot, rendered by
# ghostscript, has ink along the frame and the tick labels of its ppm axes, red picks apart from
# the blue contours, and the spectrum's name as its title. Arguments: the build directory, the
# source directory.
build=$1
src=$2
command -v gs >/dev/null 2>&1 || { echo "skipped: ghostscript is not installed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/example" "$src/scripts" "$work/" || exit 1
ln -s "$build" "$work/build"
cd "$work" || exit 1
env -u DISPLAY sh scripts/run-example.sh build >run.txt 2>&1 || {
    cat run.txt
    echo "FAIL: the example did not run"
    exit 1
}
grep -q "AddTitle .*'example'" example/pick.mac || { echo "FAIL: no title"; exit 1; }
gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r100 -sDEVICE=ppmraw -sOutputFile=plot.ppm \
    example/example.eps </dev/null || { echo "FAIL: ghostscript"; exit 1; }

python3 - plot.ppm <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
# P6 header: magic, width, height, maximum, each followed by white space; comments from # to
# the end of their line.
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    if data[pos:pos + 1] == b'#':
        pos = data.index(b'\n', pos)
        continue
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pos += 1
w, h = int(fields[1]), int(fields[2])
px = data[pos:]

def rgb(x, y):
    i = 3 * (y * w + x)
    return px[i], px[i + 1], px[i + 2]

def dark(x, y):
    r, g, b = rgb(x, y)
    return r + g + b < 384

# The map fills a frame of the viewport (the cropped picture): normalised x and y from
# -0.7 to 0.9, with the height as the unit, centred across.
def col(u):
    return int(round((w + h * u) / 2))

def row(v):
    return int(round(h * (1 - v) / 2))

failed = []
def check(ok, what):
    if not ok:
        failed.append(what)

x0, x1, y0, y1 = col(-0.7), col(0.9), row(-0.7), row(0.9)
# The frame's bottom and left edges: ink within two pixels of the line all along them.
bottom = sum(any(dark(x, y) for y in range(y0 - 2, y0 + 3)) for x in range(x0 + 3, x1 - 2))
left = sum(any(dark(x, y) for x in range(x0 - 2, x0 + 3)) for y in range(y1 + 3, y0 - 2))
check(bottom >= 0.98 * (x1 - x0 - 5), "bottom edge: %d of %d columns" % (bottom, x1 - x0 - 5))
check(left >= 0.98 * (y0 - y1 - 5), "left edge: %d of %d rows" % (left, y0 - y1 - 5))
# Tick labels and the title below the frame, tick labels left of it: ink where the map is not.
below = sum(dark(x, y) for x in range(x0, x1) for y in range(y0 + 4, min(h, row(-0.98))))
beside = sum(dark(x, y) for x in range(max(0, col(-0.98)), x0 - 4) for y in range(y1, y0))
check(below > 200, "no labels below the map (%d dark pixels)" % below)
check(beside > 200, "no labels left of the map (%d dark pixels)" % beside)
# The title above the map, right of the axis title.
title = sum(any(c < 200 for c in rgb(x, y)) for x in range(col(-0.35), col(0.3))
            for y in range(max(0, row(0.99)), y1 - 2))
check(title > 50, "no title above the map (%d pixels)" % title)
# Red picks and blue contours inside the frame.
red = blue = 0
for y in range(y1 + 3, y0 - 2):
    for x in range(x0 + 3, x1 - 2):
        r, g, b = rgb(x, y)
        red += r > 150 and g < 100 and b < 100
        blue += b > 150 and r < 100 and g < 100
check(red > 100, "red picks: %d pixels" % red)
check(blue > 1000, "blue contours: %d pixels" % blue)
if failed:
    print("FAIL: example plot (%d x %d): %s" % (w, h, "; ".join(failed)))
    sys.exit(1)
print("example plot: axes, picks and contours where they belong")
PY
