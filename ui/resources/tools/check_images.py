#!/usr/bin/env python3
"""Checks the pictures and animations in the build's data folder.

Every file the program loads is there; giflib's giftext decodes each one to exactly the colour
indices the generator drew, with the frame count and size it should have; the sizes follow the
names (16, 32, 64x51) and the pictures of one widget share one size. Exit 77 (skipped) when
giftext is not installed.

  check_images.py --emb DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

import gen_images

# The files the program loads at start-up, in its order of loading (the logo first).
LOADED = """tarvik.logo.gif opticon.gif opticonbig.gif cycle32.gif harddisk16.gif harddisk32.gif
harddisk64x51.gif harddisk.mult.64x51.gif grayharddisk64x51.gif harddisk64x51mouse.gif
image16.gif image32.gif image64x51.gif grayimage64x51.gif image64x51mouse.gif partition16.gif
partition32.gif partition64x51.gif partition.mult.64x51.gif graypartition64x51.gif
partition64x51mouse.gif bthelp.gif bthelp-m.gif bthelp-mp.gif bthelp-p.gif btclose.gif
btclose-m.gif btclose-mp.gif btclose-p.gif btspeedtest.gif tarvik.lumoraon.gif
tarvik.lumoraoff.gif tarvik.lumoradisabled.gif run.gif tarvik.icon.16.aura.gif
tarvik.sheep.ani.gif arrow_dd.gif arrow_dp.gif arrow_di.gif arrow_pd.gif arrow_pp.gif
arrow_pi.gif arrow_id.gif arrow_ip.gif format16.gif""".split()
ANIMATIONS = {"run.gif", "tarvik.sheep.ani.gif"}
SAME_SIZE = [
    ["bthelp.gif", "bthelp-m.gif", "bthelp-mp.gif", "bthelp-p.gif",
     "btclose.gif", "btclose-m.gif", "btclose-mp.gif", "btclose-p.gif"],
    ["tarvik.lumoraon.gif", "tarvik.lumoraoff.gif", "tarvik.lumoradisabled.gif"],
    [n for n in LOADED if n.startswith("arrow_")],
]


def expected_size(name):
    if name in ("opticon.gif", "tarvik.icon.16.aura.gif") or name.endswith("16.gif"):
        return (16, 16)
    if name == "opticonbig.gif" or name.endswith("32.gif"):
        return (32, 32)
    if "64x51" in name:
        return (64, 51)
    return None


def gif_info(data):
    """Screen size and number of images of a GIF file, read from its blocks."""
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        return None
    w = data[6] | data[7] << 8
    h = data[8] | data[9] << 8
    pos = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    images = 0
    while pos < len(data):
        b = data[pos]
        if b == 0x3B:
            return w, h, images
        if b == 0x21:
            pos += 2
        elif b == 0x2C:
            images += 1
            flags = data[pos + 9]
            pos += 10 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0) + 1
        else:
            return None
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emb", required=True)
    args = ap.parse_args()
    giftext = shutil.which("giftext")
    if giftext is None:
        print("SKIPPED: giftext (giflib-tools) is not installed, the pictures were not decoded")
        sys.exit(77)
    problems = []
    names = sorted(gen_images.FILES)
    for n in LOADED:
        if n not in gen_images.FILES:
            problems.append("%s is loaded by the program but not drawn" % n)
    sizes = {}
    for name in names:
        path = os.path.join(args.emb, name)
        if not os.path.exists(path):
            problems.append("%s is missing" % name)
            continue
        with open(path, "rb") as f:
            data = f.read()
        made, stored, w, h, frames = gen_images.render(name)
        if data != made:
            problems.append("%s differs from what the generator draws: rebuild" % name)
        info = gif_info(data)
        if info is None:
            problems.append("%s: the GIF blocks do not parse" % name)
            continue
        sizes[name] = info[:2]
        if info != (w, h, frames):
            problems.append("%s: %r, drawn as %r" % (name, info, (w, h, frames)))
        r = subprocess.run([giftext, "-r", path], capture_output=True)
        if r.returncode != 0:
            problems.append("%s: giftext fails: %s" % (name, r.stderr.decode(errors="replace")))
        elif r.stdout != stored:
            problems.append("%s: giftext decodes other pixels than were drawn" % name)
        r = subprocess.run([giftext, path], capture_output=True, text=True)
        decoded_frames = len(re.findall(r"^Image #\d+", r.stdout, re.M))
        if r.returncode != 0 or decoded_frames != frames:
            problems.append("%s: giftext sees %d images, %d drawn" % (name, decoded_frames, frames))
        want = expected_size(name)
        if want and info[:2] != want:
            problems.append("%s is %dx%d, its name says %dx%d" % ((name,) + info[:2] + want))
        if (frames > 1) != (name in ANIMATIONS):
            problems.append("%s has %d frames" % (name, frames))
    for group in SAME_SIZE:
        got = {sizes.get(n) for n in group}
        if len(got) != 1:
            problems.append("pictures of one widget differ in size: %s" % ", ".join(group))
    if problems:
        for p in problems:
            print("FAIL:", p)
        sys.exit(1)
    print("%d GIF files decode as drawn (%d loaded at start-up)" % (len(names), len(LOADED)))


if __name__ == "__main__":
    main()
