#!/usr/bin/env bash
# A whole scripted session of the real program under valgrind's memcheck.
exec bash "$(dirname "$0")/../valgrind/run_memcheck.sh"
