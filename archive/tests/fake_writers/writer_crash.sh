#!/bin/bash
# A stand-in writer that dies of a segmentation fault.
echo "about to crash"
kill -SEGV $$
