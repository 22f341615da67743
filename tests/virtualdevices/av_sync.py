#!/usr/bin/env python3
"""A/V sync of a movie recorded from the rig's flash camera and beep microphone.

The camera shows a white picture, and the microphone starts a loud 1 kHz
beep, at every whole second of the same clock. Each flash (its first bright
frame; one right after a gap in the frames is left out, its frame's time not
being the flash's) is paired with the nearest beep onset in the movie; prints one offset per pair
(positive: the sound comes late) and exits non-zero when fewer than
MIN_PAIRS pairs are found, when their mean is off by more than LIMIT_MS or
when any one pair is off by more than WORST_MS. WORST_MS 0 judges the median
alone against LIMIT_MS, for a loaded machine: a microphone stamped by arrival
jitters by tens of ms there, and a camera producer held up now and then
throws a single pair far out.

    av_sync.py MOVIE [LIMIT_MS=40] [MIN_PAIRS=3] [WORST_MS=LIMIT_MS]
"""
import array
import statistics
import subprocess
import sys


def video_flashes(movie):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-f", "lavfi", "-i", f"movie={movie},signalstats",
         "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"],
        capture_output=True, text=True, check=True).stdout
    frames = []
    for line in out.split():
        fields = line.split(",")
        if len(fields) >= 2 and fields[0] not in ("", "N/A"):
            frames.append((float(fields[0]), float(fields[1])))
    if not frames:
        return [], 0, 0
    lumas = sorted(y for _, y in frames)
    typical, brightest = statistics.median(lumas), lumas[-1]
    if brightest - typical < 40:
        return [], len(frames), 0
    threshold = (typical + brightest) / 2
    # A flash is timed by its first bright frame: one that the camera repeats
    # (a producer held up on a loaded machine) is the same flash, not another.
    # A flash right after a gap in the frames (the producer was held up, or
    # frames were dropped) cannot be timed to its frame: it is left out.
    times = [t for t, _ in frames]
    interval = statistics.median(b - a for a, b in zip(times, times[1:])) if len(times) > 1 else 0
    onsets, untimed = [], 0
    for i, (t, y) in enumerate(frames):
        if y <= threshold or (i > 0 and frames[i - 1][1] > threshold):
            continue
        if i > 0 and interval > 0 and t - frames[i - 1][0] > 1.6 * interval:
            untimed += 1
        else:
            onsets.append(t)
    return onsets, len(frames), untimed


def audio_onsets(movie):
    start = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_time", "-of", "csv=p=0", movie],
        capture_output=True, text=True, check=True).stdout.strip()
    if not start or start == "N/A":
        return None
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"],
                         capture_output=True, check=True).stdout
    samples = array.array("f")
    samples.frombytes(raw[: len(raw) // 4 * 4])
    rate, window = 48000, 48  # 1 ms windows
    peaks = [max(abs(v) for v in samples[i:i + window]) for i in range(0, len(samples) - window, window)]
    onsets, quiet = [], 0
    for i, peak in enumerate(peaks):
        if peak > 0.35 and quiet >= 200:  # loud after at least 200 ms of the quiet sine
            onsets.append(float(start) + i * window / rate)
        quiet = quiet + 1 if peak < 0.25 else 0
    return onsets


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    movie = sys.argv[1]
    limit = float(sys.argv[2]) / 1000 if len(sys.argv) > 2 else 0.040
    min_pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    worst_limit = float(sys.argv[4]) / 1000 if len(sys.argv) > 4 else limit
    flashes, frames, untimed = video_flashes(movie)
    onsets = audio_onsets(movie)
    if onsets is None:
        print("the movie has no audio")
        return 1
    pairs = []
    for flash in flashes:
        nearest = min(onsets, key=lambda t: abs(t - flash), default=None)
        if nearest is not None and abs(nearest - flash) < 0.5:
            pairs.append(nearest - flash)
    text = " ".join(f"{p * 1000:+.0f}" for p in pairs)
    print(f"{len(flashes)} flashes in {frames} frames ({untimed} more right after a gap, left out), {len(onsets)} beeps, "
          f"offsets (ms, sound after picture): {text}")
    if len(pairs) < min_pairs:
        print(f"fewer than {min_pairs} flash/beep pairs")
        return 1
    worst, mean, median = max(abs(p) for p in pairs), statistics.mean(pairs), statistics.median(pairs)
    print(f"mean {mean * 1000:+.1f} ms, median {median * 1000:+.1f} ms, worst {worst * 1000:.1f} ms")
    if worst_limit <= 0:
        # A loaded machine: a producer held up now and then throws single
        # pairs far out; the typical pair must still be in sync.
        print(f"(limit {limit * 1000:.0f} ms on the median)")
        return 0 if abs(median) <= limit else 1
    print(f"(limits {limit * 1000:.0f} ms on the mean, {worst_limit * 1000:.0f} ms on each pair)")
    return 0 if abs(mean) <= limit and worst <= worst_limit else 1


if __name__ == "__main__":
    sys.exit(main())
