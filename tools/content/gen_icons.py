#!/usr/bin/python3
"""Makes the application icon at every size the desktop asks for, from the player's figure.

    gen_icons.py [OUTDIR]

OUTDIR defaults to packaging/icons: N.png (RGBA) for N in 16, 32, 48, 64, 128, 256, and
windowN.png with windowNmask.png (colour and grey mask) for the sizes the program embeds."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ktc import icons  # noqa: E402


def main():
    root = os.path.normpath(os.path.join(HERE, "..", ".."))
    icons.build(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "packaging", "icons"))


if __name__ == "__main__":
    main()
