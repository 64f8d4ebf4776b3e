"""What the link benchmarks share: the end-to-end harness's link (a copy of
the binary with its own settings, a work directory made by the stand-in, a
peer on loopback and a tmux pane) and the command line."""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "support"))
import link_harness  # noqa: E402


def arguments(description, extra=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--wirebar", default="build/release/wirebar")
    parser.add_argument("--tavsim", default="build/release/tools/tavsim/tavsim")
    if extra:
        extra(parser)
    return parser.parse_args()


process_seconds = link_harness.process_seconds
