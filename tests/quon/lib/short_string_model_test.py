#!/usr/bin/python3
"""The committed short-string model is what its generator makes from the
committed copy of the public-suffix list."""

import os
import subprocess
import sys

source = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", "..", ".."))
generator = os.path.join(source, "scripts", "make_short_string_model.py")
sys.exit(subprocess.call([sys.executable, generator, "--check"]))
