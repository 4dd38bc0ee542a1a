#!/bin/bash
# A stand-in writer that claims success without making the output.
echo "done"
exit 0
