#!/usr/bin/env bash
# Runs the window tests (tests/window_test.cpp) on a real X server: Xvfb
# with a screen that holds a 1920x1200 window.
source "$(dirname "$0")/common.sh"
start_xvfb 1920x1200
unset SDL_VIDEODRIVER
"$@"
