#!/usr/bin/env bash
# Rewrites vectors.json. Needs python3 with the `cryptography` module and the openssl CLI.
set -euo pipefail
cd "$(dirname "$0")"
python3 make_vectors.py > vectors.json.new
mv vectors.json.new vectors.json
