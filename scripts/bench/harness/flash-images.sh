#!/usr/bin/env bash
# The flash benches' images: FOLDER/image.img of MiB mebibytes, partly compressible (zeros,
# random bytes and random text, as disk images are), and its .xz and .zst.
#
#   scripts/bench/harness/flash-images.sh FOLDER MiB
set -euo pipefail
folder="$1"
size="$2"
python3 - "$folder/image.img" "$size" <<'PY'
import base64, os, sys
path, mib = sys.argv[1], int(sys.argv[2])
with open(path, "wb") as out:
    for i in range(mib):
        kind = i % 4
        if kind == 0:
            out.write(bytes(1 << 20))
        elif kind == 1:
            out.write(os.urandom(1 << 20))
        else:
            out.write(base64.b64encode(os.urandom(3 << 18)))
PY
xz -T0 -2 -c "$folder/image.img" >"$folder/image.img.xz"
zstd -q -T0 -3 -c "$folder/image.img" >"$folder/image.img.zst"
