#!/usr/bin/env python3
"""A minimal PipeWire session manager for the virtual-device rig.

WirePlumber (0.4 on this distribution) never takes a GStreamer
`pipewiresink mode=provide` node as a link target, so clients of the
virtual cameras wait forever. This links instead: every capture stream
(Stream/Input/Video, Stream/Input/Audio or
GStreamer's Stream/Input/Unknown) that has no link yet is joined
to the source it asks for (target.object / node.target, by name, id or
serial) or else to the first source of its kind. Polls pw-dump; stops on
SIGTERM. Linking is done with pw-link so that nothing here speaks the
protocol itself.

Like a session manager it also configures the ports of audio nodes: a
PipeWire audio stream (a virtual microphone, a capture stream) has no ports
until somebody sets its PortConfig, so each one gets DSP ports (one float
port per channel) once: sources with their own channel count, capture
streams with their source's.
"""
import json
import signal
import subprocess
import sys
import time

running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)


def dump():
    # pw-dump may print more than one JSON array when objects change meanwhile.
    try:
        text = subprocess.run(["pw-dump"], capture_output=True, text=True, timeout=5).stdout
        decoder, i, objects = json.JSONDecoder(), 0, []
        while True:
            while i < len(text) and text[i].isspace():
                i += 1
            if i >= len(text):
                return objects
            value, i = decoder.raw_decode(text, i)
            objects += value if isinstance(value, list) else [value]
    except (subprocess.SubprocessError, ValueError):
        return []


def props(obj):
    return (obj.get("info") or {}).get("props") or {}


configured = set()


def configure_ports(node, direction, channels):
    # PipeWire reuses ids; a serial is never reused.
    key = (node["id"], props(node).get("object.serial"))
    if key in configured:
        return
    configured.add(key)
    positions = {1: "MONO", 2: "FL, FR"}.get(channels, ", ".join(f"AUX{i}" for i in range(channels)))
    param = (f"{{ direction: {direction}, mode: dsp, format: {{ mediaType: audio, mediaSubtype: raw, format: F32P, "
             f"rate: 48000, channels: {channels}, position: [ {positions} ] }} }}")
    subprocess.run(["pw-cli", "s", str(node["id"]), "PortConfig", param], capture_output=True, timeout=5)
    print(f"configured {channels} {direction.lower()} port(s) of {props(node).get('node.name')}", flush=True)


def channels_of(node):
    try:
        return max(1, min(8, int(props(node).get("audio.channels", 2))))
    except (TypeError, ValueError):
        return 2


def link_once(objects):
    nodes = {o["id"]: o for o in objects if o.get("type") == "PipeWire:Interface:Node"}
    ports = [o for o in objects if o.get("type") == "PipeWire:Interface:Port"]
    linked_inputs = {(o.get("info") or {}).get("input-node-id") for o in objects if o.get("type") == "PipeWire:Interface:Link"}

    def ports_of(node_id, direction):
        found = [p for p in ports if props(p).get("node.id") == node_id and (p.get("info") or {}).get("direction") == direction]
        return sorted(found, key=lambda p: props(p).get("port.id", 0))

    for node in nodes.values():
        info = node.get("info") or {}
        if props(node).get("media.class") == "Audio/Source" and not info.get("n-output-ports"):
            configure_ports(node, "Output", channels_of(node))

    for node_id, node in nodes.items():
        cls = props(node).get("media.class", "")
        # GStreamer's pipewiresrc says "Stream/Input/Unknown": its target tells the kind.
        if cls not in ("Stream/Input/Video", "Stream/Input/Audio", "Stream/Input/Unknown") or node_id in linked_inputs:
            continue
        kinds = ("Video", "Audio") if cls.endswith("Unknown") else (cls.rsplit("/", 1)[1],)
        sources = [n for n in nodes.values() if props(n).get("media.class") in [f"{k}/Source" for k in kinds]]
        target = str(props(node).get("target.object") or props(node).get("node.target") or "")
        chosen = [n for n in sources if target and target in (str(n["id"]), str(props(n).get("object.serial")), props(n).get("node.name"))]
        source = (chosen or sources or [None])[0]
        if source is None:
            continue
        outs, ins = ports_of(source["id"], "output"), ports_of(node_id, "input")
        if outs and not ins and props(source).get("media.class") == "Audio/Source":
            configure_ports(node, "Input", len(outs))
        if not outs or not ins:
            continue
        for i, port in enumerate(ins):  # a mono source feeds every input channel
            out = outs[min(i, len(outs) - 1)]
            subprocess.run(["pw-link", str(out["id"]), str(port["id"])], capture_output=True, timeout=5)
        print(f"linked {props(source).get('node.name')} -> {props(node).get('node.name')} ({len(ins)} port(s))", flush=True)


while running:
    link_once(dump())
    time.sleep(0.2)
sys.exit(0)
