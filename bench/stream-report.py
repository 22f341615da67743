#!/usr/bin/env python3
"""What a viewer gets from a recorded stream (an FLV a server saved), from
ffprobe's packet list: seconds of video and of audio, their ratio, the A/V
skew (where each track starts and ends, and the longest hole in the audio),
and the longest gap between key frames.

    bench/stream-report.py FILE.flv [LABEL]
"""
import subprocess
import sys


def packets(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts_time,duration_time,flags",
         "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    video, audio = [], []
    for line in out.splitlines():
        fields = line.split(",")
        if len(fields) < 4 or fields[1] in ("", "N/A"):
            continue
        kind, pts, duration, flags = fields[0], float(fields[1]), fields[2], fields[3]
        duration = float(duration) if duration not in ("", "N/A") else 0.0
        (video if kind == "video" else audio).append((pts, duration, "K" in flags))
    return sorted(video), sorted(audio)


def main():
    path = sys.argv[1]
    label = sys.argv[2] if len(sys.argv) > 2 else path
    video, audio = packets(path)
    if not video:
        print(f"  {label}: no video")
        return 1
    frame = (video[-1][0] - video[0][0]) / max(1, len(video) - 1)
    video_seconds = video[-1][0] - video[0][0] + frame
    audio_seconds = sum(d for _, d, _ in audio)
    keys = [p for p, _, k in video if k]
    key_gap = max((b - a for a, b in zip(keys, keys[1:])), default=float("nan"))
    if audio:
        start_skew = audio[0][0] - video[0][0]
        end_skew = (audio[-1][0] + audio[-1][1]) - (video[-1][0] + frame)
        hole = max((b[0] - (a[0] + a[1]) for a, b in zip(audio, audio[1:])), default=0.0)
        skew = max(abs(start_skew), abs(end_skew), hole)
    else:
        start_skew = end_skew = hole = skew = float("nan")
    print(f"  {label}: video {video_seconds:.2f} s ({len(video)} frames), audio {audio_seconds:.2f} s "
          f"({len(audio)} frames), audio/video {audio_seconds / video_seconds:.3f}")
    print(f"  {label}: A/V skew {skew * 1000:.0f} ms (start {start_skew * 1000:+.0f} ms, end {end_skew * 1000:+.0f} ms, "
          f"longest audio hole {hole * 1000:.0f} ms), max key-frame gap {key_gap:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
