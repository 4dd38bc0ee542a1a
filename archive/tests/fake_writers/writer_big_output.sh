#!/bin/bash
# A stand-in writer that prints 1 MiB (far more than a pipe holds) before it
# makes the output and ends.
head -c 1048576 /dev/zero | tr '\0' 'x'
printf '\n'
cp "$4" "$6"
exit 0
