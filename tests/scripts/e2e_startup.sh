#!/usr/bin/env bash
# The real program under Xvfb: the title picture, closing the window, Ctrl-C,
# the start-up failures (no display among them) and where the font is found.
exec bash "$(dirname "$0")/../e2e/run_suite.sh" test_startup
