#!/usr/bin/env python3
"""Whether a movie's picture of colour bars is upright and unmirrored.

    orientation.py smpte|rig MOVIE [SECONDS]

The picture is colour bars, from the brightest on the left to the darkest on
the right, with a mark of their top:
  smpte  ffmpeg's smptebars: seven bars across the top two thirds, other
         patterns below;
  rig    the virtual-device rig's cameras: eight bars (the last black) down
         the whole picture, scrolling left, under a frame counter in the top
         rows' left part.
A frame at SECONDS (default 1) is decoded to grey levels and checked: the
bars' columns are uniform from top to bottom (they stand, not lie), their
brightness falls from left to right (not mirrored; scrolling bars may wrap
round once), and the mark is where the top is (not upside down). Prints what
it found; exits 1 when the picture is turned or mirrored.
"""
import subprocess
import sys

W, H = 160, 180


def frame(movie, seconds):
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-ss", str(seconds), "-i", movie, "-frames:v", "1",
         "-vf", f"scale={W}:{H}:flags=area", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
        check=True, capture_output=True).stdout
    if len(raw) < W * H:
        sys.exit(f"{movie}: no frame at {seconds} s")
    return [list(raw[row * W:(row + 1) * W]) for row in range(H)]


def mean(values):
    return sum(values) / len(values)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("smpte", "rig"):
        sys.exit(__doc__)
    kind, movie = argv[1], argv[2]
    seconds = float(argv[3]) if len(argv) > 3 else 1.0
    pixels = frame(movie, seconds)
    count = 7 if kind == "smpte" else 8
    top = range(int(H * 0.10), int(H * 0.58))
    # Each bar's middle column, sampled down the band of bars.
    bars = []
    for bar in range(count):
        x = int((bar + 0.5) * W / count)
        column = [pixels[y][x] for y in top]
        bars.append((mean(column), max(column) - min(column)))
    levels = [round(level) for level, _ in bars]
    spread_down = max(spread for _, spread in bars)
    falls = sum(1 for a, b in zip(levels, levels[1:]) if b < a)
    if kind == "smpte":
        # The patterns below the bars are not the bars.
        below = [pixels[y][int((bar + 0.5) * W / count)] for bar in range(count) for y in range(int(H * 0.85), H - 2)]
        marked = abs(mean(below) - mean(levels)) > 12 or max(below) - min(below) < (max(levels) - min(levels)) / 2
    else:
        # The counter's rows (16 of the picture's) are not the bars under them.
        rows = max(1, H * 16 // 720)
        counter = [pixels[y][x] for y in range(rows) for x in range(int(W * 0.35))]
        under = [pixels[rows * 6][x] for x in range(int(W * 0.35))] * rows
        marked = mean([abs(a - b) for a, b in zip(counter, under)]) > 20
    print(f"bars' levels left to right {levels}, falls {falls} of {count - 1}, largest spread down a bar "
          f"{spread_down}, top marked: {marked}")
    problems = []
    if spread_down > 40 or max(levels) - min(levels) < 60:
        problems.append("the bars do not stand upright (turned a quarter)")
    if falls < count - 2:
        problems.append("the bars do not fall in brightness from left to right (mirrored or turned)")
    if not marked:
        problems.append("the mark of the top is not at the top (upside down?)")
    if problems:
        print("; ".join(problems))
        return 1
    print("upright and unmirrored")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
