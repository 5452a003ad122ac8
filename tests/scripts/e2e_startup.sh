#!/usr/bin/env bash
# The real program under Xvfb: the title picture, closing the window, the
# start-up failures and a folder without the font.
exec bash "$(dirname "$0")/../e2e/run_suite.sh" test_startup
