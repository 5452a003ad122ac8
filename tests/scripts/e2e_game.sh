#!/usr/bin/env bash
# The real program under Xvfb: the menu, a game against level 3, a whole
# two-player game with its messages and result, closing the window anywhere.
exec bash "$(dirname "$0")/../e2e/run_suite.sh" test_game
