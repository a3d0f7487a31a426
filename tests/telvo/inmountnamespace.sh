#!/bin/sh
# Runs the test program in mount and user namespaces of its own, where it may mount a small file
# system for itself; where there are none to be had it runs as it is, and its tests skip.
if unshare --user --map-root-user --mount true 2>/dev/null; then
    exec unshare --user --map-root-user --mount "$@"
fi
exec "$@"
