#!/usr/bin/env bash
# The three fill figures from one run: at 20 ms round trip against floor_pipelined,
# at loopback against floor_seq (10,000 messages), and TLS against clear text
# (10,000 messages, with the retrievals' peak memory). Needs a build and the
# yardsticks beside the repository (../shared/bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
echo "== 20 ms round trip";   bash "$here/run-far.sh"  | tail -n 1
echo "== loopback";           bash "$here/run-fill.sh" | tail -n 1
echo "== TLS";                bash "$here/run-tls.sh"  | tail -n 5
